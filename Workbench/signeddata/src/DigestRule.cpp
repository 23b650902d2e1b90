#include "signeddata/DigestRule.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>

namespace qvt::signeddata {
namespace {

struct Identifier {
    std::string_view oid;
    std::string_view digest;
    DigestVerdict verdict;
};

constexpr auto kHolds = DigestVerdict::Holds;
constexpr auto kWeak = DigestVerdict::Weak;

// Every identifier of the allow-list's digests and of the weak ones: the digest's own (RFC
// 3279, RFC 5754, NIST), the signature algorithms over it with RSA (RFC 8017, and the OIW's
// stable agreements), DSA (RFC 3279, RFC 5758) and ECDSA (RFC 5758).
constexpr Identifier kIdentifiers[] = {
    {"1.3.14.3.2.26", "SHA-1", kHolds},             // sha1
    {"1.2.840.113549.1.1.5", "SHA-1", kHolds},      // sha1WithRSAEncryption
    {"1.3.14.3.2.29", "SHA-1", kHolds},             // sha-1WithRSAEncryption (OIW)
    {"1.2.840.10040.4.3", "SHA-1", kHolds},         // dsa-with-sha1
    {"1.3.14.3.2.27", "SHA-1", kHolds},             // dsaWithSHA1 (OIW)
    {"1.2.840.10045.4.1", "SHA-1", kHolds},         // ecdsa-with-SHA1
    {"2.16.840.1.101.3.4.2.4", "SHA-224", kHolds},  // sha224
    {"1.2.840.113549.1.1.14", "SHA-224", kHolds},   // sha224WithRSAEncryption
    {"2.16.840.1.101.3.4.3.1", "SHA-224", kHolds},  // dsa-with-sha224
    {"1.2.840.10045.4.3.1", "SHA-224", kHolds},     // ecdsa-with-SHA224
    {"2.16.840.1.101.3.4.2.1", "SHA-256", kHolds},  // sha256
    {"1.2.840.113549.1.1.11", "SHA-256", kHolds},   // sha256WithRSAEncryption
    {"2.16.840.1.101.3.4.3.2", "SHA-256", kHolds},  // dsa-with-sha256
    {"1.2.840.10045.4.3.2", "SHA-256", kHolds},     // ecdsa-with-SHA256
    {"2.16.840.1.101.3.4.2.2", "SHA-384", kHolds},  // sha384
    {"1.2.840.113549.1.1.12", "SHA-384", kHolds},   // sha384WithRSAEncryption
    {"2.16.840.1.101.3.4.3.3", "SHA-384", kHolds},  // dsa-with-sha384
    {"1.2.840.10045.4.3.3", "SHA-384", kHolds},     // ecdsa-with-SHA384
    {"2.16.840.1.101.3.4.2.3", "SHA-512", kHolds},  // sha512
    {"1.2.840.113549.1.1.13", "SHA-512", kHolds},   // sha512WithRSAEncryption
    {"2.16.840.1.101.3.4.3.4", "SHA-512", kHolds},  // dsa-with-sha512
    {"1.2.840.10045.4.3.4", "SHA-512", kHolds},     // ecdsa-with-SHA512
    {"1.2.840.113549.2.2", "MD2", kWeak},           // md2
    {"1.2.840.113549.1.1.2", "MD2", kWeak},         // md2WithRSAEncryption
    {"1.3.14.3.2.24", "MD2", kWeak},                // md2WithRSASignature (OIW)
    {"1.2.840.113549.2.4", "MD4", kWeak},           // md4
    {"1.2.840.113549.1.1.3", "MD4", kWeak},         // md4WithRSAEncryption
    {"1.3.14.3.2.2", "MD4", kWeak},                 // md4WithRSA (OIW)
    {"1.3.14.3.2.4", "MD4", kWeak},                 // md4WithRSAEncryption (OIW)
    {"1.2.840.113549.2.5", "MD5", kWeak},           // md5
    {"1.2.840.113549.1.1.4", "MD5", kWeak},         // md5WithRSAEncryption
    {"1.3.14.3.2.3", "MD5", kWeak},                 // md5WithRSA (OIW)
    {"1.3.14.3.2.25", "MD5", kWeak},                // md5WithRSASignature (OIW)
};

const Identifier* Known(std::string_view oid) {
    for (const Identifier& identifier : kIdentifiers) {
        if (identifier.oid == oid) return &identifier;
    }
    return nullptr;
}

struct ObjectFree {
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

// What OpenSSL's tables say of an identifier outside the rule's own: the digest it names (a
// digest, or a signature algorithm over one: its short name), none for a key algorithm or a
// signature algorithm whose digest is in its parameters, or nothing known of it.
enum class Outside { Digest, NoDigest, Unknown };
Outside ReadOutside(std::string_view oid, std::string* name) {
    const std::string text(oid);
    const std::unique_ptr<ASN1_OBJECT, ObjectFree> object(OBJ_txt2obj(text.c_str(), 1));
    const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
    if (nid == NID_undef) return Outside::Unknown;
    int digest = NID_undef;
    int key = NID_undef;
    if (OBJ_find_sigid_algs(nid, &digest, &key) == 1) {
        if (digest == NID_undef) return Outside::NoDigest;
        *name = OBJ_nid2sn(digest);
        return Outside::Digest;
    }
    if (EVP_get_digestbynid(nid) != nullptr || nid == NID_sha || nid == NID_md5_sha1) {
        *name = OBJ_nid2sn(nid);
        return Outside::Digest;
    }
    return Outside::NoDigest;
}

// The dotted form of an algorithm identifier's OID; empty without one.
std::string AlgorithmOid(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[128];
    const int length = oid != nullptr ? OBJ_obj2txt(text, sizeof text, oid, 1) : 0;
    return length > 0 && length < static_cast<int>(sizeof text)
               ? std::string(text, static_cast<size_t>(length))
               : std::string();
}

int Rank(DigestVerdict verdict) {
    switch (verdict) {
        case DigestVerdict::Weak:
            return 2;
        case DigestVerdict::NotAccepted:
            return 1;
        case DigestVerdict::Holds:
            break;
    }
    return 0;
}

// An identifier of either field. In the signatureAlgorithm, a key algorithm or a signature
// algorithm whose digest is in its parameters names none and holds (the digestAlgorithm
// decides); there, as in the digestAlgorithm, an identifier nobody here knows may name any
// digest, and a verifier that reads it anyway must not make it count.
DigestJudgement Judge(std::string_view oid, bool signatureField) {
    if (const Identifier* known = Known(oid)) {
        return {known->verdict, std::string(known->digest)};
    }
    std::string name;
    const Outside outside = ReadOutside(oid, &name);
    if (outside == Outside::Digest) return {DigestVerdict::NotAccepted, name};
    if (outside == Outside::NoDigest && signatureField) return {};
    return {DigestVerdict::NotAccepted, std::string(oid)};
}

}  // namespace

DigestJudgement JudgeDigestAlgorithm(std::string_view oid) { return Judge(oid, false); }

DigestJudgement JudgeSignatureAlgorithm(std::string_view oid) { return Judge(oid, true); }

DigestJudgement JudgeSignerDigests(std::string_view digestOid, std::string_view signatureOid) {
    return Worse(JudgeDigestAlgorithm(digestOid), JudgeSignatureAlgorithm(signatureOid));
}

const DigestJudgement& Worse(const DigestJudgement& a, const DigestJudgement& b) {
    return Rank(b.verdict) > Rank(a.verdict) ? b : a;
}

DigestJudgement JudgeCmsSignature(std::span<const unsigned char> contentInfo) {
    DigestJudgement unreadable{DigestVerdict::NotAccepted, "an unreadable signature"};
    const unsigned char* cursor = contentInfo.data();
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(contentInfo.size())),
        &CMS_ContentInfo_free);
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    ERR_clear_error();
    if (signers == nullptr) return unreadable;
    DigestJudgement worst;
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &digest,
                                 &signature);
        worst = Worse(worst, JudgeSignerDigests(AlgorithmOid(digest), AlgorithmOid(signature)));
    }
    return worst;
}

}  // namespace qvt::signeddata
