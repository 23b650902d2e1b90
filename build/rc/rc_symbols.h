// The symbols every resource script knows without an include: window, dialog and control
// styles, the standard control ids and the version-resource constants, with the values
// Windows gives them (the dialog layer declares the same values for its code).
#pragma once

#include <cstdint>

// X(name, value)
// clang-format off
#define QVT_RC_SYMBOLS(X)                                                                    \
    /* Window styles */                                                                       \
    X(WS_OVERLAPPED, 0x00000000) X(WS_TILED, 0x00000000) X(WS_POPUP, 0x80000000)              \
    X(WS_CHILD, 0x40000000) X(WS_CHILDWINDOW, 0x40000000) X(WS_MINIMIZE, 0x20000000)          \
    X(WS_ICONIC, 0x20000000) X(WS_VISIBLE, 0x10000000) X(WS_DISABLED, 0x08000000)             \
    X(WS_CLIPSIBLINGS, 0x04000000) X(WS_CLIPCHILDREN, 0x02000000) X(WS_MAXIMIZE, 0x01000000)  \
    X(WS_CAPTION, 0x00C00000) X(WS_BORDER, 0x00800000) X(WS_DLGFRAME, 0x00400000)             \
    X(WS_VSCROLL, 0x00200000) X(WS_HSCROLL, 0x00100000) X(WS_SYSMENU, 0x00080000)             \
    X(WS_THICKFRAME, 0x00040000) X(WS_SIZEBOX, 0x00040000) X(WS_GROUP, 0x00020000)            \
    X(WS_TABSTOP, 0x00010000) X(WS_MINIMIZEBOX, 0x00020000) X(WS_MAXIMIZEBOX, 0x00010000)     \
    X(WS_OVERLAPPEDWINDOW, 0x00CF0000) X(WS_TILEDWINDOW, 0x00CF0000)                          \
    X(WS_POPUPWINDOW, 0x80880000)                                                             \
    /* Extended window styles */                                                              \
    X(WS_EX_DLGMODALFRAME, 0x00000001) X(WS_EX_NOPARENTNOTIFY, 0x00000004)                    \
    X(WS_EX_TOPMOST, 0x00000008) X(WS_EX_ACCEPTFILES, 0x00000010)                             \
    X(WS_EX_TRANSPARENT, 0x00000020) X(WS_EX_MDICHILD, 0x00000040)                            \
    X(WS_EX_TOOLWINDOW, 0x00000080) X(WS_EX_WINDOWEDGE, 0x00000100)                           \
    X(WS_EX_CLIENTEDGE, 0x00000200) X(WS_EX_CONTEXTHELP, 0x00000400) X(WS_EX_LEFT, 0)         \
    X(WS_EX_RIGHT, 0x00001000) X(WS_EX_RTLREADING, 0x00002000) X(WS_EX_LTRREADING, 0)         \
    X(WS_EX_LEFTSCROLLBAR, 0x00004000) X(WS_EX_RIGHTSCROLLBAR, 0)                             \
    X(WS_EX_CONTROLPARENT, 0x00010000) X(WS_EX_STATICEDGE, 0x00020000)                        \
    X(WS_EX_APPWINDOW, 0x00040000)                                                            \
    /* Dialog styles */                                                                       \
    X(DS_ABSALIGN, 0x0001) X(DS_SYSMODAL, 0x0002) X(DS_3DLOOK, 0x0004) X(DS_FIXEDSYS, 0x0008) \
    X(DS_NOFAILCREATE, 0x0010) X(DS_LOCALEDIT, 0x0020) X(DS_SETFONT, 0x0040)                  \
    X(DS_MODALFRAME, 0x0080) X(DS_NOIDLEMSG, 0x0100) X(DS_SETFOREGROUND, 0x0200)              \
    X(DS_CONTROL, 0x0400) X(DS_CENTER, 0x0800) X(DS_CENTERMOUSE, 0x1000)                      \
    X(DS_CONTEXTHELP, 0x2000) X(DS_SHELLFONT, 0x0048)                                         \
    /* Buttons */                                                                             \
    X(BS_PUSHBUTTON, 0x0) X(BS_DEFPUSHBUTTON, 0x1) X(BS_CHECKBOX, 0x2)                        \
    X(BS_AUTOCHECKBOX, 0x3) X(BS_RADIOBUTTON, 0x4) X(BS_3STATE, 0x5) X(BS_AUTO3STATE, 0x6)    \
    X(BS_GROUPBOX, 0x7) X(BS_USERBUTTON, 0x8) X(BS_AUTORADIOBUTTON, 0x9) X(BS_PUSHBOX, 0xA)   \
    X(BS_OWNERDRAW, 0xB) X(BS_TYPEMASK, 0xF) X(BS_LEFTTEXT, 0x20) X(BS_RIGHTBUTTON, 0x20)     \
    X(BS_TEXT, 0x0) X(BS_ICON, 0x40) X(BS_BITMAP, 0x80) X(BS_LEFT, 0x100) X(BS_RIGHT, 0x200)  \
    X(BS_CENTER, 0x300) X(BS_TOP, 0x400) X(BS_BOTTOM, 0x800) X(BS_VCENTER, 0xC00)             \
    X(BS_PUSHLIKE, 0x1000) X(BS_MULTILINE, 0x2000) X(BS_NOTIFY, 0x4000) X(BS_FLAT, 0x8000)    \
    /* Edit controls (and rich edit additions) */                                             \
    X(ES_LEFT, 0x0) X(ES_CENTER, 0x1) X(ES_RIGHT, 0x2) X(ES_MULTILINE, 0x4)                   \
    X(ES_UPPERCASE, 0x8) X(ES_LOWERCASE, 0x10) X(ES_PASSWORD, 0x20) X(ES_AUTOVSCROLL, 0x40)   \
    X(ES_AUTOHSCROLL, 0x80) X(ES_NOHIDESEL, 0x100) X(ES_OEMCONVERT, 0x400)                    \
    X(ES_READONLY, 0x800) X(ES_WANTRETURN, 0x1000) X(ES_NUMBER, 0x2000)                       \
    X(ES_DISABLENOSCROLL, 0x2000) X(ES_SUNKEN, 0x4000) X(ES_SAVESEL, 0x8000)                  \
    /* Statics */                                                                             \
    X(SS_LEFT, 0x0) X(SS_CENTER, 0x1) X(SS_RIGHT, 0x2) X(SS_ICON, 0x3) X(SS_BLACKRECT, 0x4)   \
    X(SS_GRAYRECT, 0x5) X(SS_WHITERECT, 0x6) X(SS_BLACKFRAME, 0x7) X(SS_GRAYFRAME, 0x8)       \
    X(SS_WHITEFRAME, 0x9) X(SS_USERITEM, 0xA) X(SS_SIMPLE, 0xB) X(SS_LEFTNOWORDWRAP, 0xC)     \
    X(SS_OWNERDRAW, 0xD) X(SS_BITMAP, 0xE) X(SS_ENHMETAFILE, 0xF) X(SS_ETCHEDHORZ, 0x10)      \
    X(SS_ETCHEDVERT, 0x11) X(SS_ETCHEDFRAME, 0x12) X(SS_TYPEMASK, 0x1F) X(SS_NOPREFIX, 0x80)  \
    X(SS_NOTIFY, 0x100) X(SS_CENTERIMAGE, 0x200) X(SS_RIGHTJUST, 0x400)                       \
    X(SS_REALSIZEIMAGE, 0x800) X(SS_SUNKEN, 0x1000) X(SS_ENDELLIPSIS, 0x4000)                 \
    X(SS_PATHELLIPSIS, 0x8000) X(SS_WORDELLIPSIS, 0xC000)                                     \
    /* List boxes */                                                                          \
    X(LBS_NOTIFY, 0x1) X(LBS_SORT, 0x2) X(LBS_NOREDRAW, 0x4) X(LBS_MULTIPLESEL, 0x8)          \
    X(LBS_OWNERDRAWFIXED, 0x10) X(LBS_OWNERDRAWVARIABLE, 0x20) X(LBS_HASSTRINGS, 0x40)        \
    X(LBS_USETABSTOPS, 0x80) X(LBS_NOINTEGRALHEIGHT, 0x100) X(LBS_MULTICOLUMN, 0x200)         \
    X(LBS_WANTKEYBOARDINPUT, 0x400) X(LBS_EXTENDEDSEL, 0x800) X(LBS_DISABLENOSCROLL, 0x1000)  \
    X(LBS_NODATA, 0x2000) X(LBS_NOSEL, 0x4000) X(LBS_STANDARD, 0x00A00003)                    \
    /* Combo boxes */                                                                         \
    X(CBS_SIMPLE, 0x1) X(CBS_DROPDOWN, 0x2) X(CBS_DROPDOWNLIST, 0x3)                          \
    X(CBS_OWNERDRAWFIXED, 0x10) X(CBS_OWNERDRAWVARIABLE, 0x20) X(CBS_AUTOHSCROLL, 0x40)       \
    X(CBS_OEMCONVERT, 0x80) X(CBS_SORT, 0x100) X(CBS_HASSTRINGS, 0x200)                       \
    X(CBS_NOINTEGRALHEIGHT, 0x400) X(CBS_DISABLENOSCROLL, 0x800) X(CBS_UPPERCASE, 0x2000)     \
    X(CBS_LOWERCASE, 0x4000)                                                                  \
    /* Scroll bars */                                                                         \
    X(SBS_HORZ, 0x0) X(SBS_VERT, 0x1)                                                         \
    /* Sliders (trackbars) */                                                                 \
    X(TBS_HORZ, 0x0) X(TBS_AUTOTICKS, 0x1) X(TBS_VERT, 0x2) X(TBS_TOP, 0x4) X(TBS_LEFT, 0x4)  \
    X(TBS_BOTH, 0x8) X(TBS_NOTICKS, 0x10) X(TBS_ENABLESELRANGE, 0x20)                         \
    X(TBS_FIXEDLENGTH, 0x40) X(TBS_NOTHUMB, 0x80) X(TBS_TOOLTIPS, 0x100)                      \
    /* List views */                                                                          \
    X(LVS_ICON, 0x0) X(LVS_REPORT, 0x1) X(LVS_SMALLICON, 0x2) X(LVS_LIST, 0x3)                \
    X(LVS_SINGLESEL, 0x4) X(LVS_SHOWSELALWAYS, 0x8) X(LVS_SORTASCENDING, 0x10)                \
    X(LVS_SORTDESCENDING, 0x20) X(LVS_SHAREIMAGELISTS, 0x40) X(LVS_NOLABELWRAP, 0x80)         \
    X(LVS_AUTOARRANGE, 0x100) X(LVS_EDITLABELS, 0x200) X(LVS_OWNERDRAWFIXED, 0x400)           \
    X(LVS_ALIGNLEFT, 0x800) X(LVS_OWNERDATA, 0x1000) X(LVS_NOSCROLL, 0x2000)                  \
    X(LVS_NOCOLUMNHEADER, 0x4000) X(LVS_NOSORTHEADER, 0x8000)                                 \
    /* Tree views */                                                                          \
    X(TVS_HASBUTTONS, 0x1) X(TVS_HASLINES, 0x2) X(TVS_LINESATROOT, 0x4)                       \
    X(TVS_EDITLABELS, 0x8) X(TVS_DISABLEDRAGDROP, 0x10) X(TVS_SHOWSELALWAYS, 0x20)            \
    X(TVS_RTLREADING, 0x40) X(TVS_NOTOOLTIPS, 0x80) X(TVS_CHECKBOXES, 0x100)                  \
    X(TVS_TRACKSELECT, 0x200) X(TVS_SINGLEEXPAND, 0x400) X(TVS_INFOTIP, 0x800)                \
    X(TVS_FULLROWSELECT, 0x1000) X(TVS_NOSCROLL, 0x2000) X(TVS_NONEVENHEIGHT, 0x4000)         \
    /* Progress bars and up-down controls */                                                  \
    X(PBS_SMOOTH, 0x1) X(PBS_VERTICAL, 0x4) X(UDS_WRAP, 0x1) X(UDS_SETBUDDYINT, 0x2)          \
    X(UDS_ALIGNRIGHT, 0x4) X(UDS_ALIGNLEFT, 0x8) X(UDS_AUTOBUDDY, 0x10)                       \
    X(UDS_ARROWKEYS, 0x20) X(UDS_HORZ, 0x40) X(UDS_NOTHOUSANDS, 0x80)                         \
    /* Standard control ids */                                                                \
    X(IDOK, 1) X(IDCANCEL, 2) X(IDABORT, 3) X(IDRETRY, 4) X(IDIGNORE, 5) X(IDYES, 6)          \
    X(IDNO, 7) X(IDCLOSE, 8) X(IDHELP, 9) X(IDC_STATIC, -1)                                   \
    /* Version resources */                                                                   \
    X(VS_VERSION_INFO, 1) X(VS_FFI_FILEFLAGSMASK, 0x3F) X(VS_FF_DEBUG, 0x1)                   \
    X(VS_FF_PRERELEASE, 0x2) X(VS_FF_PATCHED, 0x4) X(VS_FF_PRIVATEBUILD, 0x8)                 \
    X(VS_FF_INFOINFERRED, 0x10) X(VS_FF_SPECIALBUILD, 0x20) X(VOS_UNKNOWN, 0x0)               \
    X(VOS__WINDOWS32, 0x4) X(VOS_NT, 0x40000) X(VOS_NT_WINDOWS32, 0x40004)                    \
    X(VFT_UNKNOWN, 0x0) X(VFT_APP, 0x1) X(VFT_DLL, 0x2) X(VFT_DRV, 0x3) X(VFT_FONT, 0x4)      \
    X(VFT_STATIC_LIB, 0x7) X(VFT2_UNKNOWN, 0x0)
