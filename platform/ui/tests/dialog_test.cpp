// Dialogs from the test resource script, driven by scripts through the scripted backend.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_dialog.h"
#include "testing/Files.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;

namespace {

// Every dialog test runs in both backends: the model alone, and the model shown by Qt widgets
// (offscreen) with the script played in their event loop.
class DialogTest : public qvt::ui::testing::ScriptedTest,
                   public ::testing::WithParamInterface<BackendKind> {
protected:
    DialogTest() : ScriptedTest(GetParam()) {}
};

constexpr UINT kSelected = LVIS_SELECTED;
constexpr UINT kFocused = LVIS_FOCUSED;

// A failure handler that collects instead of failing, for the tests of failures.
class CollectFailures {
public:
    // The handler holds a pointer to this object, so the object must stay in place for as long as
    // it is installed.
    CollectFailures() {
        SetFailureHandler([this](const std::string& m) { messages.push_back(m); });
    }
    // Puts back a handler that fails the test. It is a fixed one and not the handler found at
    // construction, so collectors are not meant to be nested.
    ~CollectFailures() {
        SetFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
    }
    std::vector<std::string> messages;
};

}  // namespace

TEST_P(DialogTest, RowsSortByNameAndKeepTheirItemData) {
    // Sorting moves the rows but not their numbers: Carol is shown last and still carries data 0
    // and "reason 0". Item data is therefore the way back to the signer, not the row index.
    CTestDialog dialog;
    script()
        .On(IDD_TEST)
        .Inspect([](const WindowSnapshot& s) {
            const WindowSnapshot& list = s.Control(IDC_LIST);
            // The loop below indexes three rows, so a different count has to stop here.
            ASSERT_EQ(list.items.size(), 3u);
            const char* names[] = {"Alice", "Bob", "Carol"};
            const LPARAM data[] = {1, 2, 0};
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(list.items[i].cells[0], names[i]);
                EXPECT_EQ(list.items[i].data, data[i]);
                EXPECT_EQ(list.items[i].image, static_cast<int>(data[i] % 2));
            }
            EXPECT_EQ(list.items[2].cells[1], "reason 0");
            EXPECT_EQ(list.columns, (std::vector<std::string>{"Signer", "Reason"}));
            // Unlike the list, the combo keeps its entries unsorted, with "MD5" last.
            EXPECT_EQ(s.Control(IDC_COMBO).entries,
                      (std::vector<std::string>{"SHA-1", "SHA-256", "MD5"}));
            EXPECT_EQ(s.Control(IDC_COMBO).text, "SHA-1");
            EXPECT_TRUE(s.Control(IDC_ENABLE_VIEW).focused);
            EXPECT_FALSE(s.Control(IDC_VIEW).enabled);
        })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_P(DialogTest, SelectionNotificationsCarryOldAndNewStates) {
    CTestDialog dialog;
    // No row is selected or focused at first, so choosing Bob gives one change. Choosing Alice
    // then gives three: two for Bob losing his states and one for Alice.
    script().On(IDD_TEST).SelectRow(IDC_LIST, "Bob").SelectRow(IDC_LIST, "Alice").Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Selecting takes the selection from the other row, then the focus, each with its own
    // notification; the newly chosen row gains both at once.
    const std::vector<ItemChange> expected = {
        {1, 0, kSelected | kFocused, 2, 1},
        {1, kSelected | kFocused, kFocused, 2, -1},
        {1, kFocused, 0, 2, -1},
        {0, 0, kSelected | kFocused, 1, 0},
    };
    ASSERT_EQ(dialog.changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialog.changes[i].item, expected[i].item) << i;
        EXPECT_EQ(dialog.changes[i].oldState, expected[i].oldState) << i;
        EXPECT_EQ(dialog.changes[i].newState, expected[i].newState) << i;
        EXPECT_EQ(dialog.changes[i].data, expected[i].data) << i;
        // The row that was selected while the notification ran. It is -1 for the two middle
        // changes, when Bob has lost the selection and Alice does not have it yet.
        EXPECT_EQ(dialog.changes[i].selectedRow, expected[i].selectedRow) << i;
    }
    // This is Alice's item data, not her row, which is 0.
    EXPECT_EQ(dialog.chosen, 1);
}

TEST_P(DialogTest, EnterPressesTheDefaultButtonAndEscapeCancels) {
    CTestDialog first;
    // Enter is pressed after a row was chosen in the list, and still reaches the default button,
    // so the dialog ends as if OK had been clicked.
    script().On(IDD_TEST).SelectRow(IDC_LIST, "Alice").Enter();
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(first.chosen, 1);
    CTestDialog second;
    script().On(IDD_TEST).Escape();
    EXPECT_EQ(second.DoModal(), IDCANCEL);
}

