// Dialog data exchange: members to controls when the dialog opens, controls to members on
// OK, and validation that keeps the dialog open.
#include <gtest/gtest.h>

#include "dialog_ids.h"
#include "ui/afxwin.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;

namespace {

// Plays scripted input into one dialog and checks both what its controls show and what its members
// hold afterwards. CDataDialog names each member's control once, and the framework runs that
// exchange to load the controls and again to store them on OK. A script has to be queued before
// DoModal, which plays it. DdxRefusal feeds bad counts through the same dialog, while the entry
// text test calls the exchange functions directly on a plain CDialog. DdxTest runs once for each
// backend.
class DdxTest : public qvt::ui::testing::ScriptedTest,
                public ::testing::WithParamInterface<BackendKind> {
protected:
    DdxTest() : ScriptedTest(GetParam()) {}
};

class CDataDialog : public CDialog {
public:
    CDataDialog() : CDialog(IDD_DATA) {}
    int count = 7;
    CString label = "seven";
    int flag = BST_CHECKED;
    // An offset from IDC_MODE_0 within the radio group, so 2 means that IDC_MODE_2 is checked.
    int mode = 2;
    int kind = 1;
    UINT digits = 42;

protected:
    BOOL OnInitDialog() override {
        // The entries must be in the box before the base class runs, since CDialog::OnInitDialog
        // loads the controls and kind = 1 selects "CryptoAPI" by its index.
        CComboBox* box = static_cast<CComboBox*>(GetDlgItem(IDC_KIND));
        for (const char* k : {"Token", "CryptoAPI", "Both"}) box->AddString(k);
        return CDialog::OnInitDialog();
    }
    // Runs in both directions, as dx says. Each DDV line stays right behind the DDX line of its
    // control, because a refusal applies to the control exchanged last. A refusal also leaves the
    // function, so the members further down keep their values.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_COUNT, count);
        DDV_MinMaxInt(dx, count, 1, 15);
        DDX_Text(dx, IDC_LABEL, label);
        // While loading, this sets the edit's limit to 10 characters, so too long a text is cut at
        // typing and not refused on OK.
        DDV_MaxChars(dx, label, 10);
        DDX_Check(dx, IDC_FLAG, flag);
        DDX_Radio(dx, IDC_MODE_0, mode);
        DDX_CBIndex(dx, IDC_KIND, kind);
        DDX_Text(dx, IDC_DIGITS, digits);
    }
};

}  // namespace

TEST_P(DdxTest, RoundTrip) {
    CDataDialog dialog;
    // This block comes before the one that types, so it sees the controls just as the members
    // loaded them.
    script().On(IDD_DATA).Inspect([](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(IDC_COUNT).text, "7");
        EXPECT_EQ(s.Control(IDC_LABEL).text, "seven");
        EXPECT_EQ(s.Control(IDC_FLAG).check, BST_CHECKED);
        EXPECT_EQ(s.Control(IDC_MODE_0).check, BST_UNCHECKED);
        EXPECT_EQ(s.Control(IDC_MODE_2).check, BST_CHECKED);
        EXPECT_EQ(s.Control(IDC_KIND).text, "CryptoAPI");
        EXPECT_EQ(s.Control(IDC_DIGITS).text, "42");
    });
    script()
        .On(IDD_DATA)
        .Type(IDC_COUNT, " 12 ")
        .Type(IDC_LABEL, "twelve")
        .Check(IDC_FLAG, false)
        .Check(IDC_MODE_0)
        .Pick(IDC_KIND, "Both")
        .Type(IDC_DIGITS, "389")
        .Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // The blanks typed around " 12 " do not hinder the parsing.
    EXPECT_EQ(dialog.count, 12);
    EXPECT_EQ(dialog.label, "twelve");
    EXPECT_EQ(dialog.flag, BST_UNCHECKED);
    EXPECT_EQ(dialog.mode, 0);
    EXPECT_EQ(dialog.kind, 2);
    EXPECT_EQ(dialog.digits, 389u);
}

// One refused input for IDC_COUNT. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct Refusal {
    const char* name;
    const char* typed;
    const char* message;
    int countAfter;  // a number that parses is stored before its range is checked, as MFC does
};

class DdxRefusal : public qvt::ui::testing::ScriptedTest,
                   public ::testing::WithParamInterface<Refusal> {};

TEST_P(DdxRefusal, KeepsTheDialogOpenAndTheMembers) {
    const Refusal r = GetParam();
    CDataDialog dialog;
    // The refused OK does not end the dialog, so the script goes on with the message box and then
    // with a second block for the same dialog.
    script().On(IDD_DATA).Type(IDC_COUNT, r.typed).Click(IDOK);
    script().ExpectMessageBox(r.message, IDOK);
    script()
        .On(IDD_DATA)
        .Inspect([&](const WindowSnapshot& s) {
            // The refused control has the focus, to be typed again.
            EXPECT_TRUE(s.Control(IDC_COUNT).focused) << r.name;
        })
        .Click(IDCANCEL);
    // Cancel stores nothing, so the members checked next show only what the refused OK did.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.count, r.countAfter);
    EXPECT_EQ(dialog.label, "seven");  // the exchange stopped at the refused control
}

