// The reading of a file's first bytes as those of an encrypted container: any bytes, never a
// read past them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workbench/DecryptionFailure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    // As a whole file, and as the first bytes of a longer one.
    static_cast<void>(qvt::workbench::StartsAsEncryptedContainer(head, size));
    static_cast<void>(qvt::workbench::StartsAsEncryptedContainer(head, uint64_t{1} << 32));
    return 0;
}
