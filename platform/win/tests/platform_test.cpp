// Texts, the path map, temporary files, time conversion, semaphores and processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "testing/Files.h"
#include "win/files.h"
#include "win/windows.h"

namespace fs = std::filesystem;

namespace {

using qvt::test::ScopedEnv;
using qvt::test::TempDir;

TEST(Strings, Utf8AndUtf16RoundTrip) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x94\x91", u"\U0001F511"},  // a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::win::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(qvt::win::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Strings, InvalidInputIsReplacedOrRefused) {
    const std::string invalid[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xE2\x82"};
    for (const auto& text : invalid) {
        EXPECT_FALSE(qvt::win::IsValidUtf8(text));
        EXPECT_NE(qvt::win::Utf8ToUtf16(text).find(u'\uFFFD'), std::u16string::npos);
        WCHAR out[16];
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), out, 16),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    // An unpaired surrogate.
    const WCHAR lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(qvt::win::Utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Strings, WindowsSizeProtocol) {
    // -1 includes the terminator; size 0 asks for the size; a short buffer fails.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    WCHAR wide[3];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide), u"h\u00E9");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    char narrow[4];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00E9", 2, narrow, 4, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), "h\xC3\xA9");
}

TEST(Paths, WindowsPathsMapIntoTheSystemRoot) {
    TempDir root;
    ScopedEnv env("QVT_ROOT", root.Path().string());
    const std::string r = root.Path().string();
    struct Case {
        const char* in;
        std::string out;  // "" when refused
        DWORD error;      // the last error of a refusal
    };
    const Case cases[] = {
        // Drive paths, with ".." held at the drive's folder.
        {"C:\\qvtlog.txt", r + "/drive_c/qvtlog.txt", 0},
        {"c:/Program Files/QVT\\bin\\", r + "/drive_c/Program Files/QVT/bin/", 0},
        {"D:\\data\\.\\x.qvt", r + "/drive_d/data/x.qvt", 0},
        {"C:\\..\\..\\etc\\passwd", r + "/drive_c/etc/passwd", 0},
        {"C:\\a\\b\\..\\..\\..\\c", r + "/drive_c/c", 0},
        {"C:", r + "/drive_c", 0},
        {"C:file.txt", r + "/drive_c/file.txt", 0},
        {"\\\\?\\C:\\long\\name", r + "/drive_c/long/name", 0},
        {"\\\\?\\d:\\..\\x", r + "/drive_d/x", 0},
        // Rooted without a drive: the current drive, C:.
        {"\\etc\\passwd", r + "/drive_c/etc/passwd", 0},
        {"\\..\\..\\etc\\shadow", r + "/drive_c/etc/shadow", 0},
        {"\\", r + "/drive_c", 0},
        // Network and device forms are refused.
        {"\\\\server\\share\\file", "", ERROR_BAD_NETPATH},
        {"\\/server/share", "", ERROR_BAD_NETPATH},
        {"\\\\", "", ERROR_BAD_NETPATH},
        {"\\\\?\\UNC\\server\\share\\file", "", ERROR_BAD_NETPATH},
        {"\\\\?\\unc\\server", "", ERROR_BAD_NETPATH},
        {"\\\\.\\PhysicalDrive0", "", ERROR_INVALID_NAME},
        {"\\\\.\\C:\\x", "", ERROR_INVALID_NAME},
        {"\\\\?\\GLOBALROOT\\Device\\x", "", ERROR_INVALID_NAME},
        {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x", "", ERROR_INVALID_NAME},
        {"\\\\?\\", "", ERROR_INVALID_NAME},
        {"", "", ERROR_PATH_NOT_FOUND},
        // Linux paths pass unchanged.
        {"/usr/lib/x.so", "/usr/lib/x.so", 0},
        {"/odd\\name", "/odd\\name", 0},
        {"//host/share", "//host/share", 0},
        {"/tmp/../etc", "/tmp/../etc", 0},
        // Relative paths are taken from the current folder, climbing where they ask to.
        {"sub\\file.txt", "sub/file.txt", 0},
        {"sub/dir\\", "sub/dir/", 0},
        {".\\x.dll", "x.dll", 0},
        {"..\\..\\etc\\passwd", "../../etc/passwd", 0},
        {"../caps", "../caps", 0},
        {"sub\\..\\..\\x", "../x", 0},
        {"a\\b\\..\\..\\..\\x\\", "../x/", 0},
        {"..", "..", 0},
        {"sub\\..", ".", 0},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(qvt::win::MapPath(c.in), c.out) << c.in;
        if (c.out.empty()) {
            EXPECT_EQ(GetLastError(), c.error) << c.in;
        }
    }
    EXPECT_TRUE(fs::is_directory(r + "/drive_c"));
}

TEST(Paths, RefusedPathsReachNoFile) {
    TempDir root;
    ScopedEnv env("QVT_ROOT", root.Path().string());
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileName("\\\\server\\share", "Zul", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    EXPECT_FALSE(DeleteFile("\\\\.\\nul"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(qvt::win::StartProcess({"\\\\server\\share\\tool.exe"}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

TEST(Paths, InstalledFilesOfTheSystemsWindowsNames) {
    const struct {
        const char* directory;
        const char* name;
        const char* path;
    } cases[] = {
        {"/opt/qvt", "KQOffice.dll", "/opt/qvt/lib/KqOffice.so"},
        {"/opt/qvt/", "kqoffice.DLL", "/opt/qvt/lib/KqOffice.so"},
        {"C:\\QVT\\", "ZulShellExt.dll", "C:\\QVT\\lib/zulshellext.so"},
        {"/opt/qvt", "ZULCONFIG.EXE", "/opt/qvt/bin/ZulConfig"},
        {"/opt/qvt", "zulSignHelper.dll", "/opt/qvt/lib/zulSignHelper.so"},
        {"/opt/qvt", "LDAPFIND.dll", "/opt/qvt/lib/ldapfind.so"},
        // Other names are joined as they are; a longer name is not one of the system's.
        {"/opt/qvt", "qvt.chm", "/opt/qvt/qvt.chm"},
        {"/opt/qvt", "KQOffice.dll.bak", "/opt/qvt/KQOffice.dll.bak"},
        {"", "KQOffice.dll", "lib/KqOffice.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::win::InstalledFile(c.directory, c.name), c.path) << c.name;
    }
}

TEST(Paths, ProfileFolderIsTheUsersOwnAndAskedForWithTheProcessToken) {
    TempDir root;
    ScopedEnv env("QVT_ROOT", root.Path().string());
    // No thread has a token of its own; the process token opens.
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | READ_CONTROL, FALSE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(42), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token));

    // The size protocol: a short buffer answers the size needed, terminator included.
    DWORD size = 0;
    EXPECT_FALSE(GetUserProfileDirectory(token, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 1u);
    std::string folder(size, '\0');
    DWORD shorter = size - 1;
    EXPECT_FALSE(GetUserProfileDirectory(token, folder.data(), &shorter));
    EXPECT_EQ(shorter, size);
    ASSERT_TRUE(GetUserProfileDirectory(token, folder.data(), &size));
    folder.resize(size - 1);
    EXPECT_EQ(folder.rfind("C:\\Documents and Settings\\", 0), 0u) << folder;
    EXPECT_EQ(folder.find('/'), std::string::npos);

    // Made on first use inside the system root, readable by the user alone.
    const std::string mapped = qvt::win::MapPath(folder);
    EXPECT_EQ(mapped.rfind(root.Path().string() + "/drive_c/", 0), 0u) << mapped;
    struct stat st {};
    ASSERT_EQ(::stat(mapped.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // And so is every folder made on the way ("drive_c", "Documents and Settings").
    for (std::filesystem::path up = std::filesystem::path(mapped).parent_path();
         up.string().size() > root.Path().string().size(); up = up.parent_path()) {
        ASSERT_EQ(::stat(up.c_str(), &st), 0) << up;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << up;
    }

    // A closed token names nothing.
    ASSERT_TRUE(CloseHandle(token));
    size = 260;
    EXPECT_FALSE(GetUserProfileDirectory(token, folder.data(), &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Paths, TempFolderIsPrivate) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    char buffer[MAX_PATH];
    const DWORD length = GetTempPath(sizeof buffer, buffer);
    ASSERT_GT(length, 0u);
    const std::string folder(buffer, length);
    EXPECT_EQ(folder, tmp.Path().string() + "/qvt-" + std::to_string(geteuid()) + "/");
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A short buffer gets the size needed.
    EXPECT_EQ(GetTempPath(3, buffer), length + 1);
}

TEST(Paths, TempFolderThatIsALinkIsRefused) {
    TempDir tmp;
    TempDir elsewhere;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    fs::create_directory_symlink(elsewhere.Path(),
                                 tmp.Path() / ("qvt-" + std::to_string(geteuid())));
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Paths, TempFolderOnceOpenToOthersIsReplaced) {
    // Whatever another user may have put in a folder that was open to them goes with it;
    // only a folder that was always private keeps its contents.
    struct Case {
        mode_t mode;
        bool kept;
    };
    const Case cases[] = {{0700, true},  {0777, false}, {0770, false}, {0707, false},
                          {0755, false}, {0701, false}, {0710, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir tmp;
        TempDir elsewhere;
        ScopedEnv env("TMPDIR", tmp.Path().string());
        const fs::path folder = tmp.Path() / ("qvt-" + std::to_string(geteuid()));
        fs::create_directory(folder);
        // A planted link where the named semaphores live, a nested folder and a link to a
        // file that must survive.
        fs::create_directory_symlink(elsewhere.Path(), folder / "objects");
        fs::create_directories(folder / "deep" / "er");
        std::ofstream(folder / "deep" / "er" / "file") << "x";
        std::ofstream(elsewhere.Path() / "precious") << "keep";
        fs::create_symlink(elsewhere.Path() / "precious", folder / "deep" / "link");
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);

        char buffer[MAX_PATH];
        const DWORD length = GetTempPath(sizeof buffer, buffer);
        ASSERT_GT(length, 0u);
        EXPECT_EQ(std::string(buffer, length), folder.string() + "/");
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::is_symlink(folder / "objects"), c.kept);
        EXPECT_EQ(fs::exists(folder / "deep" / "er" / "file"), c.kept);
        // Nothing is left beside it, and nothing was followed out of it.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::exists(elsewhere.Path() / "precious"));

        // Named semaphores now live in the folder itself, never behind the planted link.
        if (!c.kept) {
            HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, "QvtPlantedTest");
            ASSERT_NE(semaphore, nullptr);
            EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
            CloseHandle(semaphore);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "objects")));
            EXPECT_EQ(
                std::distance(fs::directory_iterator(elsewhere.Path()), fs::directory_iterator()),
                1);
        }
    }
}

TEST(Paths, TempFileNamesAreCreatedOnceAndUnique) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPath(sizeof folder, folder), 0u);
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        char name[MAX_PATH];
        const UINT number = GetTempFileName(folder, "Zulu", 0, name);
        ASSERT_NE(number, 0u);
        const fs::path file(name);
        EXPECT_EQ(file.parent_path().string() + "/", folder);
        EXPECT_EQ(file.filename().string().substr(0, 3), "Zul");
        EXPECT_EQ(file.extension(), ".tmp");
        struct stat st {};
        ASSERT_EQ(stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(names.insert(name).second);
    }
    // With a number given, only the name is made.
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileName(folder, "Zul", 0xABC, name), 0xABCu);
    EXPECT_EQ(std::string(name), std::string(folder) + "ZulABC.tmp");
    EXPECT_TRUE(DeleteFile(names.begin()->c_str()));
    EXPECT_FALSE(DeleteFile(names.begin()->c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Temporary files of the private folder bear their maker's process number; what a killed
// process left there goes when the next process makes one, a live process's files stay,
// and files of another folder keep the plain form.
TEST(Paths, TempFilesOfAKilledProcessGoWithTheNextProcess) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPath(sizeof folder, folder), 0u);
    // A child that makes one file of each prefix, then dies at once or waits to be killed.
    const auto child = [&](bool dieAtOnce) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            char name[MAX_PATH];
            for (const char* prefix : {"Zul", "Enc"}) {
                if (GetTempFileName(folder, prefix, 0, name) == 0) _exit(1);
            }
            // The last file is being rewritten: its hidden temporary ".Enc<pid>_<hex>.tmp.XXXXXX"
            // stands beside it.
            qvt::win::FileReplacement rewrite;
            if (rewrite.Begin(name) != ERROR_SUCCESS || rewrite.Write("new", 3) != ERROR_SUCCESS) {
                _exit(1);
            }
            if (dieAtOnce) raise(SIGKILL);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        if (!dieAtOnce) (void)!read(ready[0], &c, 1);
        close(ready[0]);
        return pid;
    };
    const auto madeBy = [&](pid_t pid) {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            for (const std::string prefix : {"Zul", "Enc", ".Enc"}) {
                n += name.starts_with(prefix + std::to_string(pid) + "_") ? 1 : 0;
            }
        }
        return n;
    };
    const pid_t killed = child(true);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    EXPECT_EQ(madeBy(killed), 3u);
    const pid_t alive = child(false);
    EXPECT_EQ(madeBy(killed), 0u);
    EXPECT_EQ(madeBy(alive), 3u);
    // This process makes one too: the live one's stay.
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileName(folder, "Zul", 0, name), 0u);
    EXPECT_EQ(madeBy(getpid()), 1u);
    EXPECT_EQ(madeBy(alive), 3u);
    kill(alive, SIGKILL);
    waitpid(alive, &status, 0);

    // Elsewhere the names keep the plain form and nothing is swept.
    TempDir other;
    const std::string otherFolder = other.Path().string() + "/";
    ASSERT_NE(GetTempFileName(otherFolder.c_str(), "Zul", 0, name), 0u);
    const std::string plain = fs::path(name).filename().string();
    EXPECT_EQ(plain.find('_'), std::string::npos) << plain;
}

// A process that ends normally takes its owner lock along from a folder where it left no file
// of its own; one that leaves a file there keeps the lock beside it, for the next sweep.
TEST(Paths, AFinishedProcessLeavesNoOwnerLock) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPath(sizeof folder, folder), 0u);
    const auto lockOf = [&](pid_t pid) {
        return fs::path(folder) / ("zul-owner-" + std::to_string(pid) + ".lock");
    };
    for (const bool keepFile : {false, true}) {
        SCOPED_TRACE(keepFile ? "a file left" : "no file left");
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            char name[MAX_PATH];
            if (GetTempFileName(folder, "Zul", 0, name) == 0) _exit(1);
            if (!fs::exists(lockOf(getpid()))) _exit(2);
            if (!keepFile && !DeleteFile(name)) _exit(3);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(fs::exists(lockOf(pid)), keepFile);
    }
}

