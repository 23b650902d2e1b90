/*
 * Turns keys and URLs into upper-case hexadecimal SHA-1 values and answers questions about
 * DER-encoded CRLs: which key signed one, how much it covers, which file name it takes. KeyHex and
 * UrlHex reduce their input to bytes and pass them to Sha1Hex, which hashes through the IVqSign
 * component; the CRL and certificate checks go through OpenSSL. InstalledCrlFor joins both halves,
 * finding a signer's folder by KeyHex and then verifying the CRL it reads there. Nothing parsed is
 * kept between calls, and input that does not parse gives a negative or default answer rather than
 * an exception.
 */
#include "crlcache/CrlCacheNames.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "crlcache/CrlCacheLayout.h"
#include "win/hex.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::crlcache {

namespace {

namespace cms = asnkit::schema::CryptographicMessageSyntax;

// The object identifier of SHA-1. The values KeyHex and UrlHex return depend on it, so with
// another algorithm InstalledCrlFor would look for folders under different names.
constexpr char kSha1[] = "1.3.14.3.2.26";

// A deleter with the OpenSSL free function built into its type, so that the owning pointers below
// need no function pointer at run time and cannot be paired with the wrong one.
template <class T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* object) const noexcept { Free(object); }
};
using CrlPtr = std::unique_ptr<X509_CRL, FreeWith<X509_CRL, X509_CRL_free>>;
using CertificatePtr = std::unique_ptr<X509, FreeWith<X509, X509_free>>;
using KeyIdPtr = std::unique_ptr<AUTHORITY_KEYID, FreeWith<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY, EVP_PKEY_free>>;
using PublicKeyPtr = std::unique_ptr<X509_PUBKEY, FreeWith<X509_PUBKEY, X509_PUBKEY_free>>;

// How many issuers up a key's parameters may come from.
constexpr int kMaxInheritance = 4;

struct DistributionPointsFree {
    void operator()(STACK_OF(DIST_POINT) * points) const noexcept { CRL_DIST_POINTS_free(points); }
};
using DistributionPointsPtr = std::unique_ptr<STACK_OF(DIST_POINT), DistributionPointsFree>;

// Null when the bytes are no CRL. The d2i call advances the pointer it is given, hence the
// separate cursor; the result owns its own data and may outlive `der`.
CrlPtr ReadCrl(std::span<const BYTE> der) {
    const unsigned char* cursor = der.data();
    return CrlPtr(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
}

CertificatePtr ReadCertificate(std::span<const BYTE> der) {
    const unsigned char* cursor = der.data();
    return CertificatePtr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// The key identifier of the CRL's authority key identifier; null when it names none.
ASN1_OCTET_STRING* KeyIdOf(const KeyIdPtr& identifier) {
    return identifier != nullptr ? identifier->keyid : nullptr;
}

// The key's algorithm and its parameters when they are a SEQUENCE (DSA's Dss-Parms); null
// parameters when they are absent or NULL.
const ASN1_STRING* KeyParameters(X509_PUBKEY* key, int* nid) {
    ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR* identifier = nullptr;
    *nid = NID_undef;
    // A null result has two meanings that the caller tells apart by `*nid`: NID_undef when the key
    // could not be read, the algorithm's own number when the key merely carries no SEQUENCE. A
    // non-null result still belongs to `key` and must not be freed or used after it.
    if (key == nullptr ||
        X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, &identifier, key) != 1) {
        return nullptr;
    }
    *nid = OBJ_obj2nid(algorithm);
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, identifier);
    return type == V_ASN1_SEQUENCE ? static_cast<const ASN1_STRING*>(value) : nullptr;
}

// Both halves are needed: null parameters alone would also match an unreadable key, or an RSA key,
// whose parameters are NULL.
bool LacksDsaParameters(X509* certificate) {
    int nid = NID_undef;
    return KeyParameters(X509_get_X509_PUBKEY(certificate), &nid) == nullptr && nid == NID_dsa;
}

