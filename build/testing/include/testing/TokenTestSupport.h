// What tests of the token driver layer and of everything that signs with a token share:
// provider registrations in the test's system root, a SoftHSM2 token of their own, and the
// software token's credentials. Library qvt_test_support_token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/Files.h"

namespace qvt::token {
class CPKCS11Driver;
}

namespace qvt::test {

// One vendor subkey under the providers key: its module path (none: no "DllName"), its
// provider values, each a name and a slot number, and values of text where a slot belongs.
struct Vendor {
    std::string name;
    std::optional<std::string> dllName;
    std::vector<std::pair<std::string, uint32_t>> providers;
    std::vector<std::pair<std::string, std::string>> texts = {};
};

// Writes the vendors under HKEY_LOCAL_MACHINE "SOFTWARE\Quenda Technologies\Providers", in
// the order given. Fails the test when the registry refuses.
void RegisterVendors(const std::vector<Vendor>& vendors);

// The software token under its own vendor and name on slot 2, as the install step writes it.
Vendor SoftTokenVendor();

// A SoftHSM2 token in a folder of its own (SOFTHSM2_CONF points there for the object's life),
// initialised with softhsm2-util; Slot() is the slot SoftHSM2 gave it.
class SoftHsmToken {
public:
    SoftHsmToken();
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    static bool Installed();
    uint32_t Slot() const { return slot_; }

private:
    qvt::test::TempDir folder_{"softhsm"};
    std::optional<qvt::test::ScopedEnv> conf_;
    uint32_t slot_ = 0;
};

// Destroys the objects a test put on the software token (slot 2) through `driver`, in a
// session of their own. The token keeps temporary credentials for the process's life: a
// fixture that destroys what it created lets the next test of its program start from an
// empty token. Failures are the test's.
void DestroyOnSoftToken(qvt::token::CPKCS11Driver& driver,
                        const std::vector<unsigned long>& objects);

// Opens a credential file on the token as `kind` (an own or an other's credential) for this
// process's life, as the certificate utility imports one: the name and password with their
// terminating zeros, the kind, the temporary flag. Answers the token's result; the new
// object goes to *object.
unsigned long ImportTemporary(qvt::token::CPKCS11Driver& driver, unsigned long session,
                              const std::filesystem::path& file, const std::string& password,
                              unsigned long kind, unsigned long* object);

// Creates a credential that the token keeps for the user, from another process: this process
// then sees it without knowing its password. Returns the token's result.
unsigned long ImportInAnotherProcess(const std::filesystem::path& file,
                                     const std::string& password);

}  // namespace qvt::test
