// Windows, dialogs, messages and message boxes: the Win32 user API over the control model.
//
// Every window lives in the model of the process (its class, id, style, text, state,
// items, images and the image it paints into); the calls below read and change it, and a
// change is passed to the backend that shows it. Messages are delivered synchronously by
// SendMessage to the window's procedure (its MFC object's message map, a subclassing
// procedure, or the control's default behaviour); PostMessage queues them until the modal
// loop is idle. Modal loops run on the calling (user-interface) thread. PostMessage is the
// one call other threads may make: a worker reports to a dialog by posting (the message is
// delivered on the user-interface thread; one for a window gone by then is dropped).
//
// Dialog units: templates are laid out with fixed base units of 6 x 13 pixels (the
// "MS Sans Serif" 8 point of the templates), so x and width convert as du * 6 / 4 and y and
// height as du * 13 / 8, rounded to the nearest.
#pragma once

#include <string>
#include <vector>

#include "ui/gdi.h"
#include "res/resources.h"
#include "ui/windef.h"

namespace qvt::ui {
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
}  // namespace qvt::ui

// Message box types and icons.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

// WinHelp commands.
inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;
inline constexpr UINT HELP_INDEX = 0x0003;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_HELPONHELP = 0x0004;
inline constexpr UINT HELP_FINDER = 0x000B;

// Menus: a window's system menu, and menus made in code (CreatePopupMenu) that a program
// fills, hands to a host or shows with TrackPopupMenu. An MF_POPUP item's id is its submenu.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// ---- Windows
// ------------------------------------------------------------------------------------- className:
// a control class ("Button", "Edit", "Static", "ComboBox", "ListBox", "SysListView32",
// "SysTreeView32", "msctls_progress32", "msctls_trackbar32", "msctls_updown32", "RichEdit20A",
// "#32770") or any other name for a window whose object paints and handles itself.
QVT_UI_API HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                               int x, int y, int width, int height, HWND parent, HMENU menuOrId,
                               HINSTANCE instance, LPVOID param);
QVT_UI_API BOOL DestroyWindow(HWND hwnd);
QVT_UI_API BOOL IsWindow(HWND hwnd);
QVT_UI_API HWND GetParent(HWND hwnd);
QVT_UI_API HWND GetDesktopWindow();
QVT_UI_API HWND GetActiveWindow();
QVT_UI_API int GetClassName(HWND hwnd, LPSTR buffer, int size);

QVT_UI_API BOOL SetWindowText(HWND hwnd, LPCSTR text);
QVT_UI_API int GetWindowText(HWND hwnd, LPSTR buffer, int size);
QVT_UI_API int GetWindowTextLength(HWND hwnd);
QVT_UI_API BOOL EnableWindow(HWND hwnd, BOOL enable);
QVT_UI_API BOOL IsWindowEnabled(HWND hwnd);
QVT_UI_API BOOL ShowWindow(HWND hwnd, int command);
QVT_UI_API BOOL IsWindowVisible(HWND hwnd);
QVT_UI_API BOOL IsIconic(HWND hwnd);

QVT_UI_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
QVT_UI_API BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
QVT_UI_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
QVT_UI_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
QVT_UI_API BOOL ClientToScreen(HWND hwnd, LPPOINT point);
QVT_UI_API BOOL ScreenToClient(HWND hwnd, LPPOINT point);
QVT_UI_API int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
QVT_UI_API BOOL MapDialogRect(HWND dialog, LPRECT rect);
QVT_UI_API LONG GetDialogBaseUnits();

QVT_UI_API LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
QVT_UI_API LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
QVT_UI_API LONG GetWindowLong(HWND hwnd, int index);
QVT_UI_API LONG SetWindowLong(HWND hwnd, int index, LONG value);

QVT_UI_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QVT_UI_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QVT_UI_API LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                                  LPARAM lParam);
// A message pump inside a long handler (a dialog working through a list between two items):
// PeekMessage first lets the backend take the input that waits (the desktop's events; in
// tests, the script's next action when it is marked to be taken while the dialog works,
// Script::Steps::WhileWorking), then hands out the oldest message posted to the thread
// (hwnd null) or to hwnd, removing it with PM_REMOVE. FALSE when none waits. The filter
// range is not used. TranslateMessage has no keyboard messages to translate (FALSE);
// DispatchMessage sends the message to its window.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
QVT_UI_API BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
QVT_UI_API BOOL TranslateMessage(const MSG* msg);
QVT_UI_API LRESULT DispatchMessage(const MSG* msg);
QVT_UI_API LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

QVT_UI_API HWND SetFocus(HWND hwnd);
QVT_UI_API HWND GetFocus();
QVT_UI_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
QVT_UI_API BOOL UpdateWindow(HWND hwnd);
QVT_UI_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
QVT_UI_API HDC GetDC(HWND hwnd);
QVT_UI_API HDC GetWindowDC(HWND hwnd);
QVT_UI_API int ReleaseDC(HWND hwnd, HDC hdc);
QVT_UI_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
QVT_UI_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
QVT_UI_API BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

// ---- Dialogs
// ---------------------------------------------------------------------------------------
QVT_UI_API HWND GetDlgItem(HWND dialog, int id);
QVT_UI_API int GetDlgCtrlID(HWND hwnd);
QVT_UI_API BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
QVT_UI_API UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
QVT_UI_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
QVT_UI_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
QVT_UI_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
QVT_UI_API UINT IsDlgButtonChecked(HWND dialog, int id);
QVT_UI_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
QVT_UI_API LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam,
                                      LPARAM lParam);
QVT_UI_API BOOL EndDialog(HWND dialog, INT_PTR result);

