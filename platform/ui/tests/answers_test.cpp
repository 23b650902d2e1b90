// Answer rules: the rules file's syntax, and dialogs, message boxes and file dialogs answered
// from it when the script has nothing, in both backends; the transcript of what was shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>

#include "test_dialog.h"
#include "testing/Files.h"
#include "ui/afxdlgs.h"
#include "ui/answers.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;
namespace fs = std::filesystem;

namespace {

class AnswersTest : public qvt::ui::testing::ScriptedTest,
                    public ::testing::WithParamInterface<BackendKind> {
protected:
    AnswersTest() : ScriptedTest(GetParam()) {}
    void TearDown() override {
        ClearAnswerRules();
        SetTranscript(false);
        ScriptedTest::TearDown();
    }
    void Use(const std::string& rules) {
        std::string error;
        ASSERT_TRUE(SetAnswerRules(rules, &error)) << error;
    }
    // Collects script failures instead of failing the test.
    std::vector<std::string>& CollectFailures() {
        SetFailureHandler([this](const std::string& m) { failures_.push_back(m); });
        return failures_;
    }

private:
    std::vector<std::string> failures_;
};

TEST(AnswerRulesSyntax, ValidRulesAndTheFirstFaultWithItsLine) {
    const struct {
        const char* rules;
        const char* fault;  // null: valid
    } kCases[] = {
        {"# comment\n\n202 = click 1\n", nullptr},
        {"202 = type 1006 \"a \\\"quoted\\\" $HOME\", check 1003 1, click 1 | click 2 |\n",
         nullptr},
        {"202 = selectRow 1001 \"Bob\", dblclickRow 1001 2, selectCombo 1002 \"MD5\"\n", nullptr},
        {"300 = checkRow 1001 \"Bob\" 1, checkRow 1001 0 0, click 1\n", nullptr},
        {"300 = checkRow 1001 \"Bob\"\n", "line 1: checkRow needs 0 or 1 after the row"},
        {"300 = checkRow 1001 2 3\n", "line 1: checkRow needs 0 or 1 after the row"},
        {"202 = selectTree 1010 \"Root\", waitRows 1001 3, waitEnabled 1005\n", nullptr},
        {"msgbox \"Replace it?\" = 6\nfile = /tmp/a b.txt\nfolder = null\n", nullptr},
        {"202 = click\n", "line 1: click needs a control id"},
        {"\n202 = press 1\n", "line 2: unknown action \"press\""},
        {"202 = check 1003 2\n", "line 1: check needs 0 or 1"},
        {"202 = type 1006 text\n", "line 1: type needs a text in double quotes"},
        {"202 = selectRow 1001 \"Bob\n", "line 1: selectRow: the text has no closing quote"},
        {"202 = click 1 click 2\n", "line 1: a comma or \"|\" is expected after an action"},
        {"202 click 1\n", "line 1: \"=\" is expected after the template id"},
        {"202 = click 1\n202 = click 2\n", "line 2: a second rule for template 202"},
        {"0 = click 1\n", "line 1: a template id is a positive number"},
        {"msgbox Replace = 6\n", "line 1: msgbox needs its text in double quotes"},
        {"msgbox \"Replace\" = yes\n", "line 1: msgbox needs a button id"},
        {"file =\n", "line 1: file needs a path or null"},
        {"file = a\nfile = b\n", "line 2: a second file rule"},
        {"dialog = 1\n", "line 1: unknown rule \"dialog\""},
        {"129 = draw 1000 \"1,2 3,4; 5,6\", tablet 1000 \"10,20,1 30,40,0\"\ncolor = 00A0ff\n",
         nullptr},
        {"color = null\n", nullptr},
        {"183 = next | back, type 1102 \"Ann\", next | finish\n", nullptr},
        {"183 = next 3\n", "line 1: a comma or \"|\" is expected after an action"},
        {"129 = draw 1000 \"1,2,3\"\n", "line 1: draw needs strokes: \"<x>,<y> <x>,<y> ...; ...\""},
        {"129 = draw 1000 \"1,2;\"\n", "line 1: draw needs strokes: \"<x>,<y> <x>,<y> ...; ...\""},
        {"129 = tablet 1000 \"1,2\"\n", "line 1: tablet needs samples: \"<x>,<y>,<buttons> ...\""},
        {"129 = tablet 1000 \"1,2,-1\"\n",
         "line 1: tablet needs samples: \"<x>,<y>,<buttons> ...\""},
        {"color = red\n", "line 1: color needs RRGGBB in hexadecimal or null"},
        {"color = 00A0F\n", "line 1: color needs RRGGBB in hexadecimal or null"},
        {"color = null\ncolor = 000000\n", "line 2: a second color rule"},
        // Rules keyed on a dialog's caption or a file dialog's title, beside the plain ones.
        {"130 \"Result\" = waitEnabled 1, clickIfEnabled 3, click 1\n130 = click 1\n", nullptr},
        {"130 = click 1\n130 \"Result\" = click 2\n130 \"Other\" = click 2\n", nullptr},
        {"130 \"Result\" = click 1\n130 \"Result\" = click 2\n",
         "line 2: a second rule for template 130 \"Result\""},
        {"130 \"\" = click 1\n", "line 1: a caption in a rule's key is not empty"},
        {"130 \"Result = click 1\n", "line 1: the caption has no closing quote"},
        {"130 = clickIfEnabled\n", "line 1: clickIfEnabled needs a control id"},
        {"file \"Save As\" = proposed\nfile = null\nfile \"Open\" = /tmp/a\n", nullptr},
        {"file \"Save As\" = a\nfile \"Save As\" = b\n",
         "line 2: a second file rule for \"Save As\""},
        {"file \"\" = a\n", "line 1: a title in a rule's key is not empty"},
        {"folder = proposed\n", "line 1: proposed is for file dialogs only"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rules);
        std::string error;
        EXPECT_EQ(CheckAnswerRules(c.rules, &error), c.fault == nullptr);
        if (c.fault != nullptr) {
            EXPECT_EQ(error, c.fault);
        }
    }
    // Invalid rules replace nothing.
    ASSERT_TRUE(SetAnswerRules("100 = click 2\n", nullptr));
    EXPECT_FALSE(SetAnswerRules("100 = click\n", nullptr));
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ClearAnswerRules();
}

// The nth wait takes the nth list and the last one repeats; a message box is answered by the
// first rule whose text its text contains; $NAME comes from the environment when played.
TEST_P(AnswersTest, DialogsAndBoxesAreAnsweredInTurn) {
    setenv("QVT_ANSWER_NAME", "Ann Lee", 1);
    Use("100 = type 1006 \"$QVT_ANSWER_NAME\", click 1 | selectRow 1001 \"Bob\", click 1 | click "
        "2\n"
        "msgbox \"nothing\" = 2\n"
        "msgbox \"row selected\" = 1\n");
    CTestDialog first;
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(std::string(first.name), "Ann Lee");
    ASSERT_EQ(ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ShownMessageBoxes()[0].text, "No row selected.");
    EXPECT_EQ(ShownMessageBoxes()[0].answer, IDOK);
    for (int i = 0; i < 2; ++i) {
        CTestDialog again;
        EXPECT_EQ(again.DoModal(), IDCANCEL) << "the last list repeats";
    }
    unsetenv("QVT_ANSWER_NAME");
}

// What no rule answers fails as unexpected, and so does a rule naming an unset variable: the
// dialog ends with Cancel and the box with its dismissal.
TEST_P(AnswersTest, WhatNoRuleAnswersFails) {
    std::vector<std::string>& failures = CollectFailures();
    Use("100 = click 1\n");
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find("No row selected."), std::string::npos) << failures[0];

