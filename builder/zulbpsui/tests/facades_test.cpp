// The selection server's facades over the installed provider servers: with the CryptoAPI
// family refused by the security-framework setting every facade works on the token family;
// with both admitted the CryptoAPI providers are listed first.
#include <algorithm>
#include <string>
#include <vector>

#include "facades/PolicyFacades.h"
#include "facades/UnionFacades.h"
#include "psui_test_support.h"
#include "testing/Registry.h"
#include "win/reg_key.h"
#include "zulbpsui/ProfileApply.h"

namespace psuitest {
namespace {

using qvt::facades::CUnionSign;
using qvt::facades::CUnionVerify;
using qvt::facades::CUnionWbUtil;
using qvt::facades::FacadeVariant;

constexpr char kToken[] = "Quenda Stand Alone Cryptographic Provider";

// Registers the provider servers for each test, then lets the test choose which families are
// admitted. SetFramework has to run before CreateInstances or GetProviderType, so that the setting
// is in place when they are called.
class InstalledFacadesTest : public PsuiTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, so the registrations are made in the environment it
        // prepares.
        PsuiTest::SetUp();
        for (const char* server : {KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
    }
    // Sec_Frk: 1 admits the CryptoAPI servers, another value refuses them.
    void SetFramework(DWORD value) {
        qvt::win::RegKey key;
        // ASSERT in a helper leaves just the helper; the calling test would carry on after a
        // failure here.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                  0);
        ASSERT_EQ(key.WriteDword("Sec_Frk", value), 0);
    }
    static std::vector<std::string> Providers() {
        CUnionSign sign;
        EXPECT_EQ(sign.CreateInstances(), S_OK);
        // The list starts zeroed because EXPECT does not stop on failure: if the enumeration fails
        // without filling it, the loop below sees no entries.
        CSPINFO_ARR list{};
        EXPECT_EQ(sign.EnumCSPs(&list), S_OK);
        std::vector<std::string> names;
        for (DWORD i = 0; i < list.nCSPs; ++i) names.emplace_back(list.pCSPs[i].cspName);
        // The names were copied into strings above, since the entries belong to the facade and are
        // given back here. This must happen before Release.
        sign.VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&list));
        sign.Release();
        return names;
    }
};

TEST_F(InstalledFacadesTest, OnlyTheTokenFamilyAdmitted) {
    SetFramework(2);
    CUnionWbUtil wbUtil(FacadeVariant::kSelectionServer);
    ASSERT_EQ(wbUtil.CreateInstances(), S_OK);
    LPSTR text = nullptr;
    EXPECT_EQ(wbUtil.FormatErrorMessage(0x80046001, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Invalid input parameter.");
    // The message was allocated by the facade, so it goes back through the same facade while its
    // instances still exist.
    wbUtil.VqWBUtilFree(eByteArr, text);
    wbUtil.Release();

    CUnionVerify verify(FacadeVariant::kSelectionServer);
    EXPECT_EQ(verify.CreateInstances(), S_OK);
    verify.Release();
    EXPECT_EQ(Providers(), std::vector<std::string>{kToken});
    // The answer -1 means no type was found for the name; with this family refused, its provider
    // is unknown here, while the next test finds it.
    EXPECT_EQ(qvt::psui::GetProviderType("Microsoft Enhanced Cryptographic Provider v1.0"), -1);
}

TEST_F(InstalledFacadesTest, BothFamiliesListTheCryptoApiProvidersFirst) {
    SetFramework(1);
    const std::vector<std::string> providers = Providers();
    ASSERT_GE(providers.size(), 2u);
    // Being last and present exactly once means that all other entries, at least one by the size
    // check, come before the token provider.
    EXPECT_EQ(providers.back(), kToken);
    EXPECT_EQ(std::count(providers.begin(), providers.end(), kToken), 1);
    EXPECT_NE(qvt::psui::GetProviderType("Microsoft Enhanced Cryptographic Provider v1.0"), -1);
    EXPECT_NE(qvt::psui::GetProviderType(kToken), -1);
}

}  // namespace
}  // namespace psuitest
