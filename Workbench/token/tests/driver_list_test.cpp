// The provider registry: what a scan lists and what opening a provider by name answers, as a
// table of registry contents. Opening loads the software token's real module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"
#include "testing/SystemRoot.h"
#include "testing/TokenTestSupport.h"
#include "token/PKCS11DriverList.h"
#include "win/module.h"
#include "workbench/ProviderMemory.h"

namespace token::test {

using qvt::test::RegisterVendors;
using qvt::test::SoftTokenVendor;
using qvt::test::Vendor;

namespace {

using qvt::token::CPKCS11Driver;
using qvt::token::CPKCS11DriverList;

constexpr char kIKey[] = "Rainbow iKey 1000 RSA Cryptographic Service Provider.";

// A scanned provider copied into owned strings, so it outlives the release of the scan's array.
// The defaulted comparison lets whole vectors be compared, order included.
struct Listed {
    std::string name;
    LONG slot;
    bool operator==(const Listed&) const = default;
};

// One lookup by name and slot on the list that was just scanned. The expected code also decides
// whether a driver must come back.
struct Open {
    std::string name;
    CK_SLOT_ID slot;
    CK_RV expected;
};

// The title becomes the test's name, so it must be unique and made of letters, digits or
// underscores. The order of listed matters, as it is compared element by element.
struct RegistryCase {
    const char* title;
    std::vector<Vendor> vendors;
    std::vector<Listed> listed;
    std::vector<Open> opens;
};

// In these cases 6 answers a name that matches no listed provider, such as the shortened "Quenda
// Stand Alone", and 48 a listed name whose slot differs or whose module cannot be used. Listing
// follows the vendors' names and not their registration: Rainbow is registered first but listed
// after Datakey, Gemplus and "Lower case". The own vendor is the exception and precedes "Another
// Vendor". A vendor without a DLL name, or a slot stored as text, leaves its provider out of the
// list.
std::vector<RegistryCase> Cases() {
    const std::string module = SOFTTOKEN_MODULE;
    return {
        {"NoProvidersKey", {}, {}, {{kSoftTokenProviderName, 2, 6}}},
        {"InstalledSoftToken",
         {SoftTokenVendor()},
         {{kSoftTokenProviderName, 2}},
         {{kSoftTokenProviderName, 2, CKR_OK},
          {"QUENDA STAND ALONE CRYPTOGRAPHIC PROVIDER", 2, CKR_OK},
          {"Quenda Stand Alone", 2, 6}}},
        {"VendorWithoutDllName",
         {{"Lost Vendor", std::nullopt, {{"Lost Provider", 4}}}, SoftTokenVendor()},
         {{kSoftTokenProviderName, 2}},
         {{"Lost Provider", 4, 6}}},
        {"NamesAreNormalised",
         {{"Rainbow", module, {{"iKey PKCS 11 library", 2}}},
          {"Datakey", module, {{"DataKey Inc. PKCS#11", 3}}},
          {"Gemplus", module, {{"Gemplus. GemSAFE", 4}}},
          {"Lower case", module, {{"datakey inc. card", 5}}}},
         {{"Datakey RSA CSP", 3},
          {"GemPlus GemSAFE Card CSP", 4},
          {"datakey inc. card", 5},
          {kIKey, 2}},
         {{kIKey, 2, CKR_OK},
          {"iKey PKCS 11 library", 2, CKR_OK},
          {"My iKey PKCS 11 library v2", 2, CKR_OK},
          {"DataKey Inc. PKCS#11", 3, CKR_OK},
          {"Datakey RSA CSP", 2, 48},
          {"datakey inc. card", 5, CKR_OK}}},
        {"OwnVendorFirst",
         {{"Another Vendor", "/nonexistent/libother.so", {{kSoftTokenProviderName, 5}}},
          SoftTokenVendor()},
         {{kSoftTokenProviderName, 2}, {kSoftTokenProviderName, 5}},
         {{kSoftTokenProviderName, 2, CKR_OK}, {kSoftTokenProviderName, 5, 48}}},
        {"ModulesThatDoNotLoad",
         {{"Missing", "/nonexistent/libmissing.so", {{"Missing Provider", 1}}},
          {"Not a module", TOKEN_TEST_TEXT_FILE, {{"Text Provider", 1}}},
          {"No function list", QVT_PKCS11_LIBRARY, {{"Plain Library", 1}}}},
         {{"Missing Provider", 1}, {"Plain Library", 1}, {"Text Provider", 1}},
         {{"Missing Provider", 1, 48}, {"Text Provider", 1, 48}, {"Plain Library", 1, 48}}},
        {"ValuesThatAreNoSlot",
         {{"Odd", module, {}, {{"Text Slot", "2"}}}},
         {},
         {{"Text Slot", 0, 6}}},
    };
}

class RegistryTest : public ::testing::TestWithParam<RegistryCase> {
protected:
    // Built with the fixture, before the test body registers any vendor, and destroyed after the
    // body's list and drivers are gone.
    qvt::test::SystemRoot root_;
};

TEST_P(RegistryTest, ListsAndOpensWhatTheRegistryNames) {
    const RegistryCase& c = GetParam();
    RegisterVendors(c.vendors);
    CPKCS11DriverList list;
    CSPINFO_ARR providers{};
    // Expected to succeed in every case, even with no vendors or with module paths that do not
    // exist: listing does not depend on a module loading.
    ASSERT_EQ(list.ScanProviders(&providers), CKR_OK);
    std::vector<Listed> listed;
    for (DWORD i = 0; i < providers.nCSPs; ++i) {
        listed.push_back({providers.pCSPs[i].cspName, providers.pCSPs[i].cspType});
    }
    // Frees the array only after the loop has copied each name out of it.
    qvt::workbench::ReleaseCspInfoArr(providers);
    EXPECT_EQ(listed, c.listed);

    for (const Open& open : c.opens) {
        SCOPED_TRACE(open.name + " on slot " + std::to_string(open.slot));
        // A fresh pointer for each lookup, so the null check cannot see the driver of an earlier
        // one.
        std::unique_ptr<CPKCS11Driver> driver;
        EXPECT_EQ(list.GetPKCS11DriverFromSlotName(open.name.c_str(), open.slot, driver),
                  open.expected);
        // A refused lookup must leave the pointer empty, whichever code it answers.
        EXPECT_EQ(driver != nullptr, open.expected == CKR_OK);
        if (driver != nullptr) {
            EXPECT_EQ(driver->SlotNumber(), open.slot);
            // The driver carries the normalised name and not the one asked for: "iKey PKCS 11
            // library" becomes kIKey.
            EXPECT_EQ(driver->Name(), qvt::token::NormalizeProviderName(open.name));
        }
    }
}

// Cases() is evaluated when the tests are registered, before any fixture exists, so it may only
// build data and must not touch the registry.
INSTANTIATE_TEST_SUITE_P(Providers, RegistryTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.title); });