// The certificate's DSA public key with the parameters of `issuerKey`, a DSA key.
KeyPtr WithParametersOf(X509* certificate, EVP_PKEY* issuerKey) {
    X509_PUBKEY* issuerPublic = nullptr;
    if (X509_PUBKEY_set(&issuerPublic, issuerKey) != 1) return nullptr;
    const PublicKeyPtr ownedIssuerPublic(issuerPublic);
    int nid = NID_undef;
    const ASN1_STRING* parameters = KeyParameters(issuerPublic, &nid);
    const unsigned char* bits = nullptr;
    int length = 0;
    // The issuer's key must itself carry parameters to pass on. `bits` and `length` receive the
    // certificate's own public value, still owned by the certificate.
    if (parameters == nullptr || nid != NID_dsa ||
        X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr,
                               X509_get_X509_PUBKEY(certificate)) != 1) {
        return nullptr;
    }
    PublicKeyPtr inherited(X509_PUBKEY_new());
    // X509_PUBKEY_set0_param takes ownership of what it is given, so both the public value and the
    // parameters are duplicated; handing over the borrowed pointers would free them twice.
    auto* ownBits = static_cast<unsigned char*>(OPENSSL_memdup(bits, static_cast<size_t>(length)));
    ASN1_STRING* ownParameters = ASN1_STRING_dup(parameters);
    // A null duplicate is accepted for an empty public value, where there is nothing to copy.
    // Ownership passes only when the last call returns 1, so on every path into this branch the
    // two duplicates are still ours to free.
    if (!inherited || (ownBits == nullptr && length > 0) || ownParameters == nullptr ||
        X509_PUBKEY_set0_param(inherited.get(), OBJ_nid2obj(NID_dsa), V_ASN1_SEQUENCE,
                               ownParameters, ownBits, length) != 1) {
        OPENSSL_free(ownBits);
        ASN1_STRING_free(ownParameters);
        return nullptr;
    }
    // The key is decoded from its SubjectPublicKeyInfo: encode the joined one and read it.
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(inherited.get(), &der);
    if (size <= 0) return nullptr;
    const unsigned char* cursor = der;
    KeyPtr key(d2i_PUBKEY(nullptr, &cursor, size));
    OPENSSL_free(der);
    return key;
}

// The certificate's public key; a DSA key without parameters takes those of the key of its
// issuer among `issuers`, the one whose key verifies the certificate's signature. Null when
// there is none.
KeyPtr UsableKey(X509* certificate, const std::vector<CertificatePtr>& issuers, int depth) {
    // X509_get0_pubkey only lends the key. The extra reference lets the returned KeyPtr release it
    // without taking it from the certificate.
    if (EVP_PKEY* key = X509_get0_pubkey(certificate)) {
        EVP_PKEY_up_ref(key);
        return KeyPtr(key);
    }
    // The limit also ends the recursion when certificates name each other as issuer. The signer
    // starts at depth 0, so a key at depth 4 may still supply its own parameters but may not look
    // for them further up.
    if (depth >= kMaxInheritance || !LacksDsaParameters(certificate)) return nullptr;
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    for (const CertificatePtr& candidate : issuers) {
        // Skipping the certificate itself keeps a self-issued one from being asked for the
        // parameters it lacks.
        if (X509_cmp(candidate.get(), certificate) == 0 ||
            X509_NAME_cmp(X509_get_subject_name(candidate.get()), issuerName) != 0) {
            continue;
        }
        const KeyPtr issuerKey = UsableKey(candidate.get(), issuers, depth + 1);
        // A matching name is not enough, since several keys may share it: parameters from the
        // wrong DSA key would give a key that verifies nothing. The signature on the certificate
        // settles which candidate is the issuer.
        if (!issuerKey || EVP_PKEY_get_base_id(issuerKey.get()) != EVP_PKEY_DSA ||
            X509_verify(certificate, issuerKey.get()) != 1) {
            continue;
        }
        if (KeyPtr inherited = WithParametersOf(certificate, issuerKey.get())) return inherited;
    }
    return nullptr;
}

using DigestedData = asnkit::Decoded<cms::DigestedData, AUT_PKCS_7_DigestedDataCI>;

// Notes the step that failed, if the caller asked for it, and hands `hr` back so that a failing
// call can record and return in one statement.
HRESULT Fail(DigestFailure step, HRESULT hr, DigestFailure* failure) {
    if (failure != nullptr) *failure = step;
    return hr;
}

}  // namespace

