// The signing routines of VqSign: PKCS #7 signed data of a file (SignFileImpl, file in and
// file out), of a buffer (SignStringImpl, memory in and memory out) or of content in parts
// (SignPartsImpl, detached) through CryptoAPI's messages, and the signer's lookup in the
// user's "MY" store.
//
// Files are fed to CryptoAPI in chunks of 256 KiB. A file of 256 KiB or more that is to
// carry its content is signed detached first and the content is then spliced back in from
// the file in chunks (signeddata/AttachedContent.h), so it is never held in memory; with
// bBare the SignedData alone is written, content and all. Without a signer, the output is a
// SignedData without signers and the result VQSIGN_E_NO_SIGNER. An output file is
// replaced only when the whole new one has been written; the caller's file durably, a
// temporary file of VqSign's own (a file signed into memory) without a flush to disk.
#pragma once

#include <span>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "win/files.h"
#include "workbench/IVqSignParts.h"
#include "workbench/ProviderRecords.h"

namespace vqsign {

// What a signature is made with and of.
struct SignRequest {
    PCCERT_CONTEXT signer = nullptr;  // null: a SignedData without signers
    HCRYPTPROV provider = 0;          // the context of the signer's key container
    const char* hashOid = nullptr;
    bool bare = false;
    bool detached = false;
    const char* innerOid = nullptr;  // null: data
    DWORD authAttrCount = 0;
    PCRYPT_ATTRIBUTE authAttrs = nullptr;
    DWORD unauthAttrCount = 0;
    PCRYPT_ATTRIBUTE unauthAttrs = nullptr;
    eCertsToInclude certsToInclude = ADD_NO_CERTS;
};

HRESULT SignFileImpl(const SignRequest& request, const char* inFile, const char* outFile,
                     qvt::win::Durability durability = qvt::win::Durability::Durable);
// The detached signature of the parts joined in order, into `outFile` when it is given,
// else into `signedData` (a buffer of the C heap). A file part that cannot be opened gives
// VQSIGN_E_NO_INPUT; one that does not hold the bytes it names, or content of no bytes or of
// more than 4 GiB, VQSIGN_E_BAD_INPUT.
HRESULT SignPartsImpl(const SignRequest& request, std::span<const CONTENT_PART> parts,
                      const char* outFile, ZUL_DATA_BLOB* signedData);
// The output blob receives a buffer of the C heap.
HRESULT SignStringImpl(const SignRequest& request, const ZUL_DATA_BLOB& data,
                       ZUL_DATA_BLOB* signedData);

// The signer of a certificate (DER): the user's "MY" store's copy of it and a context of
// its key container. S_OK, or VQSIGN_E_NO_SIGNER when the certificate is not in the store
// or its key cannot be opened.
struct Signer {
    qvt::capi::CertificateHandle certificate;
    qvt::capi::ProviderHandle key;
};
HRESULT FindSigner(const ZUL_DATA_BLOB& certificate, Signer* signer);

}  // namespace vqsign
