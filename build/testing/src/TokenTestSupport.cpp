/*
 * Sets up the PKCS#11 tokens and registry entries that driver tests run against, and offers small
 * operations on a token's objects. Vendors are written under the providers key of the local
 * machine registry. A SoftHSM token gets a folder and configuration of its own, and its slot is
 * read from what the init tool prints. Objects are imported either through a driver in this
 * process or through a probe program, and both ways give back a PKCS#11 return code.
 */
#include "testing/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>

#include "testing/Registry.h"
#include "testing/Tool.h"
#include "softtoken/cryptoki.h"
#include "token/PKCS11DriverList.h"
#include "win/reg_key.h"

namespace qvt::test {

// A failed ASSERT returns from this function only: vendors already written stay, the rest are
// skipped, and the caller runs on unless it checks for a fatal failure.
void RegisterVendors(const std::vector<Vendor>& vendors) {
    for (const Vendor& vendor : vendors) {
        const std::string path = std::string(qvt::token::kProvidersKey) + "\\" + vendor.name;
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
        // Without a DLL name the value is not written at all, which differs from writing an empty
        // one.
        if (vendor.dllName) {
            ASSERT_EQ(key.WriteString(qvt::token::kDllNameValue, *vendor.dllName), ERROR_SUCCESS);
        }
        for (const auto& [name, slot] : vendor.providers) {
            ASSERT_EQ(key.WriteDword(name.c_str(), slot), ERROR_SUCCESS);
        }
        for (const auto& [name, text] : vendor.texts) {
            ASSERT_EQ(key.WriteString(name.c_str(), text), ERROR_SUCCESS);
        }
    }
}

Vendor SoftTokenVendor() {
    return {qvt::token::kOwnVendor, SOFTTOKEN_MODULE, {{kSoftTokenProviderName, 2}}};
}

bool SoftHsmToken::Installed() { return std::filesystem::exists(SOFTHSM_MODULE); }

SoftHsmToken::SoftHsmToken() {
    const auto folder = folder_.Path();
    std::filesystem::create_directories(folder / "tokens");
    qvt::test::WriteFile(folder / "softhsm2.conf",
                         "directories.tokendir = " + (folder / "tokens").string() +
                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The init tool inherits this process's environment and finds the token folder through
    // SOFTHSM2_CONF, so this has to precede RunTool.
    conf_.emplace("SOFTHSM2_CONF", (folder / "softhsm2.conf").string());
    const std::vector<std::string> init{"softhsm2-util", "--init-token", "--free",
                                        "--label",       "driver layer", "--so-pin",
                                        "0000",          "--pin",        "1234"};
    const auto result = qvt::test::RunTool(init);
    // Fatal assertions cannot be used in a constructor, so a failure is recorded and construction
    // continues.
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(init, result);
    // "The token has been initialized and is reassigned to slot <n>"
    std::smatch match;
    if (std::regex_search(result.output, match, std::regex("slot ([0-9]+)"))) {
        slot_ = static_cast<uint32_t>(std::stoul(match[1].str()));
    } else {
        ADD_FAILURE() << "no slot in: " << result.output;
    }
}

SoftHsmToken::~SoftHsmToken() = default;

void DestroyOnSoftToken(qvt::token::CPKCS11Driver& driver,
                        const std::vector<unsigned long>& objects) {
    // With nothing to destroy, no session is opened.
    if (objects.empty()) return;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(driver.C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    for (const CK_OBJECT_HANDLE object : objects) {
        EXPECT_EQ(driver.C_DestroyObject(session, object), CKR_OK);
    }
    driver.C_CloseSession(session);
}

unsigned long ImportTemporary(qvt::token::CPKCS11Driver& driver, unsigned long session,
                              const std::filesystem::path& file, const std::string& password,
                              unsigned long kind, unsigned long* object) {
    CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
    std::string name = file.string();
    std::string pass = password;
    CK_CERTIFICATE_TYPE certificateType = kind;
    CK_BYTE temporary = 1;
    // The attributes point at the locals above, which must outlive the C_CreateObject call. Text
    // lengths include the terminating zero, so the password "1234" is passed as 5 bytes.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                                 {CKA_QVT_NAME, name.data(), name.size() + 1},
                                 {CKA_QVT_PASSWORD, pass.data(), pass.size() + 1},
                                 {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
                                 {CKA_QVT_TEMPORARY, &temporary, 1}};
    *object = CK_INVALID_HANDLE;
    return driver.C_CreateObject(session, attributes, std::size(attributes), object);
}

unsigned long ImportInAnotherProcess(const std::filesystem::path& file,
                                     const std::string& password) {
    const std::vector<std::string> argv{SOFTTOKEN_PROBE, SOFTTOKEN_MODULE, "--import",
                                        file.string()};
    // The password goes in on standard input, which keeps it out of the argv that Describe prints
    // on failure.
    const auto result = qvt::test::RunTool(argv, qvt::test::ToolOptions().Feed(password));
    std::smatch match;
    if (result.exitCode != 0 ||
        !std::regex_search(result.output, match, std::regex("^import (0x[0-9a-f]+|0)"))) {
        ADD_FAILURE() << qvt::test::Describe(argv, result);
        return CKR_GENERAL_ERROR;
    }
    // Base 0 lets the prefix choose the radix: "0x30" gives 48 and "0" gives CKR_OK.
    return std::stoul(match[1].str(), nullptr, 0);
}

}  // namespace qvt::test
