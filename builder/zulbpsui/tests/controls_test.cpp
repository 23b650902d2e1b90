// Profiles applied to the real controls, created by their ProgIDs: the signing control reads
// back what it was sent, and the encryption control accepts every setting and recipient.
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "psui_test_support.h"
#include "testing/Registry.h"
#include "zulbpsui/ProfileApply.h"

namespace psuitest {
namespace {

using namespace qvt::psui;

constexpr char kProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// Runs a profile through DecodeProfile against a registered control, then queries the control by
// member id. The server must be registered before CreateDispatch can resolve its ProgID.
class ControlsTest : public PsuiTest {
protected:
    // Applies the profile (signed by the trusted root) for the operation code.
    HRESULT Apply(std::vector<POLICY_HANDLE> statements, IDispatch* control, DWORD operation) {
        const Bytes profile =
            SignPolicy(BuildPolicy(std::move(statements), "controls", "C-1"), rootCa_, folder_);
        VARIANT selected;
        VariantInit(&selected);
        selected.vt = VT_BSTR;
        // The byte-length allocation keeps the binary profile intact, including zero bytes and an
        // odd length, which a string allocation would cut or pad.
        selected.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(profile.data()),
                                                 static_cast<UINT>(profile.size()));
        ProfileSession session;
        // Silent mode keeps a bad default profile from raising a message box that nobody would
        // answer.
        session.silent = true;
        const HRESULT hr = DecodeProfile(session, &selected, control, operation);
        VariantClear(&selected);
        return hr;
    }
    // A getter's answer as text or number.
    static std::string Text(const qvt::com::DispatchDriver& control, DISPID dispid) {
        VARIANT answer;
        VariantInit(&answer);
        // A failed call is reported with its member id, but the test goes on; the answer is then
        // still VT_EMPTY and reads as "vt0", which matches no expected value.
        EXPECT_EQ(control.InvokeMethod(dispid, &answer), S_OK) << dispid;
        // The text is copied out before VariantClear frees the BSTR it came from.
        std::string text = answer.vt == VT_BSTR ? qvt::com::BstrToUtf8(answer.bstrVal)
                           : answer.vt == VT_I4 ? std::to_string(answer.lVal)
                                                : "vt" + std::to_string(answer.vt);
        VariantClear(&answer);
        return text;
    }
};

TEST_F(ControlsTest, TheSigningControlReadsBackTheProfilesSettings) {
    ASSERT_EQ(qvt::test::RegisterServer(ZULBNR_MODULE), S_OK);
    qvt::com::DispatchDriver control;
    ASSERT_EQ(control.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
    EXPECT_EQ(Apply({DetailsStatement(kSignOp, {Alt(40, Printable(kProvider)),
                                                Alt(41, Seq({Oid("1.3.14.3.2.26")}))})},
                    control.get(), kProfileSigning),
              S_OK);
    EXPECT_EQ(Text(control, 4), kProvider);         // getProvName
    EXPECT_EQ(Text(control, 23), "1.3.14.3.2.26");  // getHashAlg
    // The second profile goes to the same control under another operation code, so one object
    // takes both the signing and the validation settings. The boolean true reads back as the
    // number 1.
    EXPECT_EQ(Apply({DetailsStatement(kValidateOp, {Alt(0, Bool(true))})}, control.get(),
                    kProfileValidation),
              S_OK);
    EXPECT_EQ(Text(control, 78), "1");  // getValCertDoOnline
}

TEST_F(ControlsTest, TheEncryptionControlAcceptsTheProfile) {
    ASSERT_EQ(qvt::test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
    qvt::com::DispatchDriver control;
    ASSERT_EQ(control.CreateDispatch("ZEDIVAZ.zedivazCtrl.1"), S_OK);
    // Nothing is read back here: S_OK alone is the check. The two entries numbered 30 are two
    // separate recipients, so the control has to take both certificates for the sequence to end
    // well.
    EXPECT_EQ(
        Apply({DetailsStatement(kEncryptOp, {Alt(28, Printable(kProvider)),
                                             Alt(29, Seq({Oid("1.2.840.113549.3.7")})),
                                             Alt(30, Ctx(0, Oct(admin_.der))),
                                             Alt(30, Ctx(0, Oct(user_.der))), Alt(42, Int(168))})},
              control.get(), kProfileEncryption),
        S_OK);
}

}  // namespace
}  // namespace psuitest
