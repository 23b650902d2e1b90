// Addfns: the utility's error map, the signer of a signature, trust through trust lists,
// the verification providers, the secure-delete switch and the texts.
#include "mscapi/Addfns.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CertTextIds.h"
#include "CertTexts.h"
#include "ProviderCatalogue.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "workbench/ProviderMemory.h"
#include "workbench/WBUtilCommon.h"

namespace qvt::mscapi {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// One row of an error map. VqWBUtil_CapError reads a table from the top and takes the first row
// whose code matches, so a code listed twice would answer with its earlier row.
struct MappedCode {
    DWORD code;
    HRESULT result;
};

// ASN.1 library results: 2 and 8 bad data; 3, 4, 5 and 10 bad parameters; 6 memory.
constexpr MappedCode kAsnCodes[] = {
    {AU_ERR_DECODE, WBU_E_ASN_BAD_DATA},     {8, WBU_E_ASN_BAD_DATA},
    {AU_ERR_NOT_FOUND, WBU_E_ASN_BAD_PARAM}, {AU_ERR_INVALID_PARAM, WBU_E_ASN_BAD_PARAM},
    {AU_ERR_BAD_OID, WBU_E_ASN_BAD_PARAM},   {AU_ERR_NOT_SUPPORTED, WBU_E_ASN_BAD_PARAM},
    {AU_ERR_NO_MEMORY, WBU_E_ALLOC_FAIL},
};

// System and CryptoAPI errors: files, parameters, memory, providers and stores.
constexpr MappedCode kSystemCodes[] = {
    {ERROR_FILE_NOT_FOUND, WBU_E_FILE_ACCESS},
    {ERROR_PATH_NOT_FOUND, WBU_E_FILE_ACCESS},
    {ERROR_TOO_MANY_OPEN_FILES, WBU_E_FILE_ACCESS},
    {ERROR_ACCESS_DENIED, WBU_E_FILE_ACCESS},
    {ERROR_INVALID_HANDLE, WBU_E_CHECK_PARAMS},
    {ERROR_INVALID_PARAMETER, WBU_E_CHECK_PARAMS},
    {static_cast<DWORD>(E_INVALIDARG), WBU_E_CHECK_PARAMS},
    {ERROR_NOT_ENOUGH_MEMORY, WBU_E_ALLOC_FAIL},
    {NTE_BAD_VER, WBU_E_VERF_CSP_NOTFOUND},
    {NTE_PROV_TYPE_NOT_DEF, WBU_E_VERF_CSP_NOTFOUND},
    {NTE_PROV_TYPE_ENTRY_BAD, WBU_E_VERF_CSP_NOTFOUND},
    {NTE_PROV_TYPE_NO_MATCH, WBU_E_VERF_CSP_NOTFOUND},
    {NTE_PROVIDER_DLL_FAIL, WBU_E_VERF_CSP_NOTFOUND},
    {NTE_PROV_DLL_NOT_FOUND, WBU_E_VERF_CSP_NOTFOUND},
    {CRYPT_E_NO_PROVIDER, WBU_E_VERF_CSP_NOTFOUND},
    {CRYPT_E_BAD_LEN, WBU_E_CERT_STORE_ERROR},
    {CRYPT_E_NOT_FOUND, WBU_E_CERT_STORE_ERROR},
    {CRYPT_E_EXISTS, WBU_E_CERT_STORE_ERROR},
    {CRYPT_E_SELF_SIGNED, WBU_E_CERT_STORE_ERROR},
    {CRYPT_E_DELETED_PREV, WBU_E_CERT_STORE_ERROR},
    {CRYPT_E_NO_KEY_PROPERTY, WBU_E_CERT_STORE_ERROR},
};

// The display name: the first of these attributes that is present and not empty.
constexpr const char* kDisplayNameOrder[] = {
    "2.5.4.3",
    "2.5.4.42",
    "2.5.4.11",
    "2.5.4.10",
    "2.5.4.12",
    "2.5.4.9",
    "2.5.4.7",
    "2.5.4.8",
    "2.5.4.17",
    "2.5.4.6",
    "1.2.840.113549.1.9.1",
    "2.5.4.43",
};

// Owns a value of asnkit's object codec.
class AsnValue {
public:
    // The code given here must be the one the value is later decoded with, because the destructor
    // hands the same code to AU_ReleaseObject.
    explicit AsnValue(uint32_t code) : code_(code) {}
    // Runs on every way out of the owner's scope, so a function can return early after a failed
    // decode or lookup without a release call of its own.
    ~AsnValue() { AU_ReleaseObject(code_, value_); }
    AsnValue(const AsnValue&) = delete;
    AsnValue& operator=(const AsnValue&) = delete;
    // For the decoder to store its result through. A value already held would be overwritten
    // without being released, so each object serves one decode.
    void** Out() { return &value_; }
    const void* Get() const { return value_; }

private:
    uint32_t code_;
    void* value_ = nullptr;
};

// A signature's certificates: a store over the PKCS#7 message, and its contexts in order.
HRESULT OpenSignatureCertificates(const ZUL_DATA_BLOB& signature, qvt::capi::StoreHandle& store,
                                  std::vector<qvt::capi::CertificateHandle>& certificates) {
    // Only a view of the caller's bytes: nothing is copied here, and the signature stays the
    // caller's.
    CRYPT_DATA_BLOB blob{signature.cbData, signature.pbData};
    store.Reset(
        CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob));
    if (!store) return VqWBUtil_CapError(kSystemError, GetLastError());
    PCCERT_CONTEXT context = nullptr;
    // The enumeration frees the context passed in as the previous one. Each certificate kept must
    // therefore be a duplicate with its own reference, and once the loop has ended on null there
    // is nothing left to free.
    while ((context = CertEnumCertificatesInStore(store.Get(), context)) != nullptr) {
        certificates.emplace_back(CertDuplicateCertificateContext(context));
    }
    // Null ends the loop both at the end of the store and on a failure, and only the last error
    // tells them apart. It must be read before any other call can change it. A message without
    // certificates gives S_OK and an empty vector, which the callers handle.
    const DWORD error = GetLastError();
    return error == CRYPT_E_NOT_FOUND ? S_OK : VqWBUtil_CapError(kSystemError, error);
}

