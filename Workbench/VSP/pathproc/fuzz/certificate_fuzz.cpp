// A certificate as path processing reads it: its facts, and a path of it under itself (as
// intermediate and end certificate) with and without explicit policy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CertificateFacts.h"
#include "pathproc/PathProcessing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::pathproc;
    const std::vector<uint8_t> der(data, data + size);
    CertificateFacts::Read(der);
    const std::vector<std::vector<uint8_t>> chain = {der, der, der};
    doPathProcessing(chain, {});
    doPathProcessing(chain, {{"1.3.6.1.4.1.32473.99.1"}, true, true, true});
    return 0;
}
