// Answer rules: the rules file's syntax, and dialogs, message boxes and file dialogs answered
// from it when the script has nothing, in both backends; the transcript of what was shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_dialog.h"
#include "testing/Files.h"
#include "ui/afxdlgs.h"
#include "ui/answers.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;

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
