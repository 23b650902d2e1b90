// The test PKI: certificates, CRLs and OCSP responses made by the openssl command in a folder of
// the test's. Library qvt_test_support_pki.
//
// An authority with an OCSP responder, a responder of the same authority without the
// OCSP-signing usage, a second authority of the same name with its own responder (a stranger),
// end entities issued by the authority (with chosen extensions and serial numbers, or as signers
// with a validity window of the test's), the status of each in an index that `openssl ocsp`
// answers from and `openssl ca -gencrl` lists, and OCSP answers to requests that a loopback
// responder (OcspResponder) serves. The authorities are made at the first call that needs them.
// Beside them, certificates outside the authorities: self-signed ones with chosen extensions,
// and a chain of a root, an issuing authority and an end entity.
//
// Files: the authority is <folder>/ca.pem and ca.key (the stranger stranger.*, the responders
// responder.*, plain.*, strangerResponder.*), an end entity of Issue leaf<serial>.pem/.key/.der,
// a certificate of SelfSigned or Chain <name>.pem/.key/.der (Chain: root, intermediate, leaf).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/Bytes.h"
#include "testing/Files.h"

namespace qvt::test {

inline constexpr int64_t kHour = 3600;
inline constexpr int64_t kDay = 24 * kHour;

// An instant (seconds since 1970) as an ASN.1 time: GeneralizedTime, or UTCTime as an index
// file of `openssl ca` keeps it.
std::string AsnTime(int64_t when, bool utcTime = false);

// Who signs a response or a CRL.
enum class PkiSigner {
    Issuer,          // the authority itself
    Responder,       // a responder the authority issued for OCSP signing
    PlainResponder,  // a certificate of the authority without the OCSP-signing usage
    Stranger,        // the second authority (same name, other key) or its responder
};

struct Certificate {
    std::filesystem::path pem;
    Bytes der;
    std::string serial;  // hex; empty for the certificates outside the authorities
};

// Issuing authorities of chosen purposes (extension lines for IssueAuthority) and a signer of
// each (its usage lines for IssueSigner), with whether the signer's chain may be trusted to
// sign documents: not under an authority kept to TLS servers (serverAuth alone, critical or
// not), whatever the signer's own usage; under one that names e-mail protection, yes.
struct AuthorityPurpose {
    const char* signer;
    const char* authority;
    const char* usage;
    bool trusted;
};
inline constexpr AuthorityPurpose kAuthorityPurposes[] = {
    {"TLS Authority Signer", "extendedKeyUsage = serverAuth", "keyUsage = digitalSignature", false},
    {"TLS Authority Mail Signer", "extendedKeyUsage = serverAuth",
     "keyUsage = digitalSignature\nextendedKeyUsage = emailProtection", false},
    {"Critical TLS Authority Signer", "extendedKeyUsage = critical,serverAuth",
     "keyUsage = digitalSignature", false},
    {"Mail Authority Signer", "extendedKeyUsage = emailProtection", "keyUsage = digitalSignature",
     true},
};

class TestPki {
public:
    struct Options {
        // The authorities' name (the authority's and the stranger's).
        std::string authority = "/CN=Certval Test CA";
        // 0: the authorities' keys are EC P-256 keys made for them; otherwise RSA keys of this
        // size, the program's cached keys.
        int rsaBits = 0;
        // The authority is valid from this instant (0: from now) for ten years.
        int64_t validFrom = 0;
    };

    // In a temporary folder of its own.
    TestPki();
    explicit TestPki(Options options);
    // In `folder`, which must outlive the PKI and is left as it is.
    TestPki(const std::filesystem::path& folder, Options options);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    const Certificate& Authority();
    const Certificate& StrangerAuthority();

    // An end-entity certificate of the authority, valid from now for `days`, listed as valid in
    // the index. Its extensions come from a section: "leaf" (digitalSignature), "policy"
    // (also the policies 1.2.3.4 and 1.3.6.1.4.1.32473.77.1) or "plain" (not a CA). Registered
    // in the index only by Register or Revoke.
    Certificate Issue(const std::string& name, const std::string& serial, int days = 365,
                      const std::string& section = "leaf");
    // A signer: `folder`/signer.key (an RSA key, the same for every signer of the program) and
    // `folder`/signer.pem, a certificate of the authority named "/O=QVT Tests/CN=<name>" with
    // the key usages of `usage` (lines of an openssl configuration section; empty: none; a
    // "basicConstraints" line there overrides the signer's CA:FALSE), valid from `notBefore`
    // to `notAfter`, that names an OCSP responder at http://ocsp.example.test/ and is listed
    // as valid in the index. Answers its serial number (hex, as the index keeps it).
    // With `issuer`, the prefix of an issuing authority of IssueAuthority, that authority
    // issues it.
    std::string IssueSigner(const std::filesystem::path& folder, const std::string& name,
                            int64_t notBefore, int64_t notAfter,
                            const std::string& usage = "keyUsage = digitalSignature,nonRepudiation",
                            const std::string& issuer = "ca");
    // An issuing authority of the authority: <folder>/<prefix>.pem, .key and .der, named
    // `subject`, a CA (basicConstraints cA, keyCertSign and cRLSign) with the extension lines
    // `extensions` besides (an extendedKeyUsage, ...), valid for ten years. IssueSigner issues
    // signers of it by its prefix.
    Certificate IssueAuthority(const std::string& prefix, const std::string& subject,
                               const std::string& extensions);
    // An issuing authority of `purpose`, under `prefix`, named after its signer, and that
    // signer in `folder` (IssueSigner), valid from `notBefore` to `notAfter`: the authority.
    Certificate IssueUnderAuthority(const AuthorityPurpose& purpose, const std::string& prefix,
                                    const std::filesystem::path& folder, int64_t notBefore,
                                    int64_t notAfter);

