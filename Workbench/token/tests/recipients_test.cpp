// The recipient selection dialog: its rows and columns, and the rows the user selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token/SelectRecipientsDlg.h"
#include "token/TokenResources.h"
#include "ui/testing/scripted_test.h"
#include "workbench/WBUtilCommon.h"

namespace token::test {
namespace {

using qvt::token::CSelectRecipientsDlg;

// Holds the recipient table that the tests hand to the dialog. The table points into entries_, and
// the entries point into names_, so the vectors must stay unchanged while a dialog uses them.
class RecipientsTest : public qvt::ui::testing::ScriptedTest {
protected:
    // Rows named "Recipient <n>"; the dialog shows only the names without an owner.
    void MakeRecipients(size_t count) {
        // The names are finished before any pointer to them is taken, because a growing vector
        // moves its strings and a short string may keep its text inside itself.
        names_.clear();
        for (size_t i = 0; i < count; ++i) names_.push_back("Recipient " + std::to_string(i));
        // Fresh entries clear what an earlier call left, so the fields other than szname are zero.
        entries_.assign(count, ENCKEYINFO{});
        for (size_t i = 0; i < count; ++i) entries_[i].szname = names_[i].data();
        // Set last, since assign may move the entries.
        recipients_ = {static_cast<DWORD>(count), entries_.data()};
    }

    std::vector<std::string> names_;
    std::vector<ENCKEYINFO> entries_;
    ENCKEYINFO_ARR recipients_{};
};

// The rows are selected as 2, then 0, and must come back as 0, 2. The script is laid down before
// DoModal, which plays it.
TEST_F(RecipientsTest, SelectedRowsComeBackInListOrder) {
    MakeRecipients(3);
    script()
        .On(IDD_SELECT_RECIPIENTS)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Select Recipients");
            const auto& list = s.Control(IDC_RECIPIENT_LIST);
            EXPECT_EQ(list.columns,
                      (std::vector<std::string>{"Credential Name", "Counter signed by"}));
            // Stops the inspection before items[1] is read from a list that is too short.
            ASSERT_EQ(list.items.size(), 3u);
            EXPECT_EQ(list.items[1].cells, (std::vector<std::string>{"Recipient 1", ""}));
        })
        .SelectRow(IDC_RECIPIENT_LIST, "Recipient 2")
        .SelectRow(IDC_RECIPIENT_LIST, "Recipient 0")
        .Click(IDOK);
    CSelectRecipientsDlg dialog(nullptr, recipients_);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.SelectionResult(), S_OK);
    EXPECT_EQ(dialog.Selection(), (std::vector<DWORD>{0, 2}));
}

// A row is selected before the cancel, so an empty selection shows that cancelling drops it.
TEST_F(RecipientsTest, CancelSelectsNothing) {
    MakeRecipients(2);
    script().On(IDD_SELECT_RECIPIENTS).SelectRow(IDC_RECIPIENT_LIST, 1).Click(IDCANCEL);
    CSelectRecipientsDlg dialog(nullptr, recipients_);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.Selection().empty());
}

// Tries the limit itself and one more, so a bound that is off by one in either direction fails.
TEST_F(RecipientsTest, MoreSelectionsThanTheTableHoldsAreRefused) {
    for (const size_t selected :
         {CSelectRecipientsDlg::kMaxSelections, CSelectRecipientsDlg::kMaxSelections + 1}) {
        SCOPED_TRACE(selected);
        MakeRecipients(selected);
        // Kept in a variable because the number of selection steps depends on the limit.
        auto steps = script().On(IDD_SELECT_RECIPIENTS);
        for (size_t row = 0; row < selected; ++row) {
            steps.SelectRow(IDC_RECIPIENT_LIST, static_cast<int>(row));
        }
        steps.Click(IDOK);
        CSelectRecipientsDlg dialog(nullptr, recipients_);
        // The dialog closes with IDOK even beyond the limit. The refusal shows in SelectionResult,
        // so a caller must check that too.
        EXPECT_EQ(dialog.DoModal(), IDOK);
        if (selected <= CSelectRecipientsDlg::kMaxSelections) {
            EXPECT_EQ(dialog.SelectionResult(), S_OK);
            EXPECT_EQ(dialog.Selection().size(), selected);
        } else {
            EXPECT_EQ(dialog.SelectionResult(), qvt::workbench::WBU_E_INVALID_ARG);
            // The surplus is not cut off: a refused selection yields no rows at all.
            EXPECT_TRUE(dialog.Selection().empty());
        }
    }
}

}  // namespace
}  // namespace token::test
