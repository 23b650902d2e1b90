// The standard controls' messages as tables, in both backends: entries and selection of combo
// and list boxes, item data, searches, edit limits and modification, button checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dialog_ids.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "ui/bmp.h"
#include "win/memory.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;

namespace {

// Sends the standard controls their window messages, directly or through the MFC-style wrappers,
// and compares answers, notifications and snapshots with expected values, in each backend in turn.
// The dialog tests queue actions with script().On(...) and then call DoModal, which plays them;
// the expectations therefore run in callbacks while the dialog is up, and the queue has to end
// with an action that closes it. The tables of steps are sequences: a step starts from the state
// the previous one left, so moving or removing one changes what later ones should expect. Small
// dialog classes record notifications in vectors that the callbacks clear and compare. The
// clipboard tests show no dialog.
class ControlsTest : public qvt::ui::testing::ScriptedTest,
                     public ::testing::WithParamInterface<BackendKind> {
protected:
    // GetParam() can be read in the constructor already, so the base class knows the backend
    // before its SetUp selects it.
    ControlsTest() : ScriptedTest(GetParam()) {}

    // Shows IDD_CONTROLS and runs 'body' on it while it is up.
    void WithControls(std::function<void(HWND)> body) {
        // The body is stored here and runs inside DoModal below. An ASSERT that fails in it
        // returns from the body alone; the queued Cancel still follows and closes the dialog, so
        // the modal loop ends.
        script().On(IDD_CONTROLS).Do(std::move(body)).Click(IDCANCEL);
        CDialog dialog(IDD_CONTROLS);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
};

std::string TextOf(HWND control) {
    // The buffer holds 63 bytes and the terminating zero, so a longer text comes back cut. It
    // starts zeroed, which makes a call that writes nothing read as an empty text.
    char text[64] = {};
    GetWindowText(control, text, sizeof text);
    return text;
}

// The messages of one entry control; combo and list boxes have the same set under two names.
struct EntryMessages {
    int id;
    UINT add, insert, remove, setSel, getSel, getText, getTextLen, getData, setData, find,
        findExact, select, count;
};
// The values follow the order of the fields in EntryMessages. The fields after id are all UINT, so
// two messages swapped here would still compile and show up just as wrong answers in the steps.
constexpr EntryMessages kCombo{IDC_C_COMBO,     CB_ADDSTRING,   CB_INSERTSTRING, CB_DELETESTRING,
                               CB_SETCURSEL,    CB_GETCURSEL,   CB_GETLBTEXT,    CB_GETLBTEXTLEN,
                               CB_GETITEMDATA,  CB_SETITEMDATA, CB_FINDSTRING,   CB_FINDSTRINGEXACT,
                               CB_SELECTSTRING, CB_GETCOUNT};
constexpr EntryMessages kList{IDC_C_LIST,      LB_ADDSTRING,   LB_INSERTSTRING, LB_DELETESTRING,
                              LB_SETCURSEL,    LB_GETCURSEL,   LB_GETTEXT,      LB_GETTEXTLEN,
                              LB_GETITEMDATA,  LB_SETITEMDATA, LB_FINDSTRING,   LB_FINDSTRINGEXACT,
                              LB_SELECTSTRING, LB_GETCOUNT};

// RunEntrySteps turns each value into one message of the EntryMessages it was given. Its switch
// has no default, so a value added here without a case there sends nothing and leaves the result
// at 0.
enum class Op {
    Add,
    Insert,
    Remove,
    SetSel,
    SetData,
    GetData,
    GetTextLen,
    Find,
    FindExact,
    Select
};

struct EntryStep {
    const char* what;
    Op op;
    int index;         // wParam: the index, or the entry searches start after
    const char* text;  // the text added or searched for
    // The message's answer: the index of the new entry for an addition or insertion, the number of
    // entries left for a deletion, the index found for a search, and CB_ERR for a failure.
    LRESULT expected;
    std::vector<std::string> entries;  // afterwards
    // The selected index, or -1 for none, which is the value CB_ERR has and what the selection
    // query answers then.
    int selection;                     // afterwards
};

// One sequence, each step seeing the state the previous left: the selection follows its entry
// through insertions and deletions, and anything outside the entries answers CB_ERR.
const std::vector<EntryStep> kEntrySteps = {
    {"added at the end", Op::Add, 0, "beta", 0, {"beta"}, -1},
    {"added after it (not sorted)", Op::Add, 0, "alpha", 1, {"beta", "alpha"}, -1},
    {"inserted at the front", Op::Insert, 0, "gamma", 0, {"gamma", "beta", "alpha"}, -1},
    {"inserted at -1: the end",
     Op::Insert,
     -1,
     "delta",
     3,
     {"gamma", "beta", "alpha", "delta"},
     -1},
    {"selected", Op::SetSel, 2, nullptr, 2, {"gamma", "beta", "alpha", "delta"}, 2},
    {"insertion before the selection moves it",
     Op::Insert,
     0,
     "eps",
     0,
     {"eps", "gamma", "beta", "alpha", "delta"},
     3},
    {"deletion before the selection moves it",
     Op::Remove,
     1,
     nullptr,
     4,
     {"eps", "beta", "alpha", "delta"},
     2},
    {"deleting the selected entry clears it",
     Op::Remove,
     2,
     nullptr,
     3,
     {"eps", "beta", "delta"},
     -1},
    {"deleting beyond the entries fails",
     Op::Remove,
     9,
     nullptr,
     CB_ERR,
     {"eps", "beta", "delta"},
     -1},
    {"selecting beyond the entries clears",
     Op::SetSel,
     7,
     nullptr,
     CB_ERR,
     {"eps", "beta", "delta"},
     -1},
    {"prefix search ignores case", Op::Find, -1, "BE", 1, {"eps", "beta", "delta"}, -1},
    {"prefix search wraps round past its start",
     Op::Find,
     1,
     "bet",
     1,
     {"eps", "beta", "delta"},
     -1},
    {"exact search needs the whole text",
     Op::FindExact,
     -1,
     "bet",
     CB_ERR,
     {"eps", "beta", "delta"},
     -1},
    {"exact search ignores case", Op::FindExact, -1, "DELTA", 2, {"eps", "beta", "delta"}, -1},
    {"selecting by prefix", Op::Select, -1, "d", 2, {"eps", "beta", "delta"}, 2},
    {"selecting a missing text keeps the selection",
     Op::Select,
     -1,
     "zeta",
     CB_ERR,
     {"eps", "beta", "delta"},
     2},
    {"item data set", Op::SetData, 1, nullptr, 0, {"eps", "beta", "delta"}, 2},
    {"item data read back", Op::GetData, 1, nullptr, 0x5EED, {"eps", "beta", "delta"}, 2},
    {"item data beyond the entries", Op::GetData, 3, nullptr, CB_ERR, {"eps", "beta", "delta"}, 2},
    {"text length", Op::GetTextLen, 0, nullptr, 3, {"eps", "beta", "delta"}, 2},
    {"text length beyond the entries",
     Op::GetTextLen,
     -1,
     nullptr,
     CB_ERR,
     {"eps", "beta", "delta"},
     2},
};

// Reads the box back through its own count, length and text messages, so each step also exercises
// these. A failed count of -1 runs the loop zero times and gives an empty list.
std::vector<std::string> EntriesOf(HWND control, const EntryMessages& m) {
    std::vector<std::string> out;
    const auto count = static_cast<int>(SendMessage(control, m.count, 0, 0));
    for (int i = 0; i < count; ++i) {
        // The length message does not count the terminating zero, but the text message writes one.
        // For "beta" the length is 4, the buffer gets 5 bytes, and the resize below takes the zero
        // off again so that the strings compare equal.
        std::string text(
            static_cast<size_t>(SendMessage(control, m.getTextLen, static_cast<WPARAM>(i), 0)) + 1,
            '\0');
        SendMessage(control, m.getText, static_cast<WPARAM>(i),
                    reinterpret_cast<LPARAM>(text.data()));
        text.resize(text.size() - 1);
        out.push_back(text);
    }
    return out;
}

// Plays kEntrySteps on one box. After a step it compares the answer, the full list of entries and
// the selection, so a message that answers correctly but disturbs something else is caught at that
// step.
void RunEntrySteps(HWND control, const EntryMessages& m) {
    for (const EntryStep& step : kEntrySteps) {
        // An index of -1 becomes the largest WPARAM, which the control takes back as -1: "at the
        // end" for an insertion, "from the first entry" for a search.
        const auto w = static_cast<WPARAM>(step.index);
        const auto text = reinterpret_cast<LPARAM>(step.text);
        LRESULT result = 0;
        switch (step.op) {
            case Op::Add:
                // An addition has no position to give, so wParam is 0 and the step's index is not
                // used.
                result = SendMessage(control, m.add, 0, text);
                break;
            case Op::Insert:
                result = SendMessage(control, m.insert, w, text);
                break;
            case Op::Remove:
                result = SendMessage(control, m.remove, w, 0);
                break;
            case Op::SetSel:
                result = SendMessage(control, m.setSel, w, 0);
                break;
            case Op::SetData:
                // The step has no field for the data; the value sent here is the one that the
                // "item data read back" step expects.
                result = SendMessage(control, m.setData, w, 0x5EED);
                break;
            case Op::GetData:
                result = SendMessage(control, m.getData, w, 0);
                break;
            case Op::GetTextLen:
                result = SendMessage(control, m.getTextLen, w, 0);
                break;
            case Op::Find:
                result = SendMessage(control, m.find, w, text);
                break;
            case Op::FindExact:
                result = SendMessage(control, m.findExact, w, text);
                break;
            case Op::Select:
                result = SendMessage(control, m.select, w, text);
                break;
        }
        EXPECT_EQ(result, step.expected) << step.what;
        EXPECT_EQ(EntriesOf(control, m), step.entries) << step.what;
        EXPECT_EQ(SendMessage(control, m.getSel, 0, 0), step.selection) << step.what;
    }
}

}  // namespace

// One table can serve both boxes because LB_ERR and CB_ERR are both -1 and the paired messages
// answer alike. The first step expects exactly one entry afterwards, so both boxes have to be
// empty when the dialog opens.
TEST_P(ControlsTest, ComboAndListBoxEntriesFollowOneTable) {
    WithControls([](HWND hwnd) {
        for (const EntryMessages& m : {kCombo, kList}) {
            // The steps have the same names for both boxes, so the trace tells which one a failure
            // belongs to.
            SCOPED_TRACE(m.id == IDC_C_COMBO ? "combo box" : "list box");
            RunEntrySteps(GetDlgItem(hwnd, m.id), m);
        }
    });
}

TEST_P(ControlsTest, WrappersAgreeWithTheMessages) {
    // The MFC-style members send the messages: their answers and effects are the messages'.
    WithControls([](HWND hwnd) {
        CComboBox combo;
        CListBox list;
        // The windows belong to the dialog and the wrappers merely borrow them; the Detach calls
        // at the end give them back before the wrappers go out of scope.
        ASSERT_TRUE(combo.Attach(GetDlgItem(hwnd, IDC_C_COMBO)));
        ASSERT_TRUE(list.Attach(GetDlgItem(hwnd, IDC_C_LIST)));
        for (const char* text : {"one", "two", "three"}) {
            combo.AddString(text);
            list.AddString(text);
        }
        EXPECT_EQ(combo.SetCurSel(1), 1);
        EXPECT_EQ(list.SetCurSel(1), 1);
        // An index outside the entries fails and also clears the selection made just before, which
        // is why the next line expects LB_ERR and not 1.
        EXPECT_EQ(list.SetCurSel(5), LB_ERR);
        EXPECT_EQ(list.GetCurSel(), LB_ERR);
        EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
        // The combo box now holds zero, one, two, three, so the prefix "TH" below finds "three" at
        // index 3. The list box did not get the extra entry and keeps its own numbering.
        EXPECT_EQ(combo.InsertString(0, "zero"), 0);
        EXPECT_EQ(combo.SelectString(-1, "TH"), 3);
        CString text;
        combo.GetLBText(3, text);
        EXPECT_EQ(text, "three");
        // Index 9 does not exist. The string still holds "three" from the call before, so the
        // check shows that a failed read empties it.
        combo.GetLBText(9, text);
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(combo.SetItemData(2, 77), 0);
        EXPECT_EQ(combo.GetItemData(2), 77u);
        // The answer is the number of entries left, here "two" and "three", not the index deleted.
        // The exact search that follows therefore finds "three" at 1.
        EXPECT_EQ(list.DeleteString(0), 2);
        EXPECT_EQ(list.FindStringExact(-1, "THREE"), 1);
        list.GetText(1, text);
        EXPECT_EQ(text, "three");
        EXPECT_EQ(combo.LimitText(4), TRUE);
        combo.Detach();
        list.Detach();
    });
}

TEST_P(ControlsTest, ListBoxesOfSeveralSelections) {
    // Both wrappers live outside the callbacks because two separate Do actions use them, with
    // clicks and a snapshot in between. They also outlive DoModal, during which the callbacks
    // refer to them.
    CListBox multi;
    CListBox single;
    script()
        .On(IDD_SELECTIONS)
        .Do([&](HWND hwnd) {
            ASSERT_TRUE(multi.Attach(GetDlgItem(hwnd, IDC_S_MULTI)));
            ASSERT_TRUE(single.Attach(GetDlgItem(hwnd, IDC_S_SINGLE)));
            for (const char* text : {"delta", "bravo", "charlie"}) {
                multi.AddString(text);
                single.AddString(text);
            }
            // The boxes sort their entries: delta, bravo, charlie are kept as bravo, charlie,
            // delta. Indices 0 and 2 thus select bravo and delta, and "alpha", added next, goes to
            // the front and shifts these two to 1 and 3.
            EXPECT_EQ(multi.SetSel(0), 0);
            EXPECT_EQ(multi.SetSel(2), 0);
            // A row beyond the entries is refused, and the count below shows that the two
            // selections made before are untouched.
            EXPECT_EQ(multi.SetSel(7), LB_ERR);
            EXPECT_EQ(multi.GetSelCount(), 2);
            // An entry inserted before the selected ones moves their selection along.
            EXPECT_EQ(multi.AddString("alpha"), 0);
            int selected[4] = {};
            EXPECT_EQ(multi.GetSelItems(4, selected), 2);
            EXPECT_EQ(selected[0], 1);
            EXPECT_EQ(selected[1], 3);
            // The first argument is the room in the array: with room for one, one index is written
            // although two rows are selected.
            EXPECT_EQ(multi.GetSelItems(1, selected), 1);
            EXPECT_EQ(multi.GetSel(1), 1);
            EXPECT_EQ(multi.GetSel(2), 0);
            // A list of one selection answers for its current entry only.
            single.SetCurSel(1);
            // GetSel answers for a box of one selection too, but the calls that count or set
            // several selections fail with LB_ERR.
            EXPECT_EQ(single.GetSel(1), 1);
            EXPECT_EQ(single.GetSel(0), 0);
            EXPECT_EQ(single.GetSelCount(), LB_ERR);
            EXPECT_EQ(single.SetSel(0), LB_ERR);
            multi.SetHorizontalExtent(300);
            EXPECT_EQ(multi.GetHorizontalExtent(), 300);
        })
        // A click toggles its row.
        .SelectRow(IDC_S_MULTI, "bravo")
        .SelectRow(IDC_S_MULTI, "charlie")
        .Inspect([](const WindowSnapshot& dialog) {
            // Before the clicks bravo (1) and delta (3) were selected. The click on bravo takes it
            // out and the one on charlie (2) adds it, which leaves 2 and 3. The single box has a
            // current entry, yet its selectedEntries stays empty.
            EXPECT_EQ(dialog.Control(IDC_S_MULTI).selectedEntries, (std::vector<int>{2, 3}));
            EXPECT_TRUE(dialog.Control(IDC_S_SINGLE).selectedEntries.empty());
        })
        .Do([&](HWND) {
            // Index -1 addresses all rows at once, so this one call clears both selections.
            EXPECT_EQ(multi.SetSel(-1, FALSE), 0);
            EXPECT_EQ(multi.GetSelCount(), 0);
            multi.Detach();
            single.Detach();
        })
        .Click(IDCANCEL);
    CDialog dialog(IDD_SELECTIONS);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// Shows that the limit cuts what is typed and that typing sets the modification flag. Each case
// gets a dialog of its own, so neither a limit nor a text carries over to the next.
TEST_P(ControlsTest, EditLimitAndModificationFlag) {
    struct Case {
        const char* what;
        int limit;
        const char* typed;
        const char* kept;
    };
    const std::vector<Case> cases = {
        {"no limit", 0, "a long line of text", "a long line of text"},
        {"typing stops at the limit", 4, "abcdefgh", "abcd"},
        {"a text within the limit", 10, "short", "short"},
    };
    for (const Case& c : cases) {
        CDialog dialog(IDD_CONTROLS);
        script()
            .On(IDD_CONTROLS)
            .Do([&](HWND hwnd) {
                HWND edit = GetDlgItem(hwnd, IDC_C_EDIT);
                // A limit of 0 means none here: the edit answers 0 when asked, and the first case
                // keeps its whole text. With a limit of 4, "abcdefgh" ends as "abcd".
                SendMessage(edit, EM_LIMITTEXT, static_cast<WPARAM>(c.limit), 0);
                EXPECT_EQ(SendMessage(edit, EM_GETLIMITTEXT, 0, 0), c.limit) << c.what;
                // The flag is cleared before the typing, so the TRUE found afterwards can come
                // from the typing alone.
                SendMessage(edit, EM_SETMODIFY, FALSE, 0);
            })
            .Type(IDC_C_EDIT, c.typed)
            .Do([&](HWND hwnd) {
                HWND edit = GetDlgItem(hwnd, IDC_C_EDIT);
                char text[64] = {};
                GetWindowText(edit, text, sizeof text);
                EXPECT_STREQ(text, c.kept) << c.what;
                EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), TRUE) << c.what;
                SendMessage(edit, EM_SETMODIFY, FALSE, 0);
                EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), FALSE) << c.what;
            })
            .Click(IDCANCEL);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
}

