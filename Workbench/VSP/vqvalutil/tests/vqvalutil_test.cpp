// The validation dialogs answered by test scripts.
#include <cstring>
#include <string>
#include <thread>

#include "vqvalutil/Resources.h"
#include "ui/afxwin.h"
#include "ui/testing/scripted_test.h"
#include "vqvalutil/vqvalutil.h"

namespace {

using qvt::ui::WindowSnapshot;

class ValidationDialogs : public qvt::ui::testing::ScriptedTest {};

// A `button` of 0 stands for closing the window by its close box instead of clicking.
struct PromptCase {
    const char* name;
    int button;
    BYTE answer;
};

TEST_F(ValidationDialogs, OnlinePromptAnswersTheUsersChoice) {
    // The close box must give the same answer as No: only an explicit Yes may lead online.
    const PromptCase cases[] = {{"yes", IDYES, 1}, {"no", IDNO, 0}, {"close box", 0, 0}};
    for (const PromptCase& c : cases) {
        auto steps = script().On(IDD_ONLINE_PROMPT).Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_PROMPT_TEXT).text, "Check it online?");
            EXPECT_EQ(s.Control(IDC_PROMPT_CERTIFICATE).text, "Certificate: Alice");
        });
        if (c.button != 0) {
            steps.Click(c.button);
        } else {
            steps.Close();
        }
        // Starts non-zero and is compared after the call, which shows that the export leaves the
        // caller's flag alone.
        LONG showPrompt = 1;
        EXPECT_EQ(DisplayCertValOnlinePrompt("Check it online?", "Alice", &showPrompt), c.answer)
            << c.name;
        EXPECT_EQ(showPrompt, 1) << c.name;
    }
}

// A null question must be replaced by the library's own text. Only the word "online" is looked
// for, so the resource can be reworded without breaking the test. The flag pointer is null too,
// which the export must accept.
TEST_F(ValidationDialogs, OnlinePromptHasAQuestionOfItsOwn) {
    script()
        .On(IDD_ONLINE_PROMPT)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_NE(s.Control(IDC_PROMPT_TEXT).text.find("online"), std::string::npos);
        })
        .Click(IDYES);
    EXPECT_EQ(DisplayCertValOnlinePrompt(nullptr, "Bob", nullptr), 1);
}

// Filled by DoWork through the untyped argument: how often it ran and on which thread.
struct Work {
    int calls = 0;
    std::thread::id thread;
};

// The result 42 differs from the 0 that validateCertUI answers for a null callback, so seeing it
// proves that the callback's result came through.
DWORD DoWork(LPVOID argument) {
    auto* work = static_cast<Work*>(argument);
    ++work->calls;
    work->thread = std::this_thread::get_id();
    return 42;
}

// No script is set up, since the progress window asks nothing and goes away by itself. `work` is
// shared by the calls, so the count goes from 1 to 2 and would show a callback that ran twice or
// not at all.
TEST_F(ValidationDialogs, ProgressRunsTheCallbackOnceOnTheCallersThread) {
    Work work;
    EXPECT_EQ(validateCertUI(DoWork, &work, nullptr, "Alice", "http://ocsp.example.test/", "OCSP"),
              42u);
    EXPECT_EQ(work.calls, 1);
    EXPECT_EQ(work.thread, std::this_thread::get_id());
    // Without text and names too.
    EXPECT_EQ(validateCertUI(DoWork, &work, nullptr, nullptr, nullptr, nullptr), 42u);
    EXPECT_EQ(work.calls, 2);
    // A null callback is answered with 0 although an argument is given.
    EXPECT_EQ(validateCertUI(nullptr, &work, nullptr, nullptr, nullptr, nullptr), 0u);
}

// The two texts typed must arrive in the right buffers, and proxy and realm must appear unchanged,
// without a label in front.
TEST_F(ValidationDialogs, ProxyCredentialsFillTheBuffers) {
    script()
        .On(IDD_PROXY_AUTH)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_PROXY_NAME).text, "proxy.example.test:3128");
            EXPECT_EQ(s.Control(IDC_PROXY_REALM).text, "Staff");
        })
        .Type(IDC_PROXY_USER, "alice")
        .Type(IDC_PROXY_PASSWORD, "s3cret")
        .Click(IDOK);
    char user[64];
    char password[64];
    EXPECT_EQ(displayProxyBasicAuthDialog("proxy.example.test:3128", "Staff", user, password,
                                          sizeof user),
              1);
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(password, "s3cret");
}

// Covers entries longer than the buffers: with 4 bytes, three characters and the terminator
// remain.
TEST_F(ValidationDialogs, ProxyCredentialsAreCutToTheBufferSize) {
    script()
        .On(IDD_PROXY_AUTH)
        .Type(IDC_PROXY_USER, "alice")
        .Type(IDC_PROXY_PASSWORD, "s3cret")
        .Click(IDOK);
    // Filled with 'x', without a terminator, so a missing final zero would be noticed.
    char user[4] = {'x', 'x', 'x', 'x'};
    char password[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(displayProxyBasicAuthDialog("p", "r", user, password, sizeof user), 1);
    // Compares all 4 bytes, including the terminator, which a plain C string comparison would not
    // check separately.
    EXPECT_EQ(std::string(user, 4), std::string("ali\0", 4));
    EXPECT_EQ(std::string(password, 4), std::string("s3c\0", 4));
}

// The user name is typed before Cancel, so the test shows that neither this entry nor the earlier
// "stale" content is left in the buffers.
TEST_F(ValidationDialogs, CancelledProxyCredentialsLeaveEmptyBuffers) {
    script().On(IDD_PROXY_AUTH).Type(IDC_PROXY_USER, "alice").Click(IDCANCEL);
    char user[16] = "stale";
    char password[16] = "stale";
    EXPECT_EQ(displayProxyBasicAuthDialog("p", "r", user, password, sizeof user), 0);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(password, "");
}

// The text contains a CR LF, and the scripted box expects it exactly as passed.
TEST_F(ValidationDialogs, MessageIsShownWithOk) {
    const std::string text = "Invalid OCSP response from server.\r\nCertificate: Alice";
    script().ExpectMessageBox(text, IDOK);
    EXPECT_EQ(displayMesg(text.c_str()), IDOK);
}

}  // namespace