// Issuer and serial number together identify an X.509 certificate. The lengths are compared first,
// so that memcmp never reads beyond the shorter of two blobs.
bool SameIssuerAndSerial(const CERT_INFO& a, const CERT_INFO& b) {
    return a.Issuer.cbData == b.Issuer.cbData && a.SerialNumber.cbData == b.SerialNumber.cbData &&
           std::memcmp(a.Issuer.pbData, b.Issuer.pbData, a.Issuer.cbData) == 0 &&
           std::memcmp(a.SerialNumber.pbData, b.SerialNumber.pbData, a.SerialNumber.cbData) == 0;
}

// The first certificate that issued none of the others: each certificate's issuers within
// the store (every one the store's issuer lookup offers) are marked.
HRESULT Leaf(HCERTSTORE store, const std::vector<qvt::capi::CertificateHandle>& certificates,
             qvt::capi::CertificateHandle& leaf) {
    // Runs parallel to `certificates`: issuer[i] becomes true once certificates[i] has turned up
    // as the issuer of some certificate in the store. Example: with the order root, CA, user, the
    // CA marks entry 0 and the user marks entry 1, so entry 2 is the leaf.
    std::vector<bool> issuer(certificates.size(), false);
    for (const qvt::capi::CertificateHandle& subject : certificates) {
        PCCERT_CONTEXT found = nullptr;
        DWORD flags = CERT_STORE_SIGNATURE_FLAG;
        // Passing `found` back in continues with the next issuer of the same subject and frees the
        // previous context, so the loop holds no reference when it ends on null.
        while ((found = CertGetIssuerCertificateFromStore(store, subject.Get(), found, &flags)) !=
               nullptr) {
            // The search does not stop at the first match: if the message carries the same issuer
            // twice, both copies are marked and neither can be taken for the leaf.
            for (size_t i = 0; i < certificates.size(); ++i) {
                if (SameIssuerAndSerial(*certificates[i]->pCertInfo, *found->pCertInfo)) {
                    issuer[i] = true;
                }
            }
            // The lookup uses `flags` for its request and for its answer, so the request has to be
            // set again before each further call.
            flags = CERT_STORE_SIGNATURE_FLAG;
        }
    }
    // Store order decides between several unmarked certificates. An empty vector, or one in which
    // every entry is marked, falls through to WBU_E_CERT_NOT_FOUND.
    for (size_t i = 0; i < certificates.size(); ++i) {
        if (!issuer[i]) {
            // The leaf gets a reference of its own, because the vector and the store are local to
            // the callers and are released when those return.
            leaf.Reset(CertDuplicateCertificateContext(certificates[i].Get()));
            return S_OK;
        }
    }
    return WBU_E_CERT_NOT_FOUND;
}

