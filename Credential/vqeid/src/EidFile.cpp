#include "EidFile.h"

#include <string_view>

#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace vqeid {
namespace {
constexpr char kLogTag[] = "vqeid";

// A credential holds a key, a few certificates and a signature image: tens of kilobytes. A
// file far beyond that is not one, and is refused before it is read.
constexpr size_t kMaxCredentialFileSize = size_t{8} << 20;
}  // namespace

EID_RESULT ReadEIDFile(const char* name, Bytes* bytes) {
    bytes->clear();
    if (name == nullptr || *name == '\0') return EID_E_READ_FILE;
    const std::string path = qvt::win::MapPath(name);
    const DWORD error = path.empty()
                            ? ERROR_PATH_NOT_FOUND
                            : qvt::win::ReadRegularFile(path, kMaxCredentialFileSize, *bytes);
    if (error != ERROR_SUCCESS || bytes->empty()) {
        QVT_LOG_ERROR(kLogTag, "ReadEIDFile: %s could not be read or is empty, error %u", name,
                      static_cast<unsigned>(error));
        bytes->clear();
        return EID_E_READ_FILE;
    }
    return EID_S_OK;
}

EID_RESULT WriteEIDFile(const std::string& name, const Bytes& bytes) {
    const DWORD error = qvt::win::ReplaceFile(
        qvt::win::MapPath(name),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "WriteEIDFile: %s could not be written, error %u", name.c_str(),
                      static_cast<unsigned>(error));
        // The thread's last error says why, for a caller that tells the user.
        SetLastError(error);
        return EID_E_WRITE_FILE;
    }
    return EID_S_OK;
}

}  // namespace vqeid
