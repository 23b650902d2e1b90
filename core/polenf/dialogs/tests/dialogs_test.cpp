// The enforcement dialogs on the scripted backend: the policy evaluation dialog's buttons,
// the signing confirmation, the module's help, and the reasons history (a table of what
// remembering a reason does, the per-user registry storage, and the combo box it fills); the
// signing confirmation's layout in the Qt view.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>

#include "polenf/EnforcementDialogs.h"
#include "testing/SystemRoot.h"
#include "ui/recorder.h"
#include "ui/testing/pictures.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace {

using qvt::polenf::CCertPolicyEvalDlg;
using qvt::polenf::CHistoryComboBox;
using qvt::polenf::CListComboBox;
using qvt::polenf::CSignConfirmDlg;
using qvt::polenf::kReasonsToSignKey;
using Entries = std::vector<std::string>;

// Runs the dialogs against a script instead of a user: a test first queues the steps for a dialog
// identifier and then calls DoModal, which blocks while the steps play. The install directory is
// set for each test and cleared afterwards, because it is a static of the module and would
// otherwise reach later tests.
class EnforcementDialogTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit EnforcementDialogTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        qvt::polenf::SetInstallDirectory("C:\\Program Files\\QVT");
    }
    void TearDown() override {
        qvt::polenf::SetInstallDirectory({});
        ScriptedTest::TearDown();
    }

    // Its path is where the picture test puts its screenshot.
    qvt::test::SystemRoot root_;
};

// ---- The policy evaluation dialog -------------------------------------------------------------

TEST_F(EnforcementDialogTest, PolicyTextWithAgreeAndDisagree) {
    CCertPolicyEvalDlg dialog("Signatures under this policy bind the signer.", "Signing",
                              "Certificate issued to : Alice", FALSE);
    // The script has to be in place before DoModal, which does not return until a step closes the
    // dialog.
    script()
        .On(IDD_CERT_POLICY_EVAL)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Signing/Encryption Wizard - Certificate Policy Evaluation");
            EXPECT_EQ(s.Control(IDC_TITLE_LINE).text,
                      "This certificate is being used for Signing.");
            EXPECT_EQ(s.Control(IDC_CERTIFICATE_LINE).text, "Certificate issued to : Alice");
            EXPECT_EQ(s.Control(IDC_POLICY_TEXT).text,
                      "Signatures under this policy bind the signer.");
            EXPECT_EQ(s.Control(IDOK).text, "&Agree >");
            EXPECT_TRUE(s.Control(IDCANCEL).visible);
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);

    // A second dialog covers the other answer: IDCANCEL must come back from DoModal unchanged, so
    // that a caller can tell disagreeing from agreeing.
    CCertPolicyEvalDlg again("text", "Verification", "", FALSE);
    script().On(IDD_CERT_POLICY_EVAL).Click(IDCANCEL);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
}

TEST_F(EnforcementDialogTest, SpecifyOkLeavesOneOkButtonAndHelp) {
    CCertPolicyEvalDlg dialog("text", "Encryption", "", TRUE);
    // One run covers the single-button form, the help button and closing the window. The Close at
    // the end gives IDCANCEL although the Disagree button is hidden.
    script()
        .On(IDD_CERT_POLICY_EVAL)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDOK).text, "OK >");
            EXPECT_FALSE(s.Control(IDCANCEL).visible);
            EXPECT_TRUE(s.Control(IDC_POLICY_HELP).visible);
            // The emblems of the resource library are painted into their frames.
            EXPECT_FALSE(s.Control(IDC_EMBLEM).surface.Empty());
        })
        .Click(IDC_POLICY_HELP)
        .Close();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);

    // The scripted backend records help calls instead of opening a window. The count is asserted
    // first because the lines below index the list.
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].api, "HtmlHelp");
    // The directory set in SetUp joined with the fixed tail that ShowModuleHelp adds.
    EXPECT_EQ(qvt::ui::HelpCalls()[0].file, "C:\\Program Files\\QVT\\qvt.chm>$global_show");
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1201u);
}

// ---- The signing confirmation dialog ----------------------------------------------------------

