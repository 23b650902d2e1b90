// The policy library and another library with its own copy of the ASN.1 runtime and codec
// (as asnkit has) share no runtime state in one process, and the policy library shows
// nothing of its copy.
#include <dlfcn.h>

#include <sstream>

#include "asnkit/asnkit.h"
#include "policy_test_support.h"

namespace policytest {
namespace {

struct Probe {
    void* handle = nullptr;
    void (*set_error)(int) = nullptr;
    int (*error_code)() = nullptr;
    int (*hold_all_frames)() = nullptr;
    void (*release_frames)() = nullptr;
    int (*decode_user)(const uint8_t*, int) = nullptr;

    Probe() {
        // RTLD_GLOBAL: the worst case, where exported symbols would bind across objects.
        handle = dlopen(PROBE_PATH, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return;
        set_error = reinterpret_cast<void (*)(int)>(dlsym(handle, "probe_set_error"));
        error_code = reinterpret_cast<int (*)()>(dlsym(handle, "probe_error_code"));
        hold_all_frames = reinterpret_cast<int (*)()>(dlsym(handle, "probe_hold_all_frames"));
        release_frames = reinterpret_cast<void (*)()>(dlsym(handle, "probe_release_frames"));
        decode_user =
            reinterpret_cast<int (*)(const uint8_t*, int)>(dlsym(handle, "probe_decode_user"));
    }
    ~Probe() {
        if (handle != nullptr) dlclose(handle);
    }
    bool ok() const {
        return set_error && error_code && hold_all_frames && release_frames && decode_user;
    }
};

Bytes SmallPolicy() {
    uint8_t id[] = {'R'};
    QVT_POLICY_INFO info{};
    info.cbPolicyId = 1;
    info.pbPolicyId = id;
    info.dwBodyKind = POLICY_BODY_TEXT;
    info.szPolicyText = const_cast<char*>("text");
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &h), 0);
    Bytes der = Encoded(h);
    POLICY_Release(h);
    return der;
}

TEST(TwoRuntimesTest, TheOtherCopysStateDoesNotReachThePolicyLibrary) {
    Probe probe;
    ASSERT_TRUE(probe.ok()) << dlerror();
    Bytes user = Ctx(0, Oct("cert"));
    ASSERT_EQ(probe.decode_user(user.data(), static_cast<int>(user.size())), 0);

    // A failure inside the policy library's codec leaves the other copy's last error alone.
    probe.set_error(3);
    uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_ReadPolicy(sizeof garbage, garbage, &h), POLICY_E_DECODE_FAILED);
    EXPECT_EQ(probe.error_code(), 3);

    // With every recovery frame of the other copy taken, the policy library still encodes
    // and decodes, and the other copy still cannot.
    EXPECT_EQ(probe.hold_all_frames(), 20);
    Bytes der = SmallPolicy();
    ASSERT_FALSE(der.empty());
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &h), 0);
    EXPECT_EQ(POLICY_Release(h), 0);
    EXPECT_EQ(probe.decode_user(user.data(), static_cast<int>(user.size())), -1);
    probe.release_frames();
    EXPECT_EQ(probe.decode_user(user.data(), static_cast<int>(user.size())), 0);
}

// asnkit itself beside the policy library: both code at once, and a result that asnkit's
// runtime keeps as its own survives the policy library's work.
TEST(TwoRuntimesTest, AsnkitAndThePolicyLibraryWorkSideBySide) {
    UTCtime* shared = nullptr;
    ASSERT_EQ(AU_str2utct(13, "990101120000Z", &shared), 0);
    ASSERT_NE(shared, nullptr);
    Bytes der = SmallPolicy();
    POLICY_HANDLE h = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &h), 0);
    Bytes algo = Seq({Oid("2.16.840.1.101.3.4.2.1")});
    void* value = nullptr;
    EXPECT_EQ(AU_DecodeObject(AUT_X509_AlgoId, static_cast<uint32_t>(algo.size()), algo.data(),
                              nullptr, &value),
              0);
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_AlgoId, value), 0);
    EXPECT_EQ(TbsBytes(h, true).empty(), false);
    EXPECT_EQ(POLICY_Release(h), 0);
    EXPECT_EQ(shared->year, 1999);
    EXPECT_EQ(shared->hour, 12);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN6asn1rt10last_errorEv"), nullptr);
}

TEST(TwoRuntimesTest, OnlyThePolicyExportsAreVisible) {
    for (const char* symbol :
         {"_ZN6asn1rt10last_errorEv", "_ZN6asn1rt8pe_allocEhht",
          "_ZN9asn1codec16asn_encode_valueEPKNS_8TypeDescEPPN6asn1rt2PEEPKv"}) {
        void* self = dlopen(POLICY_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(dlsym(self, symbol), nullptr) << symbol;
        dlclose(self);
    }
    const ToolResult symbols = RunTool({"nm", "-D", "--defined-only", POLICY_LIBRARY_PATH});
    ASSERT_EQ(symbols.exitCode, 0);
    std::stringstream lines(symbols.output);
    std::string line;
    int exports = 0;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(name.rfind("POLICY_", 0), 0u) << name;
        ++exports;
    }
    EXPECT_EQ(exports, 39);
}

}  // namespace
}  // namespace policytest