namespace {

// A dialog that records what its edit and combo box tell it of typing.
class CTypingDialog : public CDialog {
public:
    CTypingDialog() : CDialog(IDD_CONTROLS) {}
    // One text for each notification in order of arrival, such as "update " and the control's id.
    // The test clears it before each typing.
    std::vector<std::string> notes;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Two entries, so that a step can have entry 0 or 1 selected before the typing and show
        // that typing drops the selection.
        for (const char* entry : {"one", "two"})
            SendDlgItemMessage(IDC_C_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
        return TRUE;
    }
    // A range handler receives the control's id, which lets this pair of handlers serve both the
    // edit and the combo box. That is why the map below uses ranges that span a single id.
    afx_msg void OnUpdate(UINT id) { notes.push_back("update " + std::to_string(id)); }
    afx_msg void OnChange(UINT id) { notes.push_back("change " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTypingDialog, CDialog)
ON_CONTROL_RANGE(EN_UPDATE, IDC_C_EDIT, IDC_C_EDIT, OnUpdate)
ON_CONTROL_RANGE(EN_CHANGE, IDC_C_EDIT, IDC_C_EDIT, OnChange)
ON_CONTROL_RANGE(CBN_EDITUPDATE, IDC_C_COMBO, IDC_C_COMBO, OnUpdate)
ON_CONTROL_RANGE(CBN_EDITCHANGE, IDC_C_COMBO, IDC_C_COMBO, OnChange)
END_MESSAGE_MAP()

}  // namespace

// Types into the edit and the combo box and checks the text kept, the notifications and the
// selection. Typing replaces the whole text: after "abc" a second "abc" leaves "abc", not
// "abcabc", and as nothing changed the parent hears nothing.
TEST_P(ControlsTest, TypingKeepsTheLimitAndTellsTheParent) {
    const std::string edit = std::to_string(IDC_C_EDIT);
    const std::string combo = std::to_string(IDC_C_COMBO);
    struct Step {
        const char* what;
        int id;
        UINT limitMessage;  // 0: the limit stays
        int limit;
        int selected;  // combo box: the entry selected before the typing
        const char* typed;
        const char* kept;
        // Expected notifications in order: the update comes before the change. An empty list means
        // that the parent is told nothing.
        std::vector<std::string> notes;
    };
    const std::vector<Step> steps = {
        {"an edit", IDC_C_EDIT, 0, 0, -1, "abc", "abc", {"update " + edit, "change " + edit}},
        {"the same text again tells nothing", IDC_C_EDIT, 0, 0, -1, "abc", "abc", {}},
        {"an edit's limit",
         IDC_C_EDIT,
         EM_LIMITTEXT,
         2,
         -1,
         "xyz",
         "xy",
         {"update " + edit, "change " + edit}},
        {"a combo box: the typed text is none of its entries",
         IDC_C_COMBO,
         0,
         0,
         1,
         "tw",
         "tw",
         {"update " + combo, "change " + combo}},
        {"a combo box's limit",
         IDC_C_COMBO,
         CB_LIMITTEXT,
         1,
         0,
         "xyz",
         "x",
         {"update " + combo, "change " + combo}},
        {"the limit DDV_MaxChars sets",
         IDC_C_COMBO,
         EM_LIMITTEXT,
         2,
         -1,
         "four",
         "fo",
         {"update " + combo, "change " + combo}},
    };
    CTypingDialog dialog;
    // The whole table is queued on one dialog before it is shown, so limits stay in force from
    // step to step. The callbacks refer to the steps and to the dialog, both of which have to live
    // until DoModal returns.
    Script::Steps actions = script().On(IDD_CONTROLS);
    for (const Step& step : steps) {
        actions.Do([&](HWND hwnd) {
            HWND control = GetDlgItem(hwnd, step.id);
            if (step.limitMessage)
                SendMessage(control, step.limitMessage, static_cast<WPARAM>(step.limit), 0);
            // Puts the selection where the step wants it, or clears it with -1. Selecting an entry
            // also changes the box's text, so it has to come before the typing.
            if (step.id == IDC_C_COMBO)
                SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(step.selected), 0);
            // Cleared last, after the limit and the selection are set, so that what is compared
            // later stems from the typing.
            dialog.notes.clear();
        });
        actions.Type(step.id, step.typed);
        actions.Do([&](HWND hwnd) {
            HWND control = GetDlgItem(hwnd, step.id);
            EXPECT_EQ(TextOf(control), step.kept) << step.what;
            EXPECT_EQ(dialog.notes, step.notes) << step.what;
            if (step.id == IDC_C_COMBO) {
                // Typed text is not matched against the entries: "tw" is the beginning of "two",
                // which was selected, and still the box reports no current entry afterwards.
                EXPECT_EQ(SendMessage(control, CB_GETCURSEL, 0, 0), CB_ERR) << step.what;
            }
            DWORD start = 0;
            // Asks for the start of the selection alone and passes 0 for the end. In the edit it
            // has to equal the length of the text kept, so the caret stands behind it; a text left
            // selected would start at 0.
            SendMessage(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
            if (step.id == IDC_C_EDIT) {
                EXPECT_EQ(start, std::string(step.kept).size()) << step.what;
            }
        });
    }
    actions.Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

namespace {

// Eight characters, two of them two bytes long in UTF-8.
constexpr const char* kPassword = "p\xC3\xA4ss w\xC3\xB6r";
// One asterisk for each character, not for each byte: the password has 10 bytes but 8 characters.
// A mask counted in bytes would be two too long.
constexpr const char* kMasked = "********";

// Whether a snapshot or any of its descendants shows the text.
bool Shows(const WindowSnapshot& s, const std::string& text) {
    // Looks for the text anywhere within a window's text, then goes through the children depth
    // first and stops at the first hit. It looks at the text field alone, not at entries or cells.
    if (s.text.find(text) != std::string::npos) return true;
    for (const WindowSnapshot& child : s.children)
        if (Shows(child, text)) return true;
    return false;
}

}  // namespace

// Follows one password along the ways it can be read. The owner's calls, GetWindowText and
// DDX_Text, get the text itself; snapshots, taken while the dialog is up or kept from its closing,
// show the mask.
TEST_P(ControlsTest, PasswordEditsShowTheirTextToTheOwnerOnly) {
    CDialog dialog(IDD_CONTROLS);
    CString exchanged;
    script()
        .On(IDD_CONTROLS)
        .Type(IDC_C_PASSWORD, kPassword)
        .Inspect([](const WindowSnapshot& s) {
            // The first check proves that the mask is shown in the edit, the second that no other
            // window of the dialog repeats the password.
            EXPECT_EQ(s.Control(IDC_C_PASSWORD).text, kMasked);
            EXPECT_FALSE(Shows(s, kPassword));
        })
        .Do([&](HWND hwnd) {
            HWND edit = GetDlgItem(hwnd, IDC_C_PASSWORD);
            EXPECT_EQ(TextOf(edit), kPassword);
            // The length is in bytes, 10 here, and so agrees with what GetWindowText copies, not
            // with the 8 characters of the mask.
            EXPECT_EQ(GetWindowTextLength(edit), static_cast<int>(std::strlen(kPassword)));
            // TRUE asks for the direction from the control to the variable. The exchange is made
            // by hand since a plain CDialog has no member to exchange with.
            CDataExchange dx(CWnd::FromHandle(hwnd), TRUE);
            DDX_Text(&dx, IDC_C_PASSWORD, exchanged);
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(exchanged, kPassword);
    ASSERT_FALSE(ClosedDialogs().empty());
    // The snapshot recorded when the dialog closed is checked as well, as it is taken on its own
    // after the last action.
    EXPECT_EQ(ClosedDialogs().back().snapshot.Control(IDC_C_PASSWORD).text, kMasked);
    EXPECT_FALSE(Shows(ClosedDialogs().back().snapshot, kPassword));
}

TEST_P(ControlsTest, PasswordEditsKeepTheirTextOutOfFailureTexts) {
    std::vector<std::string> failures;
    // Failures are collected because this test provokes one on purpose; the fixture's handler
    // would turn it into a test failure.
    SetFailureHandler([&](const std::string& message) { failures.push_back(message); });
    // The dialog waits after the typing, but the script expects a message box: the failure
    // describes the dialog and the texts it shows. A second typing stays queued.
    script().On(IDD_CONTROLS).Type(IDC_C_PASSWORD, kPassword);
    // No box ever comes, so this action cannot be played while the dialog waits. That is the
    // failure wanted, and it leaves this action and the typing after it in the queue.
    script().ExpectMessageBox("Never shown.", IDOK);
    script().On(IDD_CONTROLS).Type(IDC_C_PASSWORD, kPassword);
    CDialog dialog(IDD_CONTROLS);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The descriptions are taken before the queue is cleared. Clearing it is needed too, or
    // TearDown would report both actions as left over.
    const std::vector<std::string> pending = script().Pending();
    script().Clear();
    // Real failures have to count again before the checks below and the teardown run.
    SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });

    ASSERT_EQ(failures.size(), 1u);
    // Finding the mask in quotes shows that the failure really describes the password edit;
    // without this check, the search for the password could succeed simply because the text says
    // nothing of the edit.
    EXPECT_NE(failures[0].find(std::string("\"") + kMasked + "\""), std::string::npos)
        << failures[0];
    // The expected box and the second typing are left; the first typing was played. Of a queued
    // typing the description gives the number of characters, 8, and not the text.
    ASSERT_EQ(pending.size(), 2u);
    for (const std::string& text : failures)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    for (const std::string& text : pending)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(pending[1], "type 8 characters into " + std::to_string(IDC_C_PASSWORD) +
                              " in dialog " + std::to_string(IDD_CONTROLS));
}

// Changes a password edit in several ways and compares, after each, the text its owner reads with
// the text a snapshot shows. The mask follows the length of the text and the style in force at
// that moment.
TEST_P(ControlsTest, PasswordTextFollowsTheEditMessages) {
    struct Step {
        const char* what;
        std::function<void(HWND)> act;
        const char* text;   // what the owner reads
        const char* shown;  // what a snapshot shows
    };
    const std::vector<Step> steps = {
        {"set by the owner", [](HWND e) { SetWindowText(e, "secret"); }, "secret", "******"},
        {"a selection replaced",
         [](HWND e) {
             // The selection runs from 1 up to but not including 3, which is "ec" in "secret";
             // replaced by "EE" it gives "sEEret". The length stays the same, and so does the
             // mask.
             SendMessage(e, EM_SETSEL, 1, 3);
             SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("EE"));
         },
         "sEEret", "******"},
        {"text appended",
         [](HWND e) {
             // A start of -1 puts the caret at the end of the text, so the replacement that
             // follows appends.
             SendMessage(e, EM_SETSEL, static_cast<WPARAM>(-1), -1);
             SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("!"));
         },
         "sEEret!", "*******"},
        {"the password style taken away shows the text",
         [](HWND e) {
             // Takes away the one style bit and keeps the others. The text is not touched, so the
             // step shows that masking is decided when the snapshot is taken.
             SetWindowLong(e, GWL_STYLE,
                           GetWindowLong(e, GWL_STYLE) & ~static_cast<LONG>(ES_PASSWORD));
         },
         "sEEret!", "sEEret!"},
        {"and given back hides it",
         [](HWND e) {
             SetWindowLong(e, GWL_STYLE,
                           GetWindowLong(e, GWL_STYLE) | static_cast<LONG>(ES_PASSWORD));
         },
         "sEEret!", "*******"},
        {"emptied", [](HWND e) { SetWindowText(e, ""); }, "", ""},
    };
    Script::Steps actions = script().On(IDD_CONTROLS);
    for (const Step& step : steps) {
        // The callbacks hold references into steps, so the vector must not change or go away
        // before DoModal has returned.
        actions.Do([&step](HWND hwnd) {
            HWND edit = GetDlgItem(hwnd, IDC_C_PASSWORD);
            step.act(edit);
            EXPECT_EQ(TextOf(edit), step.text) << step.what;
        });
        actions.Inspect([&step](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_C_PASSWORD).text, step.shown) << step.what;
        });
    }
    actions.Click(IDCANCEL);
    CDialog dialog(IDD_CONTROLS);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// Follows an edit's text and selection through one sequence. "hello world" with its first word
