/*
 * Sets up a signed default profile on the test machine and points the product's settings at it.
 * The constructor trusts the certificate first, then builds, signs and writes the profile, and
 * names it in the registry last. Its checks are EXPECTs, so a failed step is reported but the
 * object still comes into being. The destructor removes only the value that names the default; the
 * file, its folder and the trusted certificate stay.
 */
#include "DefaultProfile.h"

#include <gtest/gtest.h>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace zuloffice::test {

namespace fs = std::filesystem;

namespace {

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kProfileFolder[] = "C:\\Quenda\\Qvt Profiles\\";

}  // namespace

DefaultProfile::DefaultProfile(std::vector<POLICY_HANDLE> statements,
                               const std::string& certificate, const fs::path& keyFile,
                               const fs::path& certificateFile, const fs::path& scratch) {
    const psuitest::Bytes der(certificate.begin(), certificate.end());
    {
        const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
        // CERT_STORE_ADD_USE_EXISTING lets a later object succeed when an earlier one has already
        // left the same certificate in the store.
        EXPECT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_USE_EXISTING, nullptr));
    }
    const psuitest::Party signer{certificateFile, keyFile, der};
    const psuitest::Bytes profile = psuitest::SignPolicy(
        psuitest::BuildPolicy(std::move(statements), "Office test profile", "O-1"), signer,
        scratch);
    const fs::path folder = qvt::win::MapPath(kProfileFolder);
    fs::create_directories(folder);
    qvt::test::WriteFile(folder / "Standard.pol", std::string(profile.begin(), profile.end()));
    qvt::win::RegKey product;
    EXPECT_EQ(product.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(product.WriteString("SystemProfileDirectory", kProfileFolder), ERROR_SUCCESS);
    // The name must match the file written above without its extension: "Standard" for
    // "Standard.pol".
    EXPECT_EQ(product.WriteString("DefaultSystemProfile", "Standard"), ERROR_SUCCESS);
}

DefaultProfile::~DefaultProfile() {
    qvt::win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
        RegDeleteValue(product.Get(), "DefaultSystemProfile");
    }
}

}  // namespace zuloffice::test