TEST(Time, SystemTimeAndFileTimeConvert) {
    struct Case {
        SYSTEMTIME st;
        int64_t unixSeconds;
    };
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, -11644473600LL},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
        {{2000, 2, 2, 29, 12, 34, 56, 0}, 951827696},
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 2147483648LL},
        {{2100, 3, 1, 1, 0, 0, 0, 0}, 4107542400LL},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(qvt::win::FileTimeToUnixTime(ft), c.unixSeconds) << c.st.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek) << c.st.wYear;
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
    }
    const SYSTEMTIME invalid[] = {
        {2001, 2, 0, 29, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},  {2000, 13, 0, 1, 0, 0, 0, 0},
        {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& st : invalid) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    }
}

TEST(Time, LocalTimeFollowsTheZoneAtTheInstant) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    tzset();
    struct Case {
        int64_t utc;
        int64_t offsetHours;
    };
    const Case cases[] = {
        {1704067200, 1},  // 2024-01-01 winter
        {1719792000, 2},  // 2024-07-01 summer
        {1711846799, 1},  // 2024-03-31 00:59:59 UTC, just before the change
        {1711846800, 2},  // 2024-03-31 01:00:00 UTC, just after
    };
    for (const auto& c : cases) {
        FILETIME utc = qvt::win::UnixTimeToFileTime(c.utc);
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(qvt::win::FileTimeToUnixTime(local) - c.utc, c.offsetHours * 3600) << c.utc;
        FILETIME back{};
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(qvt::win::FileTimeToUnixTime(back), c.utc);
    }
    unsetenv("TZ");
    tzset();
}