TEST_F(EnforcementDialogTest, SigningConfirmationShowsTheDeclarationOnly) {
    // Only the first flag is set, so no flag asks for anything to be hidden. The controls checked
    // below must be hidden all the same, which shows that the flags do not steer the layout.
    CSignConfirmDlg dialog(
        "I hereby declare that I have viewed and understood the contents of "
        "contract.pdf",
        nullptr, 1, 0, 0, 0);
    script()
        .On(IDD_SIGN_CONFIRM)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Signing and Encryption Wizard");
            EXPECT_EQ(s.Control(IDC_DECLARATION).text,
                      "I hereby declare that I have viewed and understood the contents of "
                      "contract.pdf");
            // The identifier is added to the message, since one failing check in a loop would not
            // say which control was visible.
            for (int hidden : {IDC_COMMENT_GROUP, IDC_COMMENT, IDC_BLOCK_GROUP, IDC_REASON_LABEL,
                               IDC_REASON, IDC_LOCATION_LABEL, IDC_LOCATION, IDC_POLICY_REASONS}) {
                EXPECT_FALSE(s.Control(hidden).visible) << hidden;
            }
            EXPECT_EQ(s.Control(IDOK).text, "&Sign");
            // These colours come from the reflected CtlColor handler, so they also prove that the
            // two statics were bound in DoDataExchange.
            EXPECT_EQ(s.Control(IDC_HEADING).backgroundColor, RGB(255, 255, 255));
            EXPECT_EQ(s.Control(IDC_INSTRUCTION).backgroundColor, RGB(255, 255, 255));
            EXPECT_FALSE(s.Control(IDC_BANNER).surface.Empty());
        })
        .Click(IDC_SIGN_HELP)
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1200u);

    // The opposite value of each flag, this time left through Cancel.
    CSignConfirmDlg cancelled("text", nullptr, 0, 1, 1, 1);
    script().On(IDD_SIGN_CONFIRM).Click(IDCANCEL);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}

TEST_F(EnforcementDialogTest, BannerSitsFivePixelsInFromTheTopRight) {
    CSignConfirmDlg dialog("text", nullptr, 0, 0, 0, 0);
    script()
        .On(IDD_SIGN_CONFIRM)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            const qvt::ui::ImageCopy& band = s.Control(IDC_BANNER).surface;
            ASSERT_FALSE(band.Empty());
            // White around the 120 x 40 banner, whose first column is white too (its ground)
            // and whose seal is navy and gold.
            EXPECT_EQ(band.At(2, 2) & 0xFFFFFF, 0xFFFFFFu);
            // Three pixels in from the right lies inside the margin of 5, so the bitmap must not
            // reach this point.
            EXPECT_EQ(band.At(band.width - 3, band.height - 3) & 0xFFFFFF, 0xFFFFFFu);
            bool coloured = false;
            // The range covers the 120 banner columns and leaves out the margin: with a band 400
            // wide, x runs from 275 to 394. The banner starts at row 5, so row 25 is its own row
            // 20, the middle of its 40 rows. One pixel that is not white is enough.
            for (int x = band.width - 125; x < band.width - 5; ++x) {
                if ((band.At(x, 25) & 0xFFFFFF) != 0xFFFFFF) coloured = true;
            }
            EXPECT_TRUE(coloured);
        })
        .Escape();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// The Qt view: with its comment and signature block never shown, the buttons stand right
// under the declaration (no empty band taller than the buttons between them), every control
// shown lies inside the dialog, and the declaration's text is drawn in its box.
class SignConfirmPictureTest : public EnforcementDialogTest {
protected:
    // The same fixture on the Qt backend, because the checks need a picture that was really drawn.
    SignConfirmPictureTest() : EnforcementDialogTest(qvt::ui::BackendKind::Qt) {}
};

