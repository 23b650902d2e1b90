// Common controls and rich edit: the list view, tree view, combo and list boxes, progress
// bar, slider, spin button, image lists and character formats, with the notifications
// they send to their parent.
#pragma once

#include "ui/gdi.h"
#include "ui/windef.h"

// ---- Window classes ----------------------------------------------------------------------------
inline constexpr const char* WC_BUTTON = "Button";
inline constexpr const char* WC_EDIT = "Edit";
inline constexpr const char* WC_STATIC = "Static";
inline constexpr const char* WC_COMBOBOX = "ComboBox";
inline constexpr const char* WC_LISTBOX = "ListBox";
inline constexpr const char* WC_LISTVIEW = "SysListView32";
inline constexpr const char* WC_TREEVIEW = "SysTreeView32";
inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";
inline constexpr const char* TRACKBAR_CLASS = "msctls_trackbar32";
inline constexpr const char* UPDOWN_CLASS = "msctls_updown32";
inline constexpr const char* WC_TABCONTROL = "SysTabControl32";
inline constexpr const char* RICHEDIT_CLASS = "RichEdit20A";
// The leading # is part of the name, not a typing slip: this is the class name the system itself
// gives to dialog boxes.
inline constexpr const char* WC_DIALOG = "#32770";

// ---- Button, static, edit, list and combo messages ----------------------------------------------
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_SETSTYLE = 0x00F4;  // wParam: the button style (BS_...)
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
// The same operation has one number for combo boxes and another for list boxes (CB_GETLBTEXT is
// 0x0148, LB_GETTEXT is 0x0189), so code serving both must choose the family by the window's
// class.
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_DELETESTRING = 0x0144;
// The message carries no buffer size, so ask for CB_GETLBTEXTLEN first and provide that many
// characters plus one for the terminating NUL.
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETCOUNT = 0x018B;
// List boxes with several selections (LBS_MULTIPLESEL, LBS_EXTENDEDSEL).
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_GETSEL = 0x0187;
// Ask for this count first: it gives the size of the int array that LB_GETSELITEMS fills.
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
inline constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
// Indices start at 0, so a result must be compared with -1; testing it for zero would take the
// first item for a failure. Item data that is itself -1 cannot be told from an error.
inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

// ---- List view ---------------------------------------------------------------------------------
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SMALLICON = 0x0002;
inline constexpr DWORD LVS_LIST = 0x0003;
// The view is a two-bit number, not a set of flags, so mask first and then compare. LVS_LIST (3)
// contains the bit of LVS_REPORT (1), so style & LVS_REPORT is also nonzero for a list-mode
// control, and LVS_ICON (0) cannot be found by a bit test.
inline constexpr DWORD LVS_TYPEMASK = 0x0003;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_SORTASCENDING = 0x0010;
inline constexpr DWORD LVS_SORTDESCENDING = 0x0020;
// Without this bit the list view destroys its image lists along with itself. With it they stay the
// caller's to destroy, which is needed when several controls use one list.
inline constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
inline constexpr DWORD LVS_NOLABELWRAP = 0x0080;
inline constexpr DWORD LVS_EDITLABELS = 0x0200;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;
// Extended styles reuse the numbers of the ordinary ones: this is the value of LVS_REPORT, and
// LVS_EX_CHECKBOXES is that of LVS_SINGLESEL. They must go through LVM_SETEXTENDEDLISTVIEWSTYLE
// and not into the window style.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x0004;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_CUT = 0x0004;
inline constexpr UINT LVIS_DROPHILITED = 0x0008;
// Bits 12 to 15 hold a number, not flags. A checked box is image 2, stored as 2 << 12 = 0x2000 and
// read back with (state & 0xF000) >> 12. Index 0 means no state image, and 15 is the largest that
// fits, since 16 << 12 falls outside the mask.
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// The state image bits of a row: with LVS_EX_CHECKBOXES, image 1 is an unchecked box and
// image 2 a checked one.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) { return index << 12; }
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;
// The automatic widths are negative so that they can share the parameter with real widths in
// pixels.
inline constexpr int LVSCW_AUTOSIZE = -1;
inline constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
inline constexpr UINT LVFI_PARAM = 0x0001;
inline constexpr UINT LVFI_STRING = 0x0002;
inline constexpr UINT LVFI_PARTIAL = 0x0008;