    script().Clear();
    failures.clear();
    unsetenv("QVT_ANSWER_UNSET");
    Use("100 = type 1006 \"$QVT_ANSWER_UNSET\", click 2\n");
    CTestDialog unset;
    EXPECT_EQ(unset.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "the answers name $QVT_ANSWER_UNSET, which is not set");
    EXPECT_EQ(std::string(unset.name), "");
    script().Clear();
}

// A box no rule answers is reported with the ids of its buttons, which a rule answers with;
// the boxes the failure's Cancel leads to are not in the transcript, as no one answered them.
TEST_P(AnswersTest, AnUnansweredBoxNamesItsButtonsAndWhatFollowsIsNotTranscribed) {
    std::vector<std::string>& failures = CollectFailures();
    SetTranscript(true);
    Use("# nothing for the boxes\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(MessageBox(nullptr, "report.qvt already exists. Replace it?", "Add-In", MB_YESNO),
              IDNO);
    MessageBox(nullptr, "The operation was canceled by the user.", "Add-In", MB_OK);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              "no answer for message box \"Add-In\": \"report.qvt already exists. Replace it?\" "
              "(buttons 6 Yes, 7 No): the script has no more actions and no rule answers it");
    EXPECT_EQ(out, "Add-In: report.qvt already exists. Replace it?\n");
    script().Clear();
}

