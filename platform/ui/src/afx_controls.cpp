// The standard controls: CStatic, CButton, CEdit, CComboBox, CListBox. Each member sends its
// control a message; the control's state changes only in its message handler.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "afx_internal.h"
#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Standard controls
// -------------------------------------------------------------------------------------

std::string qvt::ui::detail::ControlText(HWND control) {
    // The string is sized without the terminator, because std::string already keeps a null just
    // past its last character.
    std::string text(static_cast<size_t>(::GetWindowTextLength(control)), '\0');
    // The count passed includes that null: for "abc" the string holds 3 characters and the call is
    // told it has room for 4.
    const int copied = ::GetWindowText(control, text.data(), static_cast<int>(text.size()) + 1);
    // Trims to what was really copied, since the reported length may exceed it; a negative result
    // gives an empty string.
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

namespace {
// Shared by the Create members of all five controls, which differ only in window class and initial
// text. WS_CHILD is added here, so callers need not pass it. The qualified call runs CWnd's own
// Create without virtual dispatch.
BOOL CreateControl(CWnd& wnd, LPCSTR className, LPCSTR text, DWORD style, const RECT& rect,
                   CWnd* parent, UINT id) {
    return wnd.CWnd::Create(className, text, style | WS_CHILD, rect, parent, id);
}
}  // namespace

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_STATIC, text, style, rect, parent, id);
}
// The return value is the handler's answer to STM_SETIMAGE, by the Win32 contract the image shown
// before, so a caller that owns the old bitmap can still release it.
HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HBITMAP CStatic::GetBitmap() const {
    // Const members that send a message call the global ::SendMessage with m_hWnd, while the
    // non-const ones use the inherited member function.
    return reinterpret_cast<HBITMAP>(::SendMessage(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
}
HICON CStatic::SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
}
HICON CStatic::GetIcon() const {
    return reinterpret_cast<HICON>(::SendMessage(m_hWnd, STM_GETICON, 0, 0));
}

BOOL CButton::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_BUTTON, text, style, rect, parent, id);
}
int CButton::GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0); }
// Carries the check state alone, taken from GetCheck, so callers should not expect pushed or focus
// bits in it.
UINT CButton::GetState() const { return static_cast<UINT>(GetCheck()); }
// The button kind lives in the low byte of the window style, below the general WS_ bits: a style
// of 0x50010003 gives 3.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFF; }
// The whole low byte is cleared before the new one is set, otherwise kinds would mix: going from 3
// to 9 would leave 0xB. Bits of the argument above the low byte are dropped, and the redraw flag
// is ignored.
void CButton::SetButtonStyle(UINT style, BOOL) { ModifyStyle(0xFF, style & 0xFF); }
HBITMAP CButton::SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
// Uses the same message as SetBitmap; the wParam tells the handler which kind of handle it is
// receiving.
HICON CButton::SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(
        SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_EDIT, "", style, rect, parent, id);
}
// By the EM_SETSEL convention, 0 and -1 select all the text and a start of -1 removes the
// selection. Both casts preserve the sign, so -1 arrives intact.
void CEdit::SetSel(int start, int end, BOOL) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
}
void CEdit::GetSel(int& start, int& end) const {
    // Starting from zero means the caller gets an empty selection at 0 if the handler writes
    // nothing. The positions come back through the pointers, because the message's packed return
    // value has only 16 bits for each.
    DWORD s = 0;
    DWORD e = 0;
    ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}
// The wParam is EM_REPLACESEL's can-undo flag. It is always sent as 0, whatever the caller passes
// in the second argument.
void CEdit::ReplaceSel(LPCSTR text, BOOL) {
    SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}