// Each control family counts its messages from its own base: list view 0x1000, tree view 0x1100,
// tabs 0x1300. The highest offset used here is 67 (0x1043), so the families do not run into each
// other.
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;  // wParam: LVSIL_
inline constexpr UINT LVM_SETIMAGELIST =
    LVM_FIRST + 3;  // wParam: LVSIL_; lParam: the list; the old one back
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_GETITEM = LVM_FIRST + 5;  // lParam: LVITEM* naming iItem, iSubItem
inline constexpr UINT LVM_SETITEM = LVM_FIRST + 6;  // lParam: LVITEM* naming iItem, iSubItem
inline constexpr UINT LVM_INSERTITEM =
    LVM_FIRST + 7;  // lParam: LVITEM*; the row's index back, -1 on failure
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
// wParam is the row to start after, which is itself left out, and -1 starts at the top. To visit
// the selected rows, begin with -1 and LVNI_SELECTED, then pass each result back in until -1
// returns.
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_FINDITEM =
    LVM_FIRST + 13;  // wParam: the row searches start after; lParam: LVFINDINFO*
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
inline constexpr UINT LVM_GETCOLUMN = LVM_FIRST + 25;     // wParam: the column; lParam: LVCOLUMN*
inline constexpr UINT LVM_INSERTCOLUMN = LVM_FIRST + 27;  // wParam: the index; lParam: LVCOLUMN*
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH =
    LVM_FIRST + 30;  // lParam: the width or LVSCW_AUTOSIZE(_USEHEADER)
inline constexpr UINT LVM_UPDATE = LVM_FIRST + 42;
// wParam is the row, or -1 for all rows; lParam points to an LVITEM of which state and stateMask
// are used.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_GETITEMTEXT =
    LVM_FIRST + 45;  // wParam: the row; lParam: LVITEM* with iSubItem, buffer
inline constexpr UINT LVM_SETITEMTEXT =
    LVM_FIRST + 46;  // wParam: the row; lParam: LVITEM* with iSubItem, text
// The comparison function receives the lParam values of two rows, then the caller's value, so rows
// need an lParam that tells them apart. Sorting changes row indices; find a row again by its
// lParam with LVM_FINDITEM.
inline constexpr UINT LVM_SORTITEMS =
    LVM_FIRST + 48;  // wParam: the caller's value; lParam: PFNLVCOMPARE
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
// With wParam and lParam both LVS_EX_CHECKBOXES, check boxes are turned on and the other bits
// stay. With wParam 0 and the same lParam, grid lines and full-row selection would be switched off
// as well.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE =
    LVM_FIRST + 54;  // wParam: the bits changed (0: all); lParam: the style
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
inline constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;  // lParam: the mark; the old one back

// One structure serves for reading and writing; mask says which fields take part. When text is
// written, pszText is the caller's string; when it is read, pszText must point to a buffer of
// cchTextMax characters, including the NUL.
struct LVITEM {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Names the bits of state that the call may touch. To select a row and leave its check box
    // alone, set both state and stateMask to LVIS_SELECTED; to deselect it, keep the mask and set
    // state to 0.
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    // The caller's own value, which the control stores without interpreting. If it is a pointer,
    // the caller must release what it points to, for which LVN_DELETEITEM gives the occasion.
    LPARAM lParam;
    int iIndent;
};
using LPLVITEM = LVITEM*;
// Its mask takes LVCF_ bits, which are numbered differently from LVIF_: LVIF_TEXT (1) put here
// would mean LVCF_FMT, and the heading text would be ignored.
struct LVCOLUMN {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
};
using LPLVCOLUMN = LVCOLUMN*;
struct LVFINDINFO {
    // Chooses the field that is searched for: lParam with LVFI_PARAM, psz with LVFI_STRING.
    // LVFI_PARTIAL accepts rows whose text begins with psz.
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
};

