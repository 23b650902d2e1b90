// Signatures, envelopes, OCSP and time-stamp messages and PKCS #12 files arrive from files,
// servers and other programs: decode arbitrary bytes by every code that reads them, and
// encode and release whatever decodes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "asnkit/asnkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t code :
         {AUT_PKCS_7_SignedDataCI, AUT_PKCS_7_EnvelopedDataCI, AUT_PKCS_7_DigestedDataCI,
          AUT_PKCS_7_ContentInfo, AUT_PKCS_7_EncryptedData, AUT_PKCS_7_EncryptedContentInfo,
          AUT_PKCS_7_RecipientInfos, AUT_OCSP_OCSPResponse, AUT_OCSP_BasicOCSPResponse,
          AUT_OCSP_OCSPRequest, AUT_TSP_TimeStampReq, AUT_TSP_TimeStampResp, AUT_TSP_TSTInfo,
          AUT_ESS_SigningCertificate, AUT_PKCS_12_PFX, AUT_PKCS_12_AuthenticatedSafe,
          AUT_PKCS_12_SafeContents}) {
        void* value = nullptr;
        if (AU_DecodeObject(code, static_cast<uint32_t>(size), data, nullptr, &value) != AU_SUCCESS)
            continue;
        uint32_t len = 0;
        unsigned char* der = nullptr;
        if (AU_EncodeObject(code, value, &len, &der, nullptr) == AU_SUCCESS) AU_Free(der);
        AU_ReleaseObject(code, value);
    }
    return 0;
}