// replaced by "Hi" becomes "Hi world" with the caret at 2; later steps give ends in reverse order,
// past the text and as -1, and check where the selection then lies.
TEST_P(ControlsTest, EditSelectionAndReplacementFollowOneTable) {
    struct Step {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* text;  // instead of lParam, for the messages that take a text
        LRESULT expected;
        const char* after;  // the edit's text afterwards
        DWORD start, end;   // the selection afterwards
    };
    // EM_GETSEL answers with the start in the low word and the end in the high word, so this packs
    // an expected pair in the same way.
    const auto both = [](int start, int end) { return static_cast<LRESULT>(MAKELONG(start, end)); };
    const auto none = static_cast<WPARAM>(-1);
    const std::vector<Step> steps = {
        {"a new text", WM_SETTEXT, 0, 0, "hello world", TRUE, "hello world", 0, 0},
        {"the first word", EM_SETSEL, 0, 5, nullptr, 0, "hello world", 0, 5},
        {"read back packed", EM_GETSEL, 0, 0, nullptr, both(0, 5), "hello world", 0, 5},
        {"replaced", EM_REPLACESEL, 0, 0, "Hi", 0, "Hi world", 2, 2},
        {"the ends in either order", EM_SETSEL, 8, 3, nullptr, 0, "Hi world", 3, 8},
        {"a start of -1 puts the caret at the end", EM_SETSEL, none, 0, nullptr, 0, "Hi world", 8,
         8},
        {"appended at the caret", EM_REPLACESEL, 0, 0, "!", 0, "Hi world!", 9, 9},
        {"an end of -1 is the end of the text", EM_SETSEL, 3, -1, nullptr, 0, "Hi world!", 3, 9},
        {"a start past the text stops at its end", EM_SETSEL, 50, 60, nullptr, 0, "Hi world!", 9,
         9},
        {"everything", EM_SETSEL, 0, -1, nullptr, 0, "Hi world!", 0, 9},
        {"the whole text replaced", EM_REPLACESEL, 0, 0, "a\nb\nc", 0, "a\nb\nc", 5, 5},
        {"lines counted", EM_GETLINECOUNT, 0, 0, nullptr, 3, "a\nb\nc", 5, 5},
        {"read-only", EM_SETREADONLY, TRUE, 0, nullptr, TRUE, "a\nb\nc", 5, 5},
    };
    WithControls([&](HWND hwnd) {
        HWND edit = GetDlgItem(hwnd, IDC_C_EDIT);
        for (const Step& step : steps) {
            // A step gives either a text or a number; the text wins when it is set, so a step that
            // needs a number leaves it null.
            const LPARAM lParam = step.text ? reinterpret_cast<LPARAM>(step.text) : step.lParam;
            EXPECT_EQ(SendMessage(edit, step.message, step.wParam, lParam), step.expected)
                << step.what;
            EXPECT_EQ(TextOf(edit), step.after) << step.what;
            // No step expects 99, so a value still there would show that the message did not write
            // through the pointers. The table itself asks with null pointers and checks the packed
            // answer, so both ways of reading are covered.
            DWORD start = 99;
            DWORD end = 99;
            SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                        reinterpret_cast<LPARAM>(&end));
            EXPECT_EQ((std::pair{start, end}), (std::pair{step.start, step.end})) << step.what;
        }
        // The last step made the edit read-only by message; the style bit has to say so as well.
        EXPECT_TRUE(GetWindowLong(edit, GWL_STYLE) & ES_READONLY);
    });
}