TEST_P(AnswersTest, FileDialogsTakeTheFileRule) {
    const qvt::test::TempDir folder;
    setenv("QVT_ANSWER_DIR", folder.Path().c_str(), 1);
    Use("file = $QVT_ANSWER_DIR/chosen.txt\n");
    CFileDialog save(FALSE, "txt", nullptr, OFN_OVERWRITEPROMPT, "Text|*.txt||");
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(std::string(save.GetPathName()), (folder.Path() / "chosen.txt").string());

    Use("file = null\n");
    CFileDialog cancelled(TRUE, "txt", nullptr, 0, "Text|*.txt||");
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    unsetenv("QVT_ANSWER_DIR");
}

// The test dialog under a caption of its own, as one template serves two dialogs.
class CCaptionedDialog : public CTestDialog {
public:
    explicit CCaptionedDialog(const char* caption) : caption_(caption) {}

protected:
    BOOL OnInitDialog() override {
        const BOOL focus = CTestDialog::OnInitDialog();
        SetWindowText(caption_);
        return focus;
    }

private:
    const char* caption_;
};

// A rule keyed on a caption answers the dialogs of its template whose caption holds its text,
// each rule counting its own waits; the plain rule answers the others. clickIfEnabled passes
// over a button that is disabled, but a control that is not there, or not a button, fails.
TEST_P(AnswersTest, ARuleKeyedOnTheCaptionAnswersThoseDialogsOnly) {
    Use("100 \"Result\" = check 1003 1, clickIfEnabled 1005, selectRow 1001 \"Bob\", click 1 | "
        "click 2\n"
        "100 = clickIfEnabled 1005, selectRow 1001 \"Alice\", click 1\n"
        "msgbox \"Nothing selected.\" = 1\n");
    const struct {
        const char* caption;
        INT_PTR ended;
        LPARAM chosen;  // the signer's item data (Carol 0, Alice 1, Bob 2)
        size_t boxes;   // the View button's box, when it was enabled and clicked
    } kCases[] = {
        {"Decryption Result", IDOK, 2, 1},
        {"Choose a Signer", IDOK, 1, 0},
        {"The Result again", IDCANCEL, -1, 0},
        {"Another", IDOK, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.caption);
        const size_t before = ShownMessageBoxes().size();
        CCaptionedDialog dialog(c.caption);
        EXPECT_EQ(dialog.DoModal(), c.ended);
        EXPECT_EQ(dialog.chosen, c.chosen);
        EXPECT_EQ(ShownMessageBoxes().size() - before, c.boxes);
    }
    EXPECT_TRUE(UnusedAnswerRules().empty());

    const struct {
        const char* rules;
        const char* failure;
    } kFaults[] = {
        {"100 = clickIfEnabled 4242\n", "control 4242 of "},
        {"100 = clickIfEnabled 1006\n", "is not a button"},
    };
    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.rules);
        std::vector<std::string>& failures = CollectFailures();
        failures.clear();
        Use(fault.rules);
        CTestDialog dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(fault.failure), std::string::npos) << failures[0];
        script().Clear();
    }
}

