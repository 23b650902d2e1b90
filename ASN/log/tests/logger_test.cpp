// The diagnostic logger: settings, line format and concurrent appends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/QvtLog.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/windows.h"

namespace fs = std::filesystem;
using qvt::test::ReadText;

namespace {

// Pins down the diagnostic logger by the text it produces and by what ends up in its file. Format
// tests need no file, while the fixture tests either seed the registry and call LogReadSettings or
// set the globals g_dwLogLevel and g_szLogFile themselves, then log through LogMessage or the
// macros. Two tests add contention: one holds the semaphore itself, the other runs two writer
// processes and rebuilds their lines with the Format helper to compare them. The last tests cover
// the macros and the guard reporter, which must name the line of their caller.
std::string Format(DWORD threadId, int level, const char* file, int line, const char* tag,
                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = LogFormatLine(threadId, level, file, line, tag, format, args);
    va_end(args);
    return text;
}

// Each test gets its own system root (registry, drive C:) and temporary folder.
class LoggerTest : public qvt::test::SystemRootTest {
protected:
    // Only the mask is cleared. The path in g_szLogFile survives into the next test, so each test
    // that logs sets it or calls LogReadSettings first.
    void TearDown() override { g_dwLogLevel = 0; }
    // Adds to the key without deleting it, so a value from an earlier call stays unless the new
    // text overwrites it.
    void Seed(const std::string& values) {
        const std::string text =
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT]\n" +
            values;
        ASSERT_EQ(qvt::win::RegImportText(text), ERROR_SUCCESS);
    }
    // Where C:\qvtlog.txt, the path used when the registry names none, lies on the host.
    fs::path DefaultLog() const { return root_ / "drive_c" / "qvtlog.txt"; }
};

TEST(LogFormat, LevelNamesByTheLowFourBits) {
    // The highest set bit of the four decides: 6 (4 and 2) is WRN, 10 (8 and 2) is ERR, and 0 and
    // 1 are both DBG.
    const char* expected[16] = {"DBG", "DBG", "INF", "INF", "WRN", "WRN", "WRN", "WRN",
                                "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR"};
    for (int level = 0; level < 16; ++level) {
        EXPECT_STREQ(LogLevelName(level), expected[level]) << level;
        // 0x70 sets only bits above the low four, so 2 becomes 0x72 and must still read INF.
        EXPECT_STREQ(LogLevelName(level | 0x70), expected[level]) << level;
    }
}

TEST(LogFormat, LineLayout) {
    struct Case {
        DWORD threadId;
        int level;
        std::string expected;
    };
    // The thread id is padded to five characters and followed by one space: 123 gets two of
    // padding plus the separator. A six-digit id is not cut and moves the rest of the line to the
    // right.
    const Case cases[] = {
        {123, 2, "123   INF:src\\file.cpp(42) ASN: value 7 \n"},
        {1, 8, "1     ERR:src\\file.cpp(42) ASN: value 7 \n"},
        {123456, 4, "123456 WRN:src\\file.cpp(42) ASN: value 7 \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.threadId, c.level, "src\\file.cpp", 42, "ASN", "value %d", 7),
                  c.expected);
    }
}

TEST(LogFormat, HeaderIsNeverAFormat) {
    // A '%' in the source path or tag is printed as it stands and consumes no argument.
    EXPECT_EQ(Format(9, 2, "dir%s\\f%n.cpp", 1, "T%d", "%s=%d", "x", 5),
              "9     INF:dir%s\\f%n.cpp(1) T%d: x=5 \n");
}

TEST(LogFormat, LongLineIsCutButKeepsItsLineBreak) {
    const std::string message(3000, 'm');
    const std::string line = Format(5, 2, "f.cpp", 1, "T", "%s", message.c_str());
    // The 2047 characters include the final line break, so the cut falls on the message.
    EXPECT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.back(), '\n');
    // The header is whole: six characters for the padded id and its space, four for the level,
    // five for the file name and three for the line number.
    EXPECT_EQ(line.substr(0, 18), "5     INF:f.cpp(1)");
}

