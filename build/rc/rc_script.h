// The resource-script reader of qvtrc: a subset of the Windows resource-script language
// with its C preprocessor, read into a model that the emitter turns into C++ tables.
//
// Statements: STRINGTABLE; DIALOG and DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT, MENU,
// CLASS and the control statements (LTEXT, RTEXT, CTEXT, PUSHBUTTON, DEFPUSHBUTTON, PUSHBOX,
// CHECKBOX, AUTOCHECKBOX, RADIOBUTTON, AUTORADIOBUTTON, STATE3, AUTO3STATE, GROUPBOX,
// EDITTEXT, LISTBOX, COMBOBOX, SCROLLBAR, ICON, CONTROL); file resources
// (`name BITMAP|ICON|CURSOR|RCDATA|<custom type> "file"`, e.g. REGISTRY); VERSIONINFO; and
// the type-library block of this platform:
//
//   1 TYPELIB
//   BEGIN
//       LIBRARY "QVTFFLib", "{4E08CC02-...}", 1, 0, 0x409, "QVTFF 1.0 Type Library"
//       INTERFACE "IQVTFileMgmt", "{4E08CC11-...}", CUSTOM      // or DUAL, DISPATCH,
//                                                               //    OLEAUTOMATION
//       INTERFACE "_DTestCtrl", "{...}", DISPATCH, "Dispatch interface for TestCtrl"
//       BEGIN                                                   // members (optional)
//           PROPERTY 1, "Caption", "BSTR", "The caption"        // help text optional
//           PROPERTY 5, "Focused", "VARIANT_BOOL", READONLY
//           METHOD 3, "AddText", "long", "BSTR text, long* count", "Appends text"
//       END
//       COCLASS "TestCtrl", "{clsid}", "TestCtrl Control", "_DTestCtrl", "_DTestCtrlEvents"
//       ENUM "EShape", "Shapes the control draws"
//       BEGIN
//           VALUE "RECTANGLE", 0
//           VALUE "ELLIPSE", 1
//       END
//   END
//
// Member types are automation type names (long, short, BSTR, VARIANT_BOOL, BOOL, VARIANT,
// IDispatch*, OLE_COLOR, void, an ENUM of the library, and pointers to them with '*');
// parameters are "type name" pairs separated by commas, an output one marked "[out] type name".
//
// Preprocessor: #include "file" (a .h or .c file contributes only its directives, as with
// the Windows compiler; the Windows resource headers are built in and need not exist),
// #define and #undef of object-like macros, #if/#ifdef/#ifndef/#elif/#else/#endif, and
// #pragma (ignored). Texts are UTF-8; "" inside a string is a quote.
//
// Errors throw ParseError with the file and line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvt::rc {

class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& file, int line, const std::string& message)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + message) {}
};

struct ResourceName {
    uint32_t id = 0;   // 0 when named by text
    std::string name;  // the text name
};

struct StringEntry {
    uint32_t id;
    std::string text;
};

struct Control {
    int id = 0;
    std::string windowClass;
    std::string text;
    int textResource = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0, exStyle = 0, helpId = 0;
};

// An initial message of a dialog's control, from the DLGINIT resource of the dialog's name:
// an entry added to a combo or list box when the dialog is made.
struct DialogInit {
    int controlId = 0;
    uint32_t message =
        0;  // as written: 0x0403/0x0401 (combo/list add, 16-bit numbering) or 0x0143/0x0180
    std::string text;
};

struct Dialog {
    ResourceName name;
    bool extended = false;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0, exStyle = 0, helpId = 0;
    std::string caption;
    std::string fontName;
    int fontSize = 0, fontWeight = 0;
    bool fontItalic = false;
    std::string menu, windowClass;
    std::vector<Control> controls;
    std::vector<DialogInit> init;  // from the DLGINIT of the same name
};

struct FileResource {
    uint32_t typeId = 0;   // standard types
    std::string typeName;  // custom types
    ResourceName name;
    std::string file;     // as written in the script
    std::string baseDir;  // the folder of the script that names it
};

struct TypeLibMember {
    int32_t dispid = 0;
    std::string name;
    bool property = false;
    bool readOnly = false;
    std::string type;    // a property's type, a method's result type
    std::string params;  // "type name, type name"
    std::string help;
};

struct TypeLibInterface {
    std::string name, iid;
    std::string kind;  // "Custom", "Dual", "Dispatch", "OleAutomation"
    std::string help;
    std::vector<TypeLibMember> members;
};

struct TypeLibEnumValue {
    std::string name;
    int32_t value = 0;
};

struct TypeLibEnum {
    std::string name, help;
    std::vector<TypeLibEnumValue> values;
};

struct TypeLibCoclass {
    std::string name, clsid, help, defaultInterface, eventInterface;
};

struct TypeLib {
    uint32_t id = 0;
    std::string name, libid, helpString;
    int major = 1, minor = 0;
    uint32_t lcid = 0;
    std::vector<TypeLibInterface> interfaces;
    std::vector<TypeLibCoclass> coclasses;
    std::vector<TypeLibEnum> enums;
};

struct VersionString {
    std::string block, key, value;
};

struct Version {
    uint16_t fileVersion[4] = {};
    uint16_t productVersion[4] = {};
    uint32_t fileFlagsMask = 0, fileFlags = 0, fileOS = 0, fileType = 0, fileSubtype = 0;
    std::vector<VersionString> strings;
    std::vector<uint32_t> translations;
};

struct Script {
    std::vector<StringEntry> strings;  // ordered by id, ids unique
    std::vector<Dialog> dialogs;
    std::vector<FileResource> files;
    std::vector<TypeLib> typeLibs;
    std::optional<Version> version;
    std::vector<std::string> includedFiles;  // for the build's dependency list
};

// Reads a file by path; nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

Script ParseScript(const std::string& text, const std::string& fileName,
                   const std::vector<std::string>& includeDirs, const FileReader& reader);

}  // namespace qvt::rc