TEST_P(DialogTest, DoubleClickEndsTheDialog) {
    CTestDialog dialog;
    script().On(IDD_TEST).DoubleClickRow(IDC_LIST, "Carol");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Carol stands in row 2 but has item data 0, and chosen takes the data. The snapshot below
    // gives the row.
    EXPECT_EQ(dialog.chosen, 0);
    // What the dialog showed when it closed can be read back.
    ASSERT_EQ(ClosedDialogs().size(), 1u);
    const WindowSnapshot& closed = ClosedDialogs()[0].snapshot;
    EXPECT_EQ(ClosedDialogs()[0].templateId, static_cast<UINT>(IDD_TEST));
    EXPECT_EQ(closed.text, "Choose a Signer");
    EXPECT_EQ(closed.Control(IDC_LIST).SelectedRow(), 2);
}

TEST_P(DialogTest, ExpectedMessageBoxIsAnsweredAndRecorded) {
    CTestDialog dialog;
    // The View button is disabled when the dialog opens, so the check box has to be ticked before
    // the click. Row 1 is Bob after sorting, whose data is 2, as the message says.
    script().On(IDD_TEST).SelectRow(IDC_LIST, 1).Check(IDC_ENABLE_VIEW).Click(IDC_VIEW);
    script().ExpectMessageBox("You chose Bob (data 2)", IDOK);
    // The message box is shown from within the click on View. Once it is answered, the same dialog
    // goes on with this block.
    script().On(IDD_TEST).Type(IDC_NAME, "Ann Lee").Pick(IDC_COMBO, "MD5").Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.name, "Ann Lee");  // DDX on OK
    // Only the script's own pick counts; filling the combo and selecting its first entry at the
    // start do not.
    EXPECT_EQ(dialog.comboChanges, 1);
    ASSERT_EQ(ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ShownMessageBoxes()[0].caption, "View");
    EXPECT_EQ(ShownMessageBoxes()[0].type, MB_OK | MB_ICONINFORMATION);
    // "MD5" is the third entry, hence index 2.
    EXPECT_EQ(ClosedDialogs().back().snapshot.Control(IDC_COMBO).curSel, 2);
}

TEST_P(DialogTest, UnexpectedMessageBoxFailsWithItsText) {
    // Declared before the dialog, so it is destroyed after it and also collects what the dialog's
    // end may report.
    CollectFailures failures;
    CTestDialog dialog;
    // OK with nothing selected shows a message box the script does not expect.
    script().On(IDD_TEST).Click(IDOK).Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_FALSE(failures.messages.empty());
    EXPECT_NE(failures.messages[0].find("No row selected."), std::string::npos)
        << failures.messages[0];
    EXPECT_NE(failures.messages[0].find("message box"), std::string::npos) << failures.messages[0];
    // Drops whatever the failure left unplayed, so that no step stays pending after the test.
    script().Clear();
}

TEST_P(DialogTest, MessageBoxWithOtherTextFails) {
    CollectFailures failures;
    CTestDialog dialog;
    script().On(IDD_TEST).Click(IDOK);
    // Differs from the text the dialog really shows, so the failure has to name both: the one
    // shown and the one expected.
    script().ExpectMessageBox("Please select a row.", IDOK);
    dialog.DoModal();
    ASSERT_FALSE(failures.messages.empty());
    EXPECT_NE(failures.messages[0].find("No row selected."), std::string::npos);
    EXPECT_NE(failures.messages[0].find("Please select a row."), std::string::npos);
    script().Clear();
}

TEST_P(DialogTest, DialogWithoutScriptFailsNamingItsCaptionAndTexts) {
    CollectFailures failures;
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);  // ends at once instead of waiting
    // Exactly one failure is wanted, and it must carry the caption and the static text, so that a
    // reader can tell which dialog appeared.
    ASSERT_EQ(failures.messages.size(), 1u);
    EXPECT_NE(failures.messages[0].find("Choose a Signer"), std::string::npos)
        << failures.messages[0];
    EXPECT_NE(failures.messages[0].find("Pick one."), std::string::npos) << failures.messages[0];
}

