// The control's helper objects (container file object, policy enforcement, the signing and
// certificate-utility facades) as setSilentMode makes them: all four from the servers
// registered in the test's system root, none when one cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NrapiCtrl.h"
#include "com/dispatch_driver.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Servers.h"

namespace qvt::zulbnr {
namespace {

// One row of the table: which servers the system root holds, and whether setSilentMode should then
// succeed with all four objects.
struct ObjectsCase {
    const char* name;
    std::vector<const char*> servers;  // registered
    bool made;
};

// Signing and certificate utility each have two possible servers and need only one. In
// OneFamilyEach the two come from different families, KQSIGN with VQWBUTIL, and the set is still
// made.
const ObjectsCase kObjectsCases[] = {
    {"AllServers",
     {QVTFF_SERVER, QVTPOLENF_SERVER, VQSIGN_SERVER, KQSIGN_SERVER, VQWBUTIL_SERVER,
      KQWBUTIL_SERVER},
     true},
    {"OneFamilyEach", {QVTFF_SERVER, QVTPOLENF_SERVER, KQSIGN_SERVER, VQWBUTIL_SERVER}, true},
    {"NoContainerObject",
     {QVTPOLENF_SERVER, VQSIGN_SERVER, KQSIGN_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER},
     false},
    // The container object made before the failure goes too.
    {"NoPolicyEnforcement",
     {QVTFF_SERVER, VQSIGN_SERVER, KQSIGN_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER},
     false},
    {"NoSigningProvider",
     {QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER},
     false},
    {"NoCertificateUtility", {QVTFF_SERVER, QVTPOLENF_SERVER, VQSIGN_SERVER, KQSIGN_SERVER}, false},
};

class EngineObjectsTest : public ::testing::TestWithParam<ObjectsCase> {
protected:
    // A failed ASSERT leaves SetUp early and gtest skips the test body, though TearDown still
    // runs.
    void SetUp() override {
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        for (const char* server : GetParam().servers) {
            ASSERT_EQ(test::RegisterServer(server), S_OK) << server;
        }
        ASSERT_EQ(
            com::ComObject<CnrapiCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
            S_OK);
        driver_.AttachDispatch(control_.get(), false);
    }
    void TearDown() override {
        // The driver was attached to the raw pointer held by control_, so it lets go before that
        // reference is dropped.
        driver_.ReleaseDispatch();
        control_.Reset();
    }
    // Gives a reference into the control's own state, so one taken before a later SetSilent shows
    // what that call left. The cast holds because SetUp creates the object as CnrapiCtrl.
    const EngineObjects& Objects() {
        return static_cast<CnrapiCtrl*>(control_.get())->State().engine;
    }
    // Two results are kept apart: the dispatch call must return S_OK even when objects cannot be
    // made, and the method's own status comes back in the variant's lVal.
    LONG SetSilent(BOOL silent) {
        com::Variant result;
        EXPECT_EQ(driver_.InvokeMethod(dispid::setSilentMode, &result, silent), S_OK);
        return result.lVal;
    }

    // Declared first, so destroyed last, after the driver and the control.
    test::ComSystemRoot root_;
    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

TEST_P(EngineObjectsTest, AllFourAreMadeOrNone) {
    const ObjectsCase& c = GetParam();
    const LONG result = SetSilent(TRUE);
    EXPECT_EQ(SUCCEEDED(result), c.made) << std::hex << result;
    const EngineObjects& objects = Objects();
    // Each pointer is compared with made, so a partial set fails: in NoSigningProvider a container
    // object still held gives true against false.
    for (const bool held : {objects.Files() != nullptr, objects.Enforcement() != nullptr,
                            objects.Sign() != nullptr, objects.Util() != nullptr}) {
        EXPECT_EQ(held, c.made);
    }
    if (!c.made) return;
    EXPECT_EQ(static_cast<CnrapiCtrl*>(control_.get())->State().silent, 1);
    // Kept from one call to the next: the same objects answer again.
    IQVTFileMgmt* files = objects.Files();
    // Borrowed pointers, kept only to compare addresses after the second call.
    facades::CUnionSign* sign = objects.Sign();
    EXPECT_EQ(SetSilent(FALSE), S_OK);
    EXPECT_EQ(objects.Files(), files);
    EXPECT_EQ(objects.Sign(), sign);
    EXPECT_EQ(static_cast<CnrapiCtrl*>(control_.get())->State().silent, 0);
}

// The row name ends the test name, as in AllFourAreMadeOrNone/AllServers, so names must be unique
// and without spaces.
INSTANTIATE_TEST_SUITE_P(Servers, EngineObjectsTest, ::testing::ValuesIn(kObjectsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvt::zulbnr
