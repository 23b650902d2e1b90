// Tests' view of a PKCS#11 module: loaded by its path, as any caller would load it, with its
// function list; and the modules the conformance suite runs against.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"
#include "testing/Files.h"

namespace softtoken::test {

// A loaded module (dlopen) and its function list. Finalizes what it initialized.
class Pkcs11Module {
public:
    explicit Pkcs11Module(const std::string& path);
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    CK_FUNCTION_LIST* operator->() const { return functions_; }
    CK_FUNCTION_LIST* Functions() const { return functions_; }
    // C_Initialize with no arguments; remembers to finalize.
    CK_RV Initialize();

private:
    void* library_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialized_ = false;
};

// A module under test: where it is, how to prepare it, and what it offers.
struct ModuleProfile {
    std::string name;
    std::string path;
    bool softHsm = false;           // needs a token made with softhsm2-util, and a login
    bool vendorMechanisms = false;  // MD2, RC2, RC4, RC5, PBE/PBA: the software token only
};

std::vector<ModuleProfile> ConformanceProfiles();

// Prepares the module's environment for one test (a fresh system root for the software
// token; a fresh SoftHSM2 token in a temporary folder) and undoes it afterwards.
class ModuleEnvironment {
public:
    explicit ModuleEnvironment(const ModuleProfile& profile);
    ~ModuleEnvironment();
    ModuleEnvironment(const ModuleEnvironment&) = delete;
    ModuleEnvironment& operator=(const ModuleEnvironment&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The user PIN of the SoftHSM2 test token.
inline constexpr char kSoftHsmPin[] = "1234";

// A byte vector from text, and hex text from bytes.
std::vector<uint8_t> Text(std::string_view text);

}  // namespace softtoken::test