TEST_P(DialogTest, ActionsOnDisabledOrMissingControlsFail) {
    struct Case {
        const char* name;
        // Adds the case's action to a block already opened for IDD_TEST, so each case states only
        // what differs.
        std::function<void(Script::Steps&)> steps;
        // A fragment of the failure text, searched for within the message.
        const char* expected;
    };
    const Case cases[] = {
        {"disabled button", [](Script::Steps& s) { s.Click(IDC_VIEW); }, "is disabled"},
        {"missing control", [](Script::Steps& s) { s.Click(4242); }, "does not exist"},
        {"missing row", [](Script::Steps& s) { s.SelectRow(IDC_LIST, "Dave"); },
         "has no row \"Dave\""},
        {"typing into a list", [](Script::Steps& s) { s.Type(IDC_COMBO, "x"); }, "takes no typing"},
    };
    for (const Case& c : cases) {
        // The collector and the dialog are made anew for each case, so the count of one failure
        // below belongs to this case alone.
        CollectFailures failures;
        CTestDialog dialog;
        Script::Steps steps = script().On(IDD_TEST);
        c.steps(steps);
        // An action that cannot be done ends the dialog as cancelled instead of leaving it waiting
        // for more input.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.name;
        ASSERT_EQ(failures.messages.size(), 1u) << c.name;
        EXPECT_NE(failures.messages[0].find(c.expected), std::string::npos)
            << c.name << ": " << failures.messages[0];
        // Without this, steps left from one case could be played into the next case's dialog,
        // which has the same id.
        script().Clear();
    }
}

TEST_P(DialogTest, ActionsLeftOverArePending) {
    CTestDialog dialog;
    script().On(IDD_TEST).Click(IDCANCEL).Click(IDOK);
    dialog.DoModal();
    // Cancel closes the dialog before the click on OK is reached. The text names it by numbers: 1
    // is IDOK and 100 is IDD_TEST.
    EXPECT_EQ(script().Pending(), std::vector<std::string>{"click 1 in dialog 100"});
    script().Clear();
}

TEST_P(DialogTest, PaintingColoursAndPicturesReadBack) {
    CTestDialog dialog;
    // Lives outside the step that loads it, because the static control goes on using the bitmap
    // after that step has returned.
    CBitmap stripe;
    script()
        .On(IDD_TEST)
        .Do([&](HWND hwnd) {
            // LoadBitmap searches the current resource module, so the handle is set before
            // loading.
            AfxSetResourceHandle(nullptr);
            ASSERT_TRUE(stripe.LoadBitmap(IDB_STRIPE));
            reinterpret_cast<CStatic*>(CWnd::FromHandle(GetDlgItem(hwnd, IDC_PICTURE)))
                ->SetBitmap(stripe);
            // Asks for a full repaint, with the background erased.
            InvalidateRect(hwnd, nullptr, TRUE);
        })
        .Inspect([](const WindowSnapshot& s) {
            // The band: painted by OnPaint into the dialog's surface.
            RECT band = s.Control(IDC_BAND).rect;
            ASSERT_FALSE(s.surface.Empty());
            // The mask drops the top byte of the pixel. Surface pixels are 0xRRGGBB, so 0x000080
            // is a dark blue, whereas RGB() used for the text colours keeps red in the lowest
            // byte.
            EXPECT_EQ(s.surface.At(band.left + 2, band.top + 2) & 0xFFFFFF, 0x000080u);
            // 20 pixels from the left edge is already past the coloured part of the band, so the
            // pixel is white.
            EXPECT_EQ(s.surface.At(band.left + 20, band.top + 2) & 0xFFFFFF, 0xFFFFFFu);
            // The note: red on white, as OnCtlColor answers.
            EXPECT_EQ(s.Control(IDC_NOTE).textColor, RGB(200, 0, 0));
            EXPECT_EQ(s.Control(IDC_NOTE).backgroundColor, RGB(255, 255, 255));
            // The picture: the bitmap from the resources, red left, blue right.
            const ImageCopy& picture = s.Control(IDC_PICTURE).image;
            ASSERT_EQ(picture.width, 16);
            // At a width of 16, x = 2 falls in the left half and x = 12 in the right, both well
            // away from the border between the colours.
            EXPECT_EQ(picture.At(2, 8) & 0xFFFFFF, 0xFF0000u);
            EXPECT_EQ(picture.At(12, 8) & 0xFFFFFF, 0x0000FFu);
        })
        .Help(IDC_LIST)
        .Click(IDCANCEL);
    dialog.DoModal();
    ASSERT_EQ(HelpCalls().size(), 1u);
    EXPECT_EQ(HelpCalls()[0].file, "signers.hlp");
    // The help context is 1000 plus the control's id, here 1000 + 1001 = 2001.
    EXPECT_EQ(HelpCalls()[0].data, 1000u + IDC_LIST);
}

TEST_P(DialogTest, NestedModalsStack) {
    // A dialog opened from a handler of another runs its own part of the script.
    class COuter : public CTestDialog {
    protected:
        // Replaces the base handler, which would show a message box because no row is selected.
        // The inner dialog runs to its end inside this call, while the outer one's click is still
        // being handled.
        void OnOK() override {
            CTestDialog inner;
            inner.signers = {"Zed"};
            innerResult = inner.DoModal();
            innerChosen = inner.chosen;
            EndDialog(IDOK);
        }

    public:
        INT_PTR innerResult = 0;
        LPARAM innerChosen = -1;
    };
    COuter outer;
    script().On(IDD_TEST).Click(IDOK);
    // Both blocks name IDD_TEST, so only their order tells them apart: the first goes to the outer
    // dialog, the second to the inner one opened by its click.
    script().On(IDD_TEST).DoubleClickRow(IDC_LIST, "Zed");
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(outer.innerResult, IDOK);
    // Zed is the only signer and has data 0. As innerChosen starts at -1, the 0 shows that a
    // choice was really made.
    EXPECT_EQ(outer.innerChosen, 0);
}

