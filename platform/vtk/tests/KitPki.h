// The kit tests' public-key infrastructure (data/make_pki.sh, made once per test program
// by the openssl command) and an OCSP responder for it: `openssl ocsp` answering each
// request from the intermediate's index.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/Bytes.h"

namespace qvt::vtk::test {

using qvt::test::Bytes;

class KitPki {
public:
    // The one PKI of the test program.
    static const KitPki& Get();

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path Pem(const std::string& name) const { return folder_ / (name + ".pem"); }
    Bytes Der(const std::string& name) const;
    // The DER CRL of a CA of the PKI ("intermediate", "stranger", "nocrlsign").
    Bytes Crl(const std::string& authority) const;

    // The DER OCSPResponse that `openssl ocsp` gives to `request` about certificates of
    // the intermediate, signed by `signer` ("responder", "intermediate", "plain",
    // "strangerResponder"). Extra options go to `openssl ocsp` (e.g. "-ndays").
    Bytes OcspAnswer(const Bytes& request, const std::string& signer,
                     const std::vector<std::string>& extra = {}) const;
    // An OCSP request about `certificate` of the intermediate made by `openssl ocsp`
    // without a nonce.
    Bytes OcspRequestWithoutNonce(const std::string& certificate) const;

    // Puts the root into the user's CryptoAPI "ROOT" store and the intermediate into "CA"
    // of the current system root, as a user who trusts this PKI has them. Failures are the
    // test's.
    void FillUsersStores() const;

private:
    KitPki();
    std::filesystem::path folder_;
};

// `openssl verify -show_chain` of the certificate with the trusted and untrusted
// certificates: the subjects of the chain from the certificate up, as it prints them.
std::vector<std::string> OpensslChain(const std::filesystem::path& certificate,
                                      const std::filesystem::path& trusted,
                                      const std::filesystem::path& untrusted);

// What `openssl verify -crl_check_all` concludes of a certificate's revocation: IssuerRevoked
// when a CA certificate of its path is listed as revoked.
enum class CrlVerdict { Good, Revoked, IssuerRevoked, Undecided };

// `openssl verify` with `options` ("-crl_check_all", "-extended_crl", ...) of the PKI's
// certificate `certificate` with the PKI's certificates `anchors` trusted, `intermediates`
// untrusted and the PKI's CRLs `crls` (PEM). With -extended_crl openssl uses CRLs of some
// reasons only and CRLs signed by another key of their issuer, and no delta CRLs. `said`
// receives what it wrote.
CrlVerdict OpensslCrlVerdict(const std::string& certificate,
                             const std::vector<std::string>& anchors,
                             const std::vector<std::string>& intermediates,
                             const std::vector<std::string>& crls,
                             const std::vector<std::string>& options, std::string* said = nullptr);

}  // namespace qvt::vtk::test
