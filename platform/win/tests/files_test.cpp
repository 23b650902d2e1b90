// Files: the descriptor owner, whole writes, folders, and atomic replacement with its
// failures and the clean-up of temporary files that killed writers left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/Files.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::win::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;
using qvt::test::WriteFile;

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A fresh folder under $TMPDIR per test, with the target file named in it.
class FilesTest : public ::testing::Test {
protected:
    // A test may have taken the folder's permissions away; the folder goes all the same.
    void TearDown() override { ::chmod(folder_.c_str(), 0700); }

    // The names in the folder other than the target: temporary files left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path() != target_) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    qvt::test::TempDir temp_{"qvt-files"};
    const fs::path folder_ = temp_.Path();
    const fs::path target_ = folder_ / "data.bin";
};

TEST(UniqueFdTest, ClosesOnDestructionResetAndMoveAssignment) {
    int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        UniqueFd a(first);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_EQ(b.Get(), first);
        b = UniqueFd(second);  // closes first
        EXPECT_FALSE(IsOpen(first));
        EXPECT_TRUE(IsOpen(second));
    }
    EXPECT_FALSE(IsOpen(second));
    int third = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd c(third);
    EXPECT_EQ(c.Release(), third);
    EXPECT_TRUE(IsOpen(third));
    c.Reset(third);
    c.Reset();
    EXPECT_FALSE(IsOpen(third));

    // Close says whether the close succeeded.
    int fourth = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd d(fourth);
    EXPECT_TRUE(d.Close());
    EXPECT_FALSE(d.Valid());
    EXPECT_FALSE(IsOpen(fourth));
    EXPECT_TRUE(d.Close());  // nothing held
    UniqueFd notOpen(1 << 30);
    EXPECT_FALSE(notOpen.Close());
}

TEST(WriteAllTest, WritesEverythingAndReportsAFullDevice) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]);
    UniqueFd writer(fds[1]);
    const std::string text(1000, 'x');
    ASSERT_TRUE(WriteAll(writer.Get(), text));
    writer.Reset();
    std::string got(2000, '\0');
    size_t total = 0;
    ssize_t n = 0;
    while ((n = ::read(reader.Get(), got.data() + total, got.size() - total)) > 0) {
        total += static_cast<size_t>(n);
    }
    EXPECT_EQ(got.substr(0, total), text);

    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    errno = 0;
    EXPECT_FALSE(WriteAll(full.Get(), text));
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(FilesTest, MakeFoldersCreatesEveryMissingLevel) {
    const fs::path deep = folder_ / "a" / "b" / "c";
    EXPECT_EQ(MakeFolders(deep.string() + "/", 0750), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(ModeOf(deep), ModeOf(folder_ / "a"));              // one mode for every level made
    EXPECT_EQ(MakeFolders(deep.string(), 0700), ERROR_SUCCESS);  // already there
    WriteFile(folder_ / "file", "x");
    EXPECT_EQ(MakeFolders((folder_ / "file" / "below").string(), 0700), ERROR_PATH_NOT_FOUND);

    // The folders above may get another mode than the folder itself (a trailing slash still
    // names the folder).
    const mode_t umaskBefore = ::umask(022);
    const fs::path inner = folder_ / "p" / "q" / "r";
    EXPECT_EQ(MakeFolders(inner.string() + "//", 0700, 0750), ERROR_SUCCESS);
    ::umask(umaskBefore);
    EXPECT_EQ(ModeOf(inner), 0700u);
    EXPECT_EQ(ModeOf(folder_ / "p" / "q"), 0750u);
    EXPECT_EQ(ModeOf(folder_ / "p"), 0750u);
}

TEST(DocumentFileModeTest, IsWhatOpenGivesUnderTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
        const mode_t before = ::umask(mask);
        const mode_t mode = DocumentFileMode();
        ::umask(before);
        EXPECT_EQ(mode, 0666 & ~mask) << std::oct << mask;
    }
}

struct ModeCase {
    const char* name;
    bool exists;         // a file is there before
    mode_t oldMode;      // its permissions
    mode_t newFileMode;  // the mode given for a new file
    mode_t expected;
};