// Notification codes count down from zero in unsigned arithmetic, where wrapping is well defined:
// with a 32-bit UINT this is 0xFFFFFF9C, and LVN_ITEMCHANGED is 0xFFFFFF9B. Compare them as UINT,
// not as signed numbers in a wider type.
inline constexpr UINT LVN_FIRST = 0u - 100u;
// Sent before the change, and a nonzero answer refuses it; LVN_ITEMCHANGED follows once the change
// is made and cannot stop it.
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;

// LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_COLUMNCLICK, ...: the item, its state before and
// after the change (uOldState, uNewState), what changed, and the item's data.
struct NMLISTVIEW {
    // Must stay the first member: a WM_NOTIFY handler is given an NMHDR pointer, looks at its code
    // and then casts the same address to this structure.
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    // Compare both states to find what really happened: a row has just been selected when
    // LVIS_SELECTED is in uNewState and not in uOldState. Moving a selection reports the row
    // losing it and the row gaining it separately.
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;
using NM_LISTVIEW = NMLISTVIEW;
// NM_CLICK, NM_DBLCLK of a list view.
struct NMITEMACTIVATE {
    NMHDR hdr;
    // -1 when the click hit no item, so check it before using it as a row index.
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    // The fields before this one match NMLISTVIEW in order and type. Read this one only for
    // notifications that send an NMITEMACTIVATE, since an NMLISTVIEW ends before it.
    UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// ---- Tree view
// -----------------------------------------------------------------------------------
inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;

inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_HANDLE = 0x0010;
// The picture of a selected item is separate from its normal one. An item that should look the
// same in both states needs both mask bits and the same index in iImage and iSelectedImage.
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
inline constexpr UINT TVIS_BOLD = 0x0010;

// These four are marker values, not addresses, and must not be dereferenced. The negative number
// is widened with its sign, so on a 64-bit system TVI_ROOT is 0xFFFFFFFFFFFF0000. They are const
// and not constexpr because reinterpret_cast is not allowed in a constant expression. TVI_ROOT
// stands for a parent; the other three are places for hInsertAfter.
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD));

// To walk a whole tree, start with TVGN_ROOT, go down with TVGN_CHILD and along siblings with
// TVGN_NEXT; a null item ends each chain.
inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
inline constexpr UINT TVGN_CARET = 0x0009;
// Codes to compare, not flags to test: TVE_TOGGLE (3) has the bits of both TVE_COLLAPSE (1) and
// TVE_EXPAND (2).
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;
inline constexpr int TVSIL_NORMAL = 0;
inline constexpr int TVSIL_STATE = 2;
inline constexpr UINT TVC_UNKNOWN = 0x0000;
inline constexpr UINT TVC_BYMOUSE = 0x0001;
inline constexpr UINT TVC_BYKEYBOARD = 0x0002;

