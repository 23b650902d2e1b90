// Certificate validation as the tests of verification set it up: the test PKI's authority
// ("/O=QVT Tests/CN=Validation Authority", an RSA key, valid from a year ago), whose
// certificate the user trusts, its loopback OCSP responder answering from its index,
// and the settings that make validation check the signer certificate alone through an OCSP
// validation provider asking that responder. One service serves every test of a suite; each
// test's system root is configured with Configure.
#pragma once

#include <filesystem>
#include <string>

#include "testing/Files.h"
#include "testing/TestPki.h"

namespace qvt::zulbnr::test {

class ValidationService {
public:
    // The authority's files go into `folder`, which must outlive the service.
    explicit ValidationService(const std::filesystem::path& folder);
    ~ValidationService();
    ValidationService(const ValidationService&) = delete;
    ValidationService& operator=(const ValidationService&) = delete;

    // The PKI whose authority issues the signers (TestPki::IssueSigner) and answers the
    // responder.
    qvt::test::TestPki& Pki() { return pki_; }

    // In the current system root: validation through the provider module `provider`, of the
    // signer certificate alone, asking the responder, and the authority in the user's "ROOT"
    // store. Empty on success, else the step that failed.
    std::string Configure(const std::string& provider) const;

    // The requests the responder received so far.
    size_t Asked() const { return responder_.Asked(); }
    // While false the responder answers every request with 503 and asks the authority
    // nothing, as a responder that is down.
    void SetAnswering(bool answering) { responder_.SetAnswering(answering); }
    // The responder goes for good: nothing reaches it any more.
    void StopResponder() { responder_.Stop(); }

private:
    qvt::test::TestPki pki_;
    qvt::test::Bytes authorityDer_;
    // Last: it answers from the PKI until it goes.
    qvt::test::OcspResponder responder_;
};

// The authority of the hosts' verdict tests: a service of its own in a temporary folder named
// after `name`, and two signers it issued, valid from a day ago for a month: "Good Signer"
// (key and certificate in SignerFolder("good")) and "Revoked Signer" (in
// SignerFolder("revoked")), whose serial a test revokes when it wants the revoked verdict.
class VerdictAuthority {
public:
    explicit VerdictAuthority(const std::string& name);

    ValidationService& Service() { return service_; }
    std::filesystem::path SignerFolder(const std::string& which) const {
        return folder_.Path() / which;
    }
    const std::string& RevokedSerial() const { return revoked_; }

private:
    qvt::test::TempDir folder_;  // first: the service's files live in it
    ValidationService service_;
    std::string revoked_;
};

}  // namespace qvt::zulbnr::test
