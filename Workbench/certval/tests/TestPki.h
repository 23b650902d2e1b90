// A small public-key infrastructure made by the openssl command in a temporary folder: a
// certification authority with an OCSP responder, a responder of the same authority without
// the OCSP-signing usage, a second authority with its own responder under the same name,
// and end-entity certificates. Responses come from `openssl ocsp` answering requests from
// an index file; CRLs from `openssl ca -gencrl` over the same index.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/Bytes.h"
#include "testing/Files.h"

namespace certval::test {

using qvt::test::Bytes;

// Who signs a response or a CRL.
enum class Signer {
    Issuer,          // the authority itself
    Responder,       // a responder the authority issued for OCSP signing
    PlainResponder,  // a certificate of the authority without the OCSP-signing usage
    Stranger,        // the second authority (same name, other key) or its responder
};

struct Certificate {
    std::filesystem::path pem;
    Bytes der;
    std::string serial;  // hex
};

class TestPki {
public:
    TestPki();

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    const Certificate& Authority() const { return authority_; }
    const Certificate& StrangerAuthority() const { return strangerAuthority_; }

    // An end-entity certificate of the authority, valid from now for `days`; with the
    // section "policy" it carries the policies 1.2.3.4 and 1.3.6.1.4.1.32473.77.1.
    Certificate Issue(const std::string& name, const std::string& serial, int days = 365,
                      const std::string& section = "leaf");
    // Marks a certificate (or the authority) revoked in the index: reason as `openssl ca` writes it
    // ("keyCompromise", "removeFromCRL", ...; empty for none).
    void Revoke(const Certificate& certificate, const std::string& reason);
    // Lists a certificate as valid in the index.
    void Register(const Certificate& certificate);

    // The stored form (the ResponseBytes DER) of an OCSP response about `certificates`,
    // signed by `signer`, with `extra` options of `openssl ocsp` (-nmin, -ndays, ...). The
    // whole OCSPResponse is written to `responseFile` when given. With `strangerCertId` the
    // CertIDs name the second authority (same name, other key) as the issuer.
    Bytes OcspResponse(const std::vector<const Certificate*>& certificates, Signer signer,
                       const std::vector<std::string>& extra = {},
                       const std::filesystem::path& responseFile = {}, bool strangerCertId = false);
    // `openssl ocsp -respin <file> -resp_text` of a response written by OcspResponse.
    std::string ResponseText(const std::filesystem::path& responseFile);
    // A DER CRL over the index by `openssl ca -gencrl`, signed by `signer` (Issuer or
    // Stranger).
    Bytes Crl(Signer signer);

private:
    std::filesystem::path Path(const std::string& name) const { return Folder() / name; }
    Certificate MakeAuthority(const std::string& prefix, const std::string& subject);
    Certificate MakeResponder(const std::string& prefix, const std::string& authority,
                              const std::string& subject, bool ocspSigning);
    void WriteCaConfig(const std::string& prefix);
    void SetIndexLine(const std::string& serial, const std::string& line);

    qvt::test::TempDir folder_{"certval_pki"};
    Certificate authority_;
    Certificate strangerAuthority_;
    int next_ = 0;
    std::map<std::string, std::string> index_;  // the index lines by serial
};

// The ResponseBytes inside the DER of an OCSPResponse (RFC 2560 §4.2.1).
Bytes ResponseBytesOf(const Bytes& ocspResponse);

}  // namespace certval::test