// Applies character formats to a rich edit and reads back the effects at each position. The
// default format applies to the whole text, while a format given to a selection makes a run that
// moves and shrinks with later edits.
TEST_P(ControlsTest, RichEditFormatsFollowTheirMessages) {
    // The mask names the effects that the call may change; those outside it keep their value. This
    // is how bold can be added to a text that is italic already.
    const auto format = [](DWORD mask, DWORD effects) {
        CHARFORMAT cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = mask;
        cf.dwEffects = effects;
        return cf;
    };
    // The effects at a caret position.
    const auto effectsAt = [](HWND rich, int at) {
        // Start and end are the same, so this is a caret. After bold is given to 2 up to 5,
        // position 2 reports bold and 5 does not, so a caret answers for the character after it.
        // Reading moves the selection, which is why the steps that need one set their own.
        SendMessage(rich, EM_SETSEL, static_cast<WPARAM>(at), at);
        CHARFORMAT cf{};
        SendMessage(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        // The two effects under test are kept and other bits dropped, so the table lists just
        // these.
        return cf.dwEffects & (CFE_BOLD | CFE_ITALIC);
    };
    struct Step {
        const char* what;
        std::function<LRESULT(HWND)> act;
        LRESULT expected;
        std::vector<DWORD> effects;  // at each character of "abcdefgh" or what replaced it
    };
    constexpr DWORD B = CFE_BOLD;
    constexpr DWORD I = CFE_ITALIC;
    // The bold run starts as "cde" at 2 to 4. Replacing "a" by "XYZ" makes the text two longer and
    // moves the run to 4 to 6. Replacing "def" by "-" then leaves "c" as the one bold character,
    // since the new text does not take on bold. Setting a whole new text drops the run but keeps
    // the italic default.
    const std::vector<Step> steps = {
        {"a plain text",
         [](HWND r) { return SendMessage(r, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("abcdefgh")); },
         TRUE,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"the default made italic",
         [&](HWND r) {
             CHARFORMAT italic = format(CFM_ITALIC, CFE_ITALIC);
             return SendMessage(r, EM_SETCHARFORMAT, SCF_DEFAULT,
                                reinterpret_cast<LPARAM>(&italic));
         },
         TRUE,
         {I, I, I, I, I, I, I, I}},
        {"the selection made bold as well",
         [&](HWND r) {
             SendMessage(r, EM_SETSEL, 2, 5);
             CHARFORMAT bold = format(CFM_BOLD, CFE_BOLD);
             return SendMessage(r, EM_SETCHARFORMAT, SCF_SELECTION,
                                reinterpret_cast<LPARAM>(&bold));
         },
         TRUE,
         {I, I, B | I, B | I, B | I, I, I, I}},
        {"a longer text before the bold run moves it",
         [](HWND r) {
             SendMessage(r, EM_SETSEL, 0, 1);
             return SendMessage(r, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("XYZ"));
         },
         0,
         {I, I, I, I, B | I, B | I, B | I, I, I, I}},
        {"a text across the run's end shrinks it",
         [](HWND r) {
             SendMessage(r, EM_SETSEL, 5, 8);
             return SendMessage(r, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("-"));
         },
         0,
         {I, I, I, I, B | I, I, I, I}},
        {"a new text drops the runs",
         [](HWND r) { return SendMessage(r, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("plain")); },
         TRUE,
         {I, I, I, I, I}},
    };
    WithControls([&](HWND hwnd) {
        CRichEditCtrl rich;
        ASSERT_TRUE(rich.Create(WS_VISIBLE, RECT{0, 0, 100, 30}, CWnd::FromHandle(hwnd), 1701));
        for (const Step& step : steps) {
            EXPECT_EQ(step.act(rich.m_hWnd), step.expected) << step.what;
            std::vector<DWORD> effects;
            // The number of positions read comes from the expected list, which has one entry for
            // each character of the text after the step.
            for (int i = 0; i < static_cast<int>(step.effects.size()); ++i)
                effects.push_back(effectsAt(rich.m_hWnd, i));
            EXPECT_EQ(effects, step.effects) << step.what;
        }
        EXPECT_EQ(rich.GetTextLength(), 5);
        // The call answers with the previous colour, at first the system's window colour. FALSE
        // takes the colour given; TRUE in the next call returns to the system colour and hands
        // back RGB(1, 2, 3).
        EXPECT_EQ(rich.SetBackgroundColor(FALSE, RGB(1, 2, 3)), GetSysColor(COLOR_WINDOW));
        EXPECT_EQ(rich.SetBackgroundColor(TRUE, 0), RGB(1, 2, 3));
        EXPECT_EQ(rich.SetEventMask(ENM_CHANGE), 0u);
        EXPECT_EQ(SendMessage(rich.m_hWnd, EM_GETEVENTMASK, 0, 0),
                  static_cast<LRESULT>(ENM_CHANGE));
        // The control was created by this test, so it is destroyed here, while its parent is still
        // up and before the wrapper goes out of scope.
        rich.DestroyWindow();
    });
}

// Clicks buttons and compares the checks of five of them after each click, so a click that changes
// a neighbour is noticed. The three-state box goes from 0 to 1, 2 and back to 0; a checked radio
// button stays checked when clicked.
TEST_P(ControlsTest, ButtonChecksFollowTheirStyles) {
    struct Step {
        const char* what;
        int clicked;
        std::vector<int> checks;  // check, three-state, radio A, B, C afterwards
    };
    const std::vector<Step> steps = {
        {"a check box checks", IDC_C_CHECK, {1, 0, 0, 0, 0}},
        {"and unchecks", IDC_C_CHECK, {0, 0, 0, 0, 0}},
        {"a three-state box goes to checked", IDC_C_TRISTATE, {0, 1, 0, 0, 0}},
        {"then indeterminate", IDC_C_TRISTATE, {0, 2, 0, 0, 0}},
        {"then unchecked", IDC_C_TRISTATE, {0, 0, 0, 0, 0}},
        {"a radio button checks", IDC_C_RADIO_B, {0, 0, 0, 1, 0}},
        {"and unchecks the rest of its group", IDC_C_RADIO_C, {0, 0, 0, 0, 1}},
        {"clicking a checked radio keeps it", IDC_C_RADIO_C, {0, 0, 0, 0, 1}},
    };
    // The order has to match the columns of Step::checks, as the two lists are compared position
    // by position.
    const int ids[] = {IDC_C_CHECK, IDC_C_TRISTATE, IDC_C_RADIO_A, IDC_C_RADIO_B, IDC_C_RADIO_C};
    Script::Steps actions = script().On(IDD_CONTROLS);
    for (const Step& step : steps) {
        actions.Do(
            [&step](HWND hwnd) { SendMessage(GetDlgItem(hwnd, step.clicked), BM_CLICK, 0, 0); });
        actions.Inspect([&step, &ids](const WindowSnapshot& s) {
            std::vector<int> checks;
            for (int id : ids) checks.push_back(s.Control(id).check);
            EXPECT_EQ(checks, step.checks) << step.what;
        });
    }
    actions.Click(IDCANCEL);
    CDialog dialog(IDD_CONTROLS);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_P(ControlsTest, DefaultButtonMovesByItsStyle) {
    CDialog dialog(IDD_CONTROLS);
    script()
        .On(IDD_CONTROLS)
        .Do([&](HWND hwnd) {
            // The answer carries the button's id in its low word and a flag in the high word,
            // hence LOWORD.
            EXPECT_EQ(LOWORD(dialog.GetDefID()), IDOK);
            // Moving the default changes both buttons: OK returns to a plain push button while
            // Cancel gets the default style. The Enter queued below then ends the dialog with
            // IDCANCEL, although nothing names Cancel there.
            dialog.SetDefID(IDCANCEL);
            EXPECT_EQ(LOWORD(dialog.GetDefID()), IDCANCEL);
            EXPECT_EQ(GetWindowLong(GetDlgItem(hwnd, IDOK), GWL_STYLE) & BS_TYPEMASK,
                      BS_PUSHBUTTON);
            // BM_SETSTYLE keeps the window styles.
            EXPECT_NE(GetWindowLong(GetDlgItem(hwnd, IDCANCEL), GWL_STYLE) & WS_VISIBLE, 0);
        })
        .Enter();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_P(ControlsTest, PicturesOfStaticsAndButtonsFollowTheirMessages) {
    // The three pictures differ in width, 12, 6 and 8, so the width in a snapshot is enough to
    // tell which one is shown.
    HBITMAP wide = CreateBitmap(12, 4, 1, 32, nullptr);
    HBITMAP square = CreateBitmap(6, 6, 1, 32, nullptr);
    // TRUE makes it an icon and not a cursor, with a one-bit mask and a 32-bit colour bitmap. The
    // icon gets copies of the two, so they remain the test's own and are deleted at its end.
    ICONINFO info{TRUE, 0, 0, CreateBitmap(8, 8, 1, 1, nullptr),
                  CreateBitmap(8, 8, 1, 32, nullptr)};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_TRUE(wide && square && icon);
    struct Step {
        const char* what;
        bool onButton;  // else on the static
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT expected;
        int shownWidth;  // of the picture a snapshot shows, 0 for none
    };
    // Turns a bitmap or icon handle into the number that the messages take and answer with.
    const auto h = [](auto handle) { return reinterpret_cast<LPARAM>(handle); };
    // Setting a picture answers with the previous one of the same kind: "square" gives back
    // "wide", but the first icon gives back 0 even though a bitmap is there. A control can hold
    // both, and then the bitmap is shown; the icon's width of 8 appears once the bitmap is taken
    // away.
    const std::vector<Step> steps = {
        {"a static without a picture", false, STM_GETIMAGE, IMAGE_BITMAP, 0, 0, 0},
        {"a bitmap given", false, STM_SETIMAGE, IMAGE_BITMAP, h(wide), 0, 12},
        {"read back", false, STM_GETIMAGE, IMAGE_BITMAP, 0, h(wide), 12},
        {"replaced: the previous comes back", false, STM_SETIMAGE, IMAGE_BITMAP, h(square), h(wide),
         6},
        {"an icon beside it: the bitmap is shown", false, STM_SETICON, static_cast<WPARAM>(h(icon)),
         0, 0, 6},
        {"the icon read back", false, STM_GETICON, 0, 0, h(icon), 6},
        {"the bitmap taken away shows the icon", false, STM_SETIMAGE, IMAGE_BITMAP, 0, h(square),
         8},
        {"a button's bitmap", true, BM_SETIMAGE, IMAGE_BITMAP, h(wide), 0, 12},
        {"read back", true, BM_GETIMAGE, IMAGE_BITMAP, 0, h(wide), 12},
        {"its icon", true, BM_SETIMAGE, IMAGE_ICON, h(icon), 0, 12},
        {"the icon read back", true, BM_GETIMAGE, IMAGE_ICON, 0, h(icon), 12},
        {"the bitmap taken away", true, BM_SETIMAGE, IMAGE_BITMAP, 0, h(wide), 8},
    };
    WithControls([&](HWND hwnd) {
        CStatic picture;
        ASSERT_TRUE(picture.Create("", WS_VISIBLE | SS_BITMAP, RECT{0, 0, 40, 40},
                                   CWnd::FromHandle(hwnd), 1700));
        HWND button = GetDlgItem(hwnd, IDCANCEL);
        for (const Step& step : steps) {
            HWND target = step.onButton ? button : picture.m_hWnd;
            EXPECT_EQ(SendMessage(target, step.message, step.wParam, step.lParam), step.expected)
                << step.what;
            EXPECT_EQ(TakeSnapshot(target).image.width, step.shownWidth) << step.what;
        }
        // After the table the static has just its icon left. Taking away a bitmap it does not have
        // answers null and leaves the icon alone.
        EXPECT_EQ(picture.SetBitmap(nullptr), nullptr);
        EXPECT_EQ(picture.GetIcon(), icon);
        picture.DestroyWindow();
        // The button belongs to the dialog and still refers to the icon, which is destroyed below.
        // It is taken off first so that the button does not keep a dead handle while it exists.
        SendMessage(button, BM_SETIMAGE, IMAGE_ICON, 0);
    });
    // The controls are gone or have given up their pictures by now, and no control deletes a
    // picture for the test, so the handles are released here.
    DestroyIcon(icon);
    for (HBITMAP b : {wide, square, info.hbmMask, info.hbmColor}) DeleteObject(b);
}

namespace {

// One message to a range control and the state it leaves, as a snapshot shows it.
struct RangeStep {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
    // Compared with the snapshot's pos, rangeMin and rangeMax. The ends are kept as they were set,
    // so for a range running down, low is the larger number.
    int pos, low, high;
};
struct RangeCase {
    const char* kind;
    int id;
    std::vector<RangeStep> steps;  // each sees the state the previous left
};

// Setters of the progress bar answer with the previous value, such as the old range packed into
// two words. A step past the end carries its excess over: 45 + 10 is 55, 5 past the end of 50, so
// the bar goes on 5 above its low end of 10, at 15. Setting a position directly stops at the end
// instead.
const std::vector<RangeCase> kRangeCases = {
    {"progress bar",
     IDC_C_PROGRESS,
     {
         {"a range moves the position into it", PBM_SETRANGE32, 10, 50, MAKELONG(0, 100), 10, 10,
          50},
         {"a position inside", PBM_SETPOS, 30, 0, 10, 30, 10, 50},
         {"a position past the end stops there", PBM_SETPOS, 90, 0, 30, 50, 10, 50},
         {"a step back", PBM_DELTAPOS, static_cast<WPARAM>(-15), 0, 50, 35, 10, 50},
         {"the step replaced", PBM_SETSTEP, 10, 0, 10, 35, 10, 50},
         {"stepping", PBM_STEPIT, 0, 0, 35, 45, 10, 50},
         {"stepping past the end starts again", PBM_STEPIT, 0, 0, 45, 15, 10, 50},
         {"a 16-bit range", PBM_SETRANGE, 0, MAKELPARAM(0, 20), MAKELONG(10, 50), 15, 0, 20},
         {"the low end", PBM_GETRANGE, TRUE, 0, 0, 15, 0, 20},
         {"the high end", PBM_GETRANGE, FALSE, 0, 20, 15, 0, 20},
     }},
    {"slider",
     IDC_C_SLIDER,
     {
         {"the minimum", TBM_SETRANGEMIN, TRUE, 5, 0, 5, 5, 100},
         {"the maximum", TBM_SETRANGEMAX, TRUE, 40, 0, 5, 5, 40},
         {"a position past the end stops there", TBM_SETPOS, TRUE, 60, 0, 40, 5, 40},
         {"the position read", TBM_GETPOS, 0, 0, 40, 40, 5, 40},
         {"the page size replaced", TBM_SETPAGESIZE, 0, 8, 0, 40, 5, 40},
         {"the page size read", TBM_GETPAGESIZE, 0, 0, 8, 40, 5, 40},
         {"the line size replaced", TBM_SETLINESIZE, 0, 2, 10, 40, 5, 40},
         {"the line size read", TBM_GETLINESIZE, 0, 0, 2, 40, 5, 40},
         {"a reversed range keeps the position inside", TBM_SETRANGEMIN, TRUE, 50, 0, 40, 50, 40},
     }},
    {"spin button",
     IDC_C_SPIN,
     {
         {"a range running down", UDM_SETRANGE32, 100, 0, 0, 0, 100, 0},
         {"a position", UDM_SETPOS32, 0, 42, 0, 42, 100, 0},
         {"a position outside stops at the end", UDM_SETPOS32, 0, 500, 42, 100, 100, 0},
         {"the position read", UDM_GETPOS32, 0, 0, 100, 100, 100, 0},
     }},
};

// A dialog that records the scroll notifications of its slider.
class CScrollDialog : public CDialog {
public:
    CScrollDialog() : CDialog(IDD_CONTROLS) {}
    // Filled by OnHScroll in order of arrival and compared as a whole once the dialog has closed.
    std::vector<std::pair<UINT, UINT>> scrolls;  // code, position

protected:
    afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar*) { scrolls.emplace_back(code, pos); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CScrollDialog, CDialog)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, RangeControlsFollowOneTableEach) {
    WithControls([](HWND hwnd) {
        for (const RangeCase& c : kRangeCases) {
            SCOPED_TRACE(c.kind);
            HWND control = GetDlgItem(hwnd, c.id);
            // The answer comes from the message and the state from a snapshot, so a control that
            // answers correctly but stores something else fails here.
            for (const RangeStep& step : c.steps) {
                EXPECT_EQ(SendMessage(control, step.message, step.wParam, step.lParam),
                          step.expected)
                    << step.what;
                const WindowSnapshot s = TakeSnapshot(control);
                EXPECT_EQ((std::vector<int>{s.pos, s.rangeMin, s.rangeMax}),
                          (std::vector<int>{step.pos, step.low, step.high}))
                    << step.what;
            }
        }
    });
}

// Checks that the wrapper classes reach the same controls and hand on their answers. Like the
// messages, StepIt, OffsetPos, SetPageSize and SetPos of the spin button answer with the value
// before the change.
TEST_P(ControlsTest, RangeWrappersSendTheMessages) {
    WithControls([](HWND hwnd) {
        CProgressCtrl progress;
        CSliderCtrl slider;
        CSpinButtonCtrl spin;
        ASSERT_TRUE(progress.Attach(GetDlgItem(hwnd, IDC_C_PROGRESS)));
        ASSERT_TRUE(slider.Attach(GetDlgItem(hwnd, IDC_C_SLIDER)));
        ASSERT_TRUE(spin.Attach(GetDlgItem(hwnd, IDC_C_SPIN)));
        // From 0 with a step of 15 the bar goes to 15 and then to 30, which is 10 past the end of
        // 20, so it lands on 10. OffsetPos(-4) answers that 10 and leaves 6.
        progress.SetRange32(0, 20);
        progress.SetStep(15);
        EXPECT_EQ(progress.StepIt(), 0);
        EXPECT_EQ(progress.StepIt(), 15);
        EXPECT_EQ(progress.GetPos(), 10);  // 30 is past 20: it starts again
        EXPECT_EQ(progress.OffsetPos(-4), 10);
        // No range in this test has these ends together, so GetRange has to write both for the
        // comparison to hold.
        int low = -1;
        int high = -1;
        progress.GetRange(low, high);
        EXPECT_EQ((std::pair{low, high}), (std::pair{0, 20}));
        EXPECT_EQ(progress.GetPos(), 6);

        // The new range lies wholly above the old position, which therefore moves up to the low
        // end, 200.
        slider.SetRange(200, 300);
        EXPECT_EQ(slider.GetPos(), 200);
        slider.SetPos(250);
        // Asks by message, not through the wrapper, to show that the position set has reached the
        // control itself.
        EXPECT_EQ(SendMessage(slider.m_hWnd, TBM_GETPOS, 0, 0), 250);
        slider.GetRange(low, high);
        EXPECT_EQ((std::pair{low, high}), (std::pair{200, 300}));
        EXPECT_EQ(slider.SetPageSize(30), 0);
        EXPECT_EQ(slider.SetPageSize(40), 30);

        // The buddy shows the position (UDS_SETBUDDYINT).
        CWnd* edit = CWnd::FromHandle(GetDlgItem(hwnd, IDC_C_EDIT));
        // SetBuddy answers with the previous buddy, none at first. With the buddy in place,
        // setting the position to 7 also writes "7" into the edit.
        EXPECT_EQ(spin.SetBuddy(edit), nullptr);
        EXPECT_EQ(spin.GetBuddy(), edit);
        spin.SetRange32(-10, 10);
        EXPECT_EQ(spin.SetPos(7), 0);
        EXPECT_EQ(TextOf(edit->m_hWnd), "7");
        spin.GetRange32(low, high);
        EXPECT_EQ((std::pair{low, high}), (std::pair{-10, 10}));
        // The three windows stay with the dialog, so the wrappers let go of them before they are
        // destroyed.
        progress.Detach();
        slider.Detach();
        spin.Detach();
    });
}

// Moves the slider as a user would and checks what its parent hears. Each Scroll sends the
// position reached and then an end of the tracking with position 0.
TEST_P(ControlsTest, SliderMovedByTheScriptTellsItsParent) {
    CScrollDialog dialog;
    script()
        .On(IDD_CONTROLS)
        .Do([](HWND hwnd) {
            SendMessage(GetDlgItem(hwnd, IDC_C_SLIDER), TBM_SETRANGEMAX, TRUE, 50);
        })
        .Scroll(IDC_C_SLIDER, 30)
        .Scroll(IDC_C_SLIDER, 80)
        .Inspect([](const WindowSnapshot& s) { EXPECT_EQ(s.Control(IDC_C_SLIDER).pos, 50); })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The second move asks for 80 but the range ends at 50, so the notification carries 50, the
    // position reached and not the one asked for.
    const std::vector<std::pair<UINT, UINT>> expected = {
        {TB_THUMBPOSITION, 30}, {TB_ENDTRACK, 0}, {TB_THUMBPOSITION, 50}, {TB_ENDTRACK, 0}};
    EXPECT_EQ(dialog.scrolls, expected);
}

namespace {

// A dialog that records its list view's notifications as texts.
class CListNotesDialog : public CDialog {
public:
    CListNotesDialog() : CDialog(IDD_CONTROLS) {}
    std::vector<std::string> notes;

protected:
    afx_msg void OnNote(NMHDR* header, LRESULT*) {
        // The four codes mapped to this handler come with an NMLISTVIEW, whose first member is the
        // NMHDR passed in. A code with another structure must not be mapped here without a change
        // to this cast.
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(header);
        const std::string item = std::to_string(nm->iItem);
        switch (header->code) {
            case LVN_INSERTITEM:
                notes.push_back("insert " + item);
                break;
            case LVN_DELETEITEM:
                // The row's own data is part of the note, so a test can tell which row was deleted
                // even after the indices have shifted.
                notes.push_back("delete " + item + " data " + std::to_string(nm->lParam));
                break;
            case LVN_DELETEALLITEMS:
                notes.push_back("delete all");
                break;
            case LVN_ITEMCHANGED:
                // The states are printed as numbers: LVIS_FOCUSED is 1 and LVIS_SELECTED is 2, so
                // "0>3" means that a row became both selected and focused.
                notes.push_back("changed " + item + " " + std::to_string(nm->uOldState) + ">" +
                                std::to_string(nm->uNewState));
                break;
            default:
                break;
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListNotesDialog, CDialog)
ON_NOTIFY(LVN_INSERTITEM, IDC_C_LISTVIEW, OnNote)
ON_NOTIFY(LVN_DELETEITEM, IDC_C_LISTVIEW, OnNote)
ON_NOTIFY(LVN_DELETEALLITEMS, IDC_C_LISTVIEW, OnNote)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_C_LISTVIEW, OnNote)
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, ListViewItemsSelectionAndNotificationsFollowOneTable) {
    constexpr UINT kBoth = LVIS_SELECTED | LVIS_FOCUSED;
    struct Step {
        const char* what;
        std::function<void(CListCtrl&)> act;
        std::vector<std::string> notes;  // the notifications it sends
        int count;
        int selected;  // the selected row afterwards
        int mark;      // the selection mark afterwards
    };
    // The rows end up as a, b, c with data 1, 2, 3, as an index of 9 means the end. Selecting row
    // 2 first takes selection from row 1 (3>1) and then focus (1>0), as two notifications. Once
    // row 0 is gone, c is row 1, which is why deleting it reports data 3. Deleting all sends one
    // notification for the whole list.
    const std::vector<Step> steps = {
        {"items inserted where asked",
         [](CListCtrl& l) {
             l.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, "b", 0, 0, -1, 2);
             l.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, "a", 0, 0, -1, 1);
             l.InsertItem(LVIF_TEXT | LVIF_PARAM, 9, "c", 0, 0, -1, 3);
         },
         {"insert 0", "insert 0", "insert 2"},
         3,
         -1,
         -1},
        {"a row selected and focused",
         [](CListCtrl& l) { l.SetItemState(1, kBoth, kBoth); },
         {"changed 1 0>3"},
         3,
         1,
         1},
        {"another row: the first loses selection, then focus",
         [](CListCtrl& l) { l.SetItemState(2, kBoth, kBoth); },
         {"changed 1 3>1", "changed 1 1>0", "changed 2 0>3"},
         3,
         2,
         2},
        {"deleting a row before the selection moves it",
         [](CListCtrl& l) { l.DeleteItem(0); },
         {"delete 0 data 1"},
         2,
         1,
         1},
        {"deleting beyond the rows fails",
         [](CListCtrl& l) { EXPECT_FALSE(l.DeleteItem(5)); },
         {},
         2,
         1,
         1},
        {"deleting the selected row clears the mark",
         [](CListCtrl& l) { l.DeleteItem(1); },
         {"delete 1 data 3"},
         1,
         -1,
         -1},
        {"deleting all", [](CListCtrl& l) { l.DeleteAllItems(); }, {"delete all"}, 0, -1, -1},
    };
    CListNotesDialog dialog;
    script()
        .On(IDD_CONTROLS)
        .Do([&](HWND hwnd) {
            CListCtrl list;
            ASSERT_TRUE(list.Attach(GetDlgItem(hwnd, IDC_C_LISTVIEW)));
            for (const Step& step : steps) {
                // Emptied before each step, so a step that should send nothing, such as a deletion
                // beyond the rows, is compared with an empty list.
                dialog.notes.clear();
                step.act(list);
                EXPECT_EQ(dialog.notes, step.notes) << step.what;
                EXPECT_EQ(list.GetItemCount(), step.count) << step.what;
                // The selected row is read in two ways, by searching from the start of the list
                // and from a snapshot below, and the two have to agree.
                EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), step.selected) << step.what;
                EXPECT_EQ(list.GetSelectionMark(), step.mark) << step.what;
                EXPECT_EQ(TakeSnapshot(list.m_hWnd).SelectedRow(), step.selected) << step.what;
            }
            list.Detach();
        })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// Check boxes of a list view: rows start clear, the wrapper and a person (the script's
// CheckRow) change the state image with the usual notification and leave the selection
// alone, and the boxes go with the style.
TEST_P(ControlsTest, ListViewCheckBoxesFollowTheStateImage) {
    // The check box is stored as a state image: 1 for clear and 2 for checked, shifted into the
    // bits of LVIS_STATEIMAGEMASK. The values are 4096 and 8192, so checking row 1 is noted as
    // "changed 1 4096>8192".
    constexpr UINT kClear = INDEXTOSTATEIMAGEMASK(1);
    constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2);
    const auto change = [](int row, UINT from, UINT to) {
        return "changed " + std::to_string(row) + " " + std::to_string(from) + ">" +
               std::to_string(to);
    };
    CListNotesDialog dialog;
    // Declared outside the callbacks because the last one uses it again, after the script's clicks
    // and the snapshot.
    CListCtrl list;
    script()
        .On(IDD_CONTROLS)
        .Do([&](HWND hwnd) {
            ASSERT_TRUE(list.Attach(GetDlgItem(hwnd, IDC_C_LISTVIEW)));
            // This row is inserted before the list has check boxes. The loop below expects a clear
            // box on it too, so turning the style on has to reach rows that are there already.
            list.InsertItem(0, "before");
            list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES);
            list.InsertItem(1, "alpha");
            list.InsertItem(2, "beta");
            for (int row = 0; row < 3; ++row) {
                EXPECT_FALSE(list.GetCheck(row)) << row;
                EXPECT_EQ(list.GetItemState(row, LVIS_STATEIMAGEMASK), kClear) << row;
            }
            // Drops the notes of the insertions and the style change, so that the next comparison
            // sees SetCheck alone.
            dialog.notes.clear();
            EXPECT_TRUE(list.SetCheck(1));
            EXPECT_TRUE(list.GetCheck(1));
            EXPECT_EQ(dialog.notes, std::vector<std::string>{change(1, kClear, kChecked)});
            // Emptied again so that the inspection below finds just the two changes made by
            // CheckRow.
            dialog.notes.clear();
        })
        .CheckRow(IDC_C_LISTVIEW, "beta")
        .CheckRow(IDC_C_LISTVIEW, 1, false)
        .Inspect([&](const WindowSnapshot& s) {
            // "beta" names row 2 by its text and is checked; row 1 is given by index with false,
            // which clears the check that SetCheck made.
            EXPECT_EQ(dialog.notes, (std::vector<std::string>{change(2, kClear, kChecked),
                                                              change(1, kChecked, kClear)}));
            const std::vector<ItemSnapshot>& rows = s.Control(IDC_C_LISTVIEW).items;
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[1].state, kClear);
            EXPECT_EQ(rows[2].state, kChecked);  // checked, not selected
            EXPECT_EQ(s.Control(IDC_C_LISTVIEW).SelectedRow(), -1);
        })
        .Do([&](HWND) {
            // Without check boxes the rows carry no box.
            list.SetExtendedStyle(list.GetExtendedStyle() & ~LVS_EX_CHECKBOXES);
            // 0 means no state image at all, which differs from kClear, an empty box. Row 2 was
            // checked, so its mark has to go as well.
            EXPECT_EQ(list.GetItemState(2, LVIS_STATEIMAGEMASK), 0u);
            list.Detach();
        })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

