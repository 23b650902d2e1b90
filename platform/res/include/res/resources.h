// Resources: the string tables, dialog templates, bitmaps, icons, registry scripts, type
// library records and version information of a module, compiled from its resource script at
// build time (qvt_add_resources) into the tables below and found at run time by module.
//
// Each module's generated tables register themselves, keyed by the module's HMODULE, when
// the module is loaded (before its entry point runs) and unregister when it unloads. A null
// HMODULE names the executable. Texts are UTF-8; string-table entries also carry UTF-16.
//
// Binary resources keep the file they were made from as it is: a BITMAP is a whole .bmp file
// (with its file header), an ICON a whole .ico file (type RT_GROUP_ICON), a REGISTRY script
// its text.
//
// Thread-safe; pointers into a module's tables stay valid while the module is loaded.
#pragma once

#include <span>
#include <string_view>

#include "win/types.h"

#define QVT_RES_API __attribute__((visibility("default")))

namespace qvt::res {

struct StringResource {
    UINT id;
    const char* text;
    const char16_t* wide;
    UINT wideLength;
};

// One control of a dialog template, as the template's statement made it.
struct DialogControl {
    int id;                   // control id; -1 for IDC_STATIC
    const char* windowClass;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX",
                              // "SCROLLBAR", or the class named by CONTROL ("SysListView32")
    const char* text;         // the text ("" when none, or when textResource names a resource)
    int textResource;         // a resource id given instead of a text (picture statics); 0 none
    short x, y, cx, cy;       // dialog units
    DWORD style;              // the statement's default style combined with the one given
    DWORD exStyle;
    DWORD helpId;
};

// A message sent to a control when its dialog is made (the DLGINIT resource): an entry for a
// combo or list box. 'message' is as the script wrote it, 0x0403 or 0x0143 adding to a combo
// box, 0x0401 or 0x0180 to a list box.
struct DialogInit {
    int controlId;
    DWORD message;
    const char* text;
};

struct DialogTemplate {
    UINT id;           // 0 for a dialog named by text
    const char* name;  // the name when the script names it by text, else ""
    bool extended;     // DIALOGEX
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
    DWORD helpId;
    const char* caption;
    const char* fontName;  // "" when the template sets no font
    WORD fontSize;         // points
    WORD fontWeight;
    bool fontItalic;
    const char* menu;         // "" when none
    const char* windowClass;  // "" when none
    const DialogControl* controls;
    size_t controlCount;
    const DialogInit* init;  // in the order written; null when none
    size_t initCount;

    std::span<const DialogControl> Controls() const { return {controls, controlCount}; }
    std::span<const DialogInit> Init() const { return {init, initCount}; }
    const DialogControl* FindControl(int controlId) const {
        for (const DialogControl& control : Controls()) {
            if (control.id == controlId) {
                return &control;
            }
        }
        return nullptr;
    }
};

struct BinaryResource {
    UINT typeId;           // a standard type (RT_BITMAP, RT_GROUP_ICON, ...), or 0
    const char* typeName;  // a custom type ("REGISTRY"), or "" for a standard one
    UINT id;               // 0 for a resource named by text
    const char* name;
    const unsigned char* data;
    size_t size;
};

// How a type library's interface is registered: custom interfaces are not (they have no
// automation marshalling); dual and dispatch interfaces are.
enum class InterfaceKind { Custom, Dual, Dispatch, OleAutomation };

// A member of a dispatch interface: a property (read-only or not) or a method. Types are
// automation type names ("long", "BSTR", "VARIANT_BOOL", an enumeration's name, with '*'
// for pointers); params is "type name, type name".
struct TypeLibMember {
    int dispid;
    const char* name;
    bool property;
    bool readOnly;
    const char* type;
    const char* params;
    const char* help;
};

struct TypeLibInterface {
    const char* name = nullptr;
    const char* iid = nullptr;  // registry text form
    InterfaceKind kind = InterfaceKind::Custom;
    const char* help = "";
    const TypeLibMember* members = nullptr;
    size_t memberCount = 0;

