// The input as a TSA's answer to a fixed request (checked against an empty set of trust
// anchors), and as a stored token (its hash algorithm, details and imprint check).
#include <cstddef>
#include <cstdint>
#include <span>

#include "TimeStampProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace qvt::timestamp;
    static const std::uint8_t kDigest[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::span<const std::uint8_t> input(data, size);

    TimeStampRequest request;
    qvt::timestamp::X509StorePtr anchors(X509_STORE_new());
    if (SUCCEEDED(MakeRequest(kDigest, "", request))) {
        Bytes token;
        std::string status;
        (void)CheckResponse(input, request, anchors.get(), &token, &status);
    }
    const EVP_MD* md = nullptr;
    (void)TokenHashAlgorithm(input, &md);
    SYSTEMTIME time{};
    std::string name;
    (void)ReadTokenDetails(input, &time, &name);
    (void)VerifyToken(input, kDigest, anchors.get());
    return 0;
}