namespace {

// A tree as one line: items in order, "." per level of depth, "+" open, "*" selected.
std::string Outline(HWND tree) {
    std::string out;
    // For example, an open root b with children c and d, and a selected root a before it, gives
    // "a* b+ .c .d". Children are listed even when their parent is closed; the missing "+" tells
    // that.
    for (const TreeItemSnapshot& item : TakeSnapshot(tree).treeItems) {
        if (!out.empty()) out += " ";
        out += std::string(static_cast<size_t>(item.depth), '.') + item.text +
               (item.expanded ? "+" : "") + (item.selected ? "*" : "");
    }
    return out;
}

// A list view as one line: its columns, then each row's cells.
std::string Rows(HWND list) {
    const WindowSnapshot s = TakeSnapshot(list);
    std::string out;
    // Each column ends with a bar, each row starts with a space and its cells are joined by
    // commas. "Name|Issuer| ann, bob,CA" thus means that ann's second cell is empty.
    for (const std::string& column : s.columns) out += column + "|";
    for (const ItemSnapshot& row : s.items) {
        out += " ";
        for (size_t i = 0; i < row.cells.size(); ++i) out += (i ? "," : "") + row.cells[i];
    }
    return out;
}

// One message (or a few) to a control, its answer, and the control as one line afterwards.
struct MessageStep {
    const char* what;
    // Returns one number to compare. Where an answer is a handle that differs from run to run, the
    // steps turn it into TRUE or FALSE themselves.
    std::function<LRESULT(HWND)> act;
    LRESULT expected;
    const char* shown;
};

// An image list given to a list or tree view, read back, and given back when replaced.
template <class Control>
void ExpectImageListExchange(Control& control, int which) {
    // The previous list is expected to be null, so the control must not have had one before. The
    // last call takes the list away again, so the control no longer refers to it when images goes
    // out of scope.
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 0, 1));
    EXPECT_EQ(control.SetImageList(&images, which), nullptr);
    // The handles are compared and not the wrapper objects, as the object returned need not be the
    // one passed in.
    EXPECT_EQ(control.GetImageList(which)->m_hImageList, images.m_hImageList);
    EXPECT_EQ(control.SetImageList(nullptr, which)->m_hImageList, images.m_hImageList);
}

// Calls the step, compares its answer, then compares the whole control as one line. The show
// function is Outline for a tree or Rows for a list view.
void RunMessageSteps(HWND control, const std::vector<MessageStep>& steps,
                     std::string (*show)(HWND)) {
    for (const MessageStep& step : steps) {
        EXPECT_EQ(step.act(control), step.expected) << step.what;
        EXPECT_EQ(show(control), step.shown) << step.what;
    }
}

}  // namespace