// A modal message box. Its text and caption are what the user reads; see ui/script.h for
// how tests answer it.
QVT_UI_API int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// The buttons of a message box of `type`, in their order, and the one Return presses: the
// MB_DEFBUTTONn-th (the first when the box has fewer).
QVT_UI_API std::vector<int> MessageBoxButtons(UINT type);
QVT_UI_API int MessageBoxDefaultButton(UINT type);

// ---- Cursors -----------------------------------------------------------------------------------
// The standard cursors (IDC_ARROW, IDC_WAIT, ...) with a null module; the cursor set is the
// process's one cursor, which the Qt view shows over the whole application.
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_APPSTARTING MAKEINTRESOURCE(32650)
QVT_UI_API HCURSOR LoadCursor(HINSTANCE module, LPCSTR name);
QVT_UI_API HCURSOR SetCursor(HCURSOR cursor);
QVT_UI_API HCURSOR GetCursor();
QVT_UI_API BOOL MessageBeep(UINT type);

// ---- System menu
// -------------------------------------------------------------------------------------
QVT_UI_API HMENU GetSystemMenu(HWND hwnd, BOOL revert);
QVT_UI_API BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
QVT_UI_API BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
QVT_UI_API UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
QVT_UI_API int GetMenuItemCount(HMENU menu);
QVT_UI_API int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
QVT_UI_API UINT GetMenuState(HMENU menu, UINT item, UINT flags);
QVT_UI_API HMENU CreateMenu();
QVT_UI_API HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
QVT_UI_API BOOL DestroyMenu(HMENU menu);
QVT_UI_API BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);  // a submenu stays
QVT_UI_API BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);  // a submenu goes too
QVT_UI_API DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
QVT_UI_API UINT GetMenuItemID(HMENU menu, int position);  // 0xFFFFFFFF for a submenu or none
QVT_UI_API HMENU GetSubMenu(HMENU menu, int position);
// Makes one item the menu's default (shown bold; GetMenuState reports MF_DEFAULT) and clears
// the mark on the others; item 0xFFFFFFFF clears it everywhere. byPosition: item is a
// position, else a command identifier. FALSE when the menu or item does not exist.
QVT_UI_API BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// Shows a popup menu at screen point x, y until the user chooses or dismisses it. With
// TPM_RETURNCMD the chosen id comes back (0 when dismissed); otherwise WM_COMMAND with the
// id is posted to the owner and the result is TRUE when something was chosen.
QVT_UI_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                               const RECT* rect);

// ---- The clipboard
// ------------------------------------------------------------------------------------ Pictures:
// CF_BITMAP (an HBITMAP) and CF_DIB (a global memory block holding a packed DIB: BITMAPINFOHEADER,
// colour table, bits). Texts: CF_TEXT (a global block of UTF-8, the narrow code page of this
// system) and CF_UNICODETEXT (a global block of UTF-16), each ending at a NUL. Each format is also
// given as the other of its pair (a DIB of 24 bits per pixel for a bitmap); setting one replaces
// what the clipboard held of its pair only. Data set is the clipboard's to delete; data read stays
// the clipboard's. The Qt backend puts pictures and texts on the desktop's clipboard as well.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
// FALSE when the clipboard is open already (until CloseClipboard).
QVT_UI_API BOOL OpenClipboard(HWND owner);
QVT_UI_API BOOL CloseClipboard();
// Deletes what the clipboard holds; the clipboard must be open.
QVT_UI_API BOOL EmptyClipboard();
// The clipboard must be open; the data is the clipboard's from then on (null when refused:
// the clipboard is not open, or the format or the data is not one it takes).
QVT_UI_API HANDLE SetClipboardData(UINT format, HANDLE data);
QVT_UI_API HANDLE GetClipboardData(UINT format);
QVT_UI_API BOOL IsClipboardFormatAvailable(UINT format);

// ---- Help and started programs
// ------------------------------------------------------------------------- See ui/recorder.h:
// these are recorded for tests, and on a desktop open the help file or the document with the
// system's viewer.
QVT_UI_API BOOL WinHelp(HWND hwnd, LPCSTR helpFile, UINT command, ULONG_PTR data);
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_HELP_CONTEXT = 0x000F;
inline constexpr UINT HH_CLOSE_ALL = 0x0012;
QVT_UI_API HWND HtmlHelp(HWND caller, LPCSTR file, UINT command, DWORD_PTR data);
QVT_UI_API HINSTANCE ShellExecute(HWND hwnd, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                  LPCSTR directory, int showCommand);

// ShellExecuteEx: recorded like ShellExecute. A file that is an executable program is started
// (in lpDirectory when given) and, with SEE_MASK_NOCLOSEPROCESS, its process handle handed
// back in hProcess (closed with CloseHandle); other files open in the desktop's viewer when
// real windows are shown. FALSE with hInstApp at most 32 when the program cannot be started.
// Windows programs the system starts are mapped to desktop programs: "rundll32.exe" with
// "cryptext.dll,CryptExtOpenCER <file>" starts the desktop's certificate viewer
// ("gcr-viewer <file>", found in PATH; the start fails when it is not installed).
// The system's own programs keep their installed names: "<folder>\ZulConfig.exe" is
// "<folder>/bin/ZulConfig". A program that is not there fails with ERROR_FILE_NOT_FOUND.
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr UINT SE_ERR_FNF = 2;
struct SHELLEXECUTEINFO {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFO = SHELLEXECUTEINFO*;
QVT_UI_API BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

// Waits until the object is signalled or the time is up (INFINITE: no limit), handling the
// window events that arrive meanwhile; the thread sleeps between them. WAIT_OBJECT_0 or
// WAIT_TIMEOUT (or WAIT_FAILED for a handle that cannot be waited on).
QVT_UI_API DWORD WaitDispatchingMessages(HANDLE handle, DWORD milliseconds);
