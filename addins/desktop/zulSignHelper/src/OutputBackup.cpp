#include "OutputBackup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "ZulSignHelperApp.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::zulsignhelper {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;

HRESULT FromErrno(int error) { return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(error)); }

// A hidden name beside the file that is not taken yet (the caller's create or rename
// claims it, refusing a name that appeared meanwhile).
std::string HiddenNameBeside(const std::string& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".zul%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return folder + "." + name + suffix;
}

}  // namespace

HRESULT OutputBackup::Take(const std::string& output, const std::string& input) {
    Restore();
    output_ = win::MapPath(output);
    if (output_.empty()) return HRESULT_FROM_WIN32(GetLastError());
    struct stat outputStat {};
    if (lstat(output_.c_str(), &outputStat) != 0) {
        if (errno != ENOENT) return FromErrno(errno);
        state_ = State::Created;
        return S_OK;
    }
    if (!S_ISREG(outputStat.st_mode)) return S_OK;
    struct stat inputStat {};
    const std::string inputPath = win::MapPath(input);
    outputIsInput_ = !inputPath.empty() && stat(inputPath.c_str(), &inputStat) == 0 &&
                     inputStat.st_dev == outputStat.st_dev && inputStat.st_ino == outputStat.st_ino;
    if (outputIsInput_) return CopyAside();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string backup = HiddenNameBeside(output_);
        if (renameat2(AT_FDCWD, output_.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) {
            QVT_LOG_TRACE(kLogTag, "Moved the existing %s aside", output.c_str());
            backup_ = backup;
            state_ = State::Kept;
            return S_OK;
        }
        if (errno != EEXIST) return FromErrno(errno);
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

HRESULT OutputBackup::Copy(const std::string& file) {
    Restore();
    output_ = win::MapPath(file);
    if (output_.empty()) return HRESULT_FROM_WIN32(GetLastError());
    return CopyAside();
}

HRESULT OutputBackup::CopyAside() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string backup = HiddenNameBeside(output_);
        std::error_code error;
        // Refuses a name that exists; the copy takes the file's permissions.
        if (fs::copy_file(output_, backup, fs::copy_options::none, error)) {
            backup_ = backup;
            state_ = State::Kept;
            return S_OK;
        }
        if (error != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(backup, ignored);
            return FromErrno(error.value());
        }
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

void OutputBackup::Restore() {
    switch (state_) {
        case State::None:
            break;
        case State::Created:
            // What the failed operation made is not the user's.
            if (unlink(output_.c_str()) != 0 && errno != ENOENT) {
                QVT_LOG_ERROR(kLogTag, "Could not remove the unfinished %s", output_.c_str());
            }
            break;
        case State::Kept:
            // The rename replaces whatever the operation left at the output in one step.
            if (rename(backup_.c_str(), output_.c_str()) != 0) {
                QVT_LOG_ERROR(kLogTag, "Could not put %s back from %s (errno %d)", output_.c_str(),
                              backup_.c_str(), errno);
            }
            break;
    }
    state_ = State::None;
    outputIsInput_ = false;
}

void OutputBackup::Discard() {
    if (state_ == State::Kept && unlink(backup_.c_str()) != 0) {
        QVT_LOG_ERROR(kLogTag, "Could not remove the backup %s", backup_.c_str());
    }
    state_ = State::None;
    outputIsInput_ = false;
}

}  // namespace qvt::zulsignhelper