// A dialog whose tree and rich text are made in OnInitDialog, as the certificate pages do.
class CTreeDialog : public CTestDialog {
public:
    // Neither this control nor the rich edit comes from the dialog template; both are created in
    // OnInitDialog.
    CTreeCtrl m_tree;
    CRichEditCtrl m_rich;
    std::vector<std::pair<std::string, std::string>> selections;  // old, new
    HTREEITEM leaf = nullptr;

protected:
    BOOL OnInitDialog() override {
        CTestDialog::OnInitDialog();
        CRect area(7, 130, 160, 200);
        // The parent window must exist before a child can be created in it, which is why this
        // waits until OnInitDialog.
        m_tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_SHOWSELALWAYS, area, this,
                      IDC_TREE);
        HTREEITEM root = m_tree.InsertItem("Root CA", 0, 0);
        HTREEITEM middle = m_tree.InsertItem("Issuing CA", 1, 1, root);
        leaf = m_tree.InsertItem("Ann Lee", 2, 2, middle);
        // Open the chain down to the end-entity certificate and select it.
        HTREEITEM item = m_tree.GetRootItem();
        // Expanding an item makes its first child the next visible item. Two rounds therefore go
        // from "Root CA" to "Issuing CA" and on to "Ann Lee"; without the expansion the children
        // would not be found this way.
        for (int i = 0; i < 2; ++i) {
            m_tree.Expand(item, TVE_EXPAND);
            item = m_tree.GetNextVisibleItem(item);
        }
        // This already sends TVN_SELCHANGED, so the first recorded pair comes from here and not
        // from the script.
        m_tree.SelectItem(item);
        m_rich.Create(WS_CHILD | WS_VISIBLE | ES_READONLY, CRect(170, 130, 350, 160), this, 2019);
        m_rich.SetWindowText("Issued To: Ann Lee");
        CHARFORMAT cf{};
        cf.cbSize = sizeof cf;
        // Only the properties named in the mask are applied; the other fields of the structure are
        // ignored.
        cf.dwMask = CFM_BOLD | CFM_SIZE | CFM_COLOR;
        cf.dwEffects = CFE_BOLD;
        // Heights are in twips, twenty to a point, so 180 is 9 points.
        cf.yHeight = 180;
        cf.crTextColor = RGB(0, 64, 128);
        // Formatting applies to the selection. Characters 0 to 10 are exactly "Issued To:", with
        // the colon and without the blank after it.
        m_rich.SetSel(0, 10);
        m_rich.SetSelectionCharFormat(cf);
        // FALSE tells the dialog manager not to set the focus to its default control.
        return FALSE;
    }
    afx_msg void OnSelChanged(NMHDR* header, LRESULT* result) {
        // NMTREEVIEW starts with its NMHDR, so the pointer to the header is also the pointer to
        // the larger structure.
        auto* nm = reinterpret_cast<NMTREEVIEW*>(header);
        // For the first selection there is no old item, and its text reads as an empty string.
        selections.emplace_back(m_tree.GetItemText(nm->itemOld.hItem).str(),
                                m_tree.GetItemText(nm->itemNew.hItem).str());
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Naming CTestDialog as the base lets messages without an entry here go on to its handlers.
BEGIN_MESSAGE_MAP(CTreeDialog, CTestDialog)
ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, OnSelChanged)
END_MESSAGE_MAP()

TEST_P(DialogTest, TreeSelectionAndRichTextFormats) {
    CTreeDialog dialog;
    script()
        .On(IDD_TEST)
        .Inspect([](const WindowSnapshot& s) {
            const std::vector<TreeItemSnapshot>& items = s.Control(IDC_TREE).treeItems;
            ASSERT_EQ(items.size(), 3u);
            EXPECT_EQ(items[2].text, "Ann Lee");
            // Depth counts from 0 at the root, so the third level is 2.
            EXPECT_EQ(items[2].depth, 2);
            EXPECT_TRUE(items[2].selected);
            EXPECT_TRUE(items[0].expanded);
        })
        .SelectTreeItem(IDC_TREE, "Issuing CA")
        .Do([&](HWND) {
            CHARFORMAT cf{};
            // An empty selection reports the format at that position: 3 lies within the bold
            // "Issued To:", and 12 further down lies behind it.
            dialog.m_rich.SetSel(3, 3);
            dialog.m_rich.GetSelectionCharFormat(cf);
            EXPECT_TRUE(cf.dwEffects & CFE_BOLD);
            EXPECT_EQ(cf.yHeight, 180);
            EXPECT_EQ(cf.crTextColor, RGB(0, 64, 128));
            dialog.m_rich.SetSel(12, 12);
            dialog.m_rich.GetSelectionCharFormat(cf);
            EXPECT_FALSE(cf.dwEffects & CFE_BOLD);
        })
        .Click(IDCANCEL);
    dialog.DoModal();
    // The first pair was made while the dialog opened, the second by the script's selection.
    const std::vector<std::pair<std::string, std::string>> expected = {{"", "Ann Lee"},
                                                                       {"Ann Lee", "Issuing CA"}};
    EXPECT_EQ(dialog.selections, expected);
}