class DriverListTest : public qvt::test::SystemRootTest {};

TEST_F(DriverListTest, AnotherSlotLoadsNothing) {
    // A copy of the module under a path of this test's own, so no earlier load can hide one.
    const auto copy = root_ / "libcopiedtoken.so";
    std::filesystem::copy_file(SOFTTOKEN_MODULE, copy);
    RegisterVendors({{qvt::token::kOwnVendor, copy.string(), {{kSoftTokenProviderName, 2}}}});
    CPKCS11DriverList list;
    std::unique_ptr<CPKCS11Driver> driver;
    // The name matches but the provider is registered on slot 2, so the answer is 48 and not 6.
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, 3, driver), 48u);
    EXPECT_EQ(driver, nullptr);
    // GetModuleHandle finds only modules already loaded and loads none itself, so null shows that
    // the slot was refused before the module was opened.
    EXPECT_EQ(GetModuleHandle(copy.c_str()), nullptr);
}

TEST_F(DriverListTest, NamesOutsideTheBuffersAreInvalidParameters) {
    RegisterVendors({SoftTokenVendor()});
    CPKCS11DriverList list;
    std::unique_ptr<CPKCS11Driver> driver;
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName(nullptr, 2, driver), CKR_ARGUMENTS_BAD);
    // The buffer size counts the terminating zero. A name of kNameBufferSize - 1 characters still
    // fits and is looked up, giving 6 for an unknown name; one character more is refused as an
    // argument.
    const std::string longest(CPKCS11DriverList::kNameBufferSize - 1, 'n');
    const std::string tooLong(CPKCS11DriverList::kNameBufferSize, 'n');
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName(longest.c_str(), 2, driver), 6u);
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName(tooLong.c_str(), 2, driver), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(driver, nullptr);
    // A null output is accepted here, unlike the null name above.
    EXPECT_EQ(list.ScanProviders(nullptr), CKR_OK);
}

TEST_F(DriverListTest, TheTableHoldsThirtyTwoProvidersOwnVendorFirst) {
    Vendor many{"Many Vendor", SOFTTOKEN_MODULE, {}};
    // Each name carries its slot number, so the lookups below show exactly which entries were
    // kept.
    for (uint32_t i = 0; i < 40; ++i) {
        many.providers.push_back({"Provider " + std::to_string(i), i});
    }
    // The own vendor is registered last, so finding it among the kept entries shows that it is
    // placed first. Together there are 41 providers for 32 places.
    RegisterVendors({many, SoftTokenVendor()});
    CPKCS11DriverList list;
    CSPINFO_ARR providers{};
    // An overfull registry is reported as an error with an empty output array, although the list
    // itself keeps its first 32 entries and can still open them.
    EXPECT_EQ(list.ScanProviders(&providers), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(providers.nCSPs, 0u);
    EXPECT_EQ(providers.pCSPs, nullptr);
    // The first 32 are kept: the own vendor's one and 31 of the others (the slot a provider
    // names is the registry's word; the module is not asked).
    std::unique_ptr<CPKCS11Driver> driver;
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, 2, driver), CKR_OK);
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName("Provider 30", 30, driver), CKR_OK);
    // The own provider and "Provider 0" to "Provider 30" fill the 32 places, so "Provider 31" is
    // the first one left out and is answered like an unknown name.
    EXPECT_EQ(list.GetPKCS11DriverFromSlotName("Provider 31", 31, driver), 6u);
}

}  // namespace
}  // namespace token::test