void CEdit::LimitText(int max) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max), 0); }
UINT CEdit::GetLimitText() const {
    return static_cast<UINT>(::SendMessage(m_hWnd, EM_GETLIMITTEXT, 0, 0));
}
BOOL CEdit::SetReadOnly(BOOL readOnly) {
    return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0));
}
namespace {
// Splits at each '\n' and drops one '\r' before it, so both line-ending styles work. The result is
// never empty: "" gives one empty line, and "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // Tested after the push so that the text behind the last newline, even when empty, is kept
        // as a line.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}
}  // namespace
// Counts line breaks in the text, so wrapping on screen does not change the result. An empty
// control has one line. This and the line functions below fetch the control's whole text on each
// call, which matters inside loops.
int CEdit::GetLineCount() const { return static_cast<int>(Lines(ControlText(m_hWnd)).size()); }
// The capacity comes in through size, not in the buffer's first word as the raw message expects.
// The caller must use the returned count to find the end: "hello" with size 3 stores "hel" and
// returns 3.
int CEdit::GetLine(int index, LPSTR buffer, int size) const {
    const std::vector<std::string> lines = Lines(ControlText(m_hWnd));
    // A return of 0 is ambiguous, as a blank line gives it too.
    if (index < 0 || index >= static_cast<int>(lines.size()) || !buffer || size <= 0) return 0;
    // As EM_GETLINE: no terminator is written.
    const int n = std::min(size, static_cast<int>(lines[static_cast<size_t>(index)].size()));
    std::memcpy(buffer, lines[static_cast<size_t>(index)].data(), static_cast<size_t>(n));
    return n;
}
// Takes a line number, not a character position. A negative number means the first line, and one
// past the end gives 0. Line endings are not counted.
int CEdit::LineLength(int line) const {
    const std::vector<std::string> lines = Lines(ControlText(m_hWnd));
    if (line < 0) line = 0;
    return line < static_cast<int>(lines.size())
               ? static_cast<int>(lines[static_cast<size_t>(line)].size())
               : 0;
}
int CEdit::LineIndex(int line) const {
    const std::string text = ControlText(m_hWnd);
    if (line <= 0) return 0;
    size_t at = 0;
    for (int i = 0; i < line; ++i) {
        at = text.find('\n', at);
        if (at == std::string::npos) return -1;
        // Steps past the newline just found; without this the next search would find the same one
        // again. After a trailing newline the offset equals the text length, which is a valid
        // start for the empty last line.
        ++at;
    }
    return static_cast<int>(at);
}
BOOL CEdit::GetModify() const {
    return static_cast<BOOL>(::SendMessage(m_hWnd, EM_GETMODIFY, 0, 0));
}
void CEdit::SetModify(BOOL modified) {
    SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified), 0);
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_COMBOBOX, "", style, rect, parent, id);
}
int CComboBox::GetCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETCOUNT, 0, 0));
}
int CComboBox::GetCurSel() const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETCURSEL, 0, 0));
}
// An index of -1 keeps its sign through the cast and, by the CB_SETCURSEL convention, clears the
// selection.
int CComboBox::SetCurSel(int index) {
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
// Use the returned index rather than assuming the item went last, since a sorted combo box places
// it by order.
int CComboBox::AddString(LPCSTR text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
int CComboBox::InsertString(int index, LPCSTR text) {
    return static_cast<int>(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}
int CComboBox::DeleteString(UINT index) {
    return static_cast<int>(SendMessage(CB_DELETESTRING, index, 0));
}
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }
// Matches by prefix, whereas FindStringExact compares the whole string. The search begins after
// startAfter, so -1 starts at the first item.
int CComboBox::FindString(int startAfter, LPCSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_FINDSTRING, static_cast<WPARAM>(startAfter),
                                          reinterpret_cast<LPARAM>(text)));
}
int CComboBox::FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_FINDSTRINGEXACT,
                                          static_cast<WPARAM>(startAfter),
                                          reinterpret_cast<LPARAM>(text)));
}
// Unlike FindString, this also makes the match the current selection.
int CComboBox::SelectString(int startAfter, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter),
                                        reinterpret_cast<LPARAM>(text)));
}
// No capacity is passed on, so the buffer must hold GetLBTextLen(index) + 1 characters.
int CComboBox::GetLBText(int index, LPSTR buffer) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                          reinterpret_cast<LPARAM>(buffer)));
}
// Safe form of the call above for callers without a buffer; a bad index leaves text empty rather
// than unchanged.
void CComboBox::GetLBText(int index, CString& text) const {
    const int length = GetLBTextLen(index);
    // One extra character makes room for the terminator: an item "abc" has length 3 and needs 4.
    // On an error the buffer stays empty.
    std::string buffer(length == CB_ERR ? 0 : static_cast<size_t>(length) + 1, '\0');
    // The length is tested first, so the copy is never attempted into the empty buffer. Going
    // through c_str() ends the result at the terminator and keeps the spare null out of it.
    text = length == CB_ERR || GetLBText(index, buffer.data()) == CB_ERR ? CString()
                                                                         : CString(buffer.c_str());
}
int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(::SendMessage(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
}
// Kept at pointer width instead of being narrowed to int, so a pointer stored as item data
// survives. An error arrives as CB_ERR with all bits set, the same as a stored value of -1.
DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(
        ::SendMessage(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}
BOOL CComboBox::LimitText(int max) {
    return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(max), 0));
}
void CComboBox::ShowDropDown(BOOL) {}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_LISTBOX, "", style, rect, parent, id);
}
int CListBox::GetCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETCOUNT, 0, 0));
}
int CListBox::GetCurSel() const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETCURSEL, 0, 0));
}
int CListBox::SetCurSel(int index) {
    // Without a window the answer is LB_ERR and no message is sent, so this may be called before
    // Create. The other list box members send without this check.
    if (!::IsWindow(m_hWnd)) return LB_ERR;
    return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
int CListBox::AddString(LPCSTR text) {
    return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
int CListBox::InsertString(int index, LPCSTR text) {
    return static_cast<int>(
        SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}
int CListBox::DeleteString(UINT index) {
    return static_cast<int>(SendMessage(LB_DELETESTRING, index, 0));
}
void CListBox::ResetContent() { SendMessage(LB_RESETCONTENT, 0, 0); }
int CListBox::GetSel(int index) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETSEL, static_cast<WPARAM>(index), 0));
}
// The argument order is reversed from the other item messages here: LB_SETSEL takes the flag in
// wParam and the index in lParam. By its convention an index of -1 applies to all items of a
// multiple-selection list.
int CListBox::SetSel(int index, BOOL select) {
    return static_cast<int>(
        SendMessage(LB_SETSEL, static_cast<WPARAM>(select), static_cast<LPARAM>(index)));
}
int CListBox::GetSelCount() const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETSELCOUNT, 0, 0));
}
// The indexes array must have room for max entries; the return value tells how many were filled
// in.
int CListBox::GetSelItems(int max, int* indexes) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETSELITEMS, static_cast<WPARAM>(max),
                                          reinterpret_cast<LPARAM>(indexes)));
}
int CListBox::GetHorizontalExtent() const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETHORIZONTALEXTENT, 0, 0));
}
void CListBox::SetHorizontalExtent(int extent) {
    SendMessage(LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent), 0);
}
int CListBox::FindString(int startAfter, LPCSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_FINDSTRING, static_cast<WPARAM>(startAfter),
                                          reinterpret_cast<LPARAM>(text)));
}
int CListBox::FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_FINDSTRINGEXACT,
                                          static_cast<WPARAM>(startAfter),
                                          reinterpret_cast<LPARAM>(text)));
}
// Selects the item it finds, while the two Find members leave the selection alone.
int CListBox::SelectString(int startAfter, LPCSTR text) {
    return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(startAfter),
                                        reinterpret_cast<LPARAM>(text)));
}
// As with the combo box, the caller must supply GetTextLen(index) + 1 characters, because the
// handler is not told the size.
int CListBox::GetText(int index, LPSTR buffer) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(index),
                                          reinterpret_cast<LPARAM>(buffer)));
}
void CListBox::GetText(int index, CString& text) const {
    const int length = GetTextLen(index);
    std::string buffer(length == LB_ERR ? 0 : static_cast<size_t>(length) + 1, '\0');
    // Either failure, of the length query or of the copy, yields an empty string; the short
    // circuit avoids copying into a zero-length buffer.
    text = length == LB_ERR || GetText(index, buffer.data()) == LB_ERR ? CString()
                                                                       : CString(buffer.c_str());
}
int CListBox::GetTextLen(int index) const {
    return static_cast<int>(::SendMessage(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
}
// Returned at full pointer width, so LB_ERR cannot be told from a stored -1; check the index first
// where that matters.
DWORD_PTR CListBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(
        ::SendMessage(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CListBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}
