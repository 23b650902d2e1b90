// What the policy selection server's tests share: a fresh system root with the container
// object and the CryptoAPI providers registered, parties whose keys openssl makes (a trusted
// test root and the policy administrator it issued, the user's own key in "MY", a stranger's
// self-signed key), and policies and profiles built with the policy library and signed with
// those keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "policy_test_support.h"
#include "testing/Servers.h"

namespace psuitest {

using namespace policytest;  // the DER writer and the policy library's two-call protocols
namespace fs = std::filesystem;

// Operation identifiers of statements and actions.
extern const std::string kSignOp, kEncryptOp, kValidateOp, kAttachOp;

// A certificate and its key, made by openssl.
struct Party {
    fs::path certificate, key;
    Bytes der;
};

// A statement of the operation with one pure-enforcement rule (rule text `text`) whose one
// conditional enforces the operand value (typed by the operation); no rule when value is
// empty and text null.
POLICY_HANDLE Statement(const std::string& operation, const Bytes& value,
                        const char* text = nullptr);
// A statement of the operation with one pure-enforcement rule whose one conditional
// enforces all the operand values (joined by "and" when there are several).
POLICY_HANDLE DetailsStatement(const std::string& operation, const std::vector<Bytes>& values);
// A built policy of the statements.
POLICY_HANDLE BuildPolicy(std::vector<POLICY_HANDLE> statements,
                          const std::string& description = "Test policy",
                          const std::string& id = "P-1");

enum class Certs { kCarried, kNone };
// The DER of the built policy, signed by `signer` with openssl (a detached CMS signature over
// the to-be-signed bytes with the digest `digest`, carrying the signer's certificate unless
// kNone). Releases `built`.
Bytes SignPolicy(POLICY_HANDLE built, const Party& signer, const fs::path& folder,
                 Certs certs = Certs::kCarried, const char* digest = "sha1");
// The DER of the built policy with no signature. Releases `built`.
Bytes Unsigned(POLICY_HANDLE built);

// One alternative of a details CHOICE: [tag] EXPLICIT around the inner value.
Bytes Alt(int tag, const Bytes& inner);

// Each test: a fresh system root with the container object, the certificate utility, the
// CryptoAPI verification and signing servers registered, the trusted root (in "ROOT"), the
// administrator it issued, the user's own key (in "MY" with its private key) and a stranger.
// The keys are made once per program; each test puts them into its own root.
class PsuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Sets a value of HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT".
    void SetMachineText(const char* name, const std::string& value);
    // The Linux path of a Windows path of the system root.
    fs::path Native(const std::string& windowsPath);

    qvt::test::ComSystemRoot root_;
    const fs::path folder_ = root_.Path() / "work";
    Party rootCa_, admin_, user_, stranger_;

private:
    struct Parties;
    static const Parties* parties_;
};

}  // namespace psuitest