// The candidate that the first signer information of the decoded SignedData names by issuer
// and serial number: S_OK with a copy in `found` (released with AU_Free), S_FALSE when it
// names none of them.
HRESULT FindNamedSigner(const void* signedData, const std::vector<AU_BLOB>& candidates,
                        AU_BLOB& found) {
    // The signer lookup reads a bare SignedData.
    uint32_t length = 0;
    unsigned char* bare = nullptr;
    // The callers decoded the value as AUT_PKCS_7_SignedDataCI; encoding it again under
    // AUT_PKCS_7_SignedData yields the form without the outer wrapper. The new buffer belongs to
    // this function.
    int rc = AU_EncodeObject(AUT_PKCS_7_SignedData, signedData, &length, &bare, nullptr);
    if (rc != AU_SUCCESS) return VqWBUtil_CapError(kAsnError, rc);
    const AU_BLOB bareBlob{length, bare};
    found = {};
    // The number passed is the index of the last candidate, not the count: 2 for three candidates,
    // -1 for an empty list.
    rc = AU_GetSignerCertFromSignature(&bareBlob, candidates.data(),
                                       static_cast<int32_t>(candidates.size()) - 1, &found);
    // Freed before the result is looked at, so that all three returns below leave nothing behind.
    AU_Free(bare);
    // S_FALSE counts as success for SUCCEEDED and FAILED, so callers must compare with S_OK before
    // they use `found`.
    if (rc == AU_ERR_NOT_FOUND) return S_FALSE;
    if (rc != AU_SUCCESS) return VqWBUtil_CapError(kAsnError, rc);
    return S_OK;
}

// The certificate among `certificates` that the first signer information of the decoded
// SignedData names by issuer and serial number; S_FALSE when it names none of them.
HRESULT NamedSigner(const void* signedData,
                    const std::vector<qvt::capi::CertificateHandle>& certificates,
                    qvt::capi::CertificateHandle& signer) {
    // The blobs point into the certificate contexts, so `certificates` must stay alive and
    // unchanged until the lookup is done.
    std::vector<AU_BLOB> candidates;
    for (const qvt::capi::CertificateHandle& certificate : certificates) {
        candidates.push_back({certificate->cbCertEncoded, certificate->pbCertEncoded});
    }
    AU_BLOB found{};
    if (const HRESULT hr = FindNamedSigner(signedData, candidates, found); hr != S_OK) return hr;
    // The lookup returns a copy of the encoding, not a position in the list. Comparing it byte for
    // byte, length first, leads back to the context it came from.
    for (const qvt::capi::CertificateHandle& certificate : certificates) {
        if (certificate->cbCertEncoded == found.cbData &&
            std::memcmp(certificate->pbCertEncoded, found.pbData, found.cbData) == 0) {
            signer.Reset(CertDuplicateCertificateContext(certificate.Get()));
            break;
        }
    }
    AU_Free(found.pbData);
    // This test relies on `signer` being empty on entry, as it is for the callers here. A handle
    // that already held a certificate would turn "no match" into S_OK.
    return signer ? S_OK : S_FALSE;
}

