// A CRL as the provider reads a cached file: decoded, its issuer compared with the
// certificate's, its entries searched for the certificate's serial number, its next update
// read; and the whole reading of a file, whose signature check is OpenSSL's.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "CachedCrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::vsp;
    if (size < 2) return 0;
    const size_t certificateLength = (size_t{data[0]} << 8) | data[1];
    if (certificateLength > size - 2) return 0;
    const std::span<const BYTE> certificate(data + 2, certificateLength);
    const std::span<const BYTE> crl(data + 2 + certificateLength, size - 2 - certificateLength);
    DecodedCrl decoded;
    if (DecodeCrl(crl, &decoded) == 0) {
        bool same = false;
        compareCRLIssuerAndCertIssuer(decoded, certificate, &same);
        chkCrlExpiry(decoded, std::chrono::system_clock::now());
        DWORD status = 0;
        CrlEntryStatus(decoded, certificate, std::chrono::system_clock::now(), &status);
    }
    std::string path = (std::filesystem::temp_directory_path() / "vsp_cached_crl_XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return 0;
    const bool written = write(fd, crl.data(), crl.size()) == static_cast<ssize_t>(crl.size());
    close(fd);
    if (written) {
        DWORD status = 0;
        findCertStatusInLocalCache(path, "", certificate, certificate, &status);
    }
    unlink(path.c_str());
    return 0;
}