TEST_P(ControlsTest, TreeMessagesFollowOneTable) {
    // Handles by the text an item was inserted with. A name stays valid when the item's text
    // changes, so "c" still finds the item later shown as "C". An entry also stays after its item
    // was deleted, which the step for a missing item relies on.
    std::map<std::string, HTREEITEM> items;
    const auto insert = [&](HWND tree, const char* text, const char* parent, HTREEITEM after) {
        TVINSERTSTRUCT in{};
        in.hParent = parent ? items.at(parent) : TVI_ROOT;
        in.hInsertAfter = after;
        in.item.mask = TVIF_TEXT | TVIF_PARAM;
        in.item.pszText = const_cast<LPSTR>(text);
        // The data is the number of names known so far: b gets 0, a 1, d 2 and c 3.
        in.item.lParam = static_cast<LPARAM>(items.size());
        const auto item = reinterpret_cast<HTREEITEM>(
            SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
        items[text] = item;
        // The handle itself cannot be foreseen, so the table is told whether there is one. A
        // failed insertion is stored as null and answers FALSE.
        return reinterpret_cast<LRESULT>(item) != 0;
    };
    const auto h = [&](const char* text) { return reinterpret_cast<LPARAM>(items.at(text)); };
    // Reads text and data in one request and joins them, so one comparison such as "C=7" covers
    // both.
    const auto textOf = [&](HWND tree, const char* text) {
        char buffer[8] = {};
        TVITEM item{};
        item.mask = TVIF_TEXT | TVIF_PARAM;
        item.hItem = items.at(text);
        item.pszText = buffer;
        item.cchTextMax = sizeof buffer;
        SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        return std::string(buffer) + "=" + std::to_string(item.lParam);
    };
    const std::vector<MessageStep> steps = {
        {"a root", [&](HWND t) { return insert(t, "b", nullptr, TVI_LAST); }, TRUE, "b"},
        {"a sorted root goes to its place",
         [&](HWND t) { return insert(t, "a", nullptr, TVI_SORT); }, TRUE, "a b"},
        {"a child first", [&](HWND t) { return insert(t, "d", "b", TVI_FIRST); }, TRUE, "a b .d"},
        {"another first", [&](HWND t) { return insert(t, "c", "b", TVI_FIRST); }, TRUE,
         "a b .c .d"},
        {"under a missing parent: none",
         [&](HWND t) {
             // The number 1 is a made-up handle that stands for no item of the tree. Inserting
             // under it has to fail and leave the outline as it was.
             items["x"] = reinterpret_cast<HTREEITEM>(1);
             return insert(t, "y", "x", TVI_LAST);
         },
         FALSE, "a b .c .d"},
        {"items counted", [](HWND t) { return SendMessage(t, TVM_GETCOUNT, 0, 0); }, 4,
         "a b .c .d"},
        {"a closed item shows no children",
         [&](HWND t) { return SendMessage(t, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, h("b")); }, 0,
         "a b .c .d"},
        {"opened", [&](HWND t) { return SendMessage(t, TVM_EXPAND, TVE_EXPAND, h("b")); }, TRUE,
         "a b+ .c .d"},
        {"then they show",
         [&](HWND t) {
             // While b was closed this question had no answer, as b is the last root. Once b is
             // open, its first child c is the next visible item.
             return SendMessage(t, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, h("b")) == h("c") ? TRUE
                                                                                        : FALSE;
         },
         TRUE, "a b+ .c .d"},
        {"the previous sibling",
         [&](HWND t) {
             return SendMessage(t, TVM_GETNEXTITEM, TVGN_PREVIOUS, h("d")) == h("c") ? TRUE : FALSE;
         },
         TRUE, "a b+ .c .d"},
        {"the first child has none",
         [&](HWND t) { return SendMessage(t, TVM_GETNEXTITEM, TVGN_PREVIOUS, h("c")); }, 0,
         "a b+ .c .d"},
        {"selected", [&](HWND t) { return SendMessage(t, TVM_SELECTITEM, TVGN_CARET, h("d")); },
         TRUE, "a b+ .c .d*"},
        {"selected through its state",
         [&](HWND t) {
             TVITEM item{};
             item.mask = TVIF_STATE;
             item.hItem = items.at("a");
             // The mask limits the change to the selection bit. A tree has one selected item, so d
             // loses its selection when a gets it.
             item.state = item.stateMask = TVIS_SELECTED;
             return SendMessage(t, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
         },
         TRUE, "a* b+ .c .d"},
        {"closed by toggling",
         [&](HWND t) { return SendMessage(t, TVM_EXPAND, TVE_TOGGLE, h("b")); }, TRUE,
         "a* b .c .d"},
        {"a text and data replaced",
         [&](HWND t) {
             TVITEM item{};
             item.mask = TVIF_TEXT | TVIF_PARAM;
             item.hItem = items.at("c");
             item.pszText = const_cast<LPSTR>("C");
             item.lParam = 7;
             return SendMessage(t, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
         },
         TRUE, "a* b .C .d"},
        {"read back", [&](HWND t) { return textOf(t, "c") == "C=7" ? TRUE : FALSE; }, TRUE,
         "a* b .C .d"},
        {"made visible opens its parent",
         [&](HWND t) { return SendMessage(t, TVM_ENSUREVISIBLE, 0, h("d")); }, TRUE, "a* b+ .C .d"},
        {"an item goes with its children",
         [&](HWND t) { return SendMessage(t, TVM_DELETEITEM, 0, h("b")); }, TRUE, "a*"},
        {"a missing item is not deleted",
         [&](HWND t) { return SendMessage(t, TVM_DELETEITEM, 0, h("b")); }, FALSE, "a*"},
        {"all go",
         [](HWND t) {
             // TVI_ROOT stands for the whole tree in a deletion, so the roots and what is under
             // them go together.
             return SendMessage(t, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
         },
         TRUE, ""},
    };
    WithControls([&](HWND hwnd) {
        CTreeCtrl tree;
        ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 100, 80}, CWnd::FromHandle(hwnd), 1702));
        RunMessageSteps(tree.m_hWnd, steps, Outline);
        // The table has left the tree empty; the exchange of image lists needs no items.
        ExpectImageListExchange(tree, TVSIL_NORMAL);
        tree.DestroyWindow();
    });
}

namespace {
// The list view passes the data of two rows and, as third argument, the value given with the sort
// message, here a flag for the direction. Casting the difference to int suits the small numbers
// used as data, 1 to 3; values far apart could lose their sign.
int CompareData(LPARAM a, LPARAM b, LPARAM descending) {
    return descending ? static_cast<int>(b - a) : static_cast<int>(a - b);
}
}  // namespace

TEST_P(ControlsTest, ListViewColumnsCellsAndSortingFollowOneTable) {
    const auto column = [](HWND l, int at, const char* text) {
        // The mask declares text and width, so the 40 given here counts; the other members are 0
        // and not asked for.
        LVCOLUMN c{LVCF_TEXT | LVCF_WIDTH, 0, 40, const_cast<LPSTR>(text), 0, 0};
        return SendMessage(l, LVM_INSERTCOLUMN, static_cast<WPARAM>(at),
                           reinterpret_cast<LPARAM>(&c));
    };
    const auto row = [](HWND l, int at, const char* text, LPARAM data) {
        LVITEM item{LVIF_TEXT | LVIF_PARAM, at, 0, 0, 0, const_cast<LPSTR>(text), 0, 0, data, 0};
        return SendMessage(l, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    };
    // The row goes into wParam, while the column and the text go into the structure. Column 0 is
    // the row's own text.
    const auto cell = [](HWND l, int at, int subItem, const char* text) {
        LVITEM item{};
        item.iSubItem = subItem;
        item.pszText = const_cast<LPSTR>(text);
        return SendMessage(l, LVM_SETITEMTEXT, static_cast<WPARAM>(at),
                           reinterpret_cast<LPARAM>(&item));
    };
    // A start of -1 makes the search begin with the first row. The flags decide whether the text
    // or the data is compared, so the other of the two is a filler.
    const auto find = [](HWND l, UINT flags, const char* text, LPARAM data) {
        LVFINDINFO info{flags, text, data};
        return SendMessage(l, LVM_FINDITEM, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(&info));
    };
    // The lines show that cells keep to their columns: "x", put into column 3 of cy, moves to 4
    // when a column is inserted at 1 and returns when it is deleted. Sorting moves whole rows with
    // their cells and data. The width, style and mark steps leave the line as it was.
    const std::vector<MessageStep> steps = {
        {"a column", [&](HWND l) { return column(l, 0, "Name"); }, 0, "Name|"},
        {"a second column past the end goes last", [&](HWND l) { return column(l, 9, "Issuer"); },
         1, "Name|Issuer|"},
        {"rows",
         [&](HWND l) { return row(l, 0, "bob", 2) + row(l, 0, "ann", 1) + row(l, 5, "cy", 3); },
         0 + 0 + 2, "Name|Issuer| ann, bob, cy,"},
        {"a cell", [&](HWND l) { return cell(l, 1, 1, "CA"); }, TRUE,
         "Name|Issuer| ann, bob,CA cy,"},
        {"a cell past the columns is kept", [&](HWND l) { return cell(l, 2, 3, "x"); }, TRUE,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"a cell of a missing row", [&](HWND l) { return cell(l, 7, 0, "x"); }, FALSE,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"a column inserted between moves the cells", [&](HWND l) { return column(l, 1, "Mail"); },
         1, "Name|Mail|Issuer| ann,, bob,,CA cy,,,,x"},
        {"and deleted again", [](HWND l) { return SendMessage(l, LVM_DELETECOLUMN, 1, 0); }, TRUE,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"found by the start of its text",
         [&](HWND l) { return find(l, LVFI_STRING | LVFI_PARTIAL, "B", 0); }, 1,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"a whole text must match", [&](HWND l) { return find(l, LVFI_STRING, "b", 0); }, -1,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"found by its data", [&](HWND l) { return find(l, LVFI_PARAM, nullptr, 3); }, 2,
         "Name|Issuer| ann, bob,CA cy,,,x"},
        {"sorted by data, descending",
         [](HWND l) {
             // TRUE arrives in CompareData as its third argument, so the rows come out by data as
             // 3, 2, 1: cy, bob, ann.
             return SendMessage(l, LVM_SORTITEMS, TRUE, reinterpret_cast<LPARAM>(&CompareData));
         },
         TRUE, "Name|Issuer| cy,,,x bob,CA ann,"},
        {"a column's width", [](HWND l) { return SendMessage(l, LVM_SETCOLUMNWIDTH, 1, 75); }, TRUE,
         "Name|Issuer| cy,,,x bob,CA ann,"},
        {"read back", [](HWND l) { return SendMessage(l, LVM_GETCOLUMNWIDTH, 1, 0); }, 75,
         "Name|Issuer| cy,,,x bob,CA ann,"},
        {"the width of a missing column",
         [](HWND l) { return SendMessage(l, LVM_SETCOLUMNWIDTH, 4, 75); }, FALSE,
         "Name|Issuer| cy,,,x bob,CA ann,"},
        {"extended styles replaced where the mask says",
         [](HWND l) {
             // A mask of 0 replaces the extended styles as a whole. The second call has a mask, so
             // it changes that one bit, answers with the styles before it and leaves the grid
             // lines, as the next step confirms.
             SendMessage(l, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES);
             return SendMessage(l, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                                LVS_EX_FULLROWSELECT);
         },
         LVS_EX_GRIDLINES, "Name|Issuer| cy,,,x bob,CA ann,"},
        {"both kept", [](HWND l) { return SendMessage(l, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0); },
         LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT, "Name|Issuer| cy,,,x bob,CA ann,"},
        {"the selection mark set",
         [](HWND l) { return SendMessage(l, LVM_SETSELECTIONMARK, 0, 2); }, -1,
         "Name|Issuer| cy,,,x bob,CA ann,"},
        {"and replaced", [](HWND l) { return SendMessage(l, LVM_SETSELECTIONMARK, 0, 1); }, 2,
         "Name|Issuer| cy,,,x bob,CA ann,"},
    };
    WithControls([&](HWND hwnd) {
        CListCtrl list;
        ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 150, 80},
                                CWnd::FromHandle(hwnd), 1703));
        RunMessageSteps(list.m_hWnd, steps, Rows);
        // The wrappers answer as the messages do.
        EXPECT_EQ(list.GetColumnCount(), 2);
        // Row 1 is bob after the sorting. The checks from here on depend on the state in which the
        // table left the list.
        EXPECT_EQ(list.GetItemText(1, 1), "CA");
        char cut[3] = {};
        // Three bytes hold two characters and the terminating zero, so "bob" is cut to "bo" and
        // the answer is the 2 characters copied.
        EXPECT_EQ(list.GetItemText(1, 0, cut, sizeof cut), 2);
        EXPECT_STREQ(cut, "bo");
        EXPECT_EQ(list.GetItemData(0), 3u);
        EXPECT_TRUE(list.SetItemData(0, 9));
        EXPECT_EQ(list.GetItemData(0), 9u);
        // The last step of the table set the mark to 1, and changing a row's data does not move
        // it.
        EXPECT_EQ(list.GetSelectionMark(), 1);
        ExpectImageListExchange(list, LVSIL_SMALL);
        list.DestroyWindow();
    });
}

namespace {

// A dialog with a tab strip that may refuse to leave its tab, and a combo filled from the
// template's initial entries.
class CTabDialog : public CDialog {
public:
    CTabDialog() : CDialog(IDD_CONTROLS) {}
    // Set by the test while the dialog is up; the next attempt to change tabs is then refused.
    bool refuse = false;
    std::vector<std::string> notifications;
    CTabCtrl m_tabs;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Ties the member to the tab control that the template created, which exists by the time
        // the dialog is initialised. The insertions below need this window.
        m_tabs.SubclassDlgItem(IDC_C_TAB, this);
        m_tabs.InsertItem(0, "General", 10);
        m_tabs.InsertItem(1, "Details", 20);
        // Inserted at 1, it pushes "Details" to 2. The data travels with the items, so the strip
        // reads 10, 30, 20.
        m_tabs.InsertItem(1, "Path", 30);  // between the two
        return TRUE;
    }
    afx_msg void OnChanging(NMHDR*, LRESULT* result) {
        // Sent before the change, so the current item is still the old one here; a result other
        // than 0 keeps it. In OnChange below, the new item is current already.
        notifications.push_back("changing from " + std::to_string(m_tabs.GetCurSel()));
        *result = refuse ? 1 : 0;
    }
    afx_msg void OnChange(NMHDR*, LRESULT*) {
        notifications.push_back("changed to " + std::to_string(m_tabs.GetCurSel()));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTabDialog, CDialog)
ON_NOTIFY(TCN_SELCHANGING, IDC_C_TAB, OnChanging)
ON_NOTIFY(TCN_SELCHANGE, IDC_C_TAB, OnChange)
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, TabStripAndInitialComboEntriesFromTheTemplate) {
    CTabDialog dialog;
    script()
        .On(IDD_CONTROLS)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_C_PRESET).entries,
                      (std::vector<std::string>{"SHA-256", "SHA-1", "MD5"}));
            EXPECT_EQ(s.Control(IDC_C_TAB).entries,
                      (std::vector<std::string>{"General", "Path", "Details"}));
            // No code selects a tab, so it was the first insertion that made item 0 current, and
            // it stayed so through the later ones.
            EXPECT_EQ(s.Control(IDC_C_TAB).curSel, 0);
        })
        .Pick(IDC_C_TAB, "Details")
        .Do([&](HWND) {
            // Set between the two picks, so that the first goes through and the second, back to
            // tab 0, is refused and leaves 2 current.
            dialog.refuse = true;
            TCITEM item{};
            char text[16] = {};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = text;
            item.cchTextMax = 4;  // "Det" and its zero
            // The text is cut to the room given while the data comes back whole: 20 belongs to
            // "Details", which shows that index 2 is the item moved by the later insertion.
            ASSERT_TRUE(dialog.m_tabs.GetItem(2, &item));
            EXPECT_STREQ(text, "Det");
            EXPECT_EQ(item.lParam, 20);
            EXPECT_FALSE(dialog.m_tabs.GetItem(3, &item));
        })
        .Pick(IDC_C_TAB, 0)
        .Inspect([](const WindowSnapshot& s) { EXPECT_EQ(s.Control(IDC_C_TAB).curSel, 2); })
        .Pick(IDC_C_PRESET, "MD5")
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The refused pick leaves "changing from 2" with no "changed" after it. A parent therefore
    // cannot count on the second notification following the first.
    EXPECT_EQ(dialog.notifications,
              (std::vector<std::string>{"changing from 0", "changed to 2", "changing from 2"}));
}

