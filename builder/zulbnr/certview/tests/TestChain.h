// Certificates made by the openssl command for the viewer's tests: one certificate with
// chosen extensions, and a chain of a root, an intermediate authority and an end entity.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "certview/CertView.h"
#include "testing/Bytes.h"
#include "testing/Files.h"

namespace qvt::certview::test {

using qvt::test::Bytes;

struct MadeCertificate {
    std::filesystem::path pem;
    Bytes der;
};

class TestCertificates {
public:
    // A self-signed certificate of `subject` ("/CN=...") with `-addext` values; `config`
    // (an openssl configuration text) when an extension names a section.
    MadeCertificate SelfSigned(const std::string& name, const std::string& subject,
                               const std::vector<std::string>& extensions,
                               const std::string& config = {});
    // Root, intermediate and end entity, in that order of making.
    std::vector<MadeCertificate> Chain();

    // `openssl x509 -noout -text` of a certificate.
    std::string Text(const MadeCertificate& certificate);
    const std::filesystem::path& Folder() const { return folder_.Path(); }

private:
    MadeCertificate Make(const std::string& name, const std::vector<std::string>& arguments);
    qvt::test::TempDir folder_{"certview"};
};

// The record AU_CertInfo gives for the DER (failing the test when it gives none).
CertViewEntry EntryOf(const Bytes& der);

}  // namespace qvt::certview::test