TEST_F(LoggerTest, SettingsFromTheRegistry) {
    struct Case {
        const char* values;
        DWORD mask;
        std::string path;
    };
    // The hex value holds four bytes, as many as a DWORD, so it is the registry type and not the
    // size that rules it out.
    const Case cases[] = {
        {"", 0, "C:\\qvtlog.txt"},
        {"\"LogLevel\"=dword:0000000e\n", 0xE, "C:\\qvtlog.txt"},
        // Only a DWORD counts as the mask.
        {"\"LogLevel\"=\"14\"\n", 0, "C:\\qvtlog.txt"},
        {"\"LogLevel\"=hex:0e,00,00,00\n", 0, "C:\\qvtlog.txt"},
        {"\"LogLevel\"=dword:00000002\n\"LogFile\"=\"D:\\\\logs\\\\q.txt\"\n", 2,
         "D:\\logs\\q.txt"},
        // Only a plain string counts as the path.
        {"\"LogFile\"=hex(2):44,3a,5c,78,00\n", 0, "C:\\qvtlog.txt"},
    };
    for (const auto& c : cases) {
        // Seed alone would let values leak from case to case: the last one sets no LogLevel and
        // would inherit the 2 of the case before it.
        qvt::win::RegImportText(
            "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT]\n");
        Seed(c.values);
        // A mask that no case expects, so a result of 0 shows that LogReadSettings wrote it and
        // did not just leave the old value.
        g_dwLogLevel = 0xFFFF;
        LogReadSettings();
        EXPECT_EQ(g_dwLogLevel, c.mask) << c.values;
        EXPECT_EQ(std::string(g_szLogFile), c.path) << c.values;
    }
}

TEST_F(LoggerTest, MissingKeyKeepsDefaultsAndLogsNothing) {
    LogReadSettings();
    EXPECT_EQ(g_dwLogLevel, 0u);
    // The caller tests the mask before the call, as the macros do.
    if (g_dwLogLevel & 2) {
        LogMessage(2, "f.cpp", 1, "T", "never");
    }
    EXPECT_FALSE(fs::exists(DefaultLog()));
}

TEST_F(LoggerTest, AppendsToTheDefaultFile) {
    Seed("\"LogLevel\"=dword:0000000e\n");
    LogReadSettings();
    LogMessage(8, "a.cpp", 3, "TAG", "failed with 0x%x", 0x80004005u);
    LogMessage(4, "a.cpp", 4, "TAG", "warned");
    const std::string tid = std::to_string(GetCurrentThreadId());
    // Ids vary in length: 42 gets three spaces here, 123456 none. The comparison comes first
    // because the unsigned subtraction would wrap for an id longer than five digits.
    const std::string pad(tid.size() < 5 ? 5 - tid.size() : 0, ' ');
    // Comparing the whole file also shows that the second call appended and that nothing else was
    // written.
    EXPECT_EQ(ReadText(DefaultLog()), tid + pad + " ERR:a.cpp(3) TAG: failed with 0x80004005 \n" +
                                          tid + pad + " WRN:a.cpp(4) TAG: warned \n");
}

// Logging leaves the thread's last error and errno as it found them, whether the line is
// written or dropped: a caller logs a failure and then hands on why it failed (the last
// error of a write that could not be made used to read 0 once a line was logged).
TEST_F(LoggerTest, ALineLeavesTheLastErrorAsItWas) {
    // The first path can be written; the second lies in a folder that does not exist, so its line
    // is dropped.
    for (const char* file :
         {"\"LogFile\"=\"C:\\\\qvtlog.txt\"\n", "\"LogFile\"=\"/nonexistent/x.txt\"\n"}) {
        SCOPED_TRACE(file);
        Seed(std::string("\"LogLevel\"=dword:0000000e\n") + file);
        LogReadSettings();
        // Both values are set right before the call, after the seeding and reading that could
        // change them.
        SetLastError(ERROR_FILE_TOO_LARGE);
        errno = EFBIG;
        LogMessage(8, "a.cpp", 1, "T", "the write failed");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
        EXPECT_EQ(errno, EFBIG);
    }
}

