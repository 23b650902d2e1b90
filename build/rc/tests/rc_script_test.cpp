// The resource-script reader: statements, defaults, preprocessing and its errors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rc_script.h"

namespace {

using qvt::rc::ParseScript;
using qvt::rc::Script;
using qvt::rc::TypeLib;
using qvt::rc::TypeLibMember;

// Included files come from this table instead of the disk.
Script Parse(const std::string& text, const std::map<std::string, std::string>& files = {}) {
    // The script gets a fixed path, so a quoted include such as "resource.h" is found under the
    // key "/src/resource.h", and "/src" is the folder the tests expect in baseDir. The lambda
    // holds the table by reference, which is enough because the table outlives the parse.
    return ParseScript(text, "/src/test.rc", {"/inc"},
                       [&files](const std::string& path) -> std::optional<std::string> {
                           auto it = files.find(path);
                           // An empty result tells the reader that the file can't be read; the
                           // "nowhere.h" case below depends on it to get its error.
                           if (it == files.end()) return std::nullopt;
                           return it->second;
                       });
}

// Also shows that a header contributes only its defines, since "int ignored;" does no harm, and
// that windows.h needs no entry in the file table.
TEST(RcScript, DialogTemplateCarriesTheFieldsDialogsNeed) {
    const Script script =
        Parse(R"rc(
#include "resource.h"
#include <windows.h>
IDD_PICK DIALOG DISCARDABLE 0, 0, 300, 148
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Which certificate for this recipient do you want to use?"
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT           "Prompt",205,7,7,286,8
    LISTBOX         IDC_LIST,7,20,140,100,LBS_SORT | WS_VSCROLL
    EDITTEXT        203,153,20,140,100,ES_MULTILINE | ES_READONLY | WS_VSCROLL | NOT WS_TABSTOP
    DEFPUSHBUTTON   "OK",IDOK,129,127,50,14
    PUSHBUTTON      "Help",204,243,127,50,14,NOT WS_VISIBLE
    CONTROL         "",2013,"SysListView32",LVS_REPORT | WS_BORDER,7,57,237,76
    CONTROL         130,208,"Static",SS_BITMAP,7,7,44,44
    CONTROL         "",-1,STATIC,SS_ETCHEDHORZ,0,36,308,1
END
)rc",
              {{"/src/resource.h", "#define IDD_PICK 201\n#define IDC_LIST 202\nint ignored;\n"}});
    // ASSERT rather than EXPECT, because the next line takes a reference to element 0 and must not
    // run on an empty vector.
    ASSERT_EQ(script.dialogs.size(), 1u);
    const auto& d = script.dialogs[0];
    EXPECT_EQ(d.name.id, 201u);
    EXPECT_EQ(d.cx, 300);
    EXPECT_EQ(d.cy, 148);
    EXPECT_EQ(d.caption, "Which certificate for this recipient do you want to use?");
    EXPECT_EQ(d.fontName, "MS Sans Serif");
    EXPECT_EQ(d.fontSize, 8);
    // WS_POPUP 0x80000000, WS_CAPTION 0x00C00000, WS_SYSMENU 0x00080000 and DS_MODALFRAME 0x80
    // make 0x80C80080; the FONT statement brings the 0x40.
    EXPECT_EQ(d.style, 0x80C80080u | 0x40u);  // the styles given, plus DS_SETFONT
    ASSERT_EQ(d.controls.size(), 8u);

    struct Expected {
        int id;
        const char* cls;
        const char* text;
        int textResource;
        int x, y, cx, cy;
        uint32_t style;
    };
    // Styles start from WS_CHILD and WS_VISIBLE, 0x50000000, plus the defaults of the statement.
    // LTEXT adds WS_GROUP; LISTBOX adds WS_BORDER and LBS_NOTIFY, which with the given LBS_SORT
    // and WS_VSCROLL makes 0x50A00003. NOT clears a default: EDITTEXT loses WS_TABSTOP, and the
    // Help button loses WS_VISIBLE, leaving 0x40010000. CONTROL gets no tab stop or border of its
    // own. "Static" comes back as "STATIC", while "SysListView32" keeps its spelling, and a number
    // in place of the text lands in textResource, as 130 does.
    const Expected expected[] = {
        {205, "STATIC", "Prompt", 0, 7, 7, 286, 8, 0x50020000},
        {202, "LISTBOX", "", 0, 7, 20, 140, 100, 0x50A00003},
        {203, "EDIT", "", 0, 153, 20, 140, 100, 0x50A00804},
        {1, "BUTTON", "OK", 0, 129, 127, 50, 14, 0x50010001},
        {204, "BUTTON", "Help", 0, 243, 127, 50, 14, 0x40010000},
        {2013, "SysListView32", "", 0, 7, 57, 237, 76, 0x50800001},
        {208, "STATIC", "", 130, 7, 7, 44, 44, 0x5000000E},
        {-1, "STATIC", "", 0, 0, 36, 308, 1, 0x50000010},
    };
    // The size check above matches the eight rows here, which keeps d.controls[i] in range; a new
    // control needs a new row and a new count.
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& c = d.controls[i];
        EXPECT_EQ(c.id, expected[i].id);
        EXPECT_EQ(c.windowClass, expected[i].cls);
        EXPECT_EQ(c.text, expected[i].text);
        EXPECT_EQ(c.textResource, expected[i].textResource);
        EXPECT_EQ(c.x, expected[i].x);
        EXPECT_EQ(c.y, expected[i].y);
        EXPECT_EQ(c.cx, expected[i].cx);
        EXPECT_EQ(c.cy, expected[i].cy);
        EXPECT_EQ(c.style, expected[i].style);
    }
}