// clang-format on

namespace qvt::rc {

// Turns the symbol list above into a constant table of name and value pairs that a script reader
// can load before it reads a line. The list macro applies whatever macro it is handed to each
// pair; the entry macro below shapes a pair into an initializer, and the array gathers the results
// in list order. A new symbol therefore needs one more X(...) in the list and no count to update.
// The rows are grouped by subject, not sorted by name, so a binary search over them would miss
// symbols. Values repeat across names, as with WS_GROUP and WS_MINIMIZEBOX at 0x00020000, so a
// value can't be turned back into one name.
struct BuiltinSymbol {
    // Points at a string literal made from the list's first argument, so it stays valid for the
    // whole run and nobody frees it. The spelling and case are those of the list. Look symbols up
    // by comparing the text: two equal names need not share an address, so comparing pointers
    // would fail for a name read from a script.
    const char* name;
    // Signed and 64 bits wide so that both ends of the list keep their value. WS_POPUP is
    // 0x80000000, which is 2147483648 here but would not fit a signed 32-bit field; IDC_STATIC is
    // -1, which an unsigned 32-bit field would turn into 4294967295. Zero is a real value too, for
    // example SS_LEFT or WS_EX_LEFT, so a lookup has to report "not found" by some other means
    // than a zero result.
    int64_t value;
};

// Makes one initializer row: X(WS_CHILD, 0x40000000) becomes {"WS_CHILD",
// static_cast<int64_t>(0x40000000)}, with its comma. The comma belongs to the macro because the
// list separates its entries by spaces alone; the one left after the last row is legal in an
// initializer. The # operator takes the argument as spelled, so the text stays "WS_CHILD" even
// where a platform header has defined WS_CHILD as a macro; passing the name through a further
// macro first would lose that. The cast brings the mixed literal types, such as unsigned for
// 0x80000000 and int for -1, to the field's type without changing their value.
#define QVT_RC_SYMBOL_ENTRY(name, value) {#name, static_cast<int64_t>(value)},
// The array takes its length from the list, and inline lets several source files include this
// header while sharing one definition. Being constexpr, it is filled before any code runs, so
// other static initializers may read it. Combined styles are stored as finished numbers, not built
// from other rows, so the order of rows doesn't matter, but a change to a part must be repeated in
// the whole: WS_OVERLAPPEDWINDOW 0x00CF0000 is caption 0x00C00000, system menu 0x00080000, thick
// frame 0x00040000 and the two boxes 0x00020000 and 0x00010000. The entry macro can be undefined
// straight afterwards because the list is expanded here, while QVT_RC_SYMBOLS stays available for
// other expansions.
inline constexpr BuiltinSymbol kBuiltinSymbols[] = {QVT_RC_SYMBOLS(QVT_RC_SYMBOL_ENTRY)};
#undef QVT_RC_SYMBOL_ENTRY

}  // namespace qvt::rc