// The signer's certificate of a signature: the one its first signer information names, else
// the leaf of its certificates.
HRESULT SignerCertificate(const ZUL_DATA_BLOB& signature, qvt::capi::CertificateHandle& signer) {
    // Must outlive the NamedSigner call below, which reads the decoded value. Decoding comes
    // before the store is opened, so bytes that are not a SignedData are reported with an ASN.1
    // code rather than a system one.
    AsnValue signedData(AUT_PKCS_7_SignedDataCI);
    const int rc = AU_DecodeObject(AUT_PKCS_7_SignedDataCI, signature.cbData, signature.pbData,
                                   nullptr, signedData.Out());
    if (rc != AU_SUCCESS) return VqWBUtil_CapError(kAsnError, rc);
    qvt::capi::StoreHandle store;
    std::vector<qvt::capi::CertificateHandle> certificates;
    if (HRESULT hr = OpenSignatureCertificates(signature, store, certificates); FAILED(hr)) {
        return hr;
    }
    if (certificates.empty()) return WBU_E_CERT_NOT_FOUND;
    const HRESULT named = NamedSigner(signedData.Get(), certificates, signer);
    // Both S_OK and a failure are final. Only S_FALSE, a signer information that names none of the
    // certificates, goes on to the leaf search.
    if (named != S_FALSE) return named;
    return Leaf(store.Get(), certificates, signer);
}

}  // namespace

// Zero is success for every kind, before any table is consulted. Example: code 8 with kAsnError
// gives WBU_E_ASN_BAD_DATA, while an ASN.1 code outside the table gives WBU_E_ASN_GENERAL_ERROR. A
// kind that is neither of the two gets its code back as it is.
HRESULT VqWBUtil_CapError(int kind, DWORD code) {
    if (code == 0) return S_OK;
    // Generic over the table because the two arrays differ in length and so in type.
    const auto map = [code](const auto& table, HRESULT otherwise) {
        for (const MappedCode& entry : table) {
            if (entry.code == code) return entry.result;
        }
        return otherwise;
    };
    if (kind == kAsnError) return map(kAsnCodes, WBU_E_ASN_GENERAL_ERROR);
    if (kind == kSystemError) return map(kSystemCodes, static_cast<HRESULT>(code));
    return static_cast<HRESULT>(code);
}

// ---- Signatures -----------------------------------------------------------------------------

HRESULT AddfnGetUserCertFromSignature(const ZUL_DATA_BLOB* signature,
                                      qvt::capi::CertificateHandle& leaf) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetUserCertFromSignature entered");
    // Cleared before the arguments are checked, so a caller never finds an earlier certificate in
    // the handle after a failure.
    leaf.Reset();
    if (signature == nullptr || signature->pbData == nullptr) return WBU_E_INVALID_PARAMETER;
    qvt::capi::StoreHandle store;
    std::vector<qvt::capi::CertificateHandle> certificates;
    // The signer information plays no part here: the answer rests only on which certificate issued
    // none of the others. A message without certificates opens normally and then gets
    // WBU_E_CERT_NOT_FOUND from Leaf.
    HRESULT hr = OpenSignatureCertificates(*signature, store, certificates);
    if (SUCCEEDED(hr)) hr = Leaf(store.Get(), certificates, leaf);
    QVT_LOG_TRACE(kLogTag, "AddfnGetUserCertFromSignature exiting 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// On success the caller owns `certificate->pbData`, which comes from malloc. After the argument
// check the output is emptied, so a later failure leaves it empty; a rejected argument leaves it
// untouched.
HRESULT AddfnGetSignerCertFromSignatureItself(const ZUL_DATA_BLOB* signature,
                                              ZUL_DATA_BLOB* certificate) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetSignerCertFromSignatureItself entered");
    if (signature == nullptr || signature->pbData == nullptr || certificate == nullptr) {
        return WBU_E_INVALID_PARAMETER;
    }
    *certificate = {};
    qvt::capi::CertificateHandle signer;
    HRESULT hr = SignerCertificate(*signature, signer);
    if (SUCCEEDED(hr)) {
        // The encoding belongs to the context, which `signer` releases on return, so the caller
        // needs a copy.
        auto* copy = static_cast<BYTE*>(std::malloc(signer->cbCertEncoded));
        if (copy == nullptr) {
            hr = WBU_E_ALLOC_FAIL;
        } else {
            std::memcpy(copy, signer->pbCertEncoded, signer->cbCertEncoded);
            *certificate = {signer->cbCertEncoded, copy};
        }
    }
    QVT_LOG_TRACE(kLogTag, "AddfnGetSignerCertFromSignatureItself exiting 0x%x",
                  static_cast<unsigned>(hr));
    return hr;
}