// The raw string passes \t, \n and \0 to the reader as backslash sequences, so their decoding is
// tested here and not done by the C++ compiler.
TEST(RcScript, StringsFilesVersionAndTypeLibrary) {
    const Script script = Parse(R"rc(
STRINGTABLE
BEGIN
    2, "second ""quoted"" \ttab"
    1 "Grüße\n"
END
102 REGISTRY "server.rgs"
183 BITMAP "res/header.bmp"
1 TYPELIB
BEGIN
    LIBRARY "TESTLib", "{4e08cc02-09e0-11d3-8b44-444553540000}", 1, 0, 0x409, "Test 1.0 Type Library"
    INTERFACE "ITest", "{4E08CC11-09E0-11D3-8B44-444553540000}", DUAL
END
VS_VERSION_INFO VERSIONINFO
 FILEVERSION 1,2,3,4
 FILEOS VOS__WINDOWS32
 FILETYPE VFT_DLL
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904b0"
        BEGIN
            VALUE "CompanyName", "Quenda Technologies\0"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
)rc");
    ASSERT_EQ(script.strings.size(), 2u);
    // Id 1 stands second in the script, and without a comma, yet comes first in the result because
    // strings are ordered by id.
    EXPECT_EQ(script.strings[0].id, 1u);
    EXPECT_EQ(script.strings[0].text, "Grüße\n");
    EXPECT_EQ(script.strings[1].text, "second \"quoted\" \ttab");
    ASSERT_EQ(script.files.size(), 2u);
    // REGISTRY is not a standard type, so its name is kept as text; BITMAP below becomes the
    // number 2 instead.
    EXPECT_EQ(script.files[0].typeName, "REGISTRY");
    EXPECT_EQ(script.files[0].name.id, 102u);
    EXPECT_EQ(script.files[1].typeId, 2u);
    EXPECT_EQ(script.files[1].file, "res/header.bmp");
    EXPECT_EQ(script.files[1].baseDir, "/src");
    ASSERT_EQ(script.typeLibs.size(), 1u);
    // The script writes this GUID in lower case; the reader returns it in upper case.
    EXPECT_EQ(script.typeLibs[0].libid, "{4E08CC02-09E0-11D3-8B44-444553540000}");
    EXPECT_EQ(script.typeLibs[0].lcid, 0x409u);
    EXPECT_EQ(script.typeLibs[0].interfaces[0].kind, "Dual");
    ASSERT_TRUE(script.version.has_value());
    EXPECT_EQ(script.version->fileVersion[3], 4);
    EXPECT_EQ(script.version->fileType, 2u);
    ASSERT_EQ(script.version->strings.size(), 1u);
    // The \0 that ends the value in the script is not part of the stored text.
    EXPECT_EQ(script.version->strings[0].value, "Quenda Technologies");
    // The pair is packed with the language in the high half and the code page in the low half:
    // 0x409 and 1200, which is 0x4B0, give 0x040904B0.
    EXPECT_EQ(script.version->translations, std::vector<uint32_t>{0x040904B0});
}