TEST_F(LoggerTest, UnwritablePathDropsTheLineQuietly) {
    Seed("\"LogLevel\"=dword:00000002\n\"LogFile\"=\"/nonexistent/dir/log.txt\"\n");
    LogReadSettings();
    LogMessage(2, "a.cpp", 1, "T", "dropped");
    // The semaphore was given back: the next line in a good place is written.
    strcpy(g_szLogFile, (root_ / "ok.txt").c_str());
    // The new path takes effect without another LogReadSettings, which would put the registry's
    // path back.
    LogMessage(2, "a.cpp", 2, "T", "kept");
    EXPECT_NE(ReadText(root_ / "ok.txt").find("kept"), std::string::npos);
}

TEST_F(LoggerTest, LogFileIsPrivateAndLinksInSharedFoldersAreNotFollowed) {
    // What stands at the log path before the first line, in a folder of the given mode.
    enum class Planted { Nothing, LinkToVictim, Fifo };
    struct Case {
        const char* name;
        mode_t folderMode;
        Planted planted;
        bool written;  // the line reaches the log path (or, through a followed link, the victim)
    };
    // The folder's mode decides. Under 0700 a link at the log path is followed; where the group or
    // everyone can write (0775, 01777), a link or pipe found there costs the line, yet a new file
    // is still created.
    const Case cases[] = {
        {"private folder, new file", 0700, Planted::Nothing, true},
        {"shared folder, new file", 01777, Planted::Nothing, true},
        {"group-writable folder, new file", 0770, Planted::Nothing, true},
        {"private folder, our own link", 0700, Planted::LinkToVictim, true},
        {"shared folder, planted link", 01777, Planted::LinkToVictim, false},
        {"group-writable folder, planted link", 0775, Planted::LinkToVictim, false},
        {"shared folder, planted pipe", 01777, Planted::Fifo, false},
    };
    Seed("\"LogLevel\"=dword:00000002\n");
    LogReadSettings();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The increment happens here, so the first case uses logs0 together with victim1. Fresh
        // names keep one case's files out of the next.
        const fs::path folder = root_ / ("logs" + std::to_string(index++));
        fs::create_directory(folder);
        const fs::path log = folder / "qvtlog.txt";
        const fs::path victim = root_ / ("victim" + std::to_string(index));
        std::ofstream(victim) << "secret\n";
        if (c.planted == Planted::LinkToVictim) {
            fs::create_symlink(victim, log);
        } else if (c.planted == Planted::Fifo) {
            // Opening a pipe for writing normally blocks until someone reads it, so a plain open
            // would hang the test.
            ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
        }
        // Set with chmod because the umask does not limit it, unlike the mode given at creation.
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::strcpy(g_szLogFile, log.c_str());

        LogMessage(2, "a.cpp", 1, "T", "line");  // returns, even with a pipe at the path

        const std::string victimText = ReadText(victim);
        // The link must survive in both outcomes: the logger may write through it or drop the
        // line, but not replace it with a file.
        if (c.planted == Planted::LinkToVictim) {
            EXPECT_TRUE(fs::is_symlink(log));
            EXPECT_EQ(victimText.find("line") != std::string::npos, c.written);
        } else {
            EXPECT_EQ(victimText, "secret\n");
        }
        // The log path is read only in this case, since reading the planted pipe would block too.
        if (c.planted == Planted::Nothing) {
            EXPECT_NE(ReadText(log).find("line"), std::string::npos);
            struct stat st {};
            ASSERT_EQ(stat(log.c_str(), &st), 0);
            // The new file is for its owner alone, whatever the folder's mode; 0777 masks off the
            // file type bits.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        chmod(folder.c_str(), 0700);
    }
}