// Looks for the signer among the caller's certificates instead of those in the message. There is
// no fallback to a leaf: when the signer information names none of the list, the result is
// S_FALSE. `certificate` is written only on S_OK.
HRESULT AddfnGetSignerCertFromList(const ZUL_DATA_BLOB& signature, const ZUL_DATA_BLOB* list,
                                   DWORD count, ZUL_DATA_BLOB* certificate) {
    AsnValue signedData(AUT_PKCS_7_SignedDataCI);
    const int rc = AU_DecodeObject(AUT_PKCS_7_SignedDataCI, signature.cbData, signature.pbData,
                                   nullptr, signedData.Out());
    if (rc != AU_SUCCESS) return VqWBUtil_CapError(kAsnError, rc);
    std::vector<AU_BLOB> candidates;
    for (DWORD i = 0; i < count; ++i) candidates.push_back({list[i].cbData, list[i].pbData});
    AU_BLOB found{};
    if (const HRESULT hr = FindNamedSigner(signedData.Get(), candidates, found); hr != S_OK) {
        return hr;
    }
    // malloc(0) may return null, which would look like lack of memory; asking for at least one
    // byte keeps null unambiguous. The copy also lets the caller use the C heap, while the
    // library's buffer goes back through AU_Free.
    auto* copy = static_cast<BYTE*>(std::malloc(found.cbData == 0 ? 1 : found.cbData));
    if (copy != nullptr) std::memcpy(copy, found.pbData, found.cbData);
    const DWORD size = found.cbData;
    // Released before the null check, so the library's buffer is freed whether or not the copy
    // succeeded.
    AU_Free(found.pbData);
    if (copy == nullptr) return WBU_E_ALLOC_FAIL;
    *certificate = {size, copy};
    return S_OK;
}

// Finds the signer's certificate as AddfnGetSignerCertFromSignatureItself does, then gives the
// display name of its subject or issuer. Any other selector is refused before the signature is
// read, with `text` left as it was.
HRESULT AddfnGetSignerCertInfoFromSignatureItself(const ZUL_DATA_BLOB* signature, DWORD selector,
                                                  LPSTR* text) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetSignerCertInfoFromSignatureItself entered");
    if (signature == nullptr || signature->pbData == nullptr || text == nullptr ||
        (selector != kSignerSubject && selector != kSignerIssuer)) {
        return WBU_E_INVALID_PARAMETER;
    }
    *text = nullptr;
    qvt::capi::CertificateHandle signer;
    HRESULT hr = SignerCertificate(*signature, signer);
    if (SUCCEEDED(hr)) {
        // Refers to memory inside the certificate context, so it is valid only while `signer`
        // holds that context.
        const CERT_NAME_BLOB& name =
            selector == kSignerSubject ? signer->pCertInfo->Subject : signer->pCertInfo->Issuer;
        *text = workbench::CopyText(AddfnstrDisplayName({name.cbData, name.pbData}));
        if (*text == nullptr) hr = WBU_E_ALLOC_FAIL;
    }
    QVT_LOG_TRACE(kLogTag, "AddfnGetSignerCertInfoFromSignatureItself exiting 0x%x",
                  static_cast<unsigned>(hr));
    return hr;
}

// ---- Trust ----------------------------------------------------------------------------------

HRESULT AddfnFindTrustAttr(const CTL_ENTRY& entry, const CRYPT_ATTRIBUTE*& attribute) {
    // There are three outcomes: S_OK with the attribute, S_OK with null when the entry has none,
    // and WBU_E_INVALID_PARAMETER when its value is too short. Callers have to test the pointer as
    // well as the result.
    attribute = nullptr;
    // The first attribute with the trust OID decides. A later one is not consulted, even when the
    // first is malformed.
    for (DWORD i = 0; i < entry.cAttribute; ++i) {
        const CRYPT_ATTRIBUTE& candidate = entry.rgAttribute[i];
        if (candidate.pszObjId == nullptr ||
            strcasecmp(candidate.pszObjId, kTrustAttributeOid) != 0) {
            continue;
        }
        // A DER INTEGER of one content byte: 02 01 <trust>.
        if (candidate.cValue == 0 || candidate.rgValue[0].cbData <= 2) {
            // Past this check byte 2 of the value exists, which AddfnGetEntryTrust relies on when
            // it reads it. Example: 02 01 01 has three bytes and passes, 02 00 has two and is
            // refused.
            return WBU_E_INVALID_PARAMETER;
        }
        attribute = &candidate;
        return S_OK;
    }
    return S_OK;
}

