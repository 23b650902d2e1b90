// The kinds of platform result that the encryption and decryption providers tell apart
// before each maps them onto its own result family: one classification of CryptoAPI and
// Win32 errors and one of the ASN.1 library's result codes.
#pragma once

#include "win/types.h"

namespace qvt::envelope {

enum class CapiErrorClass {
    None,              // 0
    InvalidArgument,   // ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, E_INVALIDARG
    OutOfMemory,       // ERROR_NOT_ENOUGH_MEMORY, NTE_NO_MEMORY
    BadData,           // handles, keys, data, flags and key sets that are not what they must be
    ProviderInstall,   // a provider that is not installed properly
    BadAlgorithm,      // NTE_BAD_ALGID
    CertificateStore,  // a certificate or its key property not found, stores
    OtherCrypto,       // any other code of the form 0x8009xxxx
    Other,             // anything else
};
CapiErrorClass ClassifyCapiError(DWORD code);

enum class AsnErrorClass {
    None,         // 0
    Encoding,     // 1, 2, 7, 8: encoding, decoding, conversion
    Parameter,    // 3, 4, 5, 10: not found, missing argument, bad OID text, unknown type
    OutOfMemory,  // 6
    Other,
};
AsnErrorClass ClassifyAsnResult(int code);

// A Win32 error as an HRESULT (0x8007xxxx); zero and HRESULTs pass unchanged.
HRESULT Win32AsHResult(DWORD code);

}  // namespace qvt::envelope
