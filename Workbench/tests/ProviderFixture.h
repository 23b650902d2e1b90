// A fresh system root per test, with helpers that set the security framework and drive the
// servers from other processes: qvt-regsvr registers and unregisters them, provider_probe
// creates their classes. A server whose start-up the gate refused is then never loaded in
// the test's own process, so every case sees the gate run afresh.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ProviderServers.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace workbench::test {

inline constexpr char kVendorKey[] = "Software\\Quenda Technologies";

class ProviderTest : public qvt::test::SystemRootTest {
protected:
    // Writes `Sec_Frk` with the given registry type and bytes.
    static void SetSecurityFramework(DWORD type, std::span<const BYTE> data) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kVendorKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteData("Sec_Frk", type, data), ERROR_SUCCESS);
    }
    static void SetSecurityFramework(DWORD value) {
        SetSecurityFramework(REG_DWORD, std::span(reinterpret_cast<const BYTE*>(&value), 4));
    }

    // qvt-regsvr's exit code: 0 done, 3 the server did not load.
    static int Regsvr(const ProviderServer& server, bool unregister = false) {
        std::vector<std::string> argv{QVT_REGSVR, "/s"};
        if (unregister) argv.push_back("/u");
        argv.push_back(server.path);
        return qvt::test::RunTool(argv).exitCode;
    }

    // One creation: a class by its CLSID (or by `name`, a ProgID, when given), asked for
    // the server's interface (or for `iid`).
    struct Creation {
        const ProviderServer& server;
        std::string name = {};
        std::optional<IID> iid = {};
    };

    // The results of the creations, made one after the other in another process.
    static std::vector<HRESULT> Create(const std::vector<Creation>& creations) {
        std::vector<std::string> argv{PROVIDER_PROBE};
        for (const Creation& c : creations) {
            argv.push_back(c.name.empty() ? qvt::com::GuidToString(c.server.clsid) : c.name);
            argv.push_back(qvt::com::GuidToString(c.iid.value_or(c.server.iid)));
        }
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        std::vector<HRESULT> codes;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            codes.push_back(static_cast<HRESULT>(std::stoul(line, nullptr, 16)));
        }
        if (result.exitCode != 0 || codes.size() != creations.size()) {
            ADD_FAILURE() << qvt::test::Describe(argv, result);
            codes.resize(creations.size(), E_FAIL);
        }
        return codes;
    }
    static HRESULT Create(const ProviderServer& server, std::string name = {}) {
        return Create({{server, std::move(name)}}).front();
    }
    // Every server's class by its CLSID.
    static std::vector<HRESULT> CreateAll() {
        std::vector<Creation> creations;
        for (const ProviderServer& server : ProviderServers()) creations.push_back({server});
        return Create(creations);
    }

    // A value under HKEY_CLASSES_ROOT, or "" when it cannot be read.
    static std::string ClassesText(const std::string& key, const char* value = "") {
        qvt::win::RegKey opened;
        if (opened.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS) return "";
        return opened.ReadString(value).ValueOr("");
    }
    static bool ClassesKeyExists(const std::string& key) {
        qvt::win::RegKey opened;
        return opened.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS;
    }
};

// The CryptoAPI certificate utility created in this process, as its callers create it, in a
// fresh system root where the security framework lets it load.
class VqWBUtilTest : public ProviderTest {
protected:
    void SetUp() override {
        static qvt::test::RegistryTemplate registrations;
        registrations.Apply([] {
            SetSecurityFramework(1);
            ASSERT_EQ(Regsvr(ProviderServers()[0]), 0);
        });
        if (HasFatalFailure()) return;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   utility_.OutVoid()),
                  S_OK);
    }
    void TearDown() override {
        utility_.Reset();
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    qvt::com::ComPtr<IVqWBUtil> utility_;
};

}  // namespace workbench::test
