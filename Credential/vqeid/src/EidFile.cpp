#include "EidFile.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace vqeid {
namespace {
constexpr char kLogTag[] = "vqeid";
}

EID_RESULT ReadEIDFile(const char* name, Bytes* bytes) {
    if (name == nullptr || *name == '\0') return EID_E_READ_FILE;
    std::ifstream in(qvt::win::MapPath(name), std::ios::binary);
    if (in) bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes->clear();
    if (bytes->empty()) {
        QVT_LOG_ERROR(kLogTag, "ReadEIDFile: %s could not be read or is empty", name);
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
        return EID_E_WRITE_FILE;
    }
    return EID_S_OK;
}

}  // namespace vqeid