// False covers both a missing and a malformed attribute, and `trust` then keeps the caller's
// value.
bool AddfnGetEntryTrust(const CTL_ENTRY& entry, DWORD& trust) {
    const CRYPT_ATTRIBUTE* attribute = nullptr;
    if (FAILED(AddfnFindTrustAttr(entry, attribute)) || attribute == nullptr) return false;
    // Index 2 steps over the tag and length bytes of the INTEGER.
    const BYTE value = attribute->rgValue[0].pbData[2];
    // Values above kTrustDistrusted are folded into kTrustOther, so callers see only levels they
    // have a name for.
    trust = value <= kTrustDistrusted ? value : kTrustOther;
    return true;
}

// One list is enough: the first entry at level kTrustTrusted settles the answer. An entry with
// another level, or without a readable one, leaves `trusted` false and the walk goes on to the
// next list.
HRESULT AddfnIsCertTrusted(PCCERT_CONTEXT context, bool& trusted) {
    trusted = false;
    if (context == nullptr) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::StoreHandle store(CertOpenSystemStore(0, "trust"));
    if (!store) return WBU_E_STORE_OPEN;
    PCCTL_CONTEXT list = nullptr;
    // Each call frees the list passed in, so `continue` needs no release, whereas the returns
    // inside the loop must free the current list themselves.
    while ((list = CertEnumCTLsInStore(store.Get(), list)) != nullptr) {
        PCTL_ENTRY entry =
            CertFindSubjectInCTL(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CTL_CERT_SUBJECT_TYPE,
                                 const_cast<CERT_CONTEXT*>(context), list, 0);
        if (entry == nullptr) {
            // A list that does not mention the certificate is the ordinary case. The last error is
            // read before CertFreeCTLContext, which could change it.
            if (GetLastError() == CRYPT_E_NOT_FOUND) continue;
            CertFreeCTLContext(list);
            return WBU_E_CTL_SEARCH;
        }
        DWORD trust = 0;
        if (AddfnGetEntryTrust(*entry, trust) && trust == kTrustTrusted) {
            // The entry lies in the list's memory. It may be freed only now that the level has
            // been copied into `trust`.
            CertFreeCTLContext(list);
            trusted = true;
            return S_OK;
        }
    }
    // As in the certificate enumeration, null means either the end or a failure. A store without
    // lists ends in S_OK with `trusted` false.
    const DWORD error = GetLastError();
    return error == CRYPT_E_NOT_FOUND ? S_OK : VqWBUtil_CapError(kSystemError, error);
}

// ---- Providers ------------------------------------------------------------------------------