TEST_F(SignConfirmPictureTest, ButtonsStandUnderTheDeclaration) {
    // The shell hands its display text as " " + " " + path, after the lead-in's own space.
    CSignConfirmDlg dialog(
        "I hereby declare that I have viewed and understood the contents of   /home/a/b.txt",
        nullptr, 0, 0, 0, 0);
    const std::filesystem::path png = root_.Path() / "confirm.png";
    // Declared outside the script because it is filled while the dialog is open and examined after
    // DoModal has returned, when the window is gone.
    qvt::ui::WindowSnapshot shown;
    script()
        .On(IDD_SIGN_CONFIRM)
        .Do([&](HWND hwnd) {
            shown = qvt::ui::TakeSnapshot(hwnd);
            // A failed ASSERT leaves only this lambda, not the test; the isNull check on the
            // picture below stops the test itself.
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);

    RECT client{};
    client.right = shown.rect.right - shown.rect.left;
    client.bottom = shown.rect.bottom - shown.rect.top;
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    // The smaller of the window's size and the picture's size is used, so a control must lie
    // within both.
    client.right = std::min<LONG>(client.right, picture.width());
    client.bottom = std::min<LONG>(client.bottom, picture.height());
    for (const qvt::ui::WindowSnapshot& c : shown.children) {
        // Hidden controls keep their places from the template, which may lie outside the dialog,
        // so they are passed over.
        if (!c.visible) continue;
        EXPECT_GE(c.rect.left, 0) << c.id;
        EXPECT_GE(c.rect.top, 0) << c.id;
        EXPECT_LE(c.rect.right, client.right) << c.id;
        EXPECT_LE(c.rect.bottom, client.bottom) << c.id;
    }
    const RECT group = shown.Control(IDC_DECLARATION_GROUP).rect;
    const RECT sign = shown.Control(IDOK).rect;
    // The button must start below the group box, by at most twice its own height: a button 20 high
    // allows a gap of up to 40.
    EXPECT_GT(sign.top, group.bottom);
    EXPECT_LE(sign.top - group.bottom, 2 * (sign.bottom - sign.top));
    // Under the buttons, only the dialog's margin.
    EXPECT_LE(client.bottom - sign.bottom, sign.bottom - sign.top);
    const RECT text = qvt::ui::testing::PlaceInPicture(shown, IDC_DECLARATION);
    // More than 50 dark pixels inside the declaration's box count as drawn text; an empty box
    // would fail.
    EXPECT_GT(qvt::ui::testing::CountPixels(picture, text, qvt::ui::testing::DarkInk, 3), 50);
}

// ---- The reasons history ----------------------------------------------------------------------

struct AddToFrontCase {
    const char* name;
    // As many slots as in the expected result, because AddToFront never changes their number.
    // Unused slots are written out as empty texts.
    Entries before;
    const char* text;
    Entries after;
};

// GoogleTest finds this by the type's namespace and prints the case's name in messages instead of
// the bytes of the struct.
void PrintTo(const AddToFrontCase& c, std::ostream* os) { *os << c.name; }

class AddToFrontTest : public ::testing::TestWithParam<AddToFrontCase> {};

TEST_P(AddToFrontTest, MovesTheTextToTheFront) {
    const AddToFrontCase& c = GetParam();
    CHistoryComboBox history(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
    // The entries are set directly, without Load, and AddToFront works on members alone. The test
    // therefore needs neither a window nor the registry, and the plain TestWithParam base is
    // enough.
    history.Entries() = c.before;
    history.SetText(c.text);
    history.AddToFront();
    EXPECT_EQ(history.Entries(), c.after);
}

// The cases cover each way through AddToFront. "FirstEntryWithSpaces" and "EmptyText" leave early
// after trimming. "NewText" and "SixthDropsTheOldest" are not found and give up the last slot,
// which is empty in one and E in the other. "KnownText" and "LastMovesUp" are found and close the
// gap they leave. "CaseMatters" shows that "a" and "A" are two reasons. The names become part of
// the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    History, AddToFrontTest,
    ::testing::Values(
        AddToFrontCase{
            "FirstEntryWithSpaces", {"A", "B", "", "", ""}, "  A  ", {"A", "B", "", "", ""}},
        AddToFrontCase{"NewText", {"A", "B", "", "", ""}, "C", {"C", "A", "B", "", ""}},
        AddToFrontCase{"KnownText", {"C", "A", "B", "", ""}, "B", {"B", "C", "A", "", ""}},
        AddToFrontCase{
            "SixthDropsTheOldest", {"A", "B", "C", "D", "E"}, "F", {"F", "A", "B", "C", "D"}},
        AddToFrontCase{"LastMovesUp", {"A", "B", "C", "D", "E"}, "E", {"E", "A", "B", "C", "D"}},
        AddToFrontCase{"EmptyText", {"A", "B", "", "", ""}, " \t ", {"A", "B", "", "", ""}},
        AddToFrontCase{"CaseMatters", {"A", "B", "", "", ""}, "a", {"a", "A", "B", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListComboBox, EntriesHandedInAreCopiedAndNullTextsLeaveEmptySlots) {
    CListComboBox box;
    const char* texts[] = {"Approved", nullptr, "Reviewed"};
    box.SetEntries(3, texts);
    EXPECT_EQ(box.Entries(), (Entries{"Approved", "", "Reviewed"}));
    // The size follows the count even without texts, and the three earlier entries must not
    // survive.
    box.SetEntries(2, nullptr);
    EXPECT_EQ(box.Entries(), (Entries{"", ""}));
    // A negative count is treated as 0, so the texts are never read.
    box.SetEntries(-1, texts);
    EXPECT_TRUE(box.Entries().empty());
}

TEST_F(EnforcementDialogTest, HistoryIsKeptPerUserWithEmptyEntriesOfLengthZero) {
    CHistoryComboBox history(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
    history.Entries() = {"Approved", "Reviewed", "", "", ""};
    history.SetText("Agreed");
    // Store puts the text first and then writes, so "Agreed" becomes Reason1 and the two older
    // reasons move to Reason2 and Reason3.
    history.Store();

    qvt::win::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kReasonsToSignKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadString("Reason1").ValueOr({}), "Agreed");
    EXPECT_EQ(key.ReadString("Reason3").ValueOr({}), "Reviewed");
    // ReadString with an empty fallback could not tell an empty value from a missing one, so the
    // raw data is read: the value must exist, be a REG_SZ and have no bytes.
    const auto empty = key.ReadData("Reason4");
    ASSERT_TRUE(empty.Found());
    EXPECT_EQ(empty.type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(empty->empty());
    qvt::win::RegKey machine;
    // The key must not turn up under the machine's root, since the reasons belong to one user.
    EXPECT_NE(machine.Open(HKEY_LOCAL_MACHINE, kReasonsToSignKey, KEY_READ), ERROR_SUCCESS);

    // A second object starts with empty entries, so what it holds after Load can only come from
    // the registry.
    CHistoryComboBox loaded(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
    loaded.Load();
    EXPECT_EQ(loaded.Entries(), (Entries{"Agreed", "Approved", "Reviewed", "", ""}));
}

TEST_F(EnforcementDialogTest, HistoryComboListsTheNonEmptyEntriesAndFollowsTheUser) {
    {
        CHistoryComboBox seed(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
        // The gap in slot 1 is deliberate: it must be left out of the list but keep its place in
        // the history.
        seed.Entries() = {"Approved", "", "Reviewed", "", ""};
        ASSERT_EQ(seed.Write(), ERROR_SUCCESS);
    }
    constexpr int kCombo = 4000;
    CHistoryComboBox combo(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
    // This dialog only lends its window as the parent of the combo box. The combo is declared
    // before it and outlives it.
    CCertPolicyEvalDlg host("text", "Signing", "", FALSE);
    script()
        .On(IDD_CERT_POLICY_EVAL)
        .Do([&](HWND dialog) {
            // The box can only be created inside the script, because the parent window exists only
            // while DoModal runs. CBS_DROPDOWN gives it both a list and an edit, which the Pick
            // and Type steps need.
            ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, CRect(10, 10, 200, 120),
                                     CWnd::FromHandle(dialog), kCombo));
            // The text is set before Initialize, which loads the stored entries and then puts this
            // text in front of them: Checked, Approved, an empty slot, Reviewed, an empty slot.
            combo.SetText("Checked");
            combo.Initialize();
        })
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kCombo).entries, (Entries{"Checked", "Approved", "Reviewed"}));
            EXPECT_EQ(s.Control(kCombo).text, "Checked");
        })
        .Pick(kCombo, "Reviewed")
        .Do([&](HWND) { EXPECT_EQ(combo.GetText(), "Reviewed"); })
        .Type(kCombo, "Typed reason")
        .Do([&](HWND) {
            EXPECT_EQ(combo.GetText(), "Typed reason");
            combo.Store();
        })
        .Click(IDOK);
    EXPECT_EQ(host.DoModal(), IDOK);

    CHistoryComboBox loaded(HKEY_CURRENT_USER, kReasonsToSignKey, 5);
    loaded.Load();
    // Store moved each of the first four slots down by one, the empty one included, and the empty
    // last slot fell off. "Reviewed" was picked but never stored as the current text, so it did
    // not move to the front.
    EXPECT_EQ(loaded.Entries(), (Entries{"Typed reason", "Checked", "Approved", "", "Reviewed"}));
}

}  // namespace