// A file rule keyed on a title answers the file dialogs of that title only; "proposed" answers
// with the name the dialog proposes in the folder it opens in, asking before it replaces a
// file that is there (No keeps it). A dialog that proposes no name cannot be answered so.
TEST_P(AnswersTest, AFileRuleKeyedOnTheTitleAnswersWithTheProposedName) {
    const qvt::test::TempDir folder;
    setenv("QVT_ANSWER_DIR", folder.Path().c_str(), 1);
    Use("file \"Save Original\" = proposed\n"
        "file = $QVT_ANSWER_DIR/opened.txt\n"
        "msgbox \"already exists. Do you want to replace it?\" = 7\n");
    const std::string initial = folder.Path().string();
    const auto save = [&](const char* proposed) {
        CFileDialog dialog(FALSE, "txt", proposed, OFN_OVERWRITEPROMPT, "Text|*.txt||");
        dialog.m_ofn.lpstrInitialDir = initial.c_str();
        dialog.m_ofn.lpstrTitle = "Save Original File As";
        const INT_PTR ended = dialog.DoModal();
        return std::pair{ended, std::string(dialog.GetPathName())};
    };
    const fs::path report = folder.Path() / "report.txt";
    EXPECT_EQ(save("report.txt"), std::pair(static_cast<INT_PTR>(IDOK), report.string()));
    qvt::test::WriteFile(report, "old");
    const size_t before = ShownMessageBoxes().size();
    EXPECT_EQ(save("report.txt").first, IDCANCEL);
    ASSERT_EQ(ShownMessageBoxes().size(), before + 1);
    EXPECT_EQ(ShownMessageBoxes().back().text,
              report.string() + " already exists. Do you want to replace it?");
    EXPECT_EQ(qvt::test::ReadText(report), "old");

    CFileDialog open(TRUE, "txt", nullptr, 0, "Text|*.txt||");
    EXPECT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(std::string(open.GetPathName()), (folder.Path() / "opened.txt").string());

    std::vector<std::string>& failures = CollectFailures();
    EXPECT_EQ(save(nullptr).first, IDCANCEL);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("proposes no file name"), std::string::npos) << failures[0];
    script().Clear();
    unsetenv("QVT_ANSWER_DIR");
}

