// The shell's side of a shell extension: the interfaces a file manager calls on an
// in-process handler (IShellExtInit, IContextMenu, IShellPropSheetExt, IExtractIconA,
// IPersistFile), the data object through which it hands over the selected files (CF_HDROP:
// a DROPFILES block in global memory), item id lists (a folder's path) and the shell's
// change notification.
//
// An item id list here is a path: ILCreateFromPath makes one, SHGetPathFromIDList reads it
// back, ILFree frees it. CreateFileDataObject makes the data object a file manager hands to
// IShellExtInit::Initialize; DragQueryFile reads the names back out of its CF_HDROP medium.
//
// SHChangeNotify records each event (ChangeNotifications, for tests and hosts); for
// SHCNE_ASSOCCHANGED it also refreshes the desktop's caches of the user's data folder
// ($XDG_DATA_HOME, default ~/.local/share): update-desktop-database on its "applications"
// folder and update-mime-database on its "mime" folder, each when both the folder and the
// program exist. The programs are started without a shell and waited for. A folder left
// without application entries ("*.desktop") or MIME packages ("packages/*.xml") has its
// generated cache removed instead, and goes itself when that leaves it empty.
#pragma once

#include <string>
#include <vector>

#include "com/unknown.h"
#include "shell/shlobj.h"
#include "ui/windef.h"
#include "win/memory.h"
#include "win/registry.h"

// ---- Item id lists -------------------------------------------------------------------------
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// An item id list of a path (as given, at most MAX_PATH - 1 bytes); null when it is longer.
QVT_SHELL_API LPITEMIDLIST ILCreateFromPath(LPCSTR path);
QVT_SHELL_API void ILFree(LPITEMIDLIST pidl);
// Copies the list's path into pszPath (MAX_PATH bytes). FALSE for a null list or buffer.
QVT_SHELL_API BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR pszPath);

// ---- Data objects and the dropped-file list --------------------------------------------------
using CLIPFORMAT = WORD;
inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069);

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;  // target device: always null here
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};

// Frees what a medium holds (its global block, or its releasing object's reference).
QVT_SHELL_API void ReleaseStgMedium(STGMEDIUM* medium);

inline constexpr IID IID_IDataObject = qvt::com::MakeGuid("{0000010E-0000-0000-C000-000000000046}");

// The part of the data object a handler uses: asking for data in a format.
struct IDataObject : IUnknown {
    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) PURE;
    STDMETHOD(QueryGetData)(FORMATETC* format) PURE;
};

using HDROP = HGLOBAL;

// The head of a CF_HDROP block: the offset of the name list from the block's start, the drop
// point, and whether the names are UTF-16. The names follow, each ending with a NUL, the
// list with one more NUL.
struct DROPFILES {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};

// With iFile 0xFFFFFFFF: the number of names. Otherwise the name's length without its
// terminator, copied into lpszFile (at most cch - 1 bytes and a NUL) when a buffer is given;
// 0 (and an empty text in the buffer) for an index beyond the list or a block that is no
// dropped-file list.
QVT_SHELL_API UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch);

namespace qvt::shell {

// A CF_HDROP block of the names (narrow), or null when memory fails.
QVT_SHELL_API HGLOBAL CreateDropFiles(const std::vector<std::string>& files);
// A data object that gives the names as CF_HDROP (content aspect, global memory): each
// GetData hands out a new block that the caller releases with ReleaseStgMedium.
QVT_SHELL_API HRESULT CreateFileDataObject(const std::vector<std::string>& files,
                                           IDataObject** object);

}  // namespace qvt::shell

// ---- Shell extension interfaces --------------------------------------------------------------
inline constexpr IID IID_IShellExtInit =
    qvt::com::MakeGuid("{000214E8-0000-0000-C000-000000000046}");
inline constexpr IID IID_IContextMenu =
    qvt::com::MakeGuid("{000214E4-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellPropSheetExt =
    qvt::com::MakeGuid("{000214E9-0000-0000-C000-000000000046}");
inline constexpr IID IID_IExtractIconA =
    qvt::com::MakeGuid("{000214EB-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistFile =
    qvt::com::MakeGuid("{0000010B-0000-0000-C000-000000000046}");

struct IShellExtInit : IUnknown {
    // pidlFolder: the folder dropped on (a drag-and-drop handler), else null.
    STDMETHOD(Initialize)(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) PURE;
};

// QueryContextMenu's flags and GetCommandString's types.
inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
inline constexpr UINT GCS_VERBA = 0x0;
inline constexpr UINT GCS_HELPTEXTA = 0x1;
inline constexpr UINT GCS_VALIDATEA = 0x2;

// The command to run: lpVerb is an offset from the first identifier (its high bits zero,
// MAKEINTRESOURCE) or a verb's text.
struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};
using LPCMINVOKECOMMANDINFO = CMINVOKECOMMANDINFO*;

struct IContextMenu : IUnknown {
    // Adds the handler's items into hmenu at indexMenu with identifiers from idCmdFirst to
    // idCmdLast; a success code whose code part is the largest offset used plus one.
    STDMETHOD(QueryContextMenu)
    (HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) PURE;
    STDMETHOD(InvokeCommand)(LPCMINVOKECOMMANDINFO pici) PURE;
    STDMETHOD(GetCommandString)
    (UINT_PTR idCmd, UINT uType, UINT* pReserved, LPSTR pszName, UINT cchMax) PURE;
};

using LPFNADDPROPSHEETPAGE = BOOL (*)(HANDLE page, LPARAM lParam);

struct IShellPropSheetExt : IUnknown {
    STDMETHOD(AddPages)(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) PURE;
    STDMETHOD(ReplacePage)(UINT uPageID, LPFNADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) PURE;
};

// GetIconLocation's request and result flags.
inline constexpr UINT GIL_OPENICON = 0x1;
inline constexpr UINT GIL_FORSHELL = 0x2;
inline constexpr UINT GIL_ASYNC = 0x20;
inline constexpr UINT GIL_SIMULATEDOC = 0x1;
inline constexpr UINT GIL_PERINSTANCE = 0x2;
inline constexpr UINT GIL_PERCLASS = 0x4;
inline constexpr UINT GIL_NOTFILENAME = 0x8;
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);

struct IExtractIconA : IUnknown {
    STDMETHOD(GetIconLocation)
    (UINT uFlags, LPSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) PURE;
    STDMETHOD(Extract)
    (LPCSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize) PURE;
};

struct IPersistFile : IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) PURE;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) PURE;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) PURE;
};

// ---- Change notification -------------------------------------------------------------------
inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_FLUSH = 0x1000;

QVT_SHELL_API void SHChangeNotify(LONG wEventId, UINT uFlags, const void* dwItem1,
                                  const void* dwItem2);

namespace qvt::shell {

struct ChangeNotification {
    LONG event;
    UINT flags;
};
// The events notified in this process, in order.
QVT_SHELL_API std::vector<ChangeNotification> ChangeNotifications();
QVT_SHELL_API void ClearChangeNotifications();

}  // namespace qvt::shell