TEST(RcScript, TypeLibraryMembersCoclassesAndEnumerations) {
    const Script script = Parse(R"rc(
#define DISPID_BACKCOLOR (-501)
1 TYPELIB
BEGIN
    LIBRARY "CtlLib", "{4E08CC02-09E0-11D3-8B44-444553540000}", 1, 0, 0, "Ctl module"
    INTERFACE "_DCtl", "{4E08CC11-09E0-11D3-8B44-444553540000}", DISPATCH, "Dispatch interface"
    BEGIN
        PROPERTY 1, "Caption", "BSTR", "The caption"
        PROPERTY 2, "Ready", "VARIANT_BOOL", READONLY
        METHOD 3, "Sign", "long", "BSTR file, long* count", "Signs a file"
        PROPERTY DISPID_BACKCOLOR, "BackColor", "OLE_COLOR"
    END
    COCLASS "Ctl", "{4E08CC12-09E0-11D3-8B44-444553540000}", "Ctl Control", "_DCtl"
    ENUM "EOpType", "Operations"
    BEGIN
        VALUE "SIGN", 0
        VALUE "VERIFY", 1
    END
END
)rc");
    ASSERT_EQ(script.typeLibs.size(), 1u);
    const TypeLib& lib = script.typeLibs[0];
    ASSERT_EQ(lib.interfaces.size(), 1u);
    EXPECT_EQ(lib.interfaces[0].help, "Dispatch interface");
    const std::vector<TypeLibMember>& members = lib.interfaces[0].members;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_TRUE(members[0].property);
    EXPECT_EQ(members[0].help, "The caption");
    EXPECT_TRUE(members[1].readOnly);
    EXPECT_FALSE(members[2].property);
    EXPECT_EQ(members[2].params, "BSTR file, long* count");
    EXPECT_EQ(members[2].type, "long");
    // The id comes through a macro whose body is (-501), so both the parentheses and the minus
    // sign must be evaluated.
    EXPECT_EQ(members[3].dispid, -501);
    ASSERT_EQ(lib.coclasses.size(), 1u);
    EXPECT_EQ(lib.coclasses[0].defaultInterface, "_DCtl");
    // The COCLASS statement stops after the default interface, so the event interface stays empty.
    EXPECT_EQ(lib.coclasses[0].eventInterface, "");
    ASSERT_EQ(lib.enums.size(), 1u);
    ASSERT_EQ(lib.enums[0].values.size(), 2u);
    EXPECT_EQ(lib.enums[0].values[1].name, "VERIFY");
    EXPECT_EQ(lib.enums[0].values[1].value, 1);
}

// FUNC takes a parameter, which the reader doesn't support as a macro, but its definition alone
// must not fail. Text in a branch not taken is skipped unparsed, and the include under #if 0 is
// not opened, since the file table is empty and opening it would throw.
TEST(RcScript, PreprocessorConditionsAndMacros) {
    const Script script = Parse(R"rc(
#define BASE 100
#define NEXT (BASE + 1)
#define FUNC(x) x
#ifdef APSTUDIO_INVOKED
this is not a statement
#elif defined(BASE) && BASE > 50
STRINGTABLE BEGIN NEXT "taken" END
#else
STRINGTABLE BEGIN 7 "not taken" END
#endif
#if 0
#include "missing.h"
#endif
/* a comment
   over lines */ STRINGTABLE BEGIN 5, "after comment" // trailing
END
)rc");
    // Two entries prove that the #else branch with id 7 was dropped. NEXT expands to (100 + 1), so
    // its id is 101 and it sorts after 5.
    ASSERT_EQ(script.strings.size(), 2u);
    EXPECT_EQ(script.strings[0].id, 5u);
    EXPECT_EQ(script.strings[1].id, 101u);
    EXPECT_EQ(script.strings[1].text, "taken");
}

TEST(RcScript, DialogInitEntriesJoinTheirDialog) {
    // The DLGINIT may stand before its dialog; texts are bytes in 16-bit numbers with their
    // zero, an odd length padded to a whole number, or quoted.
    const Script script = Parse(R"rc(
7 DLGINIT
BEGIN
    1001, 0x403, 4, 0
0x444d, 0x0035,
    1001, 0x403, 3, 0
0x6261, 0x0000,
    1002, 0x401, 3, 0, "xy", 0
    0
END
7 DIALOG 0, 0, 100, 50
BEGIN
    COMBOBOX 1001, 0, 0, 50, 40, CBS_DROPDOWNLIST
    LISTBOX 1002, 0, 20, 50, 30
END
)rc");
    ASSERT_EQ(script.dialogs.size(), 1u);
    const auto& init = script.dialogs[0].init;
    ASSERT_EQ(init.size(), 3u);
    EXPECT_EQ(init[0].controlId, 1001);
    EXPECT_EQ(init[0].message, 0x403u);
    // Each number holds its low byte first: 0x444d gives 'M' and 'D', and 0x0035 gives '5' and the
    // closing zero, four bytes in all.
    EXPECT_EQ(init[0].text, "MD5");
    // The length 3 covers 'a', 'b' and the zero; the last byte of 0x0000 is padding and must not
    // reach the text.
    EXPECT_EQ(init[1].text, "ab");
    EXPECT_EQ(init[2].controlId, 1002);
    EXPECT_EQ(init[2].message, 0x401u);
    EXPECT_EQ(init[2].text, "xy");
}