// Follows the current index while items come and go around it: with a, b and b current, inserting
// c in front moves the index from 1 to 2, and deleting c moves it back. Deleting the current item
// itself leaves none, -1, though another item is there.
TEST_P(ControlsTest, TabMessagesKeepTheCurrentItem) {
    WithControls([](HWND hwnd) {
        HWND tab = GetDlgItem(hwnd, IDC_C_TAB);
        auto insert = [&](int at, const char* text) {
            TCITEM item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<LPSTR>(text);
            return SendMessage(tab, TCM_INSERTITEM, static_cast<WPARAM>(at),
                               reinterpret_cast<LPARAM>(&item));
        };
        struct Step {
            const char* what;
            // Takes no argument, as the steps are built inside the callback and capture the tab's
            // window there.
            std::function<LRESULT()> act;
            LRESULT expected;
            int count;
            int current;
        };
        const std::vector<Step> steps = {
            {"the first item becomes current", [&] { return insert(0, "a"); }, 0, 1, 0},
            {"an item past the end goes last", [&] { return insert(9, "b"); }, 1, 2, 0},
            {"selecting returns the previous",
             [&] { return SendMessage(tab, TCM_SETCURSEL, 1, 0); }, 0, 2, 1},
            {"an insertion before it moves it", [&] { return insert(0, "c"); }, 0, 3, 2},
            {"selecting outside fails", [&] { return SendMessage(tab, TCM_SETCURSEL, 3, 0); }, -1,
             3, 2},
            {"deleting before it moves it", [&] { return SendMessage(tab, TCM_DELETEITEM, 0, 0); },
             TRUE, 2, 1},
            {"deleting it clears it", [&] { return SendMessage(tab, TCM_DELETEITEM, 1, 0); }, TRUE,
             1, -1},
            {"deleting outside fails", [&] { return SendMessage(tab, TCM_DELETEITEM, 1, 0); },
             FALSE, 1, -1},
            {"deleting all", [&] { return SendMessage(tab, TCM_DELETEALLITEMS, 0, 0); }, TRUE, 0,
             -1},
        };
        for (const Step& step : steps) {
            EXPECT_EQ(step.act(), step.expected) << step.what;
            EXPECT_EQ(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0), step.count) << step.what;
            EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), step.current) << step.what;
        }
    });
}

TEST_P(ControlsTest, WaitCursorIsCountedAndRestoresTheCursorBefore) {
    WithControls([](HWND) {
        HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
        ASSERT_NE(arrow, nullptr);
        // The number is not that of a system cursor, so nothing is loaded and the answer is null.
        EXPECT_EQ(LoadCursor(nullptr, MAKEINTRESOURCE(1)), nullptr);
        // Gives the test a known cursor to start from; the end compares with it to show that the
        // wait cursor put back what was there.
        SetCursor(arrow);
        EXPECT_FALSE(WaitCursorShown());
        {
            CWaitCursor outer;
            EXPECT_TRUE(WaitCursorShown());
            {
                CWaitCursor inner;
                SetCursor(arrow);  // as a message box would
                EXPECT_FALSE(WaitCursorShown());
                // Shows the wait cursor again without counting as another start: once inner and
                // outer are gone, the arrow is back.
                inner.Restore();
                EXPECT_TRUE(WaitCursorShown());
            }
            EXPECT_TRUE(WaitCursorShown());  // the outer one still holds it
        }
        // The outer object was the last holder, so its end restores the cursor that was set before
        // the first one.
        EXPECT_FALSE(WaitCursorShown());
        EXPECT_EQ(GetCursor(), arrow);
        CCmdTarget target;
        target.EndWaitCursor();  // unbalanced: ignored
        EXPECT_EQ(GetCursor(), arrow);
    });
}

namespace {

constexpr UINT kSign = 101;
constexpr UINT kEncrypt = 102;
constexpr UINT kVerify = 202;
constexpr UINT kAbout = 301;

// A host's context menu with a program's items inserted at the top, as a shell extension
// fills the menu its host hands it: two commands, a submenu, a separator.
HMENU HostMenuWithInsertedItems() {
    // The result is Sign, Encrypt, Tools, a separator, About. About was there first; the
    // insertions start at position 0 and count on, so they keep their own order in front of it.
    HMENU host = CreatePopupMenu();
    AppendMenu(host, MF_STRING, kAbout, "&About");
    HMENU tools = CreatePopupMenu();
    AppendMenu(tools, MF_STRING, kVerify, "&Verify\tCtrl+V");
    AppendMenu(tools, MF_STRING | MF_GRAYED, 203, "&Decrypt");
    UINT at = 0;
    InsertMenu(host, at++, MF_BYPOSITION | MF_STRING, kSign, "&Sign");
    InsertMenu(host, at++, MF_BYPOSITION | MF_STRING, kEncrypt, "&Encrypt");
    // For a popup the id argument carries the submenu's handle. From here on the submenu belongs
    // to host and is destroyed with it, unless it is removed first. The caller destroys the menu
    // returned.
    InsertMenu(host, at++, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(tools), "&Tools");
    InsertMenu(host, at++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    return host;
}

class CMenuDialog : public CDialog {
public:
    CMenuDialog() : CDialog(IDD_CONTROLS) {}
    // The commands that reached the dialog as WM_COMMAND, to be compared after it has closed.
    std::vector<UINT> commands;

protected:
    afx_msg void OnVerify() { commands.push_back(kVerify); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMenuDialog, CDialog)
ON_COMMAND(kVerify, OnVerify)
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, MenusBuiltInCodeAndInsertedIntoAHostMenu) {
    WithControls([](HWND) {
        HMENU host = HostMenuWithInsertedItems();
        ASSERT_EQ(GetMenuItemCount(host), 5);
        EXPECT_EQ(GetMenuItemID(host, 0), kSign);
        EXPECT_EQ(GetMenuItemID(host, 2), 0xFFFFFFFFu);  // the submenu
        HMENU tools = GetSubMenu(host, 2);
        ASSERT_NE(tools, nullptr);
        char text[32] = {};
        // The count covers the ampersand, the tab and the shortcut but not the terminating zero: 7
        // for "&Verify", 1 for the tab and 6 for "Ctrl+V" make 14.
        EXPECT_EQ(GetMenuString(tools, kVerify, text, sizeof text, MF_BYCOMMAND), 14);
        EXPECT_STREQ(text, "&Verify\tCtrl+V");
        EXPECT_EQ(GetMenuState(host, 3, MF_BYPOSITION), MF_SEPARATOR);
        EXPECT_EQ(GetMenuItemID(host, 4), kAbout);
        // The answer is the state before the call, and 0 means unchecked. The item is found by its
        // command, as no flag asks for a position.
        EXPECT_EQ(CheckMenuItem(host, kEncrypt, MF_CHECKED), 0u);
        EXPECT_EQ(GetMenuState(host, kEncrypt, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
        EXPECT_FALSE(InsertMenu(host, 0, MF_POPUP, reinterpret_cast<UINT_PTR>(host), "itself"));
        // Removing takes the submenu out without destroying it. It no longer belongs to host, so
        // it needs a DestroyMenu of its own; destroying host would not reach it any more.
        EXPECT_TRUE(RemoveMenu(host, 2, MF_BYPOSITION));  // the submenu survives its removal
        EXPECT_EQ(GetMenuItemCount(tools), 2);
        EXPECT_TRUE(DestroyMenu(tools));
        // A destroyed handle is recognised as such: the count is -1 and not 0, and a second
        // DestroyMenu on host fails.
        EXPECT_EQ(GetMenuItemCount(tools), -1);
        EXPECT_TRUE(DestroyMenu(host));
        EXPECT_FALSE(DestroyMenu(host));
    });
}

// Shows a popup menu from within an action. TrackPopupMenu does not return until a choice is made,
// so the action that chooses or dismisses has to be queued right after the one that opens the
// menu, and the one that closes the dialog after that.
TEST_P(ControlsTest, PopupMenuChosenByTheScript) {
    struct Case {
        const char* what;
        std::vector<std::string> path;  // empty: dismissed
        UINT expected;
    };
    const std::vector<Case> cases = {
        {"an item of the menu", {"Sign"}, kSign},
        {"marks and shortcuts are not compared", {"Tools", "Verify"}, kVerify},
        {"dismissed", {}, 0},
    };
    for (const Case& c : cases) {
        // Neither a command of the menu nor the 0 of a dismissal, so a callback that never got its
        // answer would be noticed.
        UINT chosen = 99;
        script().On(IDD_CONTROLS).Do([&](HWND hwnd) {
            HMENU menu = HostMenuWithInsertedItems();
            // With TPM_RETURNCMD the return value is the chosen command, or 0 when the menu was
            // dismissed, although its type is that of a yes or no answer.
            chosen = static_cast<UINT>(
                TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, hwnd, nullptr));
            DestroyMenu(menu);
        });
        if (c.path.empty())
            script().DismissMenu();
        else
            script().ChooseMenuItem(c.path);
        script().On(IDD_CONTROLS).Click(IDCANCEL);
        CDialog dialog(IDD_CONTROLS);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(chosen, c.expected) << c.what;
    }

    // Without TPM_RETURNCMD the choice reaches the owner as WM_COMMAND.
    CMenuDialog dialog;
    script().On(IDD_CONTROLS).Do([&](HWND hwnd) {
        CMenu menu;
        menu.Attach(HostMenuWithInsertedItems());
        // Without the flag the return value says just that the menu was shown. The choice is found
        // in dialog.commands, where the message map has put it.
        EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, CWnd::FromHandle(hwnd)));
        menu.DestroyMenu();
    });
    script().ChooseMenuItem({"Tools", "Verify"});
    script().On(IDD_CONTROLS).Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.commands, std::vector<UINT>{kVerify});
}

namespace {

constexpr UINT WM_PROGRESS = WM_APP + 1;
constexpr UINT WM_FINISHED = WM_APP + 2;
// The number of progress messages, the end of the progress bar's range and the length of the
// sequence the test expects.
constexpr int kSteps = 50;

// A dialog whose worker thread reports progress by posting; the model is touched only on the
// dialog's thread.
class CWorkerDialog : public CDialog {
public:
    CWorkerDialog() : CDialog(IDD_CONTROLS) {}
    ~CWorkerDialog() override {
        // A std::thread destroyed while still joinable ends the program, so the destructor waits
        // for the worker, also when the dialog was never shown or a check failed.
        if (worker_.joinable()) worker_.join();
    }
    std::vector<int> received;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::SendMessage(::GetDlgItem(m_hWnd, IDC_C_PROGRESS), PBM_SETRANGE32, 0, kSteps);
        // The thread gets a copy of the window handle and not the dialog object, so it shares no
        // member with the dialog's thread. Posting is the one thing it does with the handle.
        HWND self = m_hWnd;
        worker_ = std::thread([self] {
            for (int i = 1; i <= kSteps; ++i)
                ::PostMessage(self, WM_PROGRESS, static_cast<WPARAM>(i), 0);
            ::PostMessage(self, WM_FINISHED, 0, 0);
        });
        return TRUE;
    }
    afx_msg LRESULT OnProgress(WPARAM step, LPARAM) {
        // Runs on the dialog's thread as the message is taken from its queue, so the vector needs
        // no lock.
        received.push_back(static_cast<int>(step));
        ::SendMessage(::GetDlgItem(m_hWnd, IDC_C_PROGRESS), PBM_SETPOS, step, 0);
        return 0;
    }
    afx_msg LRESULT OnFinished(WPARAM, LPARAM) {
        // This text is the sign the test waits for. The message was posted last and posted
        // messages keep their order, so the progress messages have been handled by the time it
        // appears.
        SetDlgItemText(IDC_C_EDIT, "finished");
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    std::thread worker_;
};

BEGIN_MESSAGE_MAP(CWorkerDialog, CDialog)
ON_MESSAGE(WM_PROGRESS, OnProgress)
ON_MESSAGE(WM_FINISHED, OnFinished)
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, WorkerThreadPostsProgressToTheDialog) {
    CWorkerDialog dialog;
    script()
        .On(IDD_CONTROLS)
        .WaitUntil([](const WindowSnapshot& s) { return s.Control(IDC_C_EDIT).text == "finished"; })
        .Inspect([](const WindowSnapshot& s) { EXPECT_EQ(s.Control(IDC_C_PROGRESS).pos, kSteps); })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    std::vector<int> expected;
    // The exact sequence 1 to 50 is expected, so a message lost, doubled, merged with another or
    // out of order fails the test.
    for (int i = 1; i <= kSteps; ++i) expected.push_back(i);
    EXPECT_EQ(dialog.received, expected);
}