TEST(Time, ClockCanBeFixed) {
    qvt::win::SetClockOverride(951827696);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(qvt::win::CurrentUnixTime(), 951827696);
    qvt::win::SetClockOverride(std::nullopt);
    EXPECT_GT(qvt::win::CurrentUnixTime(), 1700000000);
}

TEST(Sync, LocalSemaphoreCounts) {
    HANDLE s = CreateSemaphore(nullptr, 1, 2, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 10), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(CloseHandle(s));
    EXPECT_FALSE(CloseHandle(s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
}

TEST(Sync, NamedSemaphoreExcludesOtherHandlesAndThreads) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.Path().string());
    HANDLE first = CreateSemaphore(nullptr, 1, 1, "QVTTestSema");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateSemaphore(nullptr, 1, 1, "QVTTestSema");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 20), WAIT_TIMEOUT);
    // Another thread through the same handle waits too.
    DWORD threadResult = 0;
    std::thread other([&] { threadResult = WaitForSingleObject(first, 20); });
    other.join();
    EXPECT_EQ(threadResult, WAIT_TIMEOUT);

    EXPECT_TRUE(ReleaseSemaphore(first, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(first, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(second, 1000), WAIT_OBJECT_0);
    // Closing a handle that holds the count gives it back.
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(WaitForSingleObject(first, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(first));

    EXPECT_EQ(OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, "QVTTestSema"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Sync, EventsSignal) {
    HANDLE automatic = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([&] { SetEvent(automatic); });
    EXPECT_EQ(WaitForSingleObject(automatic, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST(Process, ArgumentsArriveVerbatimWithoutAShell) {
    // Each argument reaches the program as one word, shell characters and all.
    struct Case {
        std::string argument;
    };
    const Case cases[] = {{"a b;c"}, {"$(touch /tmp/qvt_never)"}, {"'\"|&>x"}, {""}};
    for (const auto& c : cases) {
        HANDLE process = qvt::win::StartProcess(
            {"/bin/sh", "-c", "test \"$1\" = \"$2\"", "sh", c.argument, c.argument});
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 0u) << c.argument;
        CloseHandle(process);
    }
    EXPECT_FALSE(fs::exists("/tmp/qvt_never"));
}

// A started program gets the caller's environment without the variables that hold a secret
// the suite reads: the credential's password always, and any variable marked as one.
TEST(Process, AStartedProgramGetsNoSecretOfTheEnvironment) {
    const fs::path record = fs::temp_directory_path() / ("qvt-env-" + std::to_string(getpid()));
    const qvt::test::ScopedEnv password("QVT_CREDENTIAL_PASSWORD", "the-password");
    const qvt::test::ScopedEnv pin("QVT_TEST_TOKEN_PIN", "1234");
    const qvt::test::ScopedEnv plain("QVT_TEST_PLAIN", "kept");
    qvt::win::KeepFromChildren("QVT_TEST_TOKEN_PIN");
    HANDLE process =
        qvt::win::StartProcess({"/bin/sh", "-c", "env > \"$1\"", "sh", record.string()});
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
    const std::string environment = qvt::test::ReadText(record);
    fs::remove(record);
    EXPECT_EQ(environment.find("QVT_CREDENTIAL_PASSWORD"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("the-password"), std::string::npos);
    EXPECT_EQ(environment.find("QVT_TEST_TOKEN_PIN"), std::string::npos);
    EXPECT_NE(environment.find("QVT_TEST_PLAIN=kept\n"), std::string::npos);
    EXPECT_NE(environment.find("PATH="), std::string::npos);
}

TEST(Process, ExitCodeAndMissingProgram) {
    HANDLE process = qvt::win::StartProcess({"sh", "-c", "sleep 0.2; exit 7"});
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(process);
    EXPECT_EQ(qvt::win::StartProcess({"/nonexistent/program"}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A program started from its open file runs what the file holds even after its name is gone,
// sees the name it was given and starts in the folder asked for; a file that is no program
// fails the start with the reason.
TEST(Process, StartsTheProgramOfAnOpenFile) {
    TempDir dir;
    const fs::path marker = dir.Path() / "marker";
    const fs::path program = dir.Path() / "setup";
    qvt::test::WriteFile(program, "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$1\" \"$(pwd)\" > " +
                                      marker.string() + "\n");
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const int file = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    fs::remove(program);
    qvt::win::ProcessOptions options;
    options.programFile = file;
    options.workingDirectory = dir.Path().string();
    HANDLE process = qvt::win::StartProcess({"/named/setup", "-s"}, options);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
    close(file);
    const std::string text = qvt::test::ReadText(marker);
    // A script's interpreter reads it through the descriptor: $0 names that, not the path.
    EXPECT_EQ(text.substr(text.find('|')), "|-s|" + dir.Path().string());

    const fs::path garbage = dir.Path() / "garbage";
    qvt::test::WriteFile(garbage, "not a program");
    ASSERT_EQ(chmod(garbage.c_str(), 0700), 0);
    const int bad = open(garbage.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(bad, 0);
    options.programFile = bad;
    EXPECT_EQ(qvt::win::StartProcess({"garbage"}, options), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    close(bad);
}

}  // namespace

// Waiting for all of several semaphores takes them at once or not at all: four of count 1,
// as an operation lock of one kind takes them all and gives three back, so that the next
// wait for all of them finds one held and takes none, and a blocked one goes on at the release.
TEST(Sync, WaitingForAllTakesEveryObjectOrNone) {
    HANDLE semaphores[4];
    for (HANDLE& h : semaphores) {
        h = CreateSemaphore(nullptr, 1, 1, nullptr);
        ASSERT_NE(h, nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(4, semaphores, TRUE, 0), WAIT_OBJECT_0);
    for (int i : {0, 2, 3}) ASSERT_TRUE(ReleaseSemaphore(semaphores[i], 1, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(4, semaphores, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(4, semaphores, TRUE, 30), WAIT_TIMEOUT);
    // The free three are still free, the held one still held.
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(WaitForSingleObject(semaphores[i], 0), WAIT_OBJECT_0) << i;
        ReleaseSemaphore(semaphores[i], 1, nullptr);
    }
    EXPECT_EQ(WaitForSingleObject(semaphores[1], 0), WAIT_TIMEOUT);

    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ReleaseSemaphore(semaphores[1], 1, nullptr);
    });
    EXPECT_EQ(WaitForMultipleObjects(4, semaphores, TRUE, INFINITE), WAIT_OBJECT_0);
    holder.join();
    for (HANDLE h : semaphores) {
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
        CloseHandle(h);
    }
}

// Waiting for any takes the first signalled object and tells its index; an auto-reset event
// a failed wait for all took is signalled again. Bad counts and handles fail.
TEST(Sync, WaitingForAnyTakesTheFirstSignalled) {
    HANDLE events[3] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                        CreateEvent(nullptr, FALSE, TRUE, nullptr),
                        CreateEvent(nullptr, TRUE, TRUE, nullptr)};
    // The signalled auto-reset event first: the wait takes it, fails on the other, gives it back.
    HANDLE takenFirst[2] = {events[1], events[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, takenFirst, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(events[0]);
    });
    ResetEvent(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 5000), WAIT_OBJECT_0);
    setter.join();

    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE twice[2] = {events[2], events[2]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetEvent(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    HANDLE withClosed[2] = {events[2], closed};
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE h : events) CloseHandle(h);
}

TEST(Sync, NamedEventsAreSharedByTheThreadsOfTheProcess) {
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "QVTTestEvent"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, "QVTTestEvent");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The same name opens the same event; the states given the second time are ignored.
    HANDLE again = CreateEvent(nullptr, FALSE, TRUE, "QVTTestEvent");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(again, made);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    HANDLE opened = OpenEvent(SYNCHRONIZE, FALSE, "QVTTestEvent");
    ASSERT_NE(opened, nullptr);
    // A worker sets it through its own handle; the waiter's handle sees it (manual reset:
    // it stays set).
    std::thread worker([] {
        HANDLE own = OpenEvent(EVENT_MODIFY_STATE, FALSE, "QVTTestEvent");
        SetEvent(own);
        CloseHandle(own);
    });
    EXPECT_EQ(WaitForSingleObject(made, 5000), WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    // Another name is another event.
    HANDLE other = CreateEvent(nullptr, TRUE, FALSE, "QVTTestEvent2");
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    CloseHandle(other);
    // The name is free once no handle holds the event: a new one starts unset.
    for (HANDLE h : {made, again, opened}) EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "QVTTestEvent"), nullptr);
    HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, "QVTTestEvent");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}