// A save dialog that asks for the overwrite prompt asks before it answers a file that is
// there; only Yes answers it, and No or no answer cancels the dialog. Without the flag, or for
// a new file, nothing is asked.
TEST_P(AnswersTest, ASaveDialogAsksBeforeItAnswersAFileThatIsThere) {
    const qvt::test::TempDir folder;
    qvt::test::WriteFile(folder.Path() / "keep.txt", "old");
    const std::string kept = (folder.Path() / "keep.txt").string();
    const std::string question = kept + " already exists. Do you want to replace it?";
    const struct {
        const char* name;
        DWORD flags;
        const char* file;
        const char* boxRule;  // null: none
        INT_PTR expected;
        bool asked;
    } kCases[] = {
        {"yes replaces", OFN_OVERWRITEPROMPT, "keep.txt", "6", IDOK, true},
        {"no keeps", OFN_OVERWRITEPROMPT, "keep.txt", "7", IDCANCEL, true},
        {"no answer keeps", OFN_OVERWRITEPROMPT, "keep.txt", nullptr, IDCANCEL, true},
        {"a new file is not asked about", OFN_OVERWRITEPROMPT, "new.txt", nullptr, IDOK, false},
        {"without the flag nothing is asked", OFN_HIDEREADONLY, "keep.txt", nullptr, IDOK, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string>& failures = CollectFailures();
        failures.clear();
        std::string rules = "file = " + (folder.Path() / c.file).string() + "\n";
        if (c.boxRule) rules += std::string("msgbox \"already exists\" = ") + c.boxRule + "\n";
        Use(rules);
        script().Clear();
        const size_t boxesBefore = ShownMessageBoxes().size();
        CFileDialog save(FALSE, "txt", nullptr, c.flags, "Text|*.txt||");
        EXPECT_EQ(save.DoModal(), c.expected);
        const std::vector<ShownMessageBox>& boxes = ShownMessageBoxes();
        ASSERT_EQ(boxes.size() - boxesBefore, c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(boxes.back().text, question);
            EXPECT_EQ(boxes.back().type & MB_YESNO, static_cast<UINT>(MB_YESNO));
        }
        EXPECT_EQ(failures.size(), c.asked && c.boxRule == nullptr ? 1u : 0u);
        script().Clear();
        EXPECT_EQ(qvt::test::ReadText(folder.Path() / "keep.txt"), "old");
    }
}

// A rule that answered nothing is reported as left over; one that answered is not, and a
// box rule whose text matched another box's text counts as used.
TEST_P(AnswersTest, RulesThatAnsweredNothingAreLeftOver) {
    Use("100 = click 1 | selectRow 1001 0, click 1\n"
        "200 = click 2\n"
        "msgbox \"No row\" = 1\n"
        "msgbox \"Replace?\" = 6\n"
        "file = null\n");
    EXPECT_EQ(UnusedAnswerRules(),
              (std::vector<std::string>{"dialog 100", "dialog 200", "msgbox \"No row\"",
                                        "msgbox \"Replace?\"", "file"}));
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(UnusedAnswerRules(),
              (std::vector<std::string>{"dialog 200", "msgbox \"Replace?\"", "file"}));
    ClearAnswerRules();
    EXPECT_TRUE(UnusedAnswerRules().empty());
}

// A rule whose actions leave its dialog waiting (OK refused for want of a row) is replayed on
// the open dialog a few times only: then the run fails, naming the rule and the dialog, and
// the dialog ends with Cancel, however cheap or costly each replay is.
TEST_P(AnswersTest, ARuleThatLeavesItsDialogWaitingIsNotReplayedWithoutEnd) {
    std::vector<std::string>& failures = CollectFailures();
    Use("100 = click 1\nmsgbox \"No row selected.\" = 1\n");
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("the rule of dialog 100 was played"), std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("\"Choose a Signer\" (template 100)"), std::string::npos)
        << failures[0];
    EXPECT_LE(ShownMessageBoxes().size(), 20u);
    script().Clear();

    // The lists of a rule each play once before the last one repeats.
    failures.clear();
    Use("100 = click 1 | click 1 | click 1 | click 1 | click 1 | click 1 | click 1 | click 1 | "
        "click 1 | click 1 | click 1 | click 1 | selectRow 1001 0, click 1\n"
        "msgbox \"No row selected.\" = 1\n");
    CTestDialog patient;
    EXPECT_EQ(patient.DoModal(), IDOK);
    EXPECT_TRUE(failures.empty()) << failures[0];
}

// A value of the environment that a rule typed and that a box then refused as a wrong
// password is not typed again: the dialog that asks once more ends with Cancel and the run
// fails naming the variable and the box. Another box in between (a signing done, in a batch)
// refuses nothing, and a rule that types no refused value goes on.
TEST_P(AnswersTest, APasswordOfTheEnvironmentThatWasRefusedIsNotOfferedAgain) {
    const qvt::test::ScopedEnv secret("QVT_ANSWER_SECRET", "wrong guess");
    const struct {
        const char* box;  // shown after each prompt that ended with OK
        int prompts;      // the prompts that end with OK before the loop stops
        bool fails;
    } kCases[] = {
        {"Password incorrect.", 1, true},
        {"Invalid password.", 1, true},
        {"Signing completed successfully.", 4, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.box);
        std::vector<std::string>& failures = CollectFailures();
        failures.clear();
        Use("100 = selectRow 1001 0, type 1006 \"$QVT_ANSWER_SECRET\", click 1\n"
            "msgbox \"" +
            std::string(c.box) + "\" = 1\n");
        // As the signing asks for the password again after a wrong one, at most four times
        // here.
        int prompts = 0;
        for (int asked = 0; asked < 4; ++asked) {
            CTestDialog prompt;
            if (prompt.DoModal() != IDOK) break;
            EXPECT_EQ(std::string(prompt.name), "wrong guess");
            ++prompts;
            AfxMessageBox(c.box, MB_ICONEXCLAMATION);
        }
        EXPECT_EQ(prompts, c.prompts);
        ASSERT_EQ(failures.size(), c.fails ? 1u : 0u);
        if (c.fails) {
            EXPECT_NE(failures[0].find("$QVT_ANSWER_SECRET"), std::string::npos) << failures[0];
            EXPECT_NE(failures[0].find(c.box), std::string::npos) << failures[0];
            EXPECT_NE(failures[0].find("template 100"), std::string::npos) << failures[0];
        }
        script().Clear();
    }
}

