// The ten servers registered and created through the component runtime: the registry
// entries their scripts write, creation by CLSID and by either ProgID, and the type library
// that both families of an interface share.
#include <filesystem>

#include "ProviderFixture.h"

namespace workbench::test {
namespace {

std::string Unversioned(const std::string& progId) { return progId.substr(0, progId.rfind('.')); }

TEST_F(ProviderTest, RegisteredAndCreatedByClsidAndProgId) {
    SetSecurityFramework(1);
    for (const ProviderServer& server : ProviderServers()) {
        SCOPED_TRACE(server.name);
        ASSERT_EQ(Regsvr(server), 0);
        const std::string clsid = qvt::com::GuidToString(server.clsid);
        const std::string classKey = "CLSID\\" + clsid;
        const std::string className = ClassesText(classKey);
        EXPECT_EQ(className.substr(className.size() - 6), " Class");
        EXPECT_EQ(ClassesText(classKey + "\\ProgID"), server.progId);
        EXPECT_EQ(ClassesText(classKey + "\\VersionIndependentProgID"), Unversioned(server.progId));
        EXPECT_EQ(std::filesystem::canonical(ClassesText(classKey + "\\InprocServer32")),
                  std::filesystem::canonical(server.path));
        EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(ClassesText(classKey + "\\TypeLib"), qvt::com::GuidToString(server.libid));
        EXPECT_EQ(ClassesText(std::string(server.progId)), className);
        EXPECT_EQ(ClassesText(std::string(server.progId) + "\\CLSID"), clsid);
        EXPECT_EQ(ClassesText(Unversioned(server.progId) + "\\CurVer"), server.progId);
        EXPECT_EQ(ClassesText(Unversioned(server.progId) + "\\CLSID"), clsid);

        // By CLSID and both ProgIDs; a provider has its one interface and no dispatch
        // interface.
        EXPECT_EQ(Create({{server},
                          {server, server.progId},
                          {server, Unversioned(server.progId)},
                          {server, {}, IID_IDispatch}}),
                  (std::vector<HRESULT>{S_OK, S_OK, S_OK, E_NOINTERFACE}));

        ASSERT_EQ(Regsvr(server, true), 0);
        EXPECT_FALSE(ClassesKeyExists(classKey));
        EXPECT_FALSE(ClassesKeyExists(server.progId));
        EXPECT_EQ(Create({{server}, {server, server.progId}}),
                  (std::vector<HRESULT>{REGDB_E_CLASSNOTREG, CO_E_CLASSSTRING}));
    }
}

// Both families of an interface register the same type library: the later registration
// points it at its own file, and unregistering either server removes it.
TEST_F(ProviderTest, FamiliesShareTheTypeLibrary) {
    SetSecurityFramework(1);
    const auto& servers = ProviderServers();
    const size_t families = servers.size() / 2;
    for (size_t i = 0; i < families; ++i) {
        const ProviderServer& cryptoApi = servers[i];
        const ProviderServer& token = servers[i + families];
        SCOPED_TRACE(cryptoApi.name);
        ASSERT_EQ(cryptoApi.libid, token.libid);
        const std::string typeLib = "TypeLib\\" + qvt::com::GuidToString(cryptoApi.libid);
        const std::string file = typeLib + "\\1.0\\409\\win32";

        ASSERT_EQ(Regsvr(cryptoApi), 0);
        EXPECT_EQ(std::filesystem::canonical(ClassesText(file)),
                  std::filesystem::canonical(cryptoApi.path));
        ASSERT_EQ(Regsvr(token), 0);
        EXPECT_EQ(std::filesystem::canonical(ClassesText(file)),
                  std::filesystem::canonical(token.path));

        ASSERT_EQ(Regsvr(cryptoApi, true), 0);
        EXPECT_FALSE(ClassesKeyExists(typeLib));
        EXPECT_EQ(Create(token), S_OK);  // the token class stays registered
    }
}

}  // namespace
}  // namespace workbench::test
