// Dialog data exchange and validation (DDX_*, DDV_*).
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

// ---- Dialog data exchange
// ------------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    // Remembered so that a later Fail, often raised by a DDV_* check after the DDX_* call, knows
    // which control to return the user to.
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    // Must come after PrepareCtrl, which clears the flag.
    m_bEditLastControl = true;
    return control;
}

// Abandons the exchange by throwing, so the calls after it in the same exchange do not run. Focus
// moves only while saving; when loading, the user has typed nothing that needs correcting.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        // The range 0 to -1 selects the whole text, so that typing replaces the rejected entry.
        if (m_bEditLastControl) ::SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw DataExchangeFailure{};
}

namespace {

// Does not return, because Fail throws. Callers rely on this: they assign the parsed value right
// after the check without an else. The message box comes first so that the focus set by Fail is
// not taken away by it.
void FailWith(CDataExchange* dx, const std::string& message) {
    AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
    dx->Fail();
}

template <typename T>
void TextNumber(CDataExchange* dx, int id, T& value, bool isSigned) {
    // Serves the integer overloads of DDX_Text. Loading writes the number as decimal text; saving
    // parses the text and changes value only once all checks have passed.
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowText(control, std::to_string(value).c_str());
        return;
    }
    std::string text = ControlText(control);
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    // Surrounding blanks are cut because the check below demands that parsing stops at the very
    // end. For " 42 " begin is 1 and end is 2, giving "42"; text made only of blanks becomes empty
    // and is rejected.
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    // strtoll and strtoull set errno on overflow but do not clear it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    char* stop = nullptr;
    if (isSigned) {
        const long long parsed = std::strtoll(text.c_str(), &stop, 10);
        // Empty text needs its own test, since strtoll returns 0 for it and stops at the
        // terminator. "12a" fails because stop points at the 'a'. The range is compared in the
        // wide type before narrowing: for a 32-bit int, 3000000000 parses but exceeds 2147483647
        // and is refused.
        if (text.empty() || *stop || errno == ERANGE ||
            parsed < static_cast<long long>(std::numeric_limits<T>::min()) ||
            parsed > static_cast<long long>(std::numeric_limits<T>::max()))
            FailWith(dx, "Please enter a whole number.");
        value = static_cast<T>(parsed);
    } else {
        const unsigned long long parsed = std::strtoull(text.c_str(), &stop, 10);
        // strtoull accepts a minus sign and wraps the value, so "-18446744073709551615" would come
        // back as 1 with 64 bits; the sign is therefore tested in the text.
        if (text.empty() || text[0] == '-' || *stop || errno == ERANGE ||
            parsed > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            FailWith(dx, "Please enter a positive whole number.");
        value = static_cast<T>(parsed);
    }
}

// The buttons of a radio group: the one with the id and the following siblings up to the
// next WS_GROUP.
std::vector<HWND> GroupFrom(HWND first) {
    std::vector<HWND> group;
    Window* w = Find(first);
    Window* p = w ? Find(w->parent) : nullptr;
    // An unknown control, or one without a known parent, gives an empty group, and DDX_Radio then
    // saves -1.
    if (!p) return group;
    auto it = std::find(p->children.begin(), p->children.end(), first);
    for (; it != p->children.end(); ++it) {
        Window* c = Find(*it);
        if (!c) continue;
        // The first button normally carries WS_GROUP itself, so the style ends the walk only on
        // later siblings.
        if (it != std::find(p->children.begin(), p->children.end(), first) && (c->style & WS_GROUP))
            break;
        const DWORD type = c->style & BS_TYPEMASK;
        // Other controls between the buttons are passed over without ending the group, so a label
        // does not shift the index of the radio buttons after it.
        if (c->kind == Kind::Button && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON))
            group.push_back(*it);
    }
    return group;
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // The exchange runs again on each load and save, but a control is attached only once; later
    // passes leave here.
    if (control.m_hWnd) return;
    HWND hwnd = dx->PrepareCtrl(id);
    if (!hwnd || !control.SubclassWindow(hwnd)) {
        ReportFailure("DDX_Control: control " + std::to_string(id) + " of " +
                      Describe(dx->m_pDlgWnd->m_hWnd) + " does not exist or is attached already");
        dx->Fail();
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        std::string text = ControlText(control);
        // value takes its own copy before the local one is wiped, so the text lives on in value
        // and the caller decides how long to keep it.
        value = CString(text);
        qvt::win::CleanseMemory(text.data(), text.size());  // a password edit's text
    } else {
        ::SetWindowText(control, value);
    }
}
void DDX_Text(CDataExchange* dx, int id, int& value) { TextNumber(dx, id, value, true); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { TextNumber(dx, id, value, false); }
void DDX_Text(CDataExchange* dx, int id, long& value) { TextNumber(dx, id, value, true); }
void DDX_Text(CDataExchange* dx, int id, double& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        char buffer[64];
        // Fifteen significant digits keep decimal input looking as typed: 0.1 is shown as 0.1, not
        // with the tail of its binary form.
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        ::SetWindowText(control, buffer);
        return;
    }
    const std::string text = ControlText(control);
    char* stop = nullptr;
    errno = 0;
    // strtod skips leading blanks itself and the loop after it steps over trailing ones, so "1.5 "
    // is accepted while "1.5x" leaves stop on the 'x'.
    const double parsed = std::strtod(text.c_str(), &stop);
    while (stop && (*stop == ' ' || *stop == '\t')) ++stop;
    // strtod also understands "inf" and "nan", which isfinite turns away; a number too large, such
    // as 1e400, is caught by ERANGE.
    if (text.empty() || *stop || errno == ERANGE || !std::isfinite(parsed))
        FailWith(dx, "Please enter a number.");
    value = parsed;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    // The button's check state is passed through unchanged, so a three-state box can also yield
    // BST_INDETERMINATE.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessage(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    const std::vector<HWND> group = GroupFrom(first);
    if (dx->m_bSaveAndValidate) {
        // Stays -1 when no button is checked. Otherwise the value is the zero-based place within
        // the group, not a control id: with the second of three buttons checked it is 1.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (::SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = static_cast<int>(i);
    } else {
        // Each button is set explicitly, so the old choice is cleared, and a value of -1 leaves
        // the whole group unchecked.
        for (size_t i = 0; i < group.size(); ++i)
            ::SendMessage(group[i], BM_SETCHECK,
                          static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    // No selection is reported as CB_ERR, which is -1, and loading -1 clears the selection again.
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

namespace {

// The text of a combo or list box entry, empty when there is none at the index.
CString EntryText(HWND control, UINT getLength, UINT getText, int index) {
    const auto length = ::SendMessage(control, getLength, static_cast<WPARAM>(index), 0);
    // The length is negative when the index is not valid, as with the -1 that LB_GETCURSEL reports
    // for no selection.
    if (length < 0) return CString();
    // One byte more than the length, because the control also writes a terminating zero.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    ::SendMessage(control, getText, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(text.data()));
    return CString(text.c_str());
}

// The text of a combo or list box. Saving reads a combo box's edit field or a list box's
// selected entry. Loading selects the first entry that starts with the text (or, `exact`,
// that is the text, case ignored); a combo box with an edit field shows the text itself
// when no entry matches.
void ExchangeEntryText(CDataExchange* dx, HWND control, CString& value, bool list, bool exact) {
    // A missing control is ignored here and value stays as it was.
    if (!::IsWindow(control)) return;
    if (dx->m_bSaveAndValidate) {
        if (!list)
            value = CString(ControlText(control));
        else
            value = EntryText(control, LB_GETTEXTLEN, LB_GETTEXT,
                              static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0)));
        return;
    }
    const UINT find = list ? (exact ? LB_FINDSTRINGEXACT : LB_FINDSTRING)
                           : (exact ? CB_FINDSTRINGEXACT : CB_FINDSTRING);
    // Starting at -1 makes the search begin with the first entry.
    const auto found = ::SendMessage(control, find, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(value.GetString()));
    // CB_ERR and LB_ERR are both -1, so one comparison serves both kinds of control.
    if (found != CB_ERR) {
        ::SendMessage(control, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(found), 0);
        return;
    }
    // The low two bits of the style hold the combo box type. A CBS_DROPDOWNLIST has no edit field
    // to show free text, so it and a list box keep their present selection when nothing matches.
    const bool editField = !list && (::GetWindowLong(control, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST;
    if (editField) ::SetWindowText(control, value);
}

}  // namespace

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    ExchangeEntryText(dx, dx->PrepareEditCtrl(id), value, false, false);
}

void DDX_CBStringExact(CDataExchange* dx, int id, CString& value) {
    ExchangeEntryText(dx, dx->PrepareEditCtrl(id), value, false, true);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
    ExchangeEntryText(dx, dx->PrepareCtrl(id), value, true, false);
}

// Place this directly after the DDX_* call for the same control, because a failure puts the focus
// on the control prepared last. Both bounds are allowed values: with 1 to 10, 10 passes and 11
// fails. Nothing is checked while loading.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
    FailWith(dx, "Please enter a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ".");
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max) {
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
    FailWith(dx, "Please enter a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ".");
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int max) {
    // Loading sets the limit in the edit control, so longer input is stopped while typing; saving
    // still checks the length, since the limit does not apply to text set by the program.
    if (dx->m_hWndLastControl && !dx->m_bSaveAndValidate)
        ::SendMessage(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(max), 0);
    if (!dx->m_bSaveAndValidate || value.GetLength() <= max) return;
    FailWith(dx, "Please enter no more than " + std::to_string(max) + " characters.");
}