TEST_F(LoggerTest, SemaphoreThatIsNeverFreedDelaysOnlyOnceAndLosesNoLine) {
    Seed("\"LogLevel\"=dword:00000002\n");
    LogReadSettings();
    // Another holder of the semaphore that never lets go.
    HANDLE holder = CreateSemaphore(nullptr, 1, 1, "QVTLogSema");
    ASSERT_NE(holder, nullptr);
    // A semaphore has no owning thread, so taking it here blocks LogMessage even on this same
    // thread, which a mutex would not do. The zero timeout fails at once if it is not free.
    ASSERT_EQ(WaitForSingleObject(holder, 0), WAIT_OBJECT_0);

    LogMessage(2, "a.cpp", 1, "T", "first");
    LogMessage(2, "a.cpp", 2, "T", "second");
    // Comes before the third line, which must then be written without a new notice.
    ASSERT_TRUE(ReleaseSemaphore(holder, 1, nullptr));
    LogMessage(2, "a.cpp", 3, "T", "third");
    CloseHandle(holder);

    std::istringstream lines(ReadText(DefaultLog()));
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(lines, line)) {
        seen.push_back(line);
    }
    // Three messages and one notice: the second message also met a held semaphore but added no
    // notice of its own.
    ASSERT_EQ(seen.size(), 4u);
    // The notice is a warning although the mask is 2 and lacks the warning bit, so the mask does
    // not hold it back.
    EXPECT_NE(seen[0].find(" WRN:QvtLog.cpp("), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("LOG: lock \"QVTLogSema\" not free"), std::string::npos) << seen[0];
    EXPECT_NE(seen[1].find("T: first"), std::string::npos);
    EXPECT_NE(seen[2].find("T: second"), std::string::npos);
    EXPECT_NE(seen[3].find("T: third"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentProcessesWriteWholeLines) {
    Seed("\"LogLevel\"=dword:00000002\n");
    constexpr int kLines = 2000;
    // Both writers start before either is waited for, so their appends can overlap. They find the
    // mask and the file through the registry seeded above.
    HANDLE a = qvt::win::StartProcess({LOG_WRITER, std::to_string(kLines), "WA"});
    HANDLE b = qvt::win::StartProcess({LOG_WRITER, std::to_string(kLines), "WB"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (HANDLE process : {a, b}) {
        ASSERT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        // Starts as a failure, so an exit code that could not be fetched does not pass as 0.
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process);
    }

    std::ifstream in(DefaultLog(), std::ios::binary);
    std::string line;
    // The number each writer's next line must carry. The two writers may interleave freely, but
    // each one's own lines must come in order.
    std::map<std::string, int> next{{"WA", 0}, {"WB", 0}};
    int total = 0;
    while (std::getline(in, line)) {
        // Rebuild the exact line from its thread id and tag, and compare.
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const DWORD tid = static_cast<DWORD>(std::stoul(line.substr(0, space)));
        const auto tagAt = line.find(") W");
        ASSERT_NE(tagAt, std::string::npos) << line;
        const std::string tag = line.substr(tagAt + 2, 2);
        ASSERT_TRUE(next.count(tag)) << line;
        // Only the thread id and the tag come from the line itself; a torn or mixed line differs
        // from the rebuilt text.
        const std::string expected = Format(tid, 2, "log_writer.cpp", 17, tag.c_str(),
                                            "line %d of %s", next[tag], tag.c_str());
        ASSERT_EQ(line + "\n", expected);
        ++next[tag];
        ++total;
    }
    // The loop catches repeated and misplaced lines; the counts catch lines missing at the end.
    EXPECT_EQ(total, 2 * kLines);
    EXPECT_EQ(next["WA"], kLines);
    EXPECT_EQ(next["WB"], kLines);
}

}  // namespace

// Each named macro writes only when its bit is in the mask, and evaluates its arguments
// only then.
TEST_F(LoggerTest, MacrosTestTheMaskBeforeFormatting) {
    struct Case {
        DWORD mask;
        bool traceWritten, warningWritten, errorWritten;
    };
    const Case cases[] = {
        {0, false, false, false},
        {kLogTrace, true, false, false},
        {kLogWarning, false, true, false},
        {kLogError, false, false, true},
        {kLogTrace | kLogWarning | kLogError, true, true, true},
    };
    const fs::path path = root_ / "macros.txt";
    for (const Case& c : cases) {
        // The logger appends, so lines of the previous case would otherwise be found again.
        fs::remove(path);
        std::strcpy(g_szLogFile, path.c_str());
        g_dwLogLevel = c.mask;
        // Counts the macro arguments that were really evaluated, through the increments inside the
        // calls below.
        int evaluated = 0;
        QVT_LOG_TRACE("TAG", "trace %d", ++evaluated);
        QVT_LOG_WARNING("TAG", "warning %d", ++evaluated);
        QVT_LOG_ERROR("TAG", "error %d", ++evaluated);
        // With mask 0 nothing is logged and the file is never created.
        const std::string text = fs::exists(path) ? ReadText(path) : std::string();
        // The searches leave out the number because it depends on the mask: with errors alone the
        // line reads "error 1", with all three it reads "error 3".
        EXPECT_EQ(text.find(" TAG: trace ") != std::string::npos, c.traceWritten) << c.mask;
        EXPECT_EQ(text.find(" TAG: warning ") != std::string::npos, c.warningWritten) << c.mask;
        EXPECT_EQ(text.find(" TAG: error ") != std::string::npos, c.errorWritten) << c.mask;
        EXPECT_EQ(evaluated, int{c.traceWritten} + int{c.warningWritten} + int{c.errorWritten})
            << c.mask;
    }
}

TEST_F(LoggerTest, MacroNamesTheCallSite) {
    const fs::path path = root_ / "site.txt";
    std::strcpy(g_szLogFile, path.c_str());
    g_dwLogLevel = kLogError;
    // The macro must stay on the very next line, or the expected line number is wrong.
    const int line = __LINE__ + 1;
    QVT_LOG_ERROR("SITE", "code %u", 5u);
    const std::string expected =
        std::string(" ERR:") + __FILE__ + "(" + std::to_string(line) + ") SITE: code 5 \n";
    const std::string text = ReadText(path);
    // Only the tail is compared, because the thread id in front varies. A text shorter than
    // expected would make the subtraction below wrap.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

// A named array with static storage, because a string literal cannot be a template argument.
constexpr char kGuardTag[] = "GUARDED";

// The guard reporter logs an error line at the guard's call site under the tag, and only
// when errors are logged.
TEST_F(LoggerTest, GuardReporterLogsWhatEscapedAsAnError) {
    const fs::path path = root_ / "guard.txt";
    std::strcpy(g_szLogFile, path.c_str());
    // An escaping std::runtime_error yields the second code, 1, in both calls below.
    constexpr qvt::win::GuardCodes<int> kCodes{2, 1, LogGuardFailure<kGuardTag>};

    // Without the error bit the guard still turns the exception into its code, but the reporter
    // writes nothing.
    g_dwLogLevel = kLogTrace | kLogWarning;
    EXPECT_EQ(qvt::win::Guard(kCodes, []() -> int { throw std::runtime_error("hidden"); }), 1);
    EXPECT_FALSE(fs::exists(path));

    g_dwLogLevel = kLogError;
    // As above, the guarded call must directly follow this line.
    const int line = __LINE__ + 1;
    EXPECT_EQ(qvt::win::Guard(kCodes, []() -> int { throw std::runtime_error("bad input"); }), 1);
    const std::string text = ReadText(path);
    const std::string site =
        std::string(" ERR:") + __FILE__ + "(" + std::to_string(line) + ") GUARDED: ";
    EXPECT_NE(text.find(site), std::string::npos) << text;
    // TestBody is the function GoogleTest generates for a test; the reporter puts the calling
    // function's name before the exception's text.
    EXPECT_NE(text.find("TestBody: bad input \n"), std::string::npos) << text;
}