class ReplaceFileModeTest : public FilesTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReplaceFileModeTest, ReplacesTheContentsAndKeepsOrSetsTheMode) {
    const ModeCase& c = GetParam();
    if (c.exists) {
        WriteFile(target_, "the old contents, longer than the new ones");
        ASSERT_EQ(::chmod(target_.c_str(), c.oldMode), 0);
    }
    ASSERT_EQ(ReplaceFile(target_.string(), "new", c.newFileMode), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(target_), "new");
    EXPECT_EQ(ModeOf(target_), c.expected);
    EXPECT_TRUE(Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplaceFileModeTest,
    ::testing::Values(ModeCase{"NewFileDefault", false, 0, 0600, 0600},
                      ModeCase{"NewFileWithModeGiven", false, 0, 0644, 0644},
                      ModeCase{"ExistingFileKeepsItsMode", true, 0640, 0600, 0640},
                      ModeCase{"ExistingFileIgnoresModeGiven", true, 0604, 0644, 0604}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(FilesTest, ReplacementIsHandedBackOpen) {
    UniqueFd file;
    ASSERT_EQ(ReplaceFile(target_.string(), "abc", 0600, &file), ERROR_SUCCESS);
    ASSERT_TRUE(file.Valid());
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(file.Get(), &opened), 0);
    ASSERT_EQ(::stat(target_.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_EQ(opened.st_size, 3);
}

TEST_F(FilesTest, PieceByPieceReplacementShowsNothingUntilCommitted) {
    WriteFile(target_, "original");
    {
        FileReplacement file;
        ASSERT_EQ(file.Begin(target_.string()), ERROR_SUCCESS);
        ASSERT_EQ(file.Write("half ", 5), ERROR_SUCCESS);
        EXPECT_EQ(ReadText(target_), "original");
        EXPECT_EQ(Leftovers().size(), 1u);
        // Dropped without a commit: the original stays, the temporary file goes.
    }
    EXPECT_EQ(ReadText(target_), "original");
    EXPECT_TRUE(Leftovers().empty());

    FileReplacement file;
    ASSERT_EQ(file.Begin(target_.string()), ERROR_SUCCESS);
    ASSERT_EQ(file.Write("new ", 4), ERROR_SUCCESS);
    ASSERT_EQ(file.Write("contents", 8), ERROR_SUCCESS);
    ASSERT_EQ(file.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(target_), "new contents");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(file.Write("x", 1), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(file.Commit(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A large durable replacement is flushed by a thread of its own while it is written, and
// the writer waits for it when far ahead: the file must still end up exactly as written, and
// one abandoned part-way must leave the original and no temporary file.
struct LargeCase {
    const char* name;
    size_t mebibytes;
};
constexpr LargeCase kLargeCases[] = {
    {"PastTheFirstFlush", 40},      // the flusher starts at 32 MiB
    {"FarAheadOfTheFlushes", 130},  // the writer waits 96 MiB ahead of the flushes
};

class LargeReplacementTest : public FilesTest, public ::testing::WithParamInterface<LargeCase> {
protected:
    static constexpr size_t kPiece = size_t{1} << 20;

    // Piece `index` of the file: its number, then a byte of its own, so that a piece lost,
    // repeated or out of place shows.
    static std::vector<char> Piece(size_t index) {
        std::vector<char> piece(kPiece, static_cast<char>(index % 251));
        std::memcpy(piece.data(), &index, sizeof index);
        return piece;
    }

    // Writes the first `pieces` pieces.
    static DWORD WritePieces(FileReplacement& file, size_t pieces) {
        for (size_t index = 0; index < pieces; ++index) {
            const std::vector<char> piece = Piece(index);
            if (const DWORD status = file.Write(piece.data(), piece.size());
                status != ERROR_SUCCESS) {
                return status;
            }
        }
        return ERROR_SUCCESS;
    }
};

TEST_P(LargeReplacementTest, IsWrittenWholeOrNotAtAll) {
    const size_t pieces = GetParam().mebibytes;
    WriteFile(target_, "original");
    {
        FileReplacement file;
        ASSERT_EQ(file.Begin(target_.string()), ERROR_SUCCESS);
        ASSERT_EQ(WritePieces(file, pieces - 1), ERROR_SUCCESS);
        file.Abandon();
    }
    EXPECT_EQ(ReadText(target_), "original");
    EXPECT_TRUE(Leftovers().empty());

    FileReplacement file;
    ASSERT_EQ(file.Begin(target_.string()), ERROR_SUCCESS);
    ASSERT_EQ(WritePieces(file, pieces), ERROR_SUCCESS);
    ASSERT_EQ(file.Commit(), ERROR_SUCCESS);
    EXPECT_TRUE(Leftovers().empty());
    std::ifstream in(target_, std::ios::binary);
    std::vector<char> read(kPiece);
    for (size_t index = 0; index < pieces; ++index) {
        ASSERT_TRUE(in.read(read.data(), static_cast<std::streamsize>(kPiece))) << index;
        ASSERT_EQ(read, Piece(index)) << "piece " << index;
    }
    EXPECT_EQ(in.get(), std::ifstream::traits_type::eof());
}

INSTANTIATE_TEST_SUITE_P(Files, LargeReplacementTest, ::testing::ValuesIn(kLargeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, FailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    WriteFile(target_, "original");
    // A file size limit makes the write fail part-way, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const DWORD status = ReplaceFile(target_.string(), std::string(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(ReadText(target_), "original");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(FilesTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    // A folder with contents in the target's place cannot be renamed over.
    fs::create_directory(target_);
    WriteFile(target_ / "inside", "kept");
    EXPECT_NE(ReplaceFile(target_.string(), "new"), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(target_ / "inside"), "kept");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(FilesTest, FolderThatCannotBeWrittenLeavesTheOriginal) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    WriteFile(target_, "original");
    ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    EXPECT_EQ(ReplaceFile(target_.string(), "new"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    EXPECT_EQ(ReadText(target_), "original");
    EXPECT_TRUE(Leftovers().empty());
}

// TRUE means the folder cannot be written; the probe file is never left behind, and a file
// of the same name as the old fixed probe is not touched.
TEST_F(FilesTest, DirectoryReadOnlyAnswersTrueForFoldersThatCannotTakeAFile) {
    WriteFile(folder_ / "DummyFile", "mine");
    WriteFile(folder_ / "plain", "a file, not a folder");
    const struct {
        std::string folder;
        BOOL readOnly;
    } cases[] = {
        {folder_.string(), FALSE},
        {folder_.string() + "/", FALSE},
        {(folder_ / "missing").string(), TRUE},
        {(folder_ / "plain").string(), TRUE},
        // Not even root may make files here.
        {"/proc", TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDirectoryReadOnly(c.folder), c.readOnly) << c.folder;
    }
    EXPECT_EQ(ReadText(folder_ / "DummyFile"), "mine");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++entries;
    EXPECT_EQ(entries, 2u);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
        EXPECT_TRUE(IsDirectoryReadOnly(folder_.string()));
        ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    }
}

TEST_F(FilesTest, MissingFolderIsAnError) {
    EXPECT_EQ(ReplaceFile((folder_ / "missing" / "x").string(), "new"), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Leftovers().empty());
}

// Every writer of a folder removes the temporary files dead writers left there, of any file of
// the folder: one naming (".<name>.zultmp" and six characters) and one rule, a file no live
// writer holds locked is a dead writer's, whatever its age. Other names are the user's.
TEST_F(FilesTest, TemporaryFilesOfDeadWritersAreRemoved) {
    struct Leftover {
        const char* name;
        bool locked;   // held by a live writer
        bool removed;  // what the next writer of the folder does with it
    };
    const Leftover leftovers[] = {
        {".data.bin.zultmpAAAAAA", false, true},    // a dead writer's
        {".data.bin.zultmpCCCCCC", true, false},    // a live writer's
        {".other.bin.zultmpDDDDDD", false, true},   // another file's dead writer's
        {".other.bin.zultmpFFFFFF", true, false},   // another file's live writer's
        {".data.bin.AAAAAA", false, false},         // not a name the writers make
        {".data.bin.zultmpEEEEEEE", false, false},  // nor this
        {".profile.backup", false, false},          // the user's own hidden file
    };
    for (const bool workingFile : {false, true}) {
        SCOPED_TRACE(workingFile ? "a working file begun" : "a replacement");
        std::vector<UniqueFd> holders;
        for (const Leftover& leftover : leftovers) {
            const fs::path path = folder_ / leftover.name;
            WriteFile(path, "partial");
            if (leftover.locked) {
                UniqueFd holder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
                holders.push_back(std::move(holder));
            }
        }
        if (workingFile) {
            WriteFile(folder_ / "third.bin", "third");
            WorkingFile working;
            ASSERT_EQ(
                working.Begin((folder_ / "third.bin").string(), WorkingFile::Kind::NewVersion),
                ERROR_SUCCESS);
            working.Abandon();
        } else {
            ASSERT_EQ(ReplaceFile(target_.string(), "new"), ERROR_SUCCESS);
        }
        for (const Leftover& leftover : leftovers) {
            EXPECT_EQ(fs::exists(folder_ / leftover.name), !leftover.removed) << leftover.name;
            fs::remove(folder_ / leftover.name);
        }
    }
}

// A writer killed while it wrote a file's replacement: the next writer of the folder, for
// any file, leaves nothing of it; a live writer's replacement is kept.
TEST_F(FilesTest, AKilledWritersReplacementGoesWithTheNextWriter) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FileReplacement replacement;
        if (replacement.Begin(target_.string()) != ERROR_SUCCESS) ::_exit(1);
        replacement.Write("half", 4);
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Leftovers().size(), 1u) << "the killed writer's replacement";
    FileReplacement live;
    ASSERT_EQ(live.Begin((folder_ / "live.bin").string()), ERROR_SUCCESS);
    ASSERT_EQ(ReplaceFile((folder_ / "other.bin").string(), "other"), ERROR_SUCCESS);
    std::vector<std::string> left = Leftovers();
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u) << "the live replacement and other.bin";
    EXPECT_EQ(left[0].rfind(".live.bin.zultmp", 0), 0u) << left[0];
    EXPECT_EQ(left[1], "other.bin");
    live.Abandon();
}

// What ReadRegularFile reads and what it refuses.
enum class Made { File, SparseGigabyte, DevZero, Fifo, Folder, Nothing };

struct ReadCase {
    const char* name;
    Made made;
    const char* contents;  // of a File
    DWORD expected;
    size_t size;  // of what is read
};

constexpr size_t kReadLimit = 8;

const ReadCase kReadCases[] = {
    {"SmallFile", Made::File, "abc", ERROR_SUCCESS, 3},
    {"EmptyFile", Made::File, "", ERROR_SUCCESS, 0},
    {"AtTheLimit", Made::File, "12345678", ERROR_SUCCESS, kReadLimit},
    {"OneByteOver", Made::File, "123456789", ERROR_FILE_TOO_LARGE, 0},
    // Refused by its size, never read.
    {"SparseGigabyte", Made::SparseGigabyte, "", ERROR_FILE_TOO_LARGE, 0},
    {"DevZero", Made::DevZero, "", ERROR_ACCESS_DENIED, 0},
    // Without a writer: a reader that waited for one would never return.
    {"Fifo", Made::Fifo, "", ERROR_ACCESS_DENIED, 0},
    {"Folder", Made::Folder, "", ERROR_ACCESS_DENIED, 0},
    {"Missing", Made::Nothing, "", ERROR_FILE_NOT_FOUND, 0},
};

class ReadRegularFileTest : public FilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRegularFileTest, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
    const ReadCase& c = GetParam();
    fs::path path = target_;
    switch (c.made) {
        case Made::File:
            WriteFile(path, c.contents);
            break;
        case Made::SparseGigabyte:
            WriteFile(path, "");
            fs::resize_file(path, uintmax_t{1} << 30);
            break;
        case Made::DevZero:
            path = "/dev/zero";
            break;
        case Made::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Made::Folder:
            fs::create_directory(path);
            break;
        case Made::Nothing:
            break;
    }
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_EQ(ReadRegularFile(path.string(), kReadLimit, bytes), c.expected);
    EXPECT_EQ(bytes.size(), c.size);
    if (c.made == Made::File && c.expected == ERROR_SUCCESS) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.contents);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadRegularFileTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

// CopyFile: the copy is whole, a new target takes the source's bits, an existing one keeps
// its own, and a refused copy leaves the target as it was.
TEST_F(FilesTest, CopyFileCopiesWholeOrLeavesTheTarget) {
    const fs::path source = folder_ / "source.bin";
    const std::string bytes(3 * 1024 * 1024 + 17, 'q');
    WriteFile(source, bytes);
    ::chmod(source.c_str(), 0640);
    struct Case {
        const char* name;
        bool targetExists;
        BOOL failIfExists;
        fs::path from;
        BOOL expected;
        DWORD error;
        std::string content;  // of the target afterwards ("" when there is none)
        mode_t mode;
    };
    const Case cases[] = {
        {"new target", false, FALSE, source, TRUE, 0, bytes, 0640},
        {"overwritten", true, FALSE, source, TRUE, 0, bytes, 0600},
        {"refused over existing", true, TRUE, source, FALSE, ERROR_FILE_EXISTS, "old", 0600},
        {"missing source", true, FALSE, folder_ / "none", FALSE, ERROR_FILE_NOT_FOUND, "old", 0600},
        {"folder as source", true, FALSE, folder_, FALSE, ERROR_ACCESS_DENIED, "old", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target_);
        if (c.targetExists) {
            WriteFile(target_, "old");
            ::chmod(target_.c_str(), 0600);
        }
        SetLastError(0);
        EXPECT_EQ(CopyFile(c.from.c_str(), target_.c_str(), c.failIfExists), c.expected);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(ReadText(target_), c.content);
        EXPECT_EQ(ModeOf(target_), c.mode);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"source.bin"});
    }
}

// MoveFileNoReplace: a move within a file system and one across file systems (from a folder on
// /dev/shm), each to a free name and to names that are taken. Whatever is at the target stays
// as it was, the source is moved or (across file systems) copied and left for the caller.
enum class AtTarget { Nothing, File, DanglingLink };

struct MoveCase {
    const char* name;
    bool acrossFileSystems;
    bool sourceMissing;
    AtTarget atTarget;
    DWORD expected;
    bool copied;
};

const MoveCase kMoveCases[] = {
    {"Renamed", false, false, AtTarget::Nothing, ERROR_SUCCESS, false},
    {"RenameRefusedOverAFile", false, false, AtTarget::File, ERROR_FILE_EXISTS, false},
    {"RenameRefusedOverADanglingLink", false, false, AtTarget::DanglingLink, ERROR_FILE_EXISTS,
     false},
    {"MissingSource", false, true, AtTarget::Nothing, ERROR_FILE_NOT_FOUND, false},
    {"Copied", true, false, AtTarget::Nothing, ERROR_SUCCESS, true},
    {"CopyRefusedOverAFile", true, false, AtTarget::File, ERROR_FILE_EXISTS, false},
    {"CopyRefusedOverADanglingLink", true, false, AtTarget::DanglingLink, ERROR_FILE_EXISTS, false},
};

class MoveFileNoReplaceTest : public FilesTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void TearDown() override {
        if (!other_.empty()) fs::remove_all(other_);
        FilesTest::TearDown();
    }
    fs::path other_;  // the folder on another file system
};

TEST_P(MoveFileNoReplaceTest, MovesToAFreeNameOnly) {
    const MoveCase& c = GetParam();
    fs::path folder = folder_;
    if (c.acrossFileSystems) {
        std::string pattern = "/dev/shm/qvt-move-XXXXXX";
        struct stat here {};
        struct stat there {};
        if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
        other_ = pattern;
        ASSERT_EQ(::stat(folder_.c_str(), &here), 0);
        ASSERT_EQ(::stat(other_.c_str(), &there), 0);
        if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
        folder = other_;
    }
    const fs::path source = folder / "plain.txt";
    if (!c.sourceMissing) {
        WriteFile(source, "plaintext");
        ::chmod(source.c_str(), 0755);
    }
    switch (c.atTarget) {
        case AtTarget::Nothing:
            break;
        case AtTarget::File:
            WriteFile(target_, "old");
            break;
        case AtTarget::DanglingLink:
            fs::create_symlink(folder_ / "nowhere", target_);
            break;
    }
    bool copied = !c.copied;
    EXPECT_EQ(MoveFileNoReplace(source.string(), target_.string(), 0600, &copied), c.expected);
    EXPECT_EQ(copied, c.copied);
    if (c.expected == ERROR_SUCCESS) {
        EXPECT_EQ(ReadText(target_), "plaintext");
        EXPECT_EQ(ModeOf(target_), 0600u);
        EXPECT_EQ(fs::exists(source), c.copied);
    } else {
        EXPECT_EQ(fs::exists(source), !c.sourceMissing);
        // What was at the target is still there, and nothing is where nothing was.
        switch (c.atTarget) {
            case AtTarget::File:
                EXPECT_EQ(ReadText(target_), "old");
                break;
            case AtTarget::DanglingLink:
                EXPECT_TRUE(fs::is_symlink(target_));
                break;
            case AtTarget::Nothing:
                EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
                break;
        }
    }
    // A link at the target is never followed: nothing is made where it points.
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Files, MoveFileNoReplaceTest, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             return std::string(info.param.name);
                         });

// RenameReplacing replaces a file that is there; PathExists follows links.
TEST_F(FilesTest, RenameReplacingAndPathExists) {
    const fs::path source = folder_ / "new.bin";
    WriteFile(source, "new");
    WriteFile(target_, "old");
    EXPECT_TRUE(PathExists(target_.string()));
    EXPECT_EQ(RenameReplacing(source.string(), target_.string()), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(target_), "new");
    EXPECT_FALSE(PathExists(source.string()));
    EXPECT_EQ(RenameReplacing(source.string(), target_.string()), ERROR_FILE_NOT_FOUND);
    fs::create_symlink(folder_ / "nowhere", folder_ / "link");
    EXPECT_FALSE(PathExists((folder_ / "link").string()));
    EXPECT_TRUE(PathExists(folder_.string()));
}

// GetFileTitle: the name after the folder, the size needed for a short buffer, and -1 for
// names without a file part or with characters no file name holds.
TEST(FileTitleTest, TheNameAfterTheFolder) {
    const struct {
        const char* file;
        short result;
        const char* title;
    } cases[] = {
        {"/tmp/x/report.txt", 0, "report.txt"},
        {"C:\\Temp\\a.b.doc", 0, "a.b.doc"},
        {"plain", 0, "plain"},
        {"/tmp/x/", -1, ""},
        {"", -1, ""},
        {"/tmp/..", -1, ""},
        {"/tmp/a*b.txt", -1, ""},
        {"/tmp/what?.txt", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        char title[32] = "";
        EXPECT_EQ(GetFileTitle(c.file, title, sizeof title), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(title, c.title);
        }
    }
    char small[4] = "";
    EXPECT_EQ(GetFileTitle("/tmp/report.txt", small, sizeof small), 11);
}

}  // namespace
}  // namespace qvt::win::test

namespace qvt::win::test {
namespace {

// Writers that each add a line to one file at the same moment, in processes of their own: with
// the writer lock every line is kept, whatever the order the writers take turns in.
TEST_F(FilesTest, WritersOfOneFileTakeTurnsAndKeepEveryChange) {
    constexpr int kWriters = 8;
    WriteFile(target_, "");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char go = 0;
            (void)!::read(gate[0], &go, 1);  // all start together when the gate opens
            WriterLock lock;
            if (lock.Acquire(target_.string(), std::chrono::seconds(60)) != ERROR_SUCCESS) {
                ::_exit(2);
            }
            std::vector<uint8_t> bytes;
            if (ReadRegularFile(target_.string(), 1 << 20, bytes) != ERROR_SUCCESS) ::_exit(3);
            std::string text(bytes.begin(), bytes.end());
            text += "writer " + std::to_string(writer) + "\n";
            ::_exit(ReplaceFile(target_.string(), text) == ERROR_SUCCESS ? 0 : 4);
        }
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string text = ReadText(target_);
    for (int writer = 0; writer < kWriters; ++writer) {
        EXPECT_NE(text.find("writer " + std::to_string(writer) + "\n"), std::string::npos) << text;
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(FilesTest, AWriterThatCannotTakeTheLockInTimeGivesUp) {
    WriteFile(target_, "old");
    WriterLock first;
    ASSERT_EQ(first.Acquire(target_.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    EXPECT_TRUE(first.Held());
    WriterLock second;
    EXPECT_EQ(second.Acquire(target_.string(), std::chrono::milliseconds(50)),
              ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(target_.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    EXPECT_TRUE(second.Held());

    // Nothing to lock: a file about to be made, or something that is no file.
    WriterLock other;
    EXPECT_EQ(other.Acquire((folder_ / "new.bin").string(), std::chrono::milliseconds(0)),
              ERROR_SUCCESS);
    EXPECT_FALSE(other.Held());
    EXPECT_EQ(other.Acquire(folder_.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    EXPECT_FALSE(other.Held());
}

// A writer that waited while the one before replaced the file holds the new file, not the one
// the name no longer leads to.
TEST_F(FilesTest, TheLockFollowsTheFileThatHoldsTheName) {
    WriteFile(target_, "old");
    WriterLock first;
    ASSERT_EQ(first.Acquire(target_.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    DWORD waited = ERROR_INVALID_HANDLE;
    WriterLock second;
    std::thread waiter(
        [&] { waited = second.Acquire(target_.string(), std::chrono::seconds(60)); });
    ASSERT_EQ(ReplaceFile(target_.string(), "new"), ERROR_SUCCESS);
    first.Release();
    waiter.join();
    ASSERT_EQ(waited, ERROR_SUCCESS);
    const UniqueFd now(::open(target_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(::flock(now.Get(), LOCK_EX | LOCK_NB), 0) << "the new file is not locked";
}

TEST_F(FilesTest, WaitForWritersComesFromTheEnvironment) {
    {
        qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", "3");
        EXPECT_EQ(WriterLockWait(), std::chrono::seconds(3));
    }
    for (const char* text : {"", "soon", "-1", "3s"}) {
        qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", text);
        EXPECT_EQ(WriterLockWait(), std::chrono::minutes(2)) << text;
    }
}

TEST_F(FilesTest, ANewVersionReplacesTheFileOnlyWhenCommitted) {
    WriteFile(target_, "old");
    ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        WorkingFile work;
        ASSERT_EQ(work.Begin(target_.string(), WorkingFile::Kind::NewVersion, true), ERROR_SUCCESS);
        EXPECT_EQ(ReadText(work.Path()), "old");
        // Written by name, as a component given the working file's name writes it.
        ASSERT_EQ(ReplaceFile(work.Path(), "new"), ERROR_SUCCESS);
        EXPECT_EQ(ReadText(target_), "old");
        if (commit) {
            ASSERT_EQ(work.Commit(), ERROR_SUCCESS);
        } else {
            work.Abandon();
        }
        EXPECT_EQ(ReadText(target_), commit ? "new" : "old");
        EXPECT_EQ(ModeOf(target_), 0640u);
        EXPECT_TRUE(Leftovers().empty());
    }
    // A file made anew gets a new document's permissions.
    const fs::path made = folder_ / "made.bin";
    WorkingFile work;
    ASSERT_EQ(work.Begin(made.string(), WorkingFile::Kind::NewVersion), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(work.Path()), "");
    EXPECT_FALSE(fs::exists(made));
    ASSERT_EQ(work.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(made), DocumentFileMode());
}

TEST_F(FilesTest, AnOldVersionIsPutBackOrDropped) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore);
        WriteFile(target_, "old");
        WorkingFile kept;
        ASSERT_EQ(kept.Begin(target_.string(), WorkingFile::Kind::OldVersion), ERROR_SUCCESS);
        ASSERT_EQ(ReplaceFile(target_.string(), "changed"), ERROR_SUCCESS);
        if (restore) {
            ASSERT_EQ(kept.Restore(), ERROR_SUCCESS);
        } else {
            kept.Abandon();
        }
        EXPECT_EQ(ReadText(target_), restore ? "old" : "changed");
        EXPECT_TRUE(Leftovers().empty());
    }
    WorkingFile missing;
    EXPECT_EQ(missing.Begin((folder_ / "missing").string(), WorkingFile::Kind::OldVersion),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Leftovers().empty());
}

// Processes killed while they held working files: the next one made in the folder removes the
// new versions they left and puts the old ones back, but only once no live process holds one.
// The file a working file stands for, as dialogs name it; any other name stays as it is.
TEST(WorkingFileNames, TheUserFileOfAWorkingFile) {
    const struct {
        const char* path;
        const char* user;
    } cases[] = {
        {"/home/ann/.c.doc.zulnew5c3c0e4ab090", "/home/ann/c.doc"},
        {"/home/ann/.report.xls.zul00112233aabb", "/home/ann/report.xls"},
        {".a.b.zulnew0123456789ab", "a.b"},
        {"/home/ann/c.doc", "/home/ann/c.doc"},
        {"/home/ann/.c.doc.zulnew5c3c0e4ab09", "/home/ann/.c.doc.zulnew5c3c0e4ab09"},
        {"/home/ann/.c.doc.zulnew5C3C0E4AB090", "/home/ann/.c.doc.zulnew5C3C0E4AB090"},
        {"/home/ann/.zulnew5c3c0e4ab090", "/home/ann/.zulnew5c3c0e4ab090"},
        {"/home/.x.zul/c.doc", "/home/.x.zul/c.doc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::win::WorkingFile::UserFileOf(c.path), c.user) << c.path;
    }
}

// A file named through a symbolic link is changed where the link leads, by every writer: the
// link stays a link (a signed document does not take its place while the file it names stays
// unsigned), and the working files lie beside the file changed.
TEST_F(FilesTest, EveryWriterChangesTheFileALinkLeadsTo) {
    const fs::path elsewhere = folder_ / "elsewhere";
    const fs::path real = elsewhere / "real.doc";
    const fs::path link = folder_ / "link.doc";
    const struct {
        const char* writer;
        std::function<DWORD()> write;
    } writers[] = {
        {"a replacement", [&] { return ReplaceFile(link.string(), "new"); }},
        {"a replacement piece by piece",
         [&] {
             FileReplacement next;
             DWORD status = next.Begin(link.string());
             if (status == ERROR_SUCCESS) status = next.Write("new", 3);
             return status == ERROR_SUCCESS ? next.Commit() : status;
         }},
        {"a new version",
         [&] {
             WorkingFile next;
             DWORD status = next.Begin(link.string(), WorkingFile::Kind::NewVersion);
             if (status == ERROR_SUCCESS) status = ReplaceFile(next.Path(), "new");
             return status == ERROR_SUCCESS ? next.Commit() : status;
         }},
        {"an old version put back",
         [&] {
             WorkingFile kept;
             DWORD status = kept.Begin(link.string(), WorkingFile::Kind::OldVersion);
             if (status == ERROR_SUCCESS) status = ReplaceFile(link.string(), "spoilt");
             if (status == ERROR_SUCCESS) status = kept.Restore();
             if (status == ERROR_SUCCESS) status = ReplaceFile(link.string(), "new");
             return status;
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        fs::remove_all(elsewhere);
        fs::remove(link);
        fs::create_directories(elsewhere);
        WriteFile(real, "old");
        fs::create_symlink(real, link);
        ASSERT_EQ(w.write(), ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadText(real), "new");
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(elsewhere)) {
            beside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(beside, std::vector<std::string>{"real.doc"});
    }
}

// Every writer applies the one rule: a working file of another file of the folder, a file
// replaced by contents, and one written piece by piece.
TEST_F(FilesTest, WorkingFilesOfKilledProcessesAreRecoveredByTheNextOne) {
    const fs::path changed = folder_ / "changed.bin";
    const fs::path third = folder_ / "third.bin";
    const struct {
        const char* writer;
        std::function<DWORD()> write;
        std::vector<std::string> left;  // besides data.bin
    } writers[] = {
        {"a working file",
         [&] {
             WorkingFile next;
             const DWORD status = next.Begin(third.string(), WorkingFile::Kind::NewVersion);
             next.Abandon();
             return status;
         },
         {".data.bin.zulnewXYZ", "changed.bin"}},
        {"a replacement",
         [&] { return ReplaceFile(third.string(), "third"); },
         {".data.bin.zulnewXYZ", "changed.bin", "third.bin"}},
        {"a replacement piece by piece",
         [&] {
             FileReplacement next;
             DWORD status = next.Begin(third.string());
             if (status == ERROR_SUCCESS) status = next.Write("third", 5);
             return status == ERROR_SUCCESS ? next.Commit() : status;
         },
         {".data.bin.zulnewXYZ", "changed.bin", "third.bin"}},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
        WriteFile(target_, "old");
        WriteFile(changed, "before");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            WorkingFile fresh, kept;
            // A replacement of the new version under way when the kill comes.
            FileReplacement replacing;
            if (fresh.Begin(target_.string(), WorkingFile::Kind::NewVersion) != ERROR_SUCCESS ||
                ReplaceFile(fresh.Path(), "half") != ERROR_SUCCESS ||
                replacing.Begin(fresh.Path()) != ERROR_SUCCESS ||
                kept.Begin(changed.string(), WorkingFile::Kind::OldVersion) != ERROR_SUCCESS ||
                ReplaceFile(changed.string(), "half-changed") != ERROR_SUCCESS) {
                ::_exit(1);
            }
            (void)!::write(ready[1], "x", 1);
            ::pause();  // killed here
            ::_exit(0);
        }
        ::close(ready[1]);
        char done = 0;
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::close(ready[0]);
        {
            // While the writer lives its files are its own, whoever writes beside them.
            WorkingFile live;
            ASSERT_EQ(live.Begin(third.string(), WorkingFile::Kind::NewVersion), ERROR_SUCCESS);
            EXPECT_EQ(Leftovers().size(), 5u);
            EXPECT_EQ(w.write(), ERROR_SUCCESS);
            EXPECT_EQ(ReadText(changed), "half-changed");
            fs::remove(third);
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A file of a name the working files do not have stays.
        WriteFile(folder_ / ".data.bin.zulnewXYZ", "mine");
        ASSERT_EQ(w.write(), ERROR_SUCCESS);
        EXPECT_EQ(ReadText(target_), "old");
        EXPECT_EQ(ReadText(changed), "before");
        std::vector<std::string> left = Leftovers();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, w.left);
    }
}

}  // namespace
}  // namespace qvt::win::test