// `*hex` is written only on success. `failure` may be null; otherwise it is kNone on success and
// names the failed step when the result is an error.
HRESULT Sha1Hex(std::span<const BYTE> data, std::string* hex, DigestFailure* failure) {
    if (failure != nullptr) *failure = DigestFailure::kNone;
    com::ComPtr<IVqSign> signer;
    HRESULT hr = CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                                  signer.OutVoid());
    if (FAILED(hr)) return Fail(DigestFailure::kNoSigner, hr, failure);
    std::vector<BYTE> copy(data.begin(), data.end());
    ZUL_DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    hr = signer->hashData(kSha1, 0, 0, &in, &out);
    if (FAILED(hr)) return Fail(DigestFailure::kHash, hr, failure);
    DigestedData digested;
    std::vector<unsigned char> digest;
    // The component returns the hash wrapped in a DigestedData structure, so the digest octets
    // have to be taken out first. An empty digest counts as a failure; otherwise `*hex` would
    // become an empty name.
    if (asnkit::DecodeInto(std::span<const unsigned char>(out.pbData, out.cbData), nullptr,
                           &digested) != AU_SUCCESS ||
        asnkit::QbufBytes(asnkit::Au(digested->digest), &digest) != AU_SUCCESS || digest.empty()) {
        hr = Fail(DigestFailure::kDigest, E_FAIL, failure);
    } else {
        *hex = win::BytesToHexUpper(digest);
    }
    // Reached whether or not the digest could be read, because the output of a successful hashData
    // has to go back to the component that allocated it.
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    return hr;
}

// Hashes the blob AU_GetPublicKeyBlob extracts, not the certificate, so certificates that yield
// the same key blob share one value. InstalledCrlFor relies on this to skip repeated keys.
HRESULT KeyHex(std::span<const BYTE> certificate, std::string* hex) {
    std::vector<BYTE> der(certificate.begin(), certificate.end());
    const AU_BLOB in{static_cast<uint32_t>(der.size()), der.data()};
    AU_BLOB key{0, nullptr};
    if (der.empty() || AU_GetPublicKeyBlob(&in, &key) != AU_SUCCESS) return E_INVALIDARG;
    const asnkit::AuMemory owned(key.pbData);
    return Sha1Hex({key.pbData, key.cbData}, hex);
}

// The digest covers the encoded IA5String element, not the bare characters of the URL, so hashing
// the text directly gives a different value.
HRESULT UrlHex(std::string_view url, std::string* hex) {
    PE* text = nullptr;
    if (AU_Convert2PE(AUT_PRIM_IA5String, reinterpret_cast<const unsigned char*>(url.data()),
                      static_cast<uint32_t>(url.size()), nullptr, &text) != AU_SUCCESS) {
        return E_OUTOFMEMORY;
    }
    const asnkit::PePtr element(text);
    uint32_t length = 0;
    unsigned char* der = nullptr;
    if (AU_pe2str(AUT_PRIM_ELEMENT, element.get(), &length, &der, nullptr) != AU_SUCCESS) {
        return E_OUTOFMEMORY;
    }
    const asnkit::AuMemory owned(der);
    return Sha1Hex({der, length}, hex);
}

bool InheritsKeyParameters(std::span<const BYTE> certificate) {
    const CertificatePtr read = ReadCertificate(certificate);
    return read && LacksDsaParameters(read.get());
}

// Proves only that the key signed the CRL: issuer names, dates and scope are left to the caller.
// `issuers` matter only when the certificate's key lacks DSA parameters.
bool CrlSignatureVerifies(std::span<const BYTE> crl, std::span<const BYTE> certificate,
                          std::span<const std::vector<BYTE>> issuers) {
    const CrlPtr list = ReadCrl(crl);
    const CertificatePtr signer = ReadCertificate(certificate);
    if (!list || !signer) return false;
    std::vector<CertificatePtr> candidates;
    for (const std::vector<BYTE>& issuer : issuers) {
        // An issuer that does not parse is dropped, since another one may still supply the
        // parameters.
        if (CertificatePtr read = ReadCertificate(issuer)) candidates.push_back(std::move(read));
    }
    const KeyPtr key = UsableKey(signer.get(), candidates, 0);
    // OpenSSL reports an error with a negative number, so only exactly 1 counts as verified.
    return key && X509_CRL_verify(list.get(), key.get()) == 1;
}