    std::span<const TypeLibMember> Members() const { return {members, memberCount}; }
};

struct TypeLibEnumValue {
    const char* name;
    int value;
};

struct TypeLibEnum {
    const char* name;
    const char* help;
    const TypeLibEnumValue* values;
    size_t valueCount;

    std::span<const TypeLibEnumValue> Values() const { return {values, valueCount}; }
};

struct TypeLibCoclass {
    const char* name;
    const char* clsid;  // registry text form
    const char* help;
    const char* defaultInterface;
    const char* eventInterface;  // "" when none
};

struct TypeLibrary {
    UINT id = 0;
    const char* name = nullptr;
    const char* libid = nullptr;  // registry text form
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    DWORD lcid = 0;
    const char* helpString = nullptr;
    const TypeLibInterface* interfaces = nullptr;
    size_t interfaceCount = 0;
    const TypeLibCoclass* coclasses = nullptr;
    size_t coclassCount = 0;
    const TypeLibEnum* enums = nullptr;
    size_t enumCount = 0;

    std::span<const TypeLibInterface> Interfaces() const { return {interfaces, interfaceCount}; }
    std::span<const TypeLibCoclass> Coclasses() const { return {coclasses, coclassCount}; }
    std::span<const TypeLibEnum> Enums() const { return {enums, enumCount}; }
};

struct VersionString {
    const char* block;  // e.g. "040904b0"
    const char* key;
    const char* value;
};

struct VersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    DWORD fileFlagsMask;
    DWORD fileFlags;
    DWORD fileOS;
    DWORD fileType;
    DWORD fileSubtype;
    const VersionString* strings;
    size_t stringCount;
    const DWORD* translations;  // language << 16 | code page
    size_t translationCount;
};

struct ModuleResources {
    const StringResource* strings;  // ordered by id
    size_t stringCount;
    const DialogTemplate* dialogs;
    size_t dialogCount;
    const BinaryResource* binaries;
    size_t binaryCount;
    const TypeLibrary* typeLibraries;
    size_t typeLibraryCount;
    const VersionInfo* version;  // null when the script has none
};

QVT_RES_API void RegisterModuleResources(HMODULE module, const ModuleResources* resources);
QVT_RES_API void UnregisterModuleResources(HMODULE module, const ModuleResources* resources);

// Lookups; null (or empty) when the module has no such resource.
QVT_RES_API const StringResource* FindString(HMODULE module, UINT id);
QVT_RES_API const DialogTemplate* FindDialog(HMODULE module, UINT id);
QVT_RES_API const DialogTemplate* FindDialog(HMODULE module, std::string_view name);
// type: a standard type id or 0 with typeName; name: id or 0 with a text name.
QVT_RES_API const BinaryResource* FindBinary(HMODULE module, UINT typeId, std::string_view typeName,
                                             UINT id, std::string_view name = {});
QVT_RES_API std::span<const unsigned char> FindBitmap(HMODULE module, UINT id);
QVT_RES_API std::span<const unsigned char> FindIcon(HMODULE module, UINT id);
// The text of a "REGISTRY" resource.
QVT_RES_API std::string_view FindRegistryScript(HMODULE module, UINT id);
QVT_RES_API const TypeLibrary* FindTypeLibrary(HMODULE module, UINT id);
QVT_RES_API const VersionInfo* FindVersionInfo(HMODULE module);

}  // namespace qvt::res

// ---- The Windows forms -------------------------------------------------------------------------

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Copies the string into lpBuffer (UTF-8), cut at cchBufferMax - 1 bytes without splitting
// a character, and answers the bytes copied; 0 when there is no such string.
QVT_RES_API int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
QVT_RES_API int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
// UTF-16; with cchBufferMax 0, *lpBuffer receives a read-only pointer to the string itself
// (not terminated) and the answer is its length.
QVT_RES_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Binary resources (BITMAP, ICON as RT_GROUP_ICON, REGISTRY, RCDATA and custom types).
// Names and types are MAKEINTRESOURCE ids, "#<number>" texts or names (compared without
// regard to case). An HRSRC is valid only together with its module.
QVT_RES_API HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
QVT_RES_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
QVT_RES_API LPVOID LockResource(HGLOBAL hResData);
QVT_RES_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
QVT_RES_API BOOL FreeResource(HGLOBAL hResData);