// 99999999999 is beyond the int maximum of 2147483647, so it fails as a number and count stays 7.
// The values 0 and 16 lie just outside 1 to 15: they parse, are stored and are then refused.
INSTANTIATE_TEST_SUITE_P(
    Values, DdxRefusal,
    ::testing::Values(Refusal{"NotANumber", "x1", "Please enter a whole number.", 7},
                      Refusal{"Empty", "", "Please enter a whole number.", 7},
                      Refusal{"Overflow", "99999999999", "Please enter a whole number.", 7},
                      Refusal{"BelowRange", "0", "Please enter a whole number from 1 to 15.", 0},
                      Refusal{"AboveRange", "16", "Please enter a whole number from 1 to 15.", 16}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_P(DdxTest, MaxCharsLimitsTheEdit) {
    CDataDialog dialog;
    script().On(IDD_DATA).Type(IDC_LABEL, "eleven chars").Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.label, "eleven cha");
}

TEST_P(DdxTest, DigitsOnlyEditRefusesLetters) {
    std::vector<std::string> failures;
    // The refused letter is reported through the failure handler, so it is collected here to be
    // checked instead of failing the test.
    SetFailureHandler([&](const std::string& m) { failures.push_back(m); });
    CDataDialog dialog;
    script().On(IDD_DATA).Type(IDC_DIGITS, "12a");
    dialog.DoModal();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("digits only"), std::string::npos);
    script().Clear();
    SetFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
}

TEST_P(DdxTest, EntryTextsSelectTheirEntry) {
    using Exchange = void (*)(CDataExchange*, int, CString&);
    // Each case loads a text into a control, reads the selection by message, and then saves the
    // control into an empty string.
    struct Case {
        const char* what;
        Exchange exchange;
        int id;
        const char* loaded;
        int selection;      // afterwards
        const char* saved;  // what the control gives back
    };
    // One sequence: a miss leaves the selection the previous case made.
    const std::vector<Case> cases = {
        {"a combo entry by its beginning, case ignored", DDX_CBString, IDC_C_PRESET, "sha", 0,
         "SHA-256"},
        {"a combo entry by its whole text", DDX_CBStringExact, IDC_C_PRESET, "sha-1", 1, "SHA-1"},
        {"a beginning is no whole text", DDX_CBStringExact, IDC_C_PRESET, "SHA", 1, "SHA-1"},
        {"a combo with an edit field shows any text", DDX_CBString, IDC_C_COMBO, "free text", -1,
         "free text"},
        {"a list entry by its beginning", DDX_LBString, IDC_C_LIST, "BE", 1, "beta"},
        {"a list keeps its selection on a miss", DDX_LBString, IDC_C_LIST, "zeta", 1, "beta"},
    };
    script()
        .On(IDD_CONTROLS)
        .Do([&](HWND hwnd) {
            for (const char* entry : {"alpha", "beta"})
                SendDlgItemMessage(hwnd, IDC_C_LIST, LB_ADDSTRING, 0,
                                   reinterpret_cast<LPARAM>(entry));
            // The template's combo is a drop-down list; this one gets its edit field.
            HWND combo = GetDlgItem(hwnd, IDC_C_COMBO);
            // The combo's kind sits in the two low style bits. CBS_DROPDOWNLIST is 3 and
            // CBS_DROPDOWN is 2, so without clearing them first 3 | 2 would stay 3.
            SetWindowLong(
                combo, GWL_STYLE,
                (GetWindowLong(combo, GWL_STYLE) & ~0x3) | static_cast<LONG>(CBS_DROPDOWN));
            for (const Case& c : cases) {
                CString value = c.loaded;
                // FALSE moves the string into the control; the TRUE further down reads it back.
                CDataExchange load(CWnd::FromHandle(hwnd), FALSE);
                c.exchange(&load, c.id, value);
                const UINT getSel = c.id == IDC_C_LIST ? LB_GETCURSEL : CB_GETCURSEL;
                EXPECT_EQ(SendDlgItemMessage(hwnd, c.id, getSel, 0, 0), c.selection) << c.what;
                CString saved;
                CDataExchange save(CWnd::FromHandle(hwnd), TRUE);
                c.exchange(&save, c.id, saved);
                EXPECT_EQ(saved, c.saved) << c.what;
            }
        })
        .Click(IDCANCEL);
    CDialog dialog(IDD_CONTROLS);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Backends, DdxTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             return info.param == BackendKind::Qt ? "Qt" : "Scripted";
                         });
