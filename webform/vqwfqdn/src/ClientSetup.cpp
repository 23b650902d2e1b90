/*
 * Checks the signature of a downloaded setup in memory, unpacks the program it carries and starts
 * that program from a temporary folder of its own. StartSignedSetup works on one buffer
 * throughout: Trusted verifies it and Content unpacks the same bytes, so a change to the file on
 * disk between the two steps has no effect. The path handed back through started is what
 * DeleteStartedSetup needs later to remove the program and its folder.
 */
#include "vqwfqdn/ClientSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "capi/wintrust.h"
#include "log/DirectLog.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/process.h"
#include "win/scope_exit.h"
#include "win/strings.h"
#include "win/sync.h"

namespace qvt::vqwfqdn {

namespace {

// A setup larger than this is not a client setup.
constexpr size_t kMaxSetup = 512u << 20;

// The vector is not const because the blob takes a writable pointer. Its size fits the DWORD:
// kMaxSetup is 536,870,912 bytes, below 2^32.
bool Trusted(std::vector<uint8_t>& bytes) {
    WINTRUST_BLOB_INFO blob{};
    blob.cbStruct = sizeof blob;
    blob.cbMemObject = static_cast<DWORD>(bytes.size());
    blob.pbMemObject = bytes.data();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_BLOB;
    data.pBlob = &blob;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(nullptr, &action, &data) == ERROR_SUCCESS;
}

// The program the checked bytes carry.
bool Content(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* program) {
    const capi::MessageHandle message(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!message) return false;
    if (!CryptMsgUpdate(message.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), TRUE)) {
        return false;
    }
    DWORD size = 0;
    // The first call asks for the size alone; the second fills the buffer and may correct the
    // size, hence the second resize. Empty content counts as failure.
    if (!CryptMsgGetParam(message.Get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) return false;
    program->resize(size);
    if (!CryptMsgGetParam(message.Get(), CMSG_CONTENT_PARAM, 0, program->data(), &size)) {
        return false;
    }
    program->resize(size);
    return !program->empty();
}

// write may take fewer bytes than offered, so done carries the position on. A call interrupted by
// a signal is repeated; a return of 0 counts as failure, or the loop could spin.
bool WriteAll(int file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(file, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

void RemoveFolder(const std::string& folder, const char* logTag) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) QVT_DIRECT_ERROR(logTag, "Temp Directory Could not be deleted");
}

}  // namespace

// The bare scheme, exactly 8 characters long, is refused: something must follow it.
bool IsHttpsUrl(const std::string& url) {
    return url.size() > 8 && win::EqualsNoCase(url.substr(0, 8), "https://");
}

SetupStart StartSignedSetup(const std::string& downloaded, const std::string& name,
                            const char* logTag, std::string* started) {
    std::vector<uint8_t> bytes;
    const DWORD read = win::ReadRegularFile(downloaded, kMaxSetup, bytes);
    // Removed whatever the read gave; a failure here is logged and the work goes on from the
    // buffer.
    if (unlink(downloaded.c_str()) != 0) {
        QVT_DIRECT_ERROR(logTag, "Error deleting file: %s. errno : %d", downloaded.c_str(), errno);
    }
    if (read != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(logTag, "The setup cannot be read: %lu", static_cast<unsigned long>(read));
        return SetupStart::kNotStarted;
    }
    std::vector<uint8_t> program;
    if (!Trusted(bytes) || !Content(bytes, &program)) {
        QVT_DIRECT_ERROR(logTag, "The setup carries no valid signature of a trusted publisher");
        return SetupStart::kNotTrusted;
    }

    const std::string temp = win::TempFolder();
    if (temp.empty()) return SetupStart::kNotStarted;
    // mkdtemp replaces the six X in place, so folder holds the final name afterwards.
    std::string folder = temp + "setup-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        QVT_DIRECT_ERROR(logTag, "Temp Directory Could not be created");
        return SetupStart::kNotStarted;
    }
    bool keep = false;
    // From here on each return removes the folder, unless keep was set after the process started.
    const auto cleanUp = win::ScopeExit([&] {
        if (!keep) RemoveFolder(folder, logTag);
    });
    const std::string path = folder + "/" + name;
    const int writer =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    if (writer < 0) return SetupStart::kNotStarted;
    // The program runs from a second description of the same file, opened for reading only
    // (a file still open for writing cannot be executed), not found again by its name.
    int reader = -1;
    if (WriteAll(writer, program)) {
        // This has to happen before writer is closed, since its /proc entry exists only while it
        // is open.
        reader = open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_RDONLY | O_CLOEXEC);
    }
    close(writer);
    if (reader < 0) {
        QVT_DIRECT_ERROR(logTag, "The setup cannot be written to %s", path.c_str());
        return SetupStart::kNotStarted;
    }
    win::ProcessOptions options;
    options.workingDirectory = folder;
    options.programFile = reader;
    QVT_DIRECT_TRACE(logTag, "Creating Process %s -s", path.c_str());
    HANDLE process = win::StartProcess({path, "-s"}, options);
    close(reader);
    if (process == nullptr) {
        QVT_DIRECT_ERROR(logTag, "Error Creating a process");
        return SetupStart::kNotStarted;
    }
    // Closing the handle does not end the process. The setup is not waited for, so its folder has
    // to stay.
    CloseHandle(process);
    keep = true;
    *started = path;
    return SetupStart::kStarted;
}

// The file goes first because remove deletes a folder only when it is empty; anything else left
// inside makes the result false. A path that is already gone is no error.
bool DeleteStartedSetup(const std::string& started) {
    std::error_code error;
    std::filesystem::remove(started, error);
    if (error) return false;
    std::filesystem::remove(std::filesystem::path(started).parent_path(), error);
    return !error;
}

}  // namespace qvt::vqwfqdn