// Appends to `*certificates` and leaves what it already holds. Only a failure to create the
// component is reported; S_OK may therefore mean that nothing was added.
HRESULT AddUserAuthorityCertificates(std::vector<std::vector<BYTE>>* certificates) {
    com::ComPtr<IVqWBUtil> utility;
    const HRESULT hr = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IVqWBUtil, utility.OutVoid());
    if (FAILED(hr)) return hr;
    for (const CERT_TYPE kind : {VQ_INTERMEDIATE_CA_CERTS, VQ_TRUSTED_CERTS}) {
        st_VQ_DATA_BLOB_LIST list{};
        // One kind that cannot be listed does not keep the other from being read.
        if (FAILED(utility->EnumCertsOfSpecifiedType(kind, &list))) continue;
        for (DWORD i = 0; list.pListOfBlob != nullptr && i < list.dwSizeOfList; ++i) {
            const ZUL_DATA_BLOB& blob = list.pListOfBlob[i];
            // The bytes are copied here because the list is released as soon as the loop ends.
            if (blob.pbData != nullptr && blob.cbData != 0) {
                certificates->emplace_back(blob.pbData, blob.pbData + blob.cbData);
            }
        }
        utility->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list));
    }
    return S_OK;
}

bool IsNewerCrl(std::span<const BYTE> installed, std::span<const BYTE> candidate) {
    const CrlPtr old = ReadCrl(installed);
    const CrlPtr fresh = ReadCrl(candidate);
    if (!old || !fresh) return false;
    const ASN1_TIME* oldUpdate = X509_CRL_get0_lastUpdate(old.get());
    const ASN1_TIME* freshUpdate = X509_CRL_get0_lastUpdate(fresh.get());
    return oldUpdate != nullptr && freshUpdate != nullptr &&
           ASN1_TIME_compare(oldUpdate, freshUpdate) > 0;
}

// True only when the CRL has no narrowed scope and the certificate's distribution points do not
// split the revocation reasons. In doubt the answer is false.
bool CoversEveryCertificate(std::span<const BYTE> crl, std::span<const BYTE> certificate) {
    const CrlPtr list = ReadCrl(crl);
    const CertificatePtr subject = ReadCertificate(certificate);
    if (!list || !subject) return false;
    for (int i = 0; i < X509_CRL_get_ext_count(list.get()); ++i) {
        X509_EXTENSION* extension = X509_CRL_get_ext(list.get(), i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        const bool known = nid == NID_authority_key_identifier || nid == NID_crl_number;
        // An issuing distribution point or a delta indicator narrows the list whether marked
        // critical or not. Any other extension matters only when critical and not one of the two
        // known ones, as its effect on the list's meaning is then not understood here.
        if (nid == NID_issuing_distribution_point || nid == NID_delta_crl ||
            (X509_EXTENSION_get_critical(extension) && !known)) {
            return false;
        }
    }
    int found = -1;
    const DistributionPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(subject.get(), NID_crl_distribution_points, &found, nullptr)));
    // `found` is -1 only when the certificate has no such extension. Another value with null
    // points means it is repeated or does not parse, which must not pass as absent.
    if (points == nullptr) return found == -1;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        if (sk_DIST_POINT_value(points.get(), i)->reasons != nullptr) return false;
    }
    return true;
}