struct TVITEM {
    UINT mask;
    // Items are named by handle and not by position, so a handle still names its item after
    // siblings are added or removed.
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
using LPTVITEM = TVITEM*;
struct TVINSERTSTRUCT {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    // hItem need not be set for an insertion; the new handle is the result of TVM_INSERTITEM.
    TVITEM item;
};
using LPTVINSERTSTRUCT = TVINSERTSTRUCT*;

inline constexpr UINT TV_FIRST = 0x1100;
inline constexpr UINT TVM_INSERTITEM = TV_FIRST + 0;  // lParam: TVINSERTSTRUCT*; the new item back
inline constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;  // lParam: the item (TVI_ROOT: all)
inline constexpr UINT TVM_EXPAND = TV_FIRST + 2;      // wParam: TVE_ code; lParam: the item
inline constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
inline constexpr UINT TVM_GETIMAGELIST = TV_FIRST + 8;    // wParam: TVSIL_NORMAL or TVSIL_STATE
inline constexpr UINT TVM_SETIMAGELIST = TV_FIRST + 9;    // lParam: the list; the old one back
inline constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10;    // wParam: TVGN_ code; lParam: the item
inline constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;     // wParam: TVGN_CARET; lParam: the item
inline constexpr UINT TVM_GETITEM = TV_FIRST + 12;        // lParam: TVITEM* naming hItem
inline constexpr UINT TVM_SETITEM = TV_FIRST + 13;        // lParam: TVITEM* naming hItem
inline constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;  // lParam: the item

inline constexpr UINT TVN_FIRST = 0u - 400u;
// A nonzero answer keeps the old selection, and likewise TVN_ITEMEXPANDING can refuse to open or
// close an item. The -ED forms arrive afterwards and only report.
inline constexpr UINT TVN_SELCHANGING = TVN_FIRST - 1;
inline constexpr UINT TVN_SELCHANGED = TVN_FIRST - 2;
inline constexpr UINT TVN_ITEMEXPANDING = TVN_FIRST - 5;
inline constexpr UINT TVN_ITEMEXPANDED = TVN_FIRST - 6;
inline constexpr UINT TVN_DELETEITEM = TVN_FIRST - 9;

// TVN_SELCHANGING, TVN_SELCHANGED, TVN_ITEMEXPANDED: the items before and after.
struct NMTREEVIEW {
    NMHDR hdr;
    // Its meaning depends on the notification: a TVC_ code saying what caused a selection change,
    // or a TVE_ code for expanding and collapsing.
    UINT action;
    // Filled for selection changes, where it is the item losing the selection, and for
    // TVN_DELETEITEM, where its lParam lets the owner release the item's data. Expansion
    // notifications use itemNew.
    TVITEM itemOld;
    TVITEM itemNew;
    POINT ptDrag;
};
using LPNMTREEVIEW = NMTREEVIEW*;
using NM_TREEVIEW = NMTREEVIEW;

// ---- Progress bar, slider, spin button
// --------------------------------------------------------------
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
// The buddy is the window just before the spin button in the z-order, so in a dialog template the
// edit field must come directly ahead of it.
inline constexpr DWORD UDS_AUTOBUDDY = 0x0010;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
// Without this bit UDS_SETBUDDYINT writes 1000 with a thousands separator, which a plain number
// parser stops at.
inline constexpr DWORD UDS_NOTHOUSANDS = 0x0080;
inline constexpr DWORD PBS_SMOOTH = 0x01;
// These are scroll codes, found in the low word of wParam of WM_HSCROLL or WM_VSCROLL, not
// WM_NOTIFY codes. The high word holds a position for the two thumb codes alone, and just 16 bits
// of it; TBM_GETPOS gives the full value at any time.
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_ENDTRACK = 8;

// ---- Image lists
// ---------------------------------------------------------------------------------
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
inline constexpr UINT ILC_COLOR4 = 0x0004;
inline constexpr UINT ILC_COLOR8 = 0x0008;
// The depth is stored as the number itself (0x18 is 24) and combined with ILC_MASK in bit 0. Mask
// with ILC_COLORDDB (0xFE) and compare: a bit test for ILC_COLOR8 would also succeed for 24.
inline constexpr UINT ILC_COLOR24 = 0x0018;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILC_COLORDDB = 0x00FE;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;

QVT_UI_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
QVT_UI_API BOOL ImageList_Destroy(HIMAGELIST list);
QVT_UI_API int ImageList_GetImageCount(HIMAGELIST list);
QVT_UI_API int ImageList_AddIcon(HIMAGELIST list, HICON icon);
// Index -1 appends the icon instead of replacing one.
QVT_UI_API int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// The bitmap may be a strip: its width divided by the list's cx gives the number of images, so 64
// pixels at cx 16 add four. The result is the index of the first one, or -1.
QVT_UI_API int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
QVT_UI_API int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
// Later images move down by one, so an iImage of 5 kept in a control shows what used to be image 6
// after image 2 is removed. Index -1 removes them all.
QVT_UI_API BOOL ImageList_Remove(HIMAGELIST list, int index);
// Makes a new icon that belongs to the caller, who must destroy it.
QVT_UI_API HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
QVT_UI_API BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
QVT_UI_API COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
QVT_UI_API BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);

QVT_UI_API void InitCommonControls();

