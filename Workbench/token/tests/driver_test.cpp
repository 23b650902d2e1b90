// Drivers over real modules: the software token on slot 2 and SoftHSM2 registered under a
// vendor of the test with the slot it gave its token; both at once; and the process's one
// initialisation of a module shared by several provider objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"
#include "testing/SystemRoot.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"
#include "workbench/ProviderMemory.h"

namespace token::test {

using qvt::test::RegisterVendors;
using qvt::test::SoftHsmToken;
using qvt::test::SoftTokenVendor;

namespace {

using qvt::token::CPKCS11Driver;
using qvt::token::CPKCS11DriverList;

constexpr char kSoftHsmVendor[] = "Driver Test Vendor";
constexpr char kSoftHsmProvider[] = "SoftHSM2 Test Token";

struct Hash {
    std::string provider;
    LONG slot;
    std::string name;
    std::string oid;
    bool operator==(const Hash&) const = default;
};

std::vector<Hash> Hashes(CPKCS11Driver& driver) {
    HASHINFO_ARR hashes{};
    EXPECT_EQ(driver.EnumHashMechanisms(&hashes), CKR_OK);
    std::vector<Hash> out;
    for (DWORD i = 0; i < hashes.nHashAlgs; ++i) {
        const HASHINFO& h = hashes.pHashAlgs[i];
        out.push_back({h.cspName, h.cspType, h.hashName, h.hashData});
    }
    qvt::workbench::ReleaseHashInfoArr(hashes);
    return out;
}

// A session on the driver's slot opens and closes: the module is initialised.
CK_RV SessionWorks(CPKCS11Driver& driver) {
    CK_SESSION_HANDLE session = 0;
    const CK_RV rv =
        driver.C_OpenSession(driver.SlotNumber(), CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK) {
        driver.C_CloseSession(session);
    }
    return rv;
}

class DriverTest : public qvt::test::SystemRootTest {
protected:
    std::unique_ptr<CPKCS11Driver> Open(CPKCS11DriverList& list, const char* name, CK_SLOT_ID slot,
                                        CK_RV expected = CKR_OK) {
        std::unique_ptr<CPKCS11Driver> driver;
        EXPECT_EQ(list.GetPKCS11DriverFromSlotName(name, slot, driver), expected);
        EXPECT_NE(driver, nullptr);
        return driver;
    }
};

TEST_F(DriverTest, SoftTokenOnSlotTwoOffersItsHashes) {
    RegisterVendors({SoftTokenVendor()});
    CPKCS11DriverList list;
    auto driver = Open(list, kSoftTokenProviderName, 2);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(
        Hashes(*driver),
        (std::vector<Hash>{
            {kSoftTokenProviderName, 2, "MD2", "1.2.840.113549.2.2"},
            {kSoftTokenProviderName, 2, "MD5", "1.2.840.113549.2.5"},
            {kSoftTokenProviderName, 2, "SHA-1", "1.3.14.3.2.26"},
            // Names the ASN.1 library has none for are their identifiers.
            {kSoftTokenProviderName, 2, "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.1"},
            {kSoftTokenProviderName, 2, "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.2"},
            {kSoftTokenProviderName, 2, "2.16.840.1.101.3.4.2.3", "2.16.840.1.101.3.4.2.3"}}));
    CK_ULONG count = 0;
    ASSERT_EQ(driver->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(driver->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    EXPECT_EQ(slots, std::vector<CK_SLOT_ID>{2});
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(driver->C_GetMechanismInfo(CKM_SHA1_RSA_PKCS, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_SIGN, 0u);
    EXPECT_EQ(driver->EnumHashMechanisms(nullptr), CKR_ARGUMENTS_BAD);
}

// The content ciphers follow the token's mechanism list: RC2, RC4, DES, triple DES, RC5,
// then AES-ECB and AES-CBC; the token lists CKM_AES_CBC and CKM_AES_CBC_PAD, so the CBC
// entries come twice.
TEST_F(DriverTest, SoftTokenOffersItsContentCiphersInItsMechanismOrder) {
    RegisterVendors({SoftTokenVendor()});
    CPKCS11DriverList list;
    auto driver = Open(list, kSoftTokenProviderName, 2);
    ASSERT_NE(driver, nullptr);
    ENCALG_ARR algorithms{};
    ASSERT_EQ(driver->EnumEncryptionMechanisms(&algorithms), CKR_OK);
    std::vector<std::string> entries;
    for (DWORD i = 0; i < algorithms.nAlgos; ++i) {
        entries.push_back(std::string(algorithms.pencAlgos[i].lpszencAlg) + " " +
                          algorithms.pencAlgos[i].lpszalgOID);
    }
    qvt::workbench::ReleaseEncAlgArr(algorithms);
    const std::vector<std::string> cbc = {"AES128_CBC 2.16.840.1.101.3.4.1.2",
                                          "AES192_CBC 2.16.840.1.101.3.4.1.22",
                                          "AES256_CBC 2.16.840.1.101.3.4.1.42"};
    std::vector<std::string> expected = {"RC2 1.2.840.113549.3.2",
                                         "RC4 1.2.840.113549.3.4",
                                         "DES 1.3.14.3.2.7",
                                         "TRIPLE DES 1.2.840.113549.3.7",
                                         "RC5 1.2.840.113549.3.9",
                                         "AES128_ECB 2.16.840.1.101.3.4.1.1",
                                         "AES192_ECB 2.16.840.1.101.3.4.1.21",
                                         "AES256_ECB 2.16.840.1.101.3.4.1.41"};
    expected.insert(expected.end(), cbc.begin(), cbc.end());
    expected.insert(expected.end(), cbc.begin(), cbc.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(driver->EnumEncryptionMechanisms(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(DriverTest, SoftHsmBesideTheSoftToken) {
    if (!SoftHsmToken::Installed()) GTEST_SKIP() << "SoftHSM2 is not installed";
    SoftHsmToken softHsm;
    RegisterVendors({{kSoftHsmVendor, SOFTHSM_MODULE, {{kSoftHsmProvider, softHsm.Slot()}}},
                     SoftTokenVendor()});
    CPKCS11DriverList list;
    auto hsm = Open(list, kSoftHsmProvider, softHsm.Slot());
    auto ours = Open(list, kSoftTokenProviderName, 2);
    ASSERT_NE(hsm, nullptr);
    ASSERT_NE(ours, nullptr);
    // SoftHSM2 has no MD2; it lists its mechanisms in the order of their names.
    const LONG slot = static_cast<LONG>(softHsm.Slot());
    EXPECT_EQ(Hashes(*hsm),
              (std::vector<Hash>{
                  {kSoftHsmProvider, slot, "MD5", "1.2.840.113549.2.5"},
                  {kSoftHsmProvider, slot, "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.1"},
                  {kSoftHsmProvider, slot, "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.2"},
                  {kSoftHsmProvider, slot, "2.16.840.1.101.3.4.2.3", "2.16.840.1.101.3.4.2.3"},
                  {kSoftHsmProvider, slot, "SHA-1", "1.3.14.3.2.26"}}));
    EXPECT_EQ(Hashes(*ours).size(), 6u);
    EXPECT_EQ(SessionWorks(*hsm), CKR_OK);
    EXPECT_EQ(SessionWorks(*ours), CKR_OK);
    // Closing one module leaves the other alone.
    hsm.reset();
    EXPECT_EQ(SessionWorks(*ours), CKR_OK);
}

TEST_F(DriverTest, OneProviderObjectNeverFinalisesTheModuleUnderAnother) {
    RegisterVendors({SoftTokenVendor()});
    // Two provider objects, each with its own list and driver, as two servers hold them.
    auto first = std::make_unique<CPKCS11DriverList>();
    auto second = std::make_unique<CPKCS11DriverList>();
    auto firstDriver = Open(*first, kSoftTokenProviderName, 2);
    auto secondDriver = Open(*second, kSoftTokenProviderName, 2);
    ASSERT_NE(firstDriver, nullptr);
    ASSERT_NE(secondDriver, nullptr);
    firstDriver.reset();
    first.reset();
    EXPECT_EQ(SessionWorks(*secondDriver), CKR_OK);
    // The last one out finalises; the next provider object initialises again.
    secondDriver.reset();
    auto third = Open(*second, kSoftTokenProviderName, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(SessionWorks(*third), CKR_OK);
}

TEST_F(DriverTest, ModuleInitialisedOutsideTheDriverLayerIsUsedAndLeftInitialised) {
    if (!SoftHsmToken::Installed()) GTEST_SKIP() << "SoftHSM2 is not installed";
    SoftHsmToken softHsm;
    RegisterVendors({{kSoftHsmVendor, SOFTHSM_MODULE, {{kSoftHsmProvider, softHsm.Slot()}}}});
    // Another part of the process loads and initialises the module itself.
    void* library = dlopen(SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST* functions = nullptr;
    ASSERT_EQ(getList(&functions), CKR_OK);
    ASSERT_EQ(functions->C_Initialize(nullptr), CKR_OK);
    {
        CPKCS11DriverList list;
        auto driver =
            Open(list, kSoftHsmProvider, softHsm.Slot(), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(SessionWorks(*driver), CKR_OK);
    }
    // The driver layer did not finalise what it had not initialised.
    CK_INFO info{};
    EXPECT_EQ(functions->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(functions->C_Finalize(nullptr), CKR_OK);
    dlclose(library);
}

}  // namespace
}  // namespace token::test