// The combo type is a small number, not a set of flags. Merging CBS_DROPDOWN 0x2 into the default
// CBS_SIMPLE 0x1 would give 0x3, which is CBS_DROPDOWNLIST, so a given type has to replace the
// default.
TEST(RcScript, ComboBoxTypeGivenReplacesTheDefault) {
    const Script script = Parse(R"rc(
1 DIALOG 0, 0, 100, 50
BEGIN
    COMBOBOX 1, 0, 0, 50, 40
    COMBOBOX 2, 0, 0, 50, 40, CBS_DROPDOWN | WS_VSCROLL
    COMBOBOX 3, 0, 0, 50, 40, CBS_DROPDOWNLIST | CBS_SORT
    COMBOBOX 4, 0, 0, 50, 40, CBS_SORT
    LISTBOX 5, 0, 0, 50, 40, LBS_SORT
END
)rc");
    ASSERT_EQ(script.dialogs.size(), 1u);
    const auto& controls = script.dialogs[0].controls;
    ASSERT_EQ(controls.size(), 5u);
    const uint32_t childVisibleTab = 0x50000000 | 0x00010000;
    const uint32_t expected[] = {
        childVisibleTab | 0x1,               // CBS_SIMPLE by default
        childVisibleTab | 0x2 | 0x00200000,  // CBS_DROPDOWN, WS_VSCROLL
        childVisibleTab | 0x3 | 0x100,       // CBS_DROPDOWNLIST, CBS_SORT
        childVisibleTab | 0x1 | 0x100,       // no type given: CBS_SIMPLE stays
        0x50000000 | 0x00800000 | 0x1 |
            0x2,  // LISTBOX: LBS_NOTIFY and WS_BORDER kept, LBS_SORT added
    };
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(controls[i].style, expected[i]) << "control " << i + 1;
}

TEST(RcScript, RefusesBadScriptsWithTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"1 DIALOG 0,0,10,10\nBEGIN\n  LTEXT \"x\", 1, 0, 0\nEND\n", "test.rc:4: ',' expected"},
        {"STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END\n", "test.rc:1: string 1 defined twice"},
        {"\n\nSTRINGTABLE BEGIN 1 \"open END\n", "test.rc:3: unterminated string"},
        {"1 DIALOG 0,0,10,10\nSTYLE WS_BOGUS\nBEGIN END\n", "test.rc:2: unknown symbol 'WS_BOGUS'"},
        {"#include \"nowhere.h\"\n", "test.rc:1: cannot open include file 'nowhere.h'"},
        {"#if 1\nSTRINGTABLE BEGIN END\n", "#if without #endif"},
        {"#endif\n", "test.rc:1: #endif without #if"},
        {"1 MENU BEGIN END\n", "test.rc:1: MENU resources are not supported"},
        {"0 BITMAP \"a.bmp\"\n", "test.rc:1: resource id out of range"},
        {"1 TYPELIB BEGIN LIBRARY \"L\", \"{1234}\", 1, 0, 0, \"h\" END\n",
         "GUID in braces expected"},
        {"1 DIALOG 0,0,99999,10 BEGIN END\n", "coordinate out of range"},
        {"1 TYPELIB BEGIN LIBRARY \"L\", \"{4E08CC02-09E0-11D3-8B44-444553540000}\", 1, 0, 0, "
         "\"h\" ENUM \"E\" BEGIN \"A\", 1 END END\n",
         "VALUE expected"},
        {"1 TYPELIB BEGIN INTERFACE \"I\", \"{4E08CC02-09E0-11D3-8B44-444553540000}\", "
         "DISPATCH BEGIN FIELD 1, \"x\", \"long\" END END\n",
         "PROPERTY or METHOD expected"},
        {"STRINGTABLE BEGIN 1/0 \"x\" END\n", "division by zero"},
        {"1 DIALOG 0,0,10,10 BEGIN\n", "unexpected end of script"},
        {"#define A A\nSTRINGTABLE BEGIN A \"x\" END\n", "unknown symbol 'A'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Parse(c.text);
            // Reached only when the parse didn't throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const qvt::rc::ParseError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
