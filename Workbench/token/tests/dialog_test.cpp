// The helper's dialogs in both views: the credential password prompt, and the recipient
// selection with its rows and columns and the rows the user selects.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "token/SelectRecipientsDlg.h"
#include "token/TokenCredential.h"
#include "token/TokenResources.h"
#include "ui/testing/scripted_test.h"
#include "workbench/WBUtilCommon.h"

namespace token::test {
namespace {

using qvt::token::CSelectRecipientsDlg;
using qvt::ui::BackendKind;

// Supplies the last part of each test's name, so a failure shows which backend it came from.
// Everything but Qt becomes "Scripted"; a third backend in the value lists would then give two
// tests one name, which GoogleTest rejects.
std::string BackendName(const ::testing::TestParamInfo<BackendKind>& info) {
    return info.param == BackendKind::Qt ? "Qt" : "Scripted";
}

class PasswordPromptTest : public qvt::ui::testing::ScriptedTest,
                           public ::testing::WithParamInterface<BackendKind> {
protected:
    // The test parameter picks the backend, so every TEST_P body below runs unchanged against each
    // backend its suite is instantiated with.
    PasswordPromptTest() : ScriptedTest(GetParam()) {}
};

TEST_P(PasswordPromptTest, OkGivesTheTypedTextAndCancelNothing) {
    // One way of answering the prompt: result is the prompt's return value, 0 after OK and 1 after
    // Cancel, and password is what the caller's string must hold afterwards.
    struct Answer {
        std::string typed;
        int button;
        int result;
        std::string password;
    };
    // An empty text confirmed with OK and a cancelled prompt both give an empty password; only the
    // result, 0 against 1, tells them apart.
    for (const Answer& answer : {Answer{"pass word", IDOK, 0, "pass word"}, Answer{"", IDOK, 0, ""},
                                 Answer{"pass word", IDCANCEL, 1, ""}}) {
        SCOPED_TRACE(answer.typed + (answer.button == IDOK ? " OK" : " Cancel"));
        // The steps are queued before the prompt is called, because that call returns only once
        // the dialog has been answered.
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, answer.typed)
            .Inspect([&](const qvt::ui::WindowSnapshot& s) {
                // The control shows one asterisk per typed character: nine for "pass word", the
                // space included, and none for the empty text.
                EXPECT_EQ(s.Control(IDC_CREDENTIAL_PASSWORD).text,
                          std::string(answer.typed.size(), '*'));
            })
            .Click(answer.button);
        // Starts filled so that the check below proves the old content is gone. With an empty
        // start, a Cancel that left the string untouched would pass unnoticed.
        qvt::win::SecretString password("left over");
        EXPECT_EQ(qvt::token::PromptCredentialPassword("Some credential", password), answer.result);
        EXPECT_EQ(password.view(), answer.password);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PasswordPromptTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt), BackendName);

class RecipientsTest : public qvt::ui::testing::ScriptedTest,
                       public ::testing::WithParamInterface<BackendKind> {
protected:
    RecipientsTest() : ScriptedTest(GetParam()) {}

    // Rows named "Recipient <n>"; the dialog shows only the names without an owner.
    void MakeRecipients(size_t count) {
        // The entries hold plain pointers into these strings, so all names are added before the
        // first pointer is taken; a later push_back could move the strings and leave the pointers
        // dangling.
        names_.clear();
        for (size_t i = 0; i < count; ++i) names_.push_back("Recipient " + std::to_string(i));
        entries_.assign(count, ENCKEYINFO{});
        for (size_t i = 0; i < count; ++i) entries_[i].szname = names_[i].data();
        // Borrows the storage of entries_, so the array is valid only until the next
        // MakeRecipients call or the end of the fixture.
        recipients_ = {static_cast<DWORD>(count), entries_.data()};
    }

    std::vector<std::string> names_;
    std::vector<ENCKEYINFO> entries_;
    ENCKEYINFO_ARR recipients_{};
};

TEST_P(RecipientsTest, SelectedRowsComeBackInListOrder) {
    MakeRecipients(3);
    script()
        .On(IDD_SELECT_RECIPIENTS)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Select Recipients");
            const auto& list = s.Control(IDC_RECIPIENT_LIST);
            EXPECT_EQ(list.columns,
                      (std::vector<std::string>{"Credential Name", "Counter signed by"}));
            // Stops here on a wrong row count, since items[1] is read next.
            ASSERT_EQ(list.items.size(), 3u);
            EXPECT_EQ(list.items[1].cells, (std::vector<std::string>{"Recipient 1", ""}));
        })
        .SelectRow(IDC_RECIPIENT_LIST, "Recipient 2")
        .SelectRow(IDC_RECIPIENT_LIST, "Recipient 0")
        .Click(IDOK);
    CSelectRecipientsDlg dialog(nullptr, recipients_);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // DoModal tells which button closed the dialog; SelectionResult tells whether the selection
    // could be taken.
    EXPECT_EQ(dialog.SelectionResult(), S_OK);
    // Row 2 was selected before row 0, yet the zero-based indices come back ascending.
    EXPECT_EQ(dialog.Selection(), (std::vector<DWORD>{0, 2}));
}

TEST_P(RecipientsTest, CancelSelectsNothing) {
    MakeRecipients(2);
    // A row is selected first, so the empty result below comes from Cancel and not from an
    // untouched list.
    script().On(IDD_SELECT_RECIPIENTS).SelectRow(IDC_RECIPIENT_LIST, 1).Click(IDCANCEL);
    CSelectRecipientsDlg dialog(nullptr, recipients_);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.Selection().empty());
}

TEST_P(RecipientsTest, MoreSelectionsThanTheTableHoldsAreRefused) {
    for (const size_t selected :
         {CSelectRecipientsDlg::kMaxSelections, CSelectRecipientsDlg::kMaxSelections + 1}) {
        SCOPED_TRACE(selected);
        // Makes as many rows as will be selected, so the two passes sit exactly on the limit and
        // one past it.
        MakeRecipients(selected);
        auto steps = script().On(IDD_SELECT_RECIPIENTS);
        for (size_t row = 0; row < selected; ++row) {
            steps.SelectRow(IDC_RECIPIENT_LIST, static_cast<int>(row));
        }
        steps.Click(IDOK);
        CSelectRecipientsDlg dialog(nullptr, recipients_);
        // The dialog closes with IDOK even when the selection is too large, so a caller has to
        // look at SelectionResult as well.
        EXPECT_EQ(dialog.DoModal(), IDOK);
        if (selected <= CSelectRecipientsDlg::kMaxSelections) {
            EXPECT_EQ(dialog.SelectionResult(), S_OK);
            EXPECT_EQ(dialog.Selection().size(), selected);
        } else {
            EXPECT_EQ(dialog.SelectionResult(), qvt::workbench::WBU_E_INVALID_ARG);
            // One row too many drops the whole selection; it is not cut down to the first
            // kMaxSelections rows.
            EXPECT_TRUE(dialog.Selection().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RecipientsTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt), BackendName);

}  // namespace
}  // namespace token::test
