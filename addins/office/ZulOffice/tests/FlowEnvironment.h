// A system root in which documents can be signed, verified, encrypted and decrypted as the
// Office macros do it: the signing control, the policy selection server, the encryption
// control and the servers behind them registered, and the software token holding the
// signer's credential for the process's life (its password remembered, so no prompt
// appears). Made once per program by the flow tests and the signing benchmark (registering
// the servers costs seconds).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/Files.h"
#include "testing/Servers.h"

namespace qvt::token {
class CPKCS11DriverList;
class CPKCS11Driver;
}  // namespace qvt::token

namespace zuloffice::test {

inline constexpr char kPassword[] = "secret";

class FlowEnvironment {
public:
    FlowEnvironment();
    ~FlowEnvironment();
    FlowEnvironment(const FlowEnvironment&) = delete;
    FlowEnvironment& operator=(const FlowEnvironment&) = delete;

    // Registers, configures and puts the credential on the token; false, with the step that
    // failed in *error, when something refused.
    bool Create(std::string* error);

    std::filesystem::path Folder() const { return folder_.Path(); }
    // The DER certificate of the token's signer, and its PEM key and certificate files.
    const std::string& SignerCertificate() const { return certificate_; }
    const std::filesystem::path& SignerKeyFile() const { return keyFile_; }
    const std::filesystem::path& SignerCertificateFile() const { return certificateFile_; }

private:
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"zuloffice-flows"};
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    std::string certificate_;
    std::filesystem::path keyFile_, certificateFile_;
};

// The bytes of the container `container` (its bytes) with `name` recorded as its file's name,
// written through the container object as any writer of containers may: "" when the object
// refuses.
std::string WithRecordedName(const std::string& container, const std::string& name);

}  // namespace zuloffice::test
