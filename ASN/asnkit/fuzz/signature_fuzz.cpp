// Signatures come from documents, containers and other programs: read the signed
// attributes of arbitrary bytes as a ContentInfo, look for the signer's certificate with the
// bytes as a bare SignedData, and add a certificate to them. Everything handed out (and the
// image file) is released again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "asnkit/asnkit.h"

namespace {

// A small self-signed certificate for the candidate list and the certificate added.
const unsigned char kCert[] = {
#include "signature_cert.inc"
};

void FreeAttrs(AU_AUTH_ATTRS& attrs) {
    if (attrs.imageFile != nullptr) std::remove(attrs.imageFile);
    for (char* text :
         {attrs.signingTime, attrs.location, attrs.reason, attrs.comments, attrs.imageFile})
        AU_Free(text);
    AU_Free(attrs.verifyResults);
    if (attrs.digestRecord != nullptr) AU_Free(attrs.digestRecord->pbData);
    AU_Free(attrs.digestRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const AU_BLOB signature{static_cast<uint32_t>(size), const_cast<uint8_t*>(data)};
    AU_AUTH_ATTRS attrs{};
    AU_GetAuthAttrsFromSignature(&signature, &attrs);
    FreeAttrs(attrs);

    const AU_BLOB candidates[] = {{sizeof kCert, const_cast<unsigned char*>(kCert)}, signature};
    AU_BLOB found{};
    if (AU_GetSignerCertFromSignature(&signature, candidates, 1, &found) == AU_SUCCESS)
        AU_Free(found.pbData);

    AU_BLOB added{};
    if (AU_AddCertToSignatureBlob(&signature, nullptr, &candidates[0], &added, nullptr) ==
        AU_SUCCESS)
        AU_Free(added.pbData);
    return 0;
}