    // Marks a certificate (or the authority) revoked in the index: reason as `openssl ca`
    // writes it ("keyCompromise", "removeFromCRL", ...; empty for none), at a fixed time in 2025.
    void Revoke(const Certificate& certificate, const std::string& reason);
    // Marks the certificate of the serial number revoked at `when`, without a reason.
    void Revoke(const std::string& serial, int64_t when);
    // Lists a certificate as valid in the index.
    void Register(const Certificate& certificate);

    // The stored form (the ResponseBytes DER) of an OCSP response about `certificates`,
    // signed by `signer`, with `extra` options of `openssl ocsp` (-nmin, -ndays, ...). The
    // whole OCSPResponse is written to `responseFile` when given. With `strangerCertId` the
    // CertIDs name the second authority (same name, other key) as the issuer.
    Bytes OcspResponse(const std::vector<const Certificate*>& certificates, PkiSigner signer,
                       const std::vector<std::string>& extra = {},
                       const std::filesystem::path& responseFile = {}, bool strangerCertId = false);
    // The DER OCSPResponse that `openssl ocsp` gives to a DER request about certificates of the
    // authority, signed by `signer`, with `extra` options. Every answer is kept (Answers).
    Bytes Answer(const Bytes& request, PkiSigner signer = PkiSigner::Issuer,
                 const std::vector<std::string>& extra = {"-ndays", "30"});
    std::vector<Bytes> Answers() const;
    // `openssl ocsp -respin <file> -resp_text` of a response written by OcspResponse.
    std::string ResponseText(const std::filesystem::path& responseFile);
    // A DER CRL over the index by `openssl ca -gencrl`, signed by `signer` (Issuer or
    // Stranger).
    Bytes Crl(PkiSigner signer);

    // A self-signed certificate of `subject` ("/CN=...") with `-addext` values; `config`
    // (an openssl configuration text) when an extension names a section. RSA 1024, 30 days.
    Certificate SelfSigned(const std::string& name, const std::string& subject,
                           const std::vector<std::string>& extensions,
                           const std::string& config = {});
    // A root "/CN=Quenda Test Root/O=Quenda", the issuing authority "/CN=Quenda Test Issuing
    // CA/O=Quenda" it issued and an end entity "/CN=Test User/O=Quenda/C=DE" of that (signing
    // and non-repudiation, client authentication and mail protection), in that order of making.
    std::vector<Certificate> Chain();
    // `openssl x509 -noout -text` of a certificate.
    std::string Text(const Certificate& certificate);

private:
    std::filesystem::path Path(const std::string& name) const { return folder_ / name; }
    void Run(std::vector<std::string> arguments) const;
    void Ready();
    Certificate MakeAuthority(const std::string& prefix);
    void MakeResponder(const std::string& prefix, const std::string& authority,
                       const std::string& subject, bool ocspSigning);
    void WriteCaConfig(const std::string& prefix);
    void SetIndexLine(const std::string& serial, const std::string& line);
    Certificate MakeOutside(const std::string& name, const std::vector<std::string>& arguments);

    Options options_;
    std::optional<TempDir> own_;
    std::filesystem::path folder_;
    mutable std::recursive_mutex mutex_;
    bool ready_ = false;
    Certificate authority_;
    Certificate strangerAuthority_;
    int next_ = 0;
    std::map<std::string, std::string> index_;  // the index lines by serial
    std::vector<Bytes> answers_;
};

// The ResponseBytes inside the DER of an OCSPResponse (RFC 2560 §4.2.1).
Bytes ResponseBytesOf(const Bytes& ocspResponse);

class LoopbackHttpServer;

// An OCSP responder on a loopback HTTP server: it answers every POSTed request with the PKI's
// Answer (signed by the authority, next update in 30 days).
class OcspResponder {
public:
    explicit OcspResponder(TestPki& pki);
    ~OcspResponder();
    OcspResponder(const OcspResponder&) = delete;
    OcspResponder& operator=(const OcspResponder&) = delete;

    // http://127.0.0.1:<port>/
    const std::string& Url() const { return url_; }
    // The requests it received so far (0 once stopped).
    size_t Asked() const;
    // While false it answers every request with 503 and asks the PKI nothing, as a responder
    // that is down.
    void SetAnswering(bool answering);
    // The responder goes for good: nothing reaches it any more.
    void Stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::string url_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace qvt::test