LONG AddfnGetVerificationCSPList(ALG_ID digest, ALG_ID signature,
                                 std::vector<VerificationProvider>& providers) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetVerificationCSPList entered");
    providers.clear();
    win::RegKey catalogue;
    LONG status = catalogue.Open(HKEY_LOCAL_MACHINE, kProviderKey, KEY_READ);
    if (status != ERROR_SUCCESS) return status;
    // A subkey that cannot be read is passed over, so one broken entry does not hide the
    // providers after it.
    for (DWORD index = 0; providers.size() < kMaxVerificationProviders; ++index) {
        std::string name;
        DWORD type = 0;
        const CatalogueEntry entry = ReadCatalogueEntry(catalogue, index, name, type);
        // Only the end of the catalogue sets this status. When the loop stops at
        // kMaxVerificationProviders instead, `status` is still ERROR_SUCCESS from opening the key.
        if (entry == CatalogueEntry::End) {
            status = ERROR_NO_MORE_ITEMS;
            break;
        }
        // Tested before the provider is opened, so skipped entries and DSS types cost no context.
        // The index advances in the loop header, so `continue` moves on to the next subkey.
        if (entry == CatalogueEntry::Skipped || IsDssType(type)) continue;
        const VerifyContext context(name, type);
        if (!context) continue;
        // Reset for each provider: the digest and the signature algorithm must both be offered by
        // the same one, not by two between them.
        bool digestSeen = false;
        bool signatureSeen = false;
        // The predicate answers true once both algorithms have been met, in whichever order the
        // provider lists them. If `digest` and `signature` are the same identifier, one entry
        // satisfies both.
        const bool offers = FindAlgorithm(context.Get(), [&](const PROV_ENUMALGS& algorithm) {
            digestSeen = digestSeen || algorithm.aiAlgid == digest;
            signatureSeen = signatureSeen || algorithm.aiAlgid == signature;
            return digestSeen && signatureSeen;
        });
        if (offers) providers.push_back({std::move(name), type});
    }
    QVT_LOG_TRACE(kLogTag, "AddfnGetVerificationCSPList exiting with %zu providers",
                  providers.size());
    // A filled list returns 0 even though reaching the end left ERROR_NO_MORE_ITEMS in `status`.
    // Example: two matches followed by the end give 0, no match followed by the end gives
    // ERROR_NO_MORE_ITEMS.
    return providers.empty() ? (status != ERROR_SUCCESS ? status : ERROR_NO_MORE_ITEMS) : 0;
}

// ---- Texts ----------------------------------------------------------------------------------

bool AddfnGetNameInfoItemString(const CERT_NAME_INFO& name, const char* oid, std::string& text) {
    text.clear();
    // An absent attribute is not an error: the answer is true with an empty text. False is left
    // for an attribute that is present but whose value RdnValue cannot give.
    if (CertFindRDNAttr(oid, const_cast<CERT_NAME_INFO*>(&name)) == nullptr) return true;
    return RdnValue(name, oid, text);
}

std::string AddfnszDisplayName(const CERT_NAME_INFO* name) {
    if (name == nullptr) return {};
    std::string value;
    for (const char* oid : kDisplayNameOrder) {
        if (RdnValue(*name, oid, value) && !value.empty()) return value;
    }
    return {};
}

std::string AddfnstrDisplayName(const ZUL_DATA_BLOB& name) {
    // The decoded structure points into this buffer, so it must live until the display name has
    // been built as a string of its own.
    CapiBuffer decoded;
    if (!CCapiHelper::DecodeObject(X509_ASN_ENCODING, X509_NAME, name.pbData, name.cbData, 0,
                                   decoded)) {
        return {};
    }
    return AddfnszDisplayName(decoded.As<CERT_NAME_INFO>());
}

std::string AddfnWriteNameToString(const CERT_NAME_INFO& name) { return NameLines(name); }

std::string AddfnWriteAlgidToString(const char* oid, bool signature) {
    // A null OID is replaced by an empty string, so AlgorithmName is never handed a null pointer.
    return AlgorithmName(oid != nullptr ? oid : "", signature);
}

std::string AddfnWriteVersionToString(DWORD version) { return VersionText(version); }

std::string AddfnGetHashString(PCCERT_CONTEXT context, ALG_ID algorithm) {
    return Fingerprint(context, algorithm);
}

bool AddfnWriteCertToString(PCCERT_CONTEXT context, std::string& text) {
    // The validity style and the text for missing certificate information are what this entry
    // point chooses itself; the description comes from the shared routine, whose result is passed
    // on.
    return DescribeCertificate(context, ValidityStyle::Utility, LoadText(IDS_NO_CERT_INFO), text);
}

std::string AddfnWideToMultiByte(std::u16string_view text) { return win::Utf16ToUtf8(text); }

LONG AddfnTrustVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) {
    return CheckCertTimeValidity(time, info);
}

// Keeps no copy of the switch, so each call asks the workbench library again.
DWORD AddfnCheckRegForShredFile() { return workbench::SecureDeleteSwitch(); }

}  // namespace qvt::mscapi