namespace {

constexpr UINT WM_START_WORK = WM_USER + 1;
constexpr int kWorkItems = 5;

// A dialog that works through its items in one handler, pumping messages between two items
// so that Cancel (its Stop) can end the work after the current item.
class CPumpingDialog : public CDialog {
public:
    CPumpingDialog() : CDialog(IDD_CONTROLS) {}
    // The last item started. When the work is stopped it is also the last one finished, since the
    // loop looks at the stop flag between items.
    int done = 0;
    std::vector<int> delivered;  // the posted messages the pump handed to the handler

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        GetDlgItem(IDOK)->EnableWindow(FALSE);
        // Posted and not sent: the handler runs once OnInitDialog has returned and the dialog
        // takes messages. A direct call would do the whole work before the dialog is up.
        PostMessage(WM_START_WORK);
        return TRUE;
    }
    afx_msg LRESULT OnStartWork(WPARAM, LPARAM) {
        working_ = true;
        // The flag is read before an item starts, so a stop that arrives during item 1 lets that
        // item end and keeps item 2 from starting.
        for (int item = 1; item <= kWorkItems && !stopped_; ++item) {
            done = item;
            // Posted before the pump runs, so the loop below has a message to deliver for each
            // item; delivered then shows that the pump hands messages to the dialog's handlers.
            PostMessage(WM_PROGRESS, static_cast<WPARAM>(item));
            MSG msg;
            // Takes messages until the queue is empty and then returns to the work, since
            // PeekMessage does not wait. OnCancel can run inside this loop, while this handler is
            // still on the stack.
            while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
        working_ = false;
        GetDlgItem(IDOK)->EnableWindow(TRUE);
        return 0;
    }
    afx_msg LRESULT OnProgress(WPARAM item, LPARAM) {
        delivered.push_back(static_cast<int>(item));
        return 0;
    }
    void OnCancel() override {
        // During the work, Cancel just asks it to stop. Closing the dialog here would end it
        // underneath OnStartWork, which goes on to use the OK button after its loop.
        if (working_) {
            stopped_ = true;
            return;
        }
        CDialog::OnCancel();
    }
    DECLARE_MESSAGE_MAP()

private:
    bool working_ = false;
    bool stopped_ = false;
};

BEGIN_MESSAGE_MAP(CPumpingDialog, CDialog)
ON_MESSAGE(WM_START_WORK, OnStartWork)
ON_MESSAGE(WM_PROGRESS, OnProgress)
END_MESSAGE_MAP()

}  // namespace

TEST_P(ControlsTest, AHandlersMessagePumpTakesTheActionsMeantForTheWork) {
    // Stop while the work runs: the item under way is the last; OK is enabled only after.
    CPumpingDialog stopped;
    // WhileWorking marks the click as one to be played from within the handler's own pump. The
    // inspection queued next lacks the mark and waits for the handler to end, when OK is enabled.
    script().On(IDD_CONTROLS).WhileWorking().Click(IDCANCEL);
    script()
        .On(IDD_CONTROLS)
        .Inspect([](const WindowSnapshot& s) { EXPECT_TRUE(s.Control(IDOK).enabled); })
        .Click(IDOK);
    EXPECT_EQ(stopped.DoModal(), IDOK);
    // The click was played in the first pump, during item 1, so one item was done and its message
    // delivered.
    EXPECT_EQ(stopped.done, 1);
    EXPECT_EQ(stopped.delivered, std::vector<int>{1});

    // Other actions wait until the handler has ended.
    CPumpingDialog whole;
    script()
        .On(IDD_CONTROLS)
        .Inspect([](const WindowSnapshot& s) { EXPECT_TRUE(s.Control(IDOK).enabled); })
        .Click(IDOK);
    EXPECT_EQ(whole.DoModal(), IDOK);
    // Without an action for the working time the loop runs through its five items, although the
    // script had actions waiting from the start.
    EXPECT_EQ(whole.done, kWorkItems);
    EXPECT_EQ(whole.delivered, (std::vector<int>{1, 2, 3, 4, 5}));
}

namespace {

// A 16 x 16 picture of one colour, as a packed DIB of the given depth in a global block.
HGLOBAL SolidDib(COLORREF color, int bitCount) {
    // A COLORREF keeps red in its lowest byte while the pixels want it above green and blue, so
    // the parts are put together anew under an opaque alpha. RGB(0, 51, 102) would become
    // 0xFF003366.
    const uint32_t rgb =
        0xFF000000u | (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    const std::vector<uint32_t> pixels(16 * 16, rgb);
    const std::vector<uint8_t> dib = EncodePackedDib(16, 16, pixels.data(), bitCount);
    // The block is movable memory, as the clipboard takes it, hence the lock around the copy. It
    // belongs to the caller until the clipboard has accepted it.
    HGLOBAL memory = GlobalAlloc(GHND, dib.size());
    std::memcpy(GlobalLock(memory), dib.data(), dib.size());
    GlobalUnlock(memory);
    return memory;
}

// The colour of a DIB's first pixel and its depth.
std::pair<uint32_t, int> DibColorAndDepth(HGLOBAL memory) {
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    DecodedBitmap decoded;
    // The span covers the block as GlobalSize reports it. The block stays locked until the
    // decoding is done, since bytes points into it.
    EXPECT_EQ(DecodePackedDib(std::span<const uint8_t>(bytes, GlobalSize(memory)), decoded),
              BmpStatus::Ok);
    GlobalUnlock(memory);
    // The alpha byte is masked off so that the colour compares as RRGGBB. When nothing was decoded
    // the colour is 0, and the expectation above has already failed.
    return {decoded.pixels.empty() ? 0 : decoded.pixels[0] & 0xFFFFFF, decoded.bitCount};
}

}  // namespace

// Puts pictures on the clipboard as a bitmap and as a DIB and reads them in the other format too.
// A handle passes to the clipboard when it is accepted, so the test deletes none of those and
// instead checks that the clipboard did.
TEST_P(ControlsTest, BitmapsThroughTheClipboardInBothFormats) {
    // A bitmap set is given back as itself and as a DIB of 24 bits.
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB(0, 51, 102));
    RECT all{0, 0, 16, 16};
    FillRect(dc, &all, brush);
    // The bitmap is taken out of the device context before the context goes and before the
    // clipboard gets it, since a bitmap can be selected into just one context at a time.
    SelectObject(dc, old);
    DeleteObject(brush);
    DeleteDC(dc);

    // Refused while the clipboard is closed, so the bitmap still belongs to the test and can be
    // offered again below.
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));  // open already
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    EXPECT_TRUE(CloseClipboard());

    // Opened anew to show that the contents outlast the closing.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), bitmap);
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    // 0, 51 and 102 are 00, 33 and 66 in hexadecimal. The DIB was not set by anyone but made from
    // the bitmap, with 24 bits.
    EXPECT_EQ(DibColorAndDepth(dib), (std::pair<uint32_t, int>{0x003366, 24}));
    EXPECT_EQ(GetClipboardData(CF_DIB), dib);  // made once

    // An 8-bit DIB set replaces the bitmap (the clipboard deletes it) and is given as a bitmap.
    HGLOBAL eight = SolidDib(RGB(255, 255, 255), 8);
    EXPECT_EQ(SetClipboardData(CF_DIB, eight), eight);
    // A type of 0 means that the handle is no longer a drawing object: the bitmap set earlier was
    // deleted when the DIB took its place.
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    auto asBitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ASSERT_NE(asBitmap, nullptr);
    HDC probe = CreateCompatibleDC(nullptr);
    old = SelectObject(probe, asBitmap);
    EXPECT_EQ(GetPixel(probe, 3, 3), RGB(255, 255, 255));
    // The bitmap belongs to the clipboard and is merely borrowed for reading a pixel, so it is
    // taken out of the context and not deleted.
    SelectObject(probe, old);
    DeleteDC(probe);
    // The depth is still 8, so the block that was set is what comes back; making a bitmap from it
    // did not turn it into the 24-bit form.
    EXPECT_EQ(DibColorAndDepth(GetClipboardData(CF_DIB)), (std::pair<uint32_t, int>{0xFFFFFF, 8}));

    // What is not a picture is refused; emptying deletes what the clipboard held.
    HGLOBAL junk = GlobalAlloc(GHND, 8);
    EXPECT_EQ(SetClipboardData(CF_DIB, junk), nullptr);
    // The clipboard did not accept the block, so ownership never passed and the test frees it.
    GlobalFree(junk);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    // A size of 0 tells that the block has been freed. Both the DIB that was set and the bitmap
    // made from it go when the clipboard is emptied.
    EXPECT_EQ(GlobalSize(eight), 0u);
    EXPECT_EQ(GetObjectType(asBitmap), 0u);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
}

namespace {

// Copies exactly the bytes counted, so a caller that wants a terminating zero in the block has to
// include it in the size. The block is the caller's until the clipboard accepts it.
HGLOBAL GlobalBytes(const void* bytes, size_t size) {
    HGLOBAL memory = GlobalAlloc(GHND, size);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    return memory;
}

std::string NarrowText(HANDLE memory) {
    const auto* chars = static_cast<const char*>(GlobalLock(memory));
    // The search for the terminating zero stops at the end of the block, so a text without one is
    // read up to there. A handle that cannot be locked gives an empty text.
    std::string text =
        chars ? std::string(chars, strnlen(chars, GlobalSize(memory))) : std::string();
    GlobalUnlock(memory);
    return text;
}

std::u16string WideText(HANDLE memory) {
    const auto* chars = static_cast<const char16_t*>(GlobalLock(memory));
    // Reads up to the terminating zero with no bound, so the block has to contain one.
    std::u16string text = chars ? std::u16string(chars) : std::u16string();
    GlobalUnlock(memory);
    return text;
}

}  // namespace

// Sets a text in one width and reads it in the other. A text set replaces both widths, the one
// given and the one made from it, while a picture beside it stays.
TEST_P(ControlsTest, TextsThroughTheClipboardInBothFormats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    // A narrow text is UTF-8 and is given as UTF-16 as well, made once.
    const std::string narrow = "Signer: J\xC3\xBCrgen \xE2\x9C\x93";
    // The extra byte is the terminating zero, which c_str() provides behind the text.
    HGLOBAL set = GlobalBytes(narrow.c_str(), narrow.size() + 1);
    EXPECT_EQ(SetClipboardData(CF_TEXT, set), set);
    // The wide form counts as available before anyone has asked for it, though just the narrow one
    // was set.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardData(CF_TEXT), set);
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(WideText(wide), u"Signer: J\u00FCrgen \u2713");
    // The same handle a second time: the converted text is kept and not made again at each
    // request.
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), wide);

    // A picture set beside the text leaves the text; a wide text set replaces both texts.
    HGLOBAL picture = SolidDib(RGB(0, 0, 0), 24);
    EXPECT_EQ(SetClipboardData(CF_DIB, picture), picture);
    EXPECT_EQ(GetClipboardData(CF_TEXT), set);
    const std::u16string serial = u"Serial 0A:1B \u00E9";
    // The size is in bytes: 14 characters and the zero, at 2 bytes each, make 30.
    HGLOBAL setWide = GlobalBytes(serial.c_str(), (serial.size() + 1) * sizeof(char16_t));
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, setWide), setWide);
    // Both old blocks are gone, the narrow text that was set and the wide one made from it. A
    // handle got from the clipboard is therefore good until a new text is set.
    EXPECT_EQ(GlobalSize(set), 0u);
    EXPECT_EQ(GlobalSize(wide), 0u);
    EXPECT_EQ(NarrowText(GetClipboardData(CF_TEXT)), "Serial 0A:1B \xC3\xA9");
    EXPECT_EQ(GetClipboardData(CF_DIB), picture);

    // A text without its NUL ends with its block; what is not a global block is refused.
    const char unterminated[3] = {'a', 'b', 'c'};
    // The block is requested with 3 bytes and no zero. The conversion has to stop at the end of
    // the block and still give "abc".
    HGLOBAL open = GlobalBytes(unterminated, sizeof unterminated);
    EXPECT_EQ(SetClipboardData(CF_TEXT, open), open);
    EXPECT_EQ(WideText(GetClipboardData(CF_UNICODETEXT)), u"abc");
    // A number that is not the handle of any block is refused, and the clipboard answers null.
    EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(uintptr_t{12345})), nullptr);

    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    // The text block had passed to the clipboard, so emptying it frees the block; the test must
    // not free it again.
    EXPECT_EQ(GlobalSize(open), 0u);
    EXPECT_TRUE(CloseClipboard());
}

// Runs each TEST_P of ControlsTest once for each of the two backends, against the same expected
// values.
INSTANTIATE_TEST_SUITE_P(Backends, ControlsTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             // Becomes the end of the test's name, so that a failure or a filter
                             // names the backend and not an index.
                             return info.param == BackendKind::Qt ? "Qt" : "Scripted";
                         });
