// The component's results as the signing suite reads them once they pass ToPlugInResult:
// a token whose check ran and said no is a failed token; every other failure leaves the
// token unchecked. The suite's reading is that of its result record: 0x83FF0A0B is a failed
// token, another failure of the 0x83FF0Axx family an unchecked one, any other failure a
// failed one.
#include <gtest/gtest.h>

#include <string>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Servers.h"
#include "timestamp/PlugInResults.h"

namespace {

using qvt::timestamp::ToPlugInResult;

enum class Reading { Valid, Failed, Unchecked };

Reading SuiteReading(HRESULT code) {
    const auto bits = static_cast<unsigned>(code);
    if (SUCCEEDED(code)) return Reading::Valid;
    if (bits == 0x83FF0A0Bu) return Reading::Failed;
    if ((bits & 0xFF00u) == 0x0A00u) return Reading::Unchecked;
    return Reading::Failed;
}

struct ResultCase {
    const char* name;
    HRESULT component;
    Reading reading;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class PlugInResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(PlugInResultTest, SuiteReadsTheTokenAsTheComponentFoundIt) {
    const ResultCase& c = GetParam();
    const HRESULT plugIn = ToPlugInResult(c.component);
    EXPECT_EQ(SuiteReading(plugIn), c.reading) << std::hex << plugIn;
    // A code the suite's error table describes.
    EXPECT_GE(static_cast<unsigned>(plugIn), 0x83FF0A01u) << std::hex << plugIn;
    EXPECT_LE(static_cast<unsigned>(plugIn), 0x83FF0A0Bu) << std::hex << plugIn;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlugInResultTest,
    ::testing::Values(ResultCase{"NoProviderOpen", TS_E_NO_PROVIDER, Reading::Unchecked},
                      ResultCase{"ProviderNotConfigured", TS_E_NOT_CONFIGURED, Reading::Unchecked},
                      ResultCase{"TrustAnchorsUnreadable", TS_E_TRUST_ANCHORS, Reading::Unchecked},
                      ResultCase{"DataUnreadable", TS_E_DATA, Reading::Unchecked},
                      ResultCase{"InvalidArgument", E_INVALIDARG, Reading::Unchecked},
                      ResultCase{"OutOfMemory", E_OUTOFMEMORY, Reading::Unchecked},
                      ResultCase{"TsaUnreachable", TS_E_TRANSPORT, Reading::Unchecked},
                      ResultCase{"TsaHttpError", TS_E_HTTP, Reading::Unchecked},
                      ResultCase{"TsaAnswerUnreadable", TS_E_BAD_RESPONSE, Reading::Unchecked},
                      ResultCase{"TsaRefused", TS_E_REJECTED, Reading::Unchecked},
                      ResultCase{"TsaAnsweredAnotherRequest", TS_E_MISMATCH, Reading::Unchecked},
                      ResultCase{"TokenUnreadable", TS_E_BAD_TOKEN, Reading::Unchecked},
                      ResultCase{"SignatureDoesNotVerify", TS_E_UNTRUSTED, Reading::Failed},
                      ResultCase{"TokenDoesNotCoverTheData", TS_E_DATA_MISMATCH, Reading::Failed},
                      ResultCase{"TokenOverAWeakDigest", TS_E_WEAK_DIGEST, Reading::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlugInResults, ResultsOfOthersPassAsTheyAre) {
    EXPECT_EQ(ToPlugInResult(S_OK), S_OK);
    const auto enforcementsOwn = static_cast<HRESULT>(0x80049E0A);
    EXPECT_EQ(ToPlugInResult(enforcementsOwn), enforcementsOwn);
}

// Every code the component describes as its own has the plug-in's code beside it.
TEST(PlugInResults, EveryOwnCodeOfTheComponentIsMapped) {
    qvt::test::ComSystemRoot root;
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    qvt::com::ComPtr<ITSPluginManager> component;
    ASSERT_EQ(CoCreateInstance(CLSID_TSPluginManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ITSPluginManager, reinterpret_cast<void**>(&component)),
              S_OK);
    LPSTR generic = nullptr;
    ASSERT_EQ(component->GetErrorText(static_cast<HRESULT>(0x8004D5FF), &generic), S_OK);
    const std::string genericText = generic;
    component->FreeBuffer(TS_FREE_ERROR_TEXT, generic);
    int described = 0;
    for (unsigned bits = 0x8004D500u; bits <= 0x8004D5FFu; ++bits) {
        const auto code = static_cast<HRESULT>(bits);
        LPSTR text = nullptr;
        ASSERT_EQ(component->GetErrorText(code, &text), S_OK);
        const bool own = genericText != text;
        component->FreeBuffer(TS_FREE_ERROR_TEXT, text);
        if (!own) continue;
        ++described;
        EXPECT_NE(ToPlugInResult(code), code) << std::hex << bits;
    }
    EXPECT_GT(described, 0);
}

}  // namespace
