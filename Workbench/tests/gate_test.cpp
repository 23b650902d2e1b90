// The security-framework gate over the ten servers: which values of `Sec_Frk` let the
// CryptoAPI servers load, register and create their classes (1 and 4 only), and that the
// token servers always do.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "ProviderFixture.h"
#include "workbench/SecurityFramework.h"

namespace workbench::test {
namespace {

// One way `Sec_Frk` can stand in the registry.
struct Setting {
    const char* name;
    bool present;
    DWORD type;
    std::vector<BYTE> data;
    bool cryptoApiLoads;
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

std::vector<BYTE> Dword(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
}

const Setting kSettings[] = {
    {"absent", false, REG_NONE, {}, false},
    {"dword_0", true, REG_DWORD, Dword(0), false},
    {"dword_1", true, REG_DWORD, Dword(1), true},
    {"dword_2", true, REG_DWORD, Dword(2), false},
    {"dword_3", true, REG_DWORD, Dword(3), false},
    {"dword_4", true, REG_DWORD, Dword(4), true},
    {"dword_5", true, REG_DWORD, Dword(5), false},
    {"dword_minus_1", true, REG_DWORD, Dword(0xffffffff), false},
    // Other types are taken by their bytes, laid over those of 5: the text "1" reads 0x31.
    {"text_1", true, REG_SZ, {'1', 0}, false},
    {"one_byte_4", true, REG_BINARY, {4}, true},
    {"eight_bytes_1", true, REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}, false},
};

class GateTest : public ProviderTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(GateTest, OnlyOneAndFourLetTheCryptoApiServersLoad) {
    const Setting& setting = GetParam();
    if (setting.present) SetSecurityFramework(setting.type, setting.data);
    const auto& servers = ProviderServers();
    for (const ProviderServer& server : servers) {
        EXPECT_EQ(Regsvr(server), !server.gated || setting.cryptoApiLoads ? 0 : 3) << server.name;
    }
    const std::vector<HRESULT> created = CreateAll();
    for (size_t i = 0; i < servers.size(); ++i) {
        const bool loads = !servers[i].gated || setting.cryptoApiLoads;
        EXPECT_EQ(created[i], loads ? S_OK : REGDB_E_CLASSNOTREG) << servers[i].name;
    }
}

TEST_P(GateTest, ReadAndCheck) {
    const Setting& setting = GetParam();
    if (setting.present) SetSecurityFramework(setting.type, setting.data);
    for (LONG wanted : {1, 4}) {
        EXPECT_EQ(qvt::workbench::CheckSecurityFramework(wanted) == 0,
                  setting.cryptoApiLoads && qvt::workbench::ReadSecurityFramework() == wanted)
            << wanted;
    }
}

INSTANTIATE_TEST_SUITE_P(SecFrk, GateTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, ReadSecurityFrameworkOverlaysShortData) {
    EXPECT_EQ(qvt::workbench::ReadSecurityFramework(), 5);  // no key
    SetSecurityFramework(REG_SZ, std::vector<BYTE>{'1', 0});
    EXPECT_EQ(qvt::workbench::ReadSecurityFramework(), 0x31);
    SetSecurityFramework(REG_BINARY, std::vector<BYTE>{0x02});
    EXPECT_EQ(qvt::workbench::ReadSecurityFramework(), 2);
    SetSecurityFramework(REG_BINARY, std::vector<BYTE>{});
    EXPECT_EQ(qvt::workbench::ReadSecurityFramework(), 5);
    SetSecurityFramework(REG_BINARY, std::vector<BYTE>{1, 0, 0, 0, 0});
    EXPECT_EQ(qvt::workbench::ReadSecurityFramework(), 5);
    // Values outside 0..4 never pass, even when asked for.
    SetSecurityFramework(7);
    EXPECT_EQ(qvt::workbench::CheckSecurityFramework(7), 1);
    SetSecurityFramework(0);
    EXPECT_EQ(qvt::workbench::CheckSecurityFramework(0), 0);
}

// A server registered under one framework and then refused: its class is still registered,
// but creating it fails as for a library that does not load, and it cannot be unregistered.
// Each load runs the gate again, so setting the value back lets it load.
TEST_F(ProviderTest, ChangedFrameworkCountsAtTheNextLoad) {
    SetSecurityFramework(1);
    for (const ProviderServer& server : ProviderServers()) ASSERT_EQ(Regsvr(server), 0);

    SetSecurityFramework(2);
    const auto& servers = ProviderServers();
    const std::vector<HRESULT> refused = CreateAll();
    for (size_t i = 0; i < servers.size(); ++i) {
        const ProviderServer& server = servers[i];
        SCOPED_TRACE(server.name);
        EXPECT_EQ(refused[i], server.gated ? HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED) : S_OK);
        if (server.gated) {
            EXPECT_EQ(Regsvr(server, true), 3);
            EXPECT_TRUE(ClassesKeyExists("CLSID\\" + qvt::com::GuidToString(server.clsid) +
                                         "\\InprocServer32"));
        }
    }

    SetSecurityFramework(4);
    EXPECT_EQ(CreateAll(), std::vector<HRESULT>(servers.size(), S_OK));
}

// The certificate utility reads the logger's settings before the gate runs, so its refusal
// is logged; the signing provider reads them only after the gate has passed.
TEST_F(ProviderTest, OnlyTheUtilityLogsItsRefusal) {
    const std::filesystem::path log = root_ / "qvtlog.txt";
    {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("LogLevel", 0xe), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("LogFile", log.string()), ERROR_SUCCESS);
    }
    SetSecurityFramework(0);
    const auto& servers = ProviderServers();
    EXPECT_EQ(Regsvr(servers[0]), 3);  // VqWBUtil
    EXPECT_EQ(Regsvr(servers[1]), 3);  // VqSign
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("VqWBUtil: security framework 0: not loaded"), std::string::npos) << text;
    EXPECT_EQ(text.find("VqSign"), std::string::npos) << text;
}

}  // namespace
}  // namespace workbench::test