// However a rule gives a password (a literal, nothing typed at all, the same text in a later
// list), the answer that a box refused is not given to the dialog again: the prompt that asks
// once more ends with Cancel and the run fails naming the dialog and the box. A later list
// that gives another answer is played, and so is the same answer after a box that refuses
// nothing; a box whose text is spaced otherwise still refuses.
TEST_P(AnswersTest, AnAnswerThatABoxRefusedIsNotGivenAgainHoweverItIsTyped) {
    const struct {
        const char* rule;
        const char* box;  // the box's rule; shown after each prompt that ended with OK
        int prompts;      // the prompts that end with OK before the loop stops (at most 4)
        bool fails;
        const char* shown = nullptr;  // the box as shown, when spaced otherwise than its rule
    } kCases[] = {
        {"100 = selectRow 1001 0, type 1006 \"wrong\", click 1", "Password incorrect.", 1, true},
        {"100 = selectRow 1001 0, click 1", "Password incorrect.", 1, true},
        {"100 = selectRow 1001 0, type 1006 \"wrong\", click 1 | "
         "selectRow 1001 0, type 1006 \"wrong\", click 1",
         "Invalid password.", 1, true},
        {"100 = selectRow 1001 0, type 1006 \"wrong\", click 1 | "
         "selectRow 1001 0, type 1006 \"other\", click 1",
         "Password incorrect.", 2, true},
        {"100 = selectRow 1001 0, type 1006 \"wrong\", click 1", "Password incorrect.", 1, true,
         " Password\n\tincorrect. "},
        {"100 = selectRow 1001 0, click 1", "Signing completed successfully.", 4, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.rule) + " / " + c.box);
        std::vector<std::string>& failures = CollectFailures();
        failures.clear();
        Use(std::string(c.rule) + "\nmsgbox \"" + c.box + "\" = 1\n");
        int prompts = 0;
        for (int asked = 0; asked < 4; ++asked) {
            CTestDialog prompt;
            if (prompt.DoModal() != IDOK) break;
            ++prompts;
            AfxMessageBox(c.shown != nullptr ? c.shown : c.box, MB_ICONEXCLAMATION);
        }
        EXPECT_EQ(prompts, c.prompts);
        ASSERT_EQ(failures.size(), c.fails ? 1u : 0u);
        if (c.fails) {
            EXPECT_NE(failures[0].find("(template 100)"), std::string::npos) << failures[0];
            EXPECT_NE(failures[0].find(c.shown != nullptr ? c.shown : c.box), std::string::npos)
                << failures[0];
        }
        script().Clear();
    }
}

// A rule finds its box by what the box says, whatever its spacing: runs of spaces, a tab and
// a line break between words, a space before the question mark.
TEST_P(AnswersTest, ABoxIsFoundByItsWordsWhateverTheirSpacing) {
    Use("msgbox \"already exists. Do you want to overwrite it?\" = 6\n");
    EXPECT_EQ(AfxMessageBox("The file  h.doc.QVT  already exists. \n\t\t Do you want to overwrite "
                            "it ?",
                            MB_YESNO),
              IDYES);
    EXPECT_TRUE(UnusedAnswerRules().empty());
}

TEST_P(AnswersTest, TheTranscriptShowsBoxesAndTheRowsOfClosingDialogs) {
    SetTranscript(true);
    Use("100 = click 1 | selectRow 1001 0, click 1\nmsgbox \"No row\" = 1\n");
    ::testing::internal::CaptureStdout();
    CTestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": No row selected.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Choose a Signer: Alice, reason 1; Bob, reason 2; Carol, reason 0\n"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Backends, AnswersTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             return std::string(info.param == BackendKind::Qt ? "Qt" : "Scripted");
                         });

}  // namespace
