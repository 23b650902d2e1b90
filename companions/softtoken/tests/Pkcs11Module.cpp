/*
 * Loads a PKCS#11 module at run time, lists the modules available for testing and prepares what
 * each needs on disk and in the environment. A ModuleEnvironment has to exist before its module is
 * initialized and outlive it. Set-up failures throw std::runtime_error, with the tool's output
 * described where a tool failed.
 */
#include "Pkcs11Module.h"

#include <dlfcn.h>

#include <stdexcept>

#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace softtoken::test {

Pkcs11Module::Pkcs11Module(const std::string& path) {
    // RTLD_LOCAL keeps the C_ functions that every such module exports from clashing; RTLD_NOW
    // makes unresolved symbols fail here.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&functions_) != CKR_OK) {
        // The destructor does not run when a constructor throws, so the library is closed by hand.
        dlclose(library_);
        throw std::runtime_error("no function list in " + path);
    }
}

Pkcs11Module::~Pkcs11Module() {
    // Finalizing must precede dlclose, since the function list points into the library.
    if (initialized_) {
        functions_->C_Finalize(nullptr);
    }
    dlclose(library_);
}

CK_RV Pkcs11Module::Initialize() {
    const CK_RV rv = functions_->C_Initialize(nullptr);
    // Once true it stays true, so a repeated call that is answered with an error does not cancel
    // the finalizing.
    initialized_ = initialized_ || rv == CKR_OK;
    return rv;
}

std::vector<ModuleProfile> ConformanceProfiles() {
    std::vector<ModuleProfile> profiles{{"SoftToken", SOFTTOKEN_MODULE, false, true}};
    if (std::filesystem::exists(SOFTHSM_MODULE)) {
        profiles.push_back({"SoftHSM2", SOFTHSM_MODULE, true, false});
    }
    return profiles;
}

// Members are destroyed in reverse order: the variable is restored first, then the token folder
// goes, and the system root last.
struct ModuleEnvironment::State {
    std::optional<qvt::test::SystemRoot> root;
    std::optional<qvt::test::TempDir> softHsmFolder;
    std::optional<qvt::test::ScopedEnv> softHsmConf;
};

ModuleEnvironment::ModuleEnvironment(const ModuleProfile& profile)
    : state_(std::make_unique<State>()) {
    state_->root.emplace();
    if (!profile.softHsm) {
        return;
    }
    state_->softHsmFolder.emplace("softhsm");
    const auto folder = state_->softHsmFolder->Path();
    std::filesystem::create_directories(folder / "tokens");
    qvt::test::WriteFile(folder / "softhsm2.conf",
                         "directories.tokendir = " + (folder / "tokens").string() +
                             "\nobjectstore.backend = file\n"
                             "log.level = ERROR\n");
    // Set before softhsm2-util runs, so that the tool and the module use the same token folder.
    state_->softHsmConf.emplace("SOFTHSM2_CONF", (folder / "softhsm2.conf").string());
    const std::vector<std::string> init{"softhsm2-util", "--init-token", "--free",
                                        "--label",       "conformance",  "--so-pin",
                                        "0000",          "--pin",        kSoftHsmPin};
    const auto result = qvt::test::RunTool(init);
    if (result.exitCode != 0) {
        throw std::runtime_error(qvt::test::Describe(init, result));
    }
}

ModuleEnvironment::~ModuleEnvironment() = default;

std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace softtoken::test
