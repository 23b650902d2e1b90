// Which digests a signature may rest on: the one rule every verification of the suite holds
// the algorithm identifiers of a signature to, whatever identifier names the digest (a
// digest's own, a signature algorithm over it, the PKCS #1 or the OIW form). It is an
// allow-list: SHA-1 and the SHA-2 digests SHA-224, SHA-256, SHA-384 and SHA-512 hold; MD2,
// MD4 and MD5 are weak under every identifier (RFC 6149, RFC 6150, RFC 6151: collisions can
// be made, so a signature over them proves nothing of what was signed); any other digest,
// and an identifier the rule does not know, is not accepted.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qvt::signeddata {

enum class DigestVerdict {
    Holds,        // a digest of the allow-list, or an identifier that names no digest
    Weak,         // MD2, MD4 or MD5
    NotAccepted,  // any other digest, or an identifier the rule does not know
};

struct DigestJudgement {
    DigestVerdict verdict = DigestVerdict::Holds;
    // The digest's name ("SHA-256", "MD5", "SHA3-256"), or the identifier's dotted form when
    // it names nothing the rule knows; empty for an identifier that names no digest.
    std::string name;
};

// A digestAlgorithm identifier (dotted): the digest it names, itself or as a signature
// algorithm over it. An identifier that names no digest is not accepted.
DigestJudgement JudgeDigestAlgorithm(std::string_view oid);

// A signatureAlgorithm identifier (dotted): the digest a signature algorithm over one names.
// A key algorithm (rsaEncryption, ...) or a signature algorithm whose digest is in its
// parameters (RSASSA-PSS) names none and holds here: the digestAlgorithm decides.
DigestJudgement JudgeSignatureAlgorithm(std::string_view oid);

// Both identifiers of one signer: the worse judgement (weak over not accepted over holds).
DigestJudgement JudgeSignerDigests(std::string_view digestOid, std::string_view signatureOid);

// The worse of two judgements; the first of two equally bad.
const DigestJudgement& Worse(const DigestJudgement& a, const DigestJudgement& b);

// The worst judgement of every SignerInfo of a DER CMS ContentInfo holding signed data (a
// policy's signature, ...); not accepted, named "an unreadable signature", when it does not
// decode.
DigestJudgement JudgeCmsSignature(std::span<const unsigned char> contentInfo);

}  // namespace qvt::signeddata
