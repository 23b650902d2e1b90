// The older log form: its line, each user's mask rule, and a semaphore that another process
// holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/DirectLog.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"

namespace fs = std::filesystem;

namespace {

// Checks the older log form in three ways: the text of one line through the variadic Format
// helper, the level that each user reads from the registry, and the file that the trace macros
// write. The fixture tests seed the registry under their own root and then work through the global
// mask g_dwDirectLogLevel, which TearDown resets between tests. The last test starts a second
// process that holds the log's semaphore while this one writes.
std::string Format(DWORD threadId, int level, const char* tag, const char* source, int line,
                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = DirectLogFormatLine(threadId, level, tag, source, line, format, args);
    va_end(args);
    return text;
}

class DirectLogTest : public qvt::test::SystemRootTest {
protected:
    // The mask outlives the fixture; the reset also lets the next first dialog read the registry
    // again.
    void TearDown() override { DirectLogResetCapture(); }
    void Seed(const std::string& values) {
        // Deleting the key first keeps values of an earlier Seed call from mixing with the new
        // ones.
        ASSERT_EQ(qvt::win::RegImportText(
                      "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Quenda Technologies\\quenda "
                      "QVT]\n"),
                  ERROR_SUCCESS);
        // Here the key stays absent, while an empty string goes on to create a key without values.
        if (values == "no key") return;
        ASSERT_EQ(qvt::win::RegImportText(
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenda Technologies\\quenda "
                      "QVT]\n" +
                      values),
                  ERROR_SUCCESS);
    }
    fs::path LogFile() const { return root_ / "drive_c" / "qvtlog.txt"; }
};

TEST(DirectLogFormat, LineLayout) {
    EXPECT_EQ(Format(42, kLogTrace, "KQESIGNCTL", "GDIUtil.cpp", 17, "drew %d points", 7),
              "\n42:INF:KQESIGNCTL:GDIUtil.cpp:17: drew 7 points");
    EXPECT_EQ(Format(3, kLogWarning, "T", "s", 1, "w"), "\n3:WRN:T:s:1: w");
    EXPECT_EQ(Format(3, kLogError, "100%s", "%d", 2, "x"), "\n3:ERR:100%s:%d:2: x")
        << "tag and source are data, never a format";
}

TEST_F(DirectLogTest, EachUsersMaskRule) {
    // With no value, capture, rendering and export get 1, web form and Entrust 0. From 0x10A
    // export keeps only 0x0A. A string value reads like a missing one except for export, which
    // gets 2.
    const struct {
        const char* registry;
        DWORD capture, rendering, webForm, entrust, exportProgram;
    } cases[] = {
        {"no key", 1, 1, 0, 0, 1},
        {"", 1, 1, 0, 0, 1},
        {"\"LogLevel\"=dword:0000010a\n", 0x10A, 0x10A, 0x10A, 0x10A, 0x0A},
        {"\"LogLevel\"=\"10\"\n", 1, 1, 0, 0, 2},
    };
    for (const auto& c : cases) {
        Seed(c.registry);
        EXPECT_EQ(DirectLogReadLevel(kDirectLogCapture), c.capture) << c.registry;
        EXPECT_EQ(DirectLogReadLevel(kDirectLogRendering), c.rendering) << c.registry;
        EXPECT_EQ(DirectLogReadLevel(kDirectLogWebForm), c.webForm) << c.registry;
        EXPECT_EQ(DirectLogReadLevel(kDirectLogEntrust), c.entrust) << c.registry;
        EXPECT_EQ(DirectLogReadLevel(kDirectLogExport), c.exportProgram) << c.registry;
    }
}

TEST_F(DirectLogTest, TheCaptureMaskIsZeroUntilItsFirstDialogThenReadOnce) {
    Seed("\"LogLevel\"=dword:0000000a\n");
    DirectLogResetCapture();
    EXPECT_EQ(g_dwDirectLogLevel, 0u);
    QVT_DIRECT_TRACE("KQESIGNCTL", "before any dialog");
    EXPECT_FALSE(fs::exists(LogFile()));

    DirectLogCaptureDialogOpened();
    EXPECT_EQ(g_dwDirectLogLevel, 0x0Au);
    // Without the trace bit, so a second read would show in the mask and silence the trace below.
    Seed("\"LogLevel\"=dword:00000008\n");
    DirectLogCaptureDialogOpened();
    EXPECT_EQ(g_dwDirectLogLevel, 0x0Au) << "later dialogs read nothing";

    QVT_DIRECT_TRACE("KQESIGNCTL", "traced %d", 1);
    QVT_DIRECT_LOG(kLogWarning, "KQESIGNCTL", "a warning is off in mask 0x0a");
    const std::string text = qvt::test::ReadText(LogFile());
    std::string head = "\n";
    head += std::to_string(GetCurrentThreadId());
    head += ":INF:KQESIGNCTL:";
    // Position 0 also shows that the trace before the dialog left nothing in the file.
    EXPECT_EQ(text.find(head), 0u) << text;
    EXPECT_NE(text.find(": traced 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}

TEST_F(DirectLogTest, ALineWaitsTwoSecondsForASemaphoreAnotherProcessHolds) {
    g_dwDirectLogLevel = kLogTrace;
    const fs::path marker = root_ / "held";
    // The holder keeps the semaphore for 4000 ms, so the 2000 ms wait below runs out first.
    HANDLE holder = qvt::win::StartProcess({LOG_WRITER, "hold", marker.string(), "4000"});
    ASSERT_NE(holder, nullptr);
    // Waits up to 5 seconds (500 times 10 ms); tracing before the marker exists could find the
    // semaphore still free.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(marker)) << "the holder never held the semaphore";

    QVT_DIRECT_TRACE("VQWFQDN", "written without the lock");
    const std::string text = qvt::test::ReadText(LogFile());
    EXPECT_NE(text.find("not free after 2000 ms"), std::string::npos) << text;
    EXPECT_NE(text.find(":INF:VQWFQDN:"), std::string::npos) << text;
    EXPECT_NE(text.find(": written without the lock"), std::string::npos) << text;

    // The holder releases the semaphore before it exits, so the next trace finds it free.
    EXPECT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
    CloseHandle(holder);
    QVT_DIRECT_TRACE("VQWFQDN", "the lock is free again");
    EXPECT_NE(qvt::test::ReadText(LogFile()).find("free again"), std::string::npos);
}

}  // namespace