// A child posts an error code to its dialog, which keeps the last one.
class CPostingDialog : public CTestDialog {
public:
    std::vector<WPARAM> codes;

protected:
    BOOL OnInitDialog() override {
        // The base class sets up its controls first; the messages are posted after that.
        CTestDialog::OnInitDialog();
        PostMessage(WM_USER + 5, 0x83ff0c04, 0);
        PostMessage(WM_USER + 5, 0x83ff0c05, 0);
        EXPECT_TRUE(codes.empty());  // posted, not sent
        return TRUE;
    }
    afx_msg LRESULT OnError(WPARAM code, LPARAM) {
        codes.push_back(code);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPostingDialog, CTestDialog)
ON_MESSAGE(WM_USER + 5, OnError)
END_MESSAGE_MAP()

TEST_P(DialogTest, PostedMessagesArriveInOrderWhenTheLoopIsIdle) {
    CPostingDialog dialog;
    script().On(IDD_TEST).Click(IDCANCEL);
    dialog.DoModal();
    // Both codes arrive although the script's only step closes the dialog, so posted messages are
    // delivered before that step is played.
    EXPECT_EQ(dialog.codes, (std::vector<WPARAM>{0x83ff0c04, 0x83ff0c05}));
}

// A caller that subclasses the browse dialog from its callback: its map takes OK, and what it
// leaves (Cancel, the browser's own messages) still reaches the browser.
class CBrowseSub : public CWnd {
public:
    int okClicks = 0;

protected:
    afx_msg void OnOK() {
        ++okClicks;
        // The first click is swallowed and leaves the dialog open; the second ends it. The handler
        // does not pass OK on, so the browser itself never acts on it.
        if (okClicks == 2) ::EndDialog(m_hWnd, IDOK);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBrowseSub, CWnd)
ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

struct BrowseCalls {
    // Stays attached to the browser's window while that is open, so the whole structure must
    // outlive the call to SHBrowseForFolder.
    CBrowseSub sub;
    std::vector<std::string> selections;
};

// data is the lParam given in BROWSEINFO, here the address of the test's BrowseCalls. What item
// means depends on the message; it is an item list only for BFFM_SELCHANGED.
int RecordBrowse(HWND dialog, UINT message, LPARAM item, LPARAM data) {
    auto* calls = reinterpret_cast<BrowseCalls*>(data);
    if (message == BFFM_INITIALIZED) {
        // This is the first message, sent when the dialog's window exists, and so the earliest
        // point at which it can be subclassed.
        EXPECT_TRUE(calls->sub.SubclassWindow(dialog));
        SendMessage(dialog, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>("ready"));
        // TRUE says that the last argument is a path and not an item list. The new selection
        // brings this callback back with BFFM_SELCHANGED, which adds "/srv/one" to the selections.
        SendMessage(dialog, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>("/srv/one"));
    } else if (message == BFFM_SELCHANGED) {
        // SHGetPathFromIDList is not told the size of the buffer, so it must hold MAX_PATH
        // characters.
        char path[MAX_PATH] = {};
        EXPECT_TRUE(SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(item), path));
        calls->selections.emplace_back(path);
        // The last argument switches the OK button: 1 for "/srv/one", 0 for every other folder.
        SendMessage(dialog, BFFM_ENABLEOK, 0, std::string(path) == "/srv/one");
    }
    return 0;
}

TEST_P(DialogTest, FolderBrowserWithACallbackIsADialogItsCallerCanReshape) {
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case& c : {Case{"OK twice", true}, Case{"Cancel", false}}) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the clicks and selections counted below are those of one
        // run.
        BrowseCalls calls;
        BROWSEINFO info{};
        info.lpszTitle = "Pick one";
        info.lpfn = &RecordBrowse;
        info.lParam = reinterpret_cast<LPARAM>(&calls);
        auto steps = script().On(IDD_BROWSE_FOR_FOLDER);
        steps.Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_BROWSE_PROMPT).text, "Pick one");
            EXPECT_EQ(s.Control(IDC_BROWSE_STATUS).text, "ready");
            EXPECT_TRUE(s.Control(IDOK).enabled);
        });
        if (c.accept) {
            // Two clicks are needed, since the subclassing handler ends the dialog only at the
            // second.
            steps.Click(IDOK).Click(IDOK);
        } else {
            steps.Click(IDCANCEL);
        }
        LPITEMIDLIST list = SHBrowseForFolder(&info);
        // The one entry comes from the callback's own BFFM_SETSELECTION; the script selects
        // nothing.
        EXPECT_EQ(calls.selections, std::vector<std::string>{"/srv/one"});
        // The subclassing OK ended the dialog itself: the browser answers no folder of its own.
        EXPECT_EQ(calls.sub.okClicks, c.accept ? 2 : 0);
        EXPECT_EQ(list, nullptr);
        ILFree(list);
    }
}