// ---- Rich edit
// ------------------------------------------------------------------------------------
inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFM_PROTECTED = 0x00000010;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
// The CFE_ bits match their CFM_ partners, so a mask bit without its effect bit turns the effect
// off: dwMask CFM_BOLD with dwEffects 0 removes bold and leaves italics as they were.
inline constexpr DWORD CFE_BOLD = 0x0001;
inline constexpr DWORD CFE_ITALIC = 0x0002;
inline constexpr DWORD CFE_UNDERLINE = 0x0004;
inline constexpr DWORD CFE_STRIKEOUT = 0x0008;
// Has the same value as CFM_COLOR, the mask bit that governs it. When it is set in dwEffects, the
// system text colour is used and crTextColor is ignored.
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;
inline constexpr UINT SCF_DEFAULT = 0x0000;
inline constexpr UINT SCF_SELECTION = 0x0001;
inline constexpr UINT SCF_ALL = 0x0004;
// A rich edit sends these notifications only after they are asked for with EM_SETEVENTMASK, unlike
// a plain edit control.
inline constexpr DWORD ENM_CHANGE = 0x00000001;
inline constexpr DWORD ENM_SELCHANGE = 0x00080000;
inline constexpr UINT EM_GETCHARFORMAT =
    WM_USER + 58;  // wParam: SCF_DEFAULT or SCF_SELECTION; lParam: CHARFORMAT*
inline constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
inline constexpr UINT EM_SETBKGNDCOLOR =
    WM_USER + 67;  // wParam: nonzero for the system colour; the old colour back
inline constexpr UINT EM_SETCHARFORMAT =
    WM_USER + 68;  // wParam: SCF_DEFAULT or SCF_SELECTION; lParam: CHARFORMAT*
// To change text without being notified, set the mask to 0, keep the result and set it again
// afterwards.
inline constexpr UINT EM_SETEVENTMASK = WM_USER + 69;  // lParam: the mask; the old mask back

// Progress bars.
inline constexpr UINT PBM_SETRANGE =
    WM_USER + 1;  // lParam: MAKELPARAM(low, high); the old range back
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
// wParam is the low end and lParam the high end, each a full int. PBM_SETRANGE packs both into
// 16-bit halves, where 100000 would be cut to 34464.
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE =
    WM_USER + 7;  // wParam: TRUE for the low end; lParam: PBRANGE* or null
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
    int iLow;
    int iHigh;
};

// Sliders (trackbars).
inline constexpr UINT TBM_GETPOS = WM_USER + 0;
// Controls number their messages from WM_USER independently: this is also the value of
// PBM_SETRANGE. A message sent to a window of the wrong class is therefore not ignored but may do
// something else.
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;       // lParam: the position
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;  // lParam: the value
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;  // the old size back
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;

// Spin buttons (up-down controls).
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;  // wParam: the buddy; the old one back
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
// wParam is the low end and lParam the high end; a low end above the high one makes the up arrow
// count downwards.
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;  // wParam, lParam: int* low, high
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;    // lParam: the position; the old one back
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;

// Tab controls.
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_GETITEM = TCM_FIRST + 5;
inline constexpr UINT TCM_SETITEM = TCM_FIRST + 6;
inline constexpr UINT TCM_INSERTITEM = TCM_FIRST + 7;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
// Does not send TCN_SELCHANGE, so a program that changes the tab itself must also switch the page
// it shows.
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCN_FIRST = 0u - 550u;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
// Not the 0x0004 of LVIF_PARAM and TVIF_PARAM, so the mask bits of the three families cannot be
// interchanged.
inline constexpr UINT TCIF_PARAM = 0x0008;
struct TCITEM {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

// Heights are in twips (1/20 point).
struct CHARFORMAT {
    // Must be set to the size of the structure before it is sent, for reading too, since the
    // control tells the layout from it.
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    // A 10-point font is 200. Used when CFM_SIZE is in dwMask.
    LONG yHeight;
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[LF_FACESIZE];
};
// The end is exclusive: 2 and 5 cover three characters, equal values are a bare caret position,
// and 0 with -1 covers the whole text.
struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;
};
