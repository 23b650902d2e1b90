// Certificate validation as the tests of verification set it up: a test authority whose
// certificate the user trusts, a loopback `openssl ocsp` responder answering from its index,
// and the settings that make validation check the signer certificate alone through an OCSP
// validation provider asking that responder. One service serves every test of a suite; each
// test's system root is configured with Configure.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "TestAuthority.h"
#include "testing/LoopbackHttp.h"

namespace qvt::zulbnr::test {

class ValidationService {
public:
    // The authority's files go into `folder`, which must outlive the service.
    explicit ValidationService(const std::filesystem::path& folder);
    ~ValidationService();
    ValidationService(const ValidationService&) = delete;
    ValidationService& operator=(const ValidationService&) = delete;

    Authority& GetAuthority() { return authority_; }

    // In the current system root: validation through the provider module `provider`, of the
    // signer certificate alone, asking the responder, and the authority in the user's "ROOT"
    // store. Empty on success, else the step that failed.
    std::string Configure(const std::string& provider) const;

    // The requests the responder received so far.
    size_t Asked() const;
    // While false the responder answers every request with 503 and asks the authority
    // nothing, as a responder that is down.
    void SetAnswering(bool answering) { answering_ = answering; }
    // The responder goes for good: nothing reaches it any more.
    void StopResponder() { responder_.reset(); }

private:
    Authority authority_;
    std::atomic<bool> answering_{true};
    std::string url_;
    // Last: it answers from the authority until it goes.
    std::unique_ptr<qvt::test::LoopbackHttpServer> responder_;
};

}  // namespace qvt::zulbnr::test