// Picks, among the folders of the signers named like the certificate's issuer, the CRL with the
// latest lastUpdate that verifies. nullopt when none qualifies. Whether it is still current or
// covers the certificate is not checked.
std::optional<InstalledCrl> InstalledCrlFor(const std::string& cacheFolder,
                                            std::span<const BYTE> certificate,
                                            std::span<const std::vector<BYTE>> signers) {
    const CertificatePtr subject = ReadCertificate(certificate);
    if (!subject) return std::nullopt;
    const X509_NAME* issuer = X509_get_issuer_name(subject.get());
    const ASN1_OCTET_STRING* certificateKeyId = X509_get0_authority_key_id(subject.get());
    std::optional<InstalledCrl> chosen;
    CrlPtr chosenList;
    bool chosenByTheSameKey = false;
    std::vector<std::string> looked;
    for (const std::vector<BYTE>& signer : signers) {
        // A CRL lies in the folder of the key crlinst verified it with.
        const CertificatePtr key = ReadCertificate(signer);
        std::string keyHex;
        // The name test comes first and spares hashing the keys of unrelated signers. A key
        // already looked up would lead to the same folder again.
        if (!key || X509_NAME_cmp(X509_get_subject_name(key.get()), issuer) != 0 ||
            FAILED(KeyHex(signer, &keyHex)) ||
            std::find(looked.begin(), looked.end(), keyHex) != looked.end()) {
            continue;
        }
        looked.push_back(keyHex);
        std::string folder = cacheFolder;
        folder += "/";
        folder += keyHex;
        std::ifstream in(folder + "/" + kLatestCrl, std::ios::binary);
        if (!in) continue;
        std::vector<BYTE> der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        CrlPtr list = ReadCrl(der);
        EVP_PKEY* publicKey = X509_get0_pubkey(key.get());
        // The file is checked against the key its folder stands for, using only the key the
        // signer's certificate yields, with no parameters inherited from `signers`.
        if (in.bad() || !list || X509_NAME_cmp(X509_CRL_get_issuer(list.get()), issuer) != 0 ||
            publicKey == nullptr || X509_CRL_verify(list.get(), publicKey) != 1) {
            continue;
        }
        const KeyIdPtr authorityKey(static_cast<AUTHORITY_KEYID*>(
            X509_CRL_get_ext_d2i(list.get(), NID_authority_key_identifier, nullptr, nullptr)));
        const ASN1_OCTET_STRING* keyId = KeyIdOf(authorityKey);
        const bool byTheSameKey = keyId != nullptr && certificateKeyId != nullptr &&
                                  ASN1_OCTET_STRING_cmp(keyId, certificateKeyId) == 0;
        // With nothing chosen yet the order is 1, so the first CRL that verifies is taken without
        // a comparison.
        const int order = chosenList ? ASN1_TIME_compare(X509_CRL_get0_lastUpdate(list.get()),
                                                         X509_CRL_get0_lastUpdate(chosenList.get()))
                                     : 1;
        // Date comes before key identifier. If the chosen list is of 1 May without a matching
        // identifier, another of 1 May with one replaces it; a list of 2 May then replaces that,
        // matching or not.
        if (order > 0 || (order == 0 && byTheSameKey && !chosenByTheSameKey)) {
            chosen = InstalledCrl{folder, std::move(der)};
            chosenList = std::move(list);
            chosenByTheSameKey = byTheSameKey;
        }
    }
    return chosen;
}

bool IsDeltaCrl(std::span<const BYTE> crl) {
    const CrlPtr list = ReadCrl(crl);
    return list && X509_CRL_get_ext_by_NID(list.get(), NID_delta_crl, -1) >= 0;
}

// A delta CRL is recognised before its reasons are looked at, so one limited to some reasons still
// gets the delta name. A CRL that does not parse gets kLatestCrl.
std::string InstalledCrlFileName(std::span<const BYTE> crl) {
    const CrlPtr list = ReadCrl(crl);
    if (!list) return kLatestCrl;
    if (X509_CRL_get_ext_by_NID(list.get(), NID_delta_crl, -1) >= 0) return kDeltaCrl;
    const std::unique_ptr<ISSUING_DIST_POINT, FreeWith<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>>
        point(static_cast<ISSUING_DIST_POINT*>(
            X509_CRL_get_ext_d2i(list.get(), NID_issuing_distribution_point, nullptr, nullptr)));
    if (!point || point->onlysomereasons == nullptr) return kLatestCrl;
    // Each reason bit keeps its number in the mask, so different sets of reasons get different
    // names. Bits 1 and 8 give 0x0002 | 0x0100 = 0x0102, written as the digits 0102; bit 8 is why
    // two bytes are needed.
    unsigned mask = 0;
    for (int bit = 1; bit <= 8; ++bit) {
        if (ASN1_BIT_STRING_get_bit(point->onlysomereasons, bit) != 0) mask |= 1u << bit;
    }
    const BYTE digits[2] = {static_cast<BYTE>(mask >> 8), static_cast<BYTE>(mask & 0xFF)};
    return std::string(kSomeReasonsPrefix) + win::BytesToHexUpper(digits) + ".crl";
}

// Compares as OpenSSL does, on a normalised form, so letter case and spacing may differ. Two names
// that do not parse are not the same.
bool SameName(std::span<const BYTE> a, std::span<const BYTE> b) {
    const auto read = [](std::span<const BYTE> der) {
        const unsigned char* cursor = der.data();
        return std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>(
            d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())), X509_NAME_free);
    };
    const auto first = read(a);
    const auto second = read(b);
    return first && second && X509_NAME_cmp(first.get(), second.get()) == 0;
}

}  // namespace qvt::crlcache