TEST_P(DialogTest, FolderBrowserColourDialogAndRecorders) {
    // Without a callback, the browser is answered by a path and needs no steps for a dialog.
    script().AnswerFolderBrowser("/srv/credentials");
    // pszDisplayName carries no length either, so MAX_PATH is required. It receives only the last
    // part of the path, "credentials".
    char name[MAX_PATH] = {};
    BROWSEINFO info{};
    info.lpszTitle = "Choose the folder";
    info.pszDisplayName = name;
    LPITEMIDLIST list = SHBrowseForFolder(&info);
    ASSERT_NE(list, nullptr);
    char path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDList(list, path));
    EXPECT_STREQ(path, "/srv/credentials");
    EXPECT_STREQ(name, "credentials");
    // The caller owns the list that the browser returns and has to free it.
    ILFree(list);
    script().CancelFolderBrowser();
    EXPECT_EQ(SHBrowseForFolder(&info), nullptr);

    // Starts as black, so the blue read afterwards can only come from the scripted answer.
    CColorDialog colors(RGB(0, 0, 0));
    script().AnswerColorDialog(RGB(0, 0, 255));
    ASSERT_EQ(colors.DoModal(), IDOK);
    EXPECT_EQ(colors.GetColor(), RGB(0, 0, 255));

    HtmlHelp(nullptr, "/opt/qvt/qvt.CHM>$global_show", HH_HELP_CONTEXT, 2104);
    ShellExecute(nullptr, "open", "https://example.org/policy", nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_EQ(HelpCalls().size(), 1u);
    EXPECT_EQ(HelpCalls()[0].api, "HtmlHelp");
    // The file is recorded just as the call gave it, with the window name behind ">".
    EXPECT_EQ(HelpCalls()[0].file, "/opt/qvt/qvt.CHM>$global_show");
    EXPECT_EQ(HelpCalls()[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(HelpCalls()[0].data, 2104u);
    ASSERT_EQ(StartedPrograms().size(), 1u);
    EXPECT_EQ(StartedPrograms()[0].file, "https://example.org/policy");
}

// Help finds its file as the install holds it: the programs join the folder and the name
// with "\\" and write the name in capitals.
TEST(HelpFile, IsFoundWhateverTheSeparatorAndTheCaseOfItsName) {
    const qvt::test::TempDir folder;
    const std::string root = folder.Path().string();
    qvt::test::WriteFile(folder.Path() / "qvt.chm", "help");
    std::filesystem::create_directories(folder.Path() / "Inkwright.chm");  // a folder is none
    // A call pairs with the path found, or with an empty string if there is no such file. What
    // follows ">" or "::" is cut off, both separators count, and the case of the name is ignored:
    // "\\qvt.CHM>$global_show" leads to "/qvt.chm". A folder of the right name does not count.
    const struct {
        std::string call;
        std::string file;
    } cases[] = {
        {root + "\\qvt.CHM>$global_show", root + "/qvt.chm"},
        {root + "/QVT.chm::/topic.htm", root + "/qvt.chm"},
        {root + "/qvt.chm", root + "/qvt.chm"},
        {root + "\\Inkwright.chm>$global_tp", ""},
        {root + "\\inkwright.CHM", ""},
        {root + "/missing/qvt.CHM", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpFileOf(c.call), c.file) << c.call;
}

// A help file that is not there is named as this system names it, or said to be unnamed.
TEST(HelpFile, MissingOneIsNamedAsThisSystemNamesIt) {
    // Only the separator is adapted, so "/opt/qvt\\qvt.CHM" becomes "/opt/qvt/qvt.CHM" with its
    // capitals kept. A call with nothing but a separator before ">" counts as unnamed, like an
    // empty one.
    const struct {
        std::string call;
        std::string text;
    } cases[] = {
        {"/opt/qvt\\qvt.CHM>$global_show", "The help file /opt/qvt/qvt.CHM is not installed."},
        {"/opt/qvt/inkwright.CHM", "The help file /opt/qvt/inkwright.CHM is not installed."},
        {"", "No help file is named for this help."},
        {"\\>$global_show", "No help file is named for this help."},
    };
    for (const auto& c : cases) EXPECT_EQ(MissingHelpText(c.call), c.text) << c.call;
}

// Records the state of the list control at two points of the dialog's end: in OnDestroy, when it
// can still be read, and in PostNcDestroy, when its window is gone.
class CDestroyDialog : public CTestDialog {
public:
    std::string listAtDestroy;
    // Starts as true, so a false result also proves that PostNcDestroy was called.
    bool attachedAfter = true;

protected:
    afx_msg void OnDestroy() {
        // The controls still exist while the dialog is destroyed.
        listAtDestroy = m_list.GetItemText(0, 0).str();
        // The base handler runs after the list has been read, so nothing it does can affect the
        // text recorded.
        CTestDialog::OnDestroy();
    }
    void PostNcDestroy() override { attachedAfter = m_list.m_hWnd != nullptr; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDestroyDialog, CTestDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST_P(DialogTest, DestroyRunsBeforeTheWindowsGo) {
    CDestroyDialog dialog;
    script().On(IDD_TEST).Click(IDCANCEL);
    dialog.DoModal();
    // Row 0 holds Alice because the list is sorted by name.
    EXPECT_EQ(dialog.listAtDestroy, "Alice");
    EXPECT_FALSE(dialog.attachedAfter);
    // The dialog object outlives its window, and its handle is null again after DoModal.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// A hidden window whose procedure is replaced, as a helper window that collects what is
// sent to it.
namespace {
// A window procedure is a plain function without an object, so what it needs is kept in globals.
// This one must be set before messages are passed on.
WNDPROC g_previousProc = nullptr;
std::vector<LPARAM> g_delivered;
// Takes message 0x426 for itself and answers 0. Everything else goes to the replaced procedure,
// without which the window could no longer do things such as keep its text.
LRESULT CALLBACK Collect(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0x426) {
        g_delivered.push_back(lParam);
        return 0;
    }
    return CallWindowProc(g_previousProc, hwnd, message, wParam, lParam);
}
}  // namespace

TEST_P(DialogTest, SubclassedWindowProcedureSeesMessagesFirst) {
    // Created without WS_VISIBLE, so it stays hidden, as the check below confirms.
    HWND hidden = CreateWindowEx(0, "static", "collector", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    // The vector is global and the test runs once for each backend, so values of an earlier run
    // must go first.
    g_delivered.clear();
    // SetWindowLongPtr returns the procedure it replaces, which Collect needs for the messages it
    // does not take.
    g_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(hidden, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Collect)));
    ASSERT_NE(g_previousProc, nullptr);
    // SendMessage returns only after the procedure has run, so the values can be compared without
    // a message loop.
    SendMessage(hidden, 0x426, 0, 7);
    SendMessage(hidden, 0x426, 0, 9);
    // Other messages reach the window's own procedure through CallWindowProc.
    SetWindowText(hidden, "renamed");
    char text[16] = {};
    GetWindowText(hidden, text, sizeof text);
    EXPECT_STREQ(text, "renamed");
    EXPECT_EQ(g_delivered, (std::vector<LPARAM>{7, 9}));
    EXPECT_TRUE(DestroyWindow(hidden));
    EXPECT_FALSE(IsWindow(hidden));
    // The window is gone by now: the call answers 0 and 11 is not added, which leaves the two
    // earlier values.
    EXPECT_EQ(SendMessage(hidden, 0x426, 0, 11), 0);
    EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_P(DialogTest, ModuleStateSelectsTheResourceModule) {
    ASSERT_EQ(AfxGetResourceHandle(), nullptr);
    {
        // Switches the module state until the end of the enclosing braces, which are there to
        // limit it. The check after them shows the former handle back in place.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // The expected module is found from the address of MakeIcon, a function linked into the
        // same module as this test.
        EXPECT_EQ(AfxGetResourceHandle(),
                  qvt::win::ModuleFromAddress(reinterpret_cast<const void*>(&MakeIcon)));
        CString title;
        // LoadString searches the module that the state has just selected.
        EXPECT_TRUE(title.LoadString(IDS_TITLE));
        EXPECT_EQ(title, "Test Application");
    }
    EXPECT_EQ(AfxGetResourceHandle(), nullptr);
}

TEST_P(DialogTest, FileDialogAnswersAndRules) {
    // A folder of this test's own: the two backends' runs may go at once.
    const qvt::test::TempDir scratch("qvt_ui_file_dialog");
    const std::string folder = scratch.Path().string();
    const std::string existing = folder + "/qvt_ui_existing.p12";
    // OFN_FILEMUSTEXIST asks for a real file, so an empty one is created before the dialog is
    // answered.
    FILE* f = std::fopen(existing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // TRUE makes it a dialog for opening. The filter lists pairs of a description and its
    // patterns, all separated by "|".
    CFileDialog open(TRUE, "p12", nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                     "P12/PFX files (*.p12;*.pfx)|*.p12;*.pfx|Credential files (*.eid)|*.eid|");
    open.m_ofn.lpstrTitle = "Import Credential File";
    open.SetOkButtonText("&Import");
    script().AnswerFileDialog(folder + "/qvt_ui_existing");  // the default extension is added
    ASSERT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(open.GetPathName(), existing.c_str());
    EXPECT_EQ(open.GetFileExt(), "p12");
    // The title is the name without folder and extension, and GetFileExt leaves out the dot.
    EXPECT_EQ(open.GetFileTitle(), "qvt_ui_existing");
    ASSERT_EQ(ShownFileDialogs().size(), 1u);
    EXPECT_EQ(ShownFileDialogs()[0].title, "Import Credential File");
    EXPECT_EQ(ShownFileDialogs()[0].filter,
              "P12/PFX files (*.p12;*.pfx)|*.p12;*.pfx|Credential files (*.eid)|*.eid|");
    EXPECT_EQ(ShownFileDialogs()[0].okText, "&Import");

    // The same dialog object is used again, so its flags and default extension still apply to this
    // answer and the next.
    script().CancelFileDialog();
    EXPECT_EQ(open.DoModal(), IDCANCEL);

    // Collecting starts only here, so a failure in the part above still fails the test.
    CollectFailures failures;
    script().AnswerFileDialog(folder + "/qvt_ui_missing.p12");
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.messages.size(), 1u);
    EXPECT_NE(failures.messages[0].find("does not exist"), std::string::npos);
    script().Clear();
}

TEST_P(DialogTest, OpenFileDialogWithSeveralFiles) {
    const qvt::test::TempDir scratch("qvt_ui_several");
    const std::string folder = scratch.Path().string();
    for (const char* name : {"a.epf", "b.epf"}) {
        FILE* f = std::fopen((folder + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Filled with 'x' so that a missing NUL in the result would show up in the comparison.
    std::vector<char> buffer(1024, 'x');
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    // With OFN_EXPLORER several names come back separated by NULs, and a name may thus contain
    // blanks.
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    // On entry the buffer is read as the suggested file name, so it must start as an empty string.
    buffer[0] = '\0';

    // Several files: the folder, then each name; the list ends in a second NUL.
    script().AnswerFileDialog({folder + "/a.epf", folder + "/b.epf"});
    ASSERT_TRUE(GetOpenFileName(&ofn));
    std::string expected = folder;
    // The length is given because the text contains NULs and would otherwise end at the first one:
    // 1 + 5 + 1 + 5 + 2 = 14 characters.
    expected.append("\0a.epf\0b.epf\0\0", 14);
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    // The first name starts behind the folder and its NUL.
    EXPECT_EQ(ofn.nFileOffset, folder.size() + 1);

    // One file: its full path.
    script().AnswerFileDialog(std::vector<std::string>{folder + "/b.epf"});
    ASSERT_TRUE(GetOpenFileName(&ofn));
    EXPECT_STREQ(buffer.data(), (folder + "/b.epf").c_str());

    // A buffer too small: the size needed in its first two bytes.
    ofn.nMaxFile = 8;
    script().AnswerFileDialog({folder + "/a.epf", folder + "/b.epf"});
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    WORD needed = 0;
    // Copied bytewise, since a char buffer need not be aligned for a WORD.
    std::memcpy(&needed, buffer.data(), sizeof needed);
    // The size counts the folder, both names and all NULs, including the two at the end:
    // folder.size() + 14.
    EXPECT_EQ(needed, expected.size());

    // Cancel clears the reason; a dialog for one file refuses several.
    script().CancelFileDialog();
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // Restores the full size, so that the next refusal is about the number of files and not about
    // the buffer.
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    // Without OFN_ALLOWMULTISELECT an answer of two files is a failure of the script, reported
    // through the handler.
    ofn.Flags = OFN_FILEMUSTEXIST;
    CollectFailures failures;
    script().AnswerFileDialog({folder + "/a.epf", folder + "/b.epf"});
    EXPECT_FALSE(GetOpenFileName(&ofn));
    ASSERT_EQ(failures.messages.size(), 1u);
    EXPECT_NE(failures.messages[0].find("one only"), std::string::npos);
    script().Clear();
}

// Each DialogTest runs once for each backend, and the suffix of its name tells which one failed.
INSTANTIATE_TEST_SUITE_P(Backends, DialogTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             return info.param == BackendKind::Qt ? "Qt" : "Scripted";
                         });
