// Signed client setups for tests of the controls that install one: a test authority and three
// publishers it issued, made once per process with the openssl command (EC P-256), and
// programs signed as the platform expects them (a CMS SignedData in DER carrying the program).
// Library qvt_test_support_signing.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::test {

enum class Publisher {
    kPinned,         // code signing; pinned by TrustSetupPublisher
    kUnpinned,       // code signing; never pinned
    kNoCodeSigning,  // its extended key usage names mail protection only; pinned too
};

class CodeSigningPki {
public:
    // The process's one PKI (made at the first call).
    static const CodeSigningPki& Shared();

    // The program signed by the publisher, as openssl cms -sign -nodetach -binary makes it.
    std::vector<unsigned char> Sign(Publisher publisher, std::string_view program) const;
    // The upper-case SHA-256 fingerprint of the publisher's certificate.
    std::string Fingerprint(Publisher publisher) const;
    // The authority's certificate (DER).
    std::vector<unsigned char> AuthorityDer() const;

    CodeSigningPki();

private:
    // Writes the named files of the PKI into `folder`.
    void Place(const std::filesystem::path& folder, const std::vector<std::string>& names) const;
    static std::string ReadFingerprint(const std::filesystem::path& folder, Publisher publisher);
    std::map<Publisher, std::string> fingerprints_;
    // The PKI's files by name, kept in memory: a test's temporary folder goes with the test.
    std::map<std::string, std::vector<unsigned char>> files_;
};

// In the current system root: the authority in the user's "ROOT" store, and the pinned
// publisher and the one without code signing in "TrustedSetupPublishers" of
// HKEY_LOCAL_MACHINE "Software\Quenda Technologies".
void TrustSetupPublisher();

// A small setup program: a shell script that writes its arguments, one a line, into `marker`.
std::string MarkerSetup(const std::filesystem::path& marker);

}  // namespace qvt::test
