// Fuzz target: opening a credential file as VQEID_RetrieveEIDObject does, reading every
// element type, writing it back without a MAC, and checking the MAC. No provider is
// registered, so encrypted parts end at the provider's creation; everything before and
// around it runs. Inputs either open or are refused; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqeid::pfx object(u"password", nullptr);
    if (object.Open(std::span<const unsigned char>(data, size)) != EID_S_OK) return 0;
    for (uint32_t type = 0; type <= 10; ++type) {
        ElementDetails details{type, nullptr, nullptr, 0, nullptr};
        if (object.GetElementData(&details) == EID_S_OK) {
            std::free(details.pData->pbData);
            std::free(details.pData);
        }
    }
    object.EncryptedDataPresent();
    object.SetMacFlag(0);
    eid_data_blob* blob = nullptr;
    if (object.Write(&blob) == EID_S_OK && blob != nullptr) {
        std::free(blob->pbData);
        std::free(blob);
    }
    object.VerifyPFXData();
    return 0;
}
