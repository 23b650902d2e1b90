// The signing control in the test's own process: its properties through IDispatch, what a
// reset keeps, the module's start and help, and what it refuses to an untrusted caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "NrapiCtrl.h"
#include "VariantArrays.h"
#include "ZulbnrApp.h"
#include "com/dispatch_driver.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/bmp.h"
#include "ui/recorder.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::zulbnr {
namespace {

using com::Bstr;
using com::ComPtr;
using com::Variant;

// Fixture that drives one control by DISPID, as a script host would, and then looks straight into
// the control's state to see what a call changed. A test either goes through Call and its typed
// variants, which expect Invoke itself to succeed, or calls driver_ directly when Invoke is meant
// to refuse. Tests that loop over a table mostly call Recreate for each row, so that no row
// inherits the settings of the one before.
class SigningControlTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from Recreate only. Reached from SetUp, it makes GoogleTest skip the
    // test body; reached from a loop inside a test, the loop goes on.
    void SetUp() override { Recreate(); }

    // A new control, made as its class factory makes it.
    void Recreate() {
        // The driver works on the pointer taken from control_, so it lets go first; with the order
        // reversed it would hold a pointer to a control already given up.
        driver_.ReleaseDispatch();
        control_.Reset();
        ASSERT_EQ(
            com::ComObject<CnrapiCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
            S_OK);
        // control_ keeps the reference that holds the object alive; the driver only gets the bare
        // pointer for its calls.
        driver_.AttachDispatch(control_.get(), false);
    }
    // The downcast is valid because Recreate is the one place that fills control_, and it creates
    // a CnrapiCtrl there.
    CnrapiCtrl& Control() { return *static_cast<CnrapiCtrl*>(control_.get()); }
    // The signer settings, for what the signing callbacks fill in (strokes, names, texts).
    CSignSettings& Sign() { return const_cast<ControlState&>(Control().State()).sign; }

    // Invokes a method and answers its result; Invoke's own failure fails the test.
    template <class... A>
    Variant Call(DISPID id, A&&... args) {
        Variant result;
        // Two results must be kept apart: InvokeMethod's own HRESULT, checked here, and the value
        // the method returns in result. A setter that rejects its argument still gives S_OK here,
        // with E_INVALIDARG inside the result.
        EXPECT_EQ(driver_.InvokeMethod(id, &result, std::forward<A>(args)...), S_OK) << id;
        return result;
    }
    template <class... A>
    LONG CallLong(DISPID id, A&&... args) {
        // HRESULTs come back as VT_I4 too, so tests compare the returned LONG with S_OK,
        // E_INVALIDARG or a plain number alike.
        Variant result = Call(id, std::forward<A>(args)...);
        // The type check is not fatal: on a mismatch the test is marked failed and lVal is still
        // read.
        EXPECT_EQ(result.vt, VT_I4) << id;
        return result.lVal;
    }
    template <class... A>
    std::string CallText(DISPID id, A&&... args) {
        Variant result = Call(id, std::forward<A>(args)...);
        EXPECT_EQ(result.vt, VT_BSTR) << id;
        // The conversion makes a std::string of its own, so the text outlives the local Variant
        // that holds the BSTR.
        return com::BstrToUtf8(result.bstrVal);
    }
    // A byte-string result: its bytes, SysStringByteLen of them.
    template <class... A>
    std::string CallBytes(DISPID id, A&&... args) {
        Variant result = Call(id, std::forward<A>(args)...);
        EXPECT_EQ(result.vt, VT_BSTR) << id;
        return com::BstrBytes(result.bstrVal);
    }

    // Members are destroyed in reverse order: the driver first, then the control, and this root
    // last, so it is there for the whole life of both.
    test::ComSystemRoot root_;
    ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

// A typed null: a bare nullptr would deduce as nullptr_t in the Call templates instead of as a
// string argument.
constexpr BSTR kNullText = nullptr;

// The text presets: a null string is refused and changes nothing, an empty one is stored.
TEST_F(SigningControlTest, TextSettersRefuseNullAndAcceptEmpty) {
    // Each row names exactly one of signField and verfField; the other is null, and stored() uses
    // that to pick the settings to read.
    struct Case {
        DISPID set;
        // Empty for the bitmap name, because getBitmapName does not read the name back: it
        // composes a picture and answers that file's name.
        std::optional<DISPID> get;
        std::string CSignSettings::*signField;
        std::string CVerfSettings::*verfField;
        // Zero for the two verification texts: storing them must leave the signer's presetFlags
        // untouched.
        DWORD presetBit;
    } cases[] = {
        {dispid::setProvName, dispid::getProvName, &CSignSettings::provName, nullptr, kSetProvName},
        {dispid::setHashAlg, dispid::getHashAlg, &CSignSettings::hashAlg, nullptr, kSetHashAlg},
        {dispid::setContName, dispid::getContName, &CSignSettings::container, nullptr,
         kSetContainer},
        {dispid::setBitmapName, std::nullopt, &CSignSettings::bitmapFileName, nullptr,
         kSetImageFromBytesOrFile},
        {dispid::setVerfProvName, dispid::getVerfProvName, nullptr, &CVerfSettings::provName, 0},
        {dispid::setRevServer, dispid::getRevServer, nullptr, &CVerfSettings::revServer, 0},
    };
    for (const Case& c : cases) {
        Recreate();
        // A lambda rather than a value, so that each use reads the field as it is after the latest
        // call.
        auto stored = [&] {
            return c.signField ? Control().State().sign.*c.signField
                               : Control().State().verf.*c.verfField;
        };
        // The first null meets a new control and must set no preset bit; the second one below
        // meets a stored text and must not erase it.
        EXPECT_EQ(CallLong(c.set, kNullText), E_INVALIDARG) << c.set;
        EXPECT_EQ(Control().State().sign.presetFlags, 0u) << c.set;
        // The two bytes C3 A9 are one non-ASCII character in UTF-8, so the text survives only if
        // the conversion to a BSTR and back is right.
        EXPECT_EQ(CallLong(c.set, "Quenda \xC3\xA9"), S_OK) << c.set;
        EXPECT_EQ(CallLong(c.set, kNullText), E_INVALIDARG) << c.set;
        EXPECT_EQ(stored(), "Quenda \xC3\xA9") << c.set;
        // Compared for equality, not by mask: the control is new for this row, so this setter's
        // bit must be the only one.
        EXPECT_EQ(Control().State().sign.presetFlags, c.presetBit) << c.set;
        if (c.get) {
            EXPECT_EQ(CallText(*c.get), "Quenda \xC3\xA9") << c.set;
        }
        // An empty string replaces the earlier text, which tells it apart from null: S_OK and ""
        // instead of E_INVALIDARG and the old value.
        EXPECT_EQ(CallLong(c.set, ""), S_OK) << c.set;
        EXPECT_EQ(stored(), "") << c.set;
        if (c.get) {
            EXPECT_EQ(CallText(*c.get), "") << c.set;
        }
    }
}

TEST_F(SigningControlTest, NumberAndFlagPresets) {
    // -1 tells "not set" apart from a provider type that a host has chosen.
    EXPECT_EQ(CallLong(dispid::getProvType), -1) << "unset after construction";
    EXPECT_EQ(CallLong(dispid::setProvType, 24), S_OK);
    EXPECT_EQ(CallLong(dispid::getProvType), 24);
    EXPECT_EQ(CallLong(dispid::setKeySpec, 2), S_OK);
    EXPECT_EQ(CallLong(dispid::getKeySpec), 2);
    Variant timePref = Call(dispid::getTimePref);
    EXPECT_EQ(timePref.vt, VT_BOOL);
    // Read before any setter runs, so this is the constructed default; the false set next proves
    // that the setter really changes it.
    EXPECT_EQ(timePref.boolVal, VARIANT_TRUE) << "a time stamp by default";
    EXPECT_EQ(CallLong(dispid::setTimePref, false), S_OK);
    EXPECT_EQ(Call(dispid::getTimePref).boolVal, VARIANT_FALSE);
    EXPECT_EQ(Call(dispid::getCheckRoot).boolVal, VARIANT_TRUE);
    EXPECT_EQ(CallLong(dispid::setRevCheck, true), S_OK);
    EXPECT_EQ(Call(dispid::getRevCheck).boolVal, VARIANT_TRUE);
    EXPECT_EQ(CallLong(dispid::setVerfProvType, 1), S_OK);
    EXPECT_EQ(CallLong(dispid::getVerfProvType), 1);
    // The verification provider type has its own marker, since presetFlags covers the signer's
    // settings only.
    EXPECT_EQ(Control().State().verf.provTypeSet, 1u);
    EXPECT_EQ(CallLong(dispid::setSecFrk, 3), S_OK);
    // Unlike the text presets above, this setter takes a null string, answers S_OK and still
    // raises its preset bit, as the flags below show.
    EXPECT_EQ(CallLong(dispid::setStamporCredentialServerURL, kNullText), S_OK);
    // An exact match over the whole test: the five signer setters each add a bit, while
    // setRevCheck and setVerfProvType add none.
    EXPECT_EQ(Control().State().sign.presetFlags,
              kSetProvType | kSetKeySpec | kSetTimeStamp | kSetSecFrk | kSetCredServerURL);
}

// A certificate is a byte string: an odd length and zero bytes come back as they went in.
TEST_F(SigningControlTest, CertificateKeepsItsExactBytes) {
    // The explicit length is needed because the second byte is zero; built from a plain C string,
    // this would end after one byte.
    const std::string der("\x30\x00\x82\x00\x00", 5);
    // The byte-length form can hold 5 bytes, which is no whole number of two-byte characters; a
    // normal text allocation could not.
    BSTR certificate = SysAllocStringByteLen(der.data(), static_cast<UINT>(der.size()));
    EXPECT_EQ(CallLong(dispid::setKeyCert, &certificate), S_OK);
    // Freed before the value is read back, so the comparison below passes only if the control made
    // its own copy.
    SysFreeString(certificate);
    Variant back = Call(dispid::getKeyCert);
    ASSERT_EQ(back.vt, VT_BSTR);
    EXPECT_EQ(SysStringByteLen(back.bstrVal), 5u);
    EXPECT_EQ(com::BstrBytes(back.bstrVal), der);

    // A null string passed by reference is refused, and the certificate stored earlier stays
    // readable.
    BSTR none = nullptr;
    EXPECT_EQ(CallLong(dispid::setKeyCert, &none), E_INVALIDARG);
    EXPECT_EQ(CallBytes(dispid::getKeyCert), der);
}

// The pending section: an identifier only with a description; its exact bytes; a reset
// forgets both.
TEST_F(SigningControlTest, SectionIdentifierNeedsItsDescription) {
    const std::string id("S\x00\x01", 3);
    // storedDescription is optional to separate "none given" from "given but empty": an empty
    // description is enough to keep the identifier, a missing one is not.
    const struct {
        const char* name;
        bool giveId;
        const char* description;
        std::string storedId;
        std::optional<std::string> storedDescription;
    } cases[] = {
        {"both", true, "Part one", id, "Part one"},
        {"identifier only", true, nullptr, "", std::nullopt},
        {"description only", false, "Part two", "", "Part two"},
        {"empty description", true, "", id, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recreate();
        // The byte form carries all 3 bytes of the identifier, including its zero. Without an
        // identifier the pointer stays null, and SysFreeString accepts null.
        BSTR given = c.giveId ? SysAllocStringByteLen(id.data(), 3) : nullptr;
        // The call answers S_OK in the identifier-only row as well, although nothing is stored; a
        // host cannot tell from the result that its identifier was dropped.
        EXPECT_EQ(CallLong(dispid::setSectionIdentifier, &given, c.description), S_OK);
        SysFreeString(given);
        const ControlState& state = Control().State();
        EXPECT_EQ(std::string(state.sectionId.begin(), state.sectionId.end()), c.storedId);
        EXPECT_EQ(state.sectionDescription, c.storedDescription);
    }
    // The control still holds the last row's identifier and its empty description, so the reset
    // has both to clear.
    EXPECT_EQ(CallLong(dispid::clearState), S_OK);
    EXPECT_TRUE(Control().State().sectionId.empty());
    EXPECT_FALSE(Control().State().sectionDescription.has_value());
}

TEST_F(SigningControlTest, ReasonsAndTheirTextsAreStoredButNotReadBack) {
    Bstr reasons[] = {Bstr::FromUtf8("I approve"), Bstr::FromBytes("\x00\x01\x02", 3)};
    // These are borrowed pointers; reasons keeps ownership of the strings and has to outlive their
    // use.
    BSTR plain[] = {reasons[0].get(), reasons[1].get()};
    // A list comes as a SAFEARRAY; one string by reference is one string, whatever the count.
    Variant array;
    ASSERT_EQ(StringsToSafeArray(plain, 2, &array), S_OK);
    // The count decides how much of the array is taken: 2 stores both strings, and the same array
    // with 1 replaces them by a single reason.
    EXPECT_EQ(CallLong(dispid::setSigningReasons, static_cast<VARIANT*>(&array), 2), S_OK);
    ASSERT_EQ(Control().State().sign.reasons.Count(), 2);
    EXPECT_EQ(com::BstrBytes(Control().State().sign.reasons.At(1)), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(CallLong(dispid::setSigningReasons, static_cast<VARIANT*>(&array), 1), S_OK);
    EXPECT_EQ(Control().State().sign.reasons.Count(), 1);
    // A single string by reference ignores the count: 3 is passed and one reason is stored,
    // replacing the earlier list.
    EXPECT_EQ(CallLong(dispid::setSigningReasons, &plain[1], 3), S_OK);
    ASSERT_EQ(Control().State().sign.reasons.Count(), 1);
    EXPECT_EQ(com::BstrBytes(Control().State().sign.reasons.At(0)), std::string("\x00\x01\x02", 3));
    // A number is neither a list nor a string, so it is refused.
    EXPECT_EQ(CallLong(dispid::setSigningReasons, 5, 1), static_cast<LONG>(E_INVALIDARG));
    EXPECT_EQ(CallLong(dispid::setSigningPreText, "before"), S_OK);
    // A null text answers S_OK but keeps "before"; the provider-style texts answer E_INVALIDARG in
    // the same case.
    EXPECT_EQ(CallLong(dispid::setSigningPreText, kNullText), S_OK);
    EXPECT_EQ(com::BstrToUtf8(Control().State().sign.preText.get()), "before");

    Variant list;
    // The outputs start with known values, 5 and a null string, so that any write by the getters
    // would show. They answer 1 and leave both as they were.
    list.vt = VT_I4;
    list.lVal = 5;
    BSTR text = nullptr;
    EXPECT_EQ(CallLong(dispid::getSigningReasons, static_cast<VARIANT*>(&list)), 1);
    EXPECT_EQ(CallLong(dispid::getSigningPreText, &text), 1);
    EXPECT_EQ(CallLong(dispid::getSigningPostText, &text), 1);
    EXPECT_EQ(list.vt, VT_I4);
    EXPECT_EQ(list.lVal, 5);
    EXPECT_EQ(text, nullptr);
}

// clearState forgets the presets; batch mode and the trusted certificates stay.
TEST_F(SigningControlTest, ResetKeepsBatchModeAndTrustedCertificates) {
    // The certificates are byte strings with embedded zeros, so their lengths are given and not
    // measured.
    Bstr certs[] = {Bstr::FromBytes("\x30\x03\x00\x00\x01", 5), Bstr::FromBytes("\x30\x01", 2)};
    BSTR plain[] = {certs[0].get(), certs[1].get()};
    Variant array;
    ASSERT_EQ(StringsToSafeArray(plain, 2, &array), S_OK);
    EXPECT_EQ(CallLong(dispid::setBatchSigningMode, true), S_OK);
    EXPECT_EQ(CallLong(dispid::setValCertTrustedCerts, static_cast<VARIANT*>(&array), 2), S_OK);
    // The values set from here to the reset all differ from the defaults; otherwise the checks
    // after clearState would pass even if it did nothing.
    EXPECT_EQ(CallLong(dispid::setValCertDoOnline, 1), S_OK);
    EXPECT_EQ(CallLong(dispid::setValCertStoreResponse, false), S_OK);
    EXPECT_EQ(CallLong(dispid::setProvName, "provider"), S_OK);
    EXPECT_EQ(CallLong(dispid::setBitmapFileType, 2), S_OK);

    EXPECT_EQ(CallLong(dispid::clearState), S_OK);
    EXPECT_EQ(CallText(dispid::getProvName), "");
    EXPECT_EQ(Control().State().sign.imageKind, kImageNone);
    // Back to -1, the value for "not set", rather than to 0, which would read as a choice.
    EXPECT_EQ(CallLong(dispid::getValCertDoOnline), -1);
    // It was set to false above, so VARIANT_TRUE here can only come from the reset restoring the
    // default.
    EXPECT_EQ(Call(dispid::getValCertStoreResponse).boolVal, VARIANT_TRUE);
    EXPECT_EQ(Control().State().batchMode, TRUE);
    EXPECT_EQ(Control().State().firstOfBatch, 0);

    // The validation callback still answers the first trusted certificate.
    Variant args[7];
    EXPECT_EQ(CallLong(dispid::ValCertClbk, &args[0], &args[1], &args[2], &args[3], &args[4],
                       &args[5], &args[6]),
              S_OK);
    EXPECT_EQ(args[0].vt, VT_EMPTY) << "on-line mode not set";
    EXPECT_EQ(args[1].vt, VT_EMPTY) << "store-response not set";
    // Slot 4 carries the trusted certificate. Two were stored, and the 5-byte one answered here
    // was the first in the list.
    ASSERT_EQ(args[4].vt, VT_BSTR);
    EXPECT_EQ(com::BstrBytes(args[4].bstrVal), std::string("\x30\x03\x00\x00\x01", 5));
    EXPECT_EQ(args[5].vt, VT_EMPTY);
}

// A policy's trusted certificate answers its own validation and is then gone: the next
// validation, under a policy that names none, gets the host's list again, and without one
// nothing.
TEST_F(SigningControlTest, APolicysTrustedCertificateHoldsForItsValidationOnly) {
    const std::string host("\x30\x03\x00\x00\x01", 5);
    const std::string policy("\x30\x03\x00\x00\x02", 5);
    // Runs one validation. Slot 4 works both ways: it carries the policy's certificate in, when
    // there is one, and the trusted certificate to use out. "(none)" stands for a slot that is not
    // a string afterwards.
    const auto validate = [&](const std::string* named) {
        Variant args[7];
        if (named != nullptr) {
            args[4].vt = VT_BSTR;
            args[4].bstrVal = com::AllocBstrFromBytes(named->data(), named->size());
        }
        EXPECT_EQ(CallLong(dispid::ValCertClbk, &args[0], &args[1], &args[2], &args[3], &args[4],
                           &args[5], &args[6]),
                  S_OK);
        return args[4].vt == VT_BSTR ? com::BstrBytes(args[4].bstrVal) : std::string("(none)");
    };
    EXPECT_EQ(validate(&policy), policy);
    // This call follows one that named a certificate; "(none)" proves that the policy's
    // certificate was not kept in the control.
    EXPECT_EQ(validate(nullptr), "(none)");
    EXPECT_EQ(CallLong(dispid::clearState), S_OK);
    EXPECT_EQ(validate(nullptr), "(none)");

    Bstr certs[] = {Bstr::FromBytes(host.data(), host.size())};
    BSTR plain[] = {certs[0].get()};
    // One string by reference with count 1 is enough here; the other test passes its list as an
    // array.
    EXPECT_EQ(CallLong(dispid::setValCertTrustedCerts, &plain[0], 1), S_OK);
    // The policy's certificate wins over the host's list, but only for this call: the next
    // validation gets the host's certificate, so the list was not overwritten.
    EXPECT_EQ(validate(&policy), policy);
    EXPECT_EQ(validate(nullptr), host);
}

TEST_F(SigningControlTest, BatchModeOffStillMarksTheFirstDocument) {
    EXPECT_EQ(CallLong(dispid::setBatchSigningMode, false), S_OK);
    EXPECT_EQ(Control().State().batchMode, FALSE);
    // The marker is set even when the mode is switched off, so firstOfBatch equal to 1 does not
    // imply that batchMode is TRUE.
    EXPECT_EQ(Control().State().firstOfBatch, 1);
}

// Sec_Frk 4 marks an installation without a public-key infrastructure.
TEST_F(SigningControlTest, SecurityFrameworkValueChoosesTheSignatureType) {
    struct Case {
        // No value here means that the registry entry is missing, a case of its own beside the
        // four numbers.
        std::optional<DWORD> secFrk;
        const char* type;
    } cases[] = {{std::nullopt, "QVT"}, {1, "QVT"}, {2, "QVT"}, {3, "QVT"}, {4, "NPKI"}};
    for (const Case& c : cases) {
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kCompanyKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        if (c.secFrk) {
            ASSERT_EQ(key.WriteDword("Sec_Frk", *c.secFrk), ERROR_SUCCESS);
        } else {
            // Removes what an earlier row or test may have written. The result is not checked,
            // because the value may well be missing already.
            RegDeleteValue(key.Get(), "Sec_Frk");
        }
        // The order matters: the registry is written first, then the module start runs again, and
        // only then is a control made whose signatureType can reflect the new value.
        ZulbnrApp().InitLogLevel();
        Recreate();
        EXPECT_EQ(Control().State().signatureType, c.type) << c.secFrk.value_or(0);
    }
    // A text where the number belongs is unreadable: the installation stays a PKI one.
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kCompanyKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The last row left the number 4, which gave "NPKI"; this writes the same name as text, so
    // "QVT" below shows that the type of the value counts and not just its digits.
    ASSERT_EQ(key.WriteString("Sec_Frk", "4"), ERROR_SUCCESS);
    ZulbnrApp().InitLogLevel();
    Recreate();
    EXPECT_EQ(Control().State().signatureType, "QVT");
}

TEST_F(SigningControlTest, HelpOpensTheTopicsOfTheDialogs) {
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The directory ends in a backslash; the expected file name below has a single separator
    // before QVT.Chm.
    ASSERT_EQ(key.WriteString("InstallDirectory", "C:\\Program Files\\Quenda\\"), ERROR_SUCCESS);
    // Run after the registry value is written, and checked, because the help calls below depend on
    // the installation it describes.
    ASSERT_TRUE(ZulbnrApp().InitLogLevel());
    // The help file as the installation named it: found whatever its letter case, as the
    // certificate viewer finds it.
    const std::filesystem::path folder = win::MapPath("C:\\Program Files\\Quenda");
    // The Windows path is mapped to a real folder, which has to exist before the help file can be
    // written into it.
    std::filesystem::create_directories(folder);
    qvt::test::WriteFile(folder / "QVT.Chm", "help");
    struct Case {
        DWORD_PTR context;
        DWORD topic;  // 0: nothing opens
    } cases[] = {{202, 1700}, {203, 1702}, {205, 1703}, {243, 1704},
                 {250, 1705}, {204, 0},    {200, 0},    {0, 0}};
    for (const Case& c : cases) {
        // Clears the calls recorded for the previous row, so that the size check counts this row
        // alone.
        ui::ClearRecorders();
        // The context number selects the topic: 202 opens 1700 and 250 opens 1705, while 204, 200
        // and 0 have no topic and must make no call.
        ZulbnrApp().WinHelp(c.context);
        if (c.topic == 0) {
            EXPECT_TRUE(ui::HelpCalls().empty()) << c.context;
            continue;
        }
        ASSERT_EQ(ui::HelpCalls().size(), 1u) << c.context;
        const ui::HelpCall& call = ui::HelpCalls()[0];
        EXPECT_EQ(call.api, "HtmlHelp");
        // The name keeps the Windows form of the directory and the file's own letter case. In
        // HtmlHelp the part after ">" names the window to use.
        EXPECT_EQ(call.file, "C:\\Program Files\\Quenda\\QVT.Chm>$global_show");
        EXPECT_EQ(call.command, 15u);
        EXPECT_EQ(call.data, c.topic);
    }
}

TEST_F(SigningControlTest, ImageKindSetsItsPresetBits) {
    struct Case {
        LONG kind;
        LONG result;
        DWORD bits;
    } cases[] = {{0, 0, kSetNoImage},
                 {1, 0, kSetLiveSignature},
                 {2, 0, kSetImageFromBytesOrFile},
                 {3, 0, kSetImageFromBytesOrFile},
                 {4, 1, kSetImageFromBytesOrFile},  // refused: the last kind stays
                 {-1, 1, kSetImageFromBytesOrFile}};
    // The rows share one control on purpose. Each accepted kind replaces the image bits of the one
    // before: kind 1 after kind 0 leaves kSetLiveSignature alone. The refused kinds 4 and -1 leave
    // the bits of kind 3.
    for (const Case& c : cases) {
        EXPECT_EQ(CallLong(dispid::setBitmapFileType, c.kind), c.result) << c.kind;
        EXPECT_EQ(Control().State().sign.presetFlags, c.bits) << c.kind;
    }
    EXPECT_EQ(Control().State().sign.imageKind, 3u);
}

TEST_F(SigningControlTest, PlainImageGoesToATemporaryFile) {
    Variant out;
    // With no kind and no bytes set, the method still fills the output, with an empty string, so a
    // host can read a string in either case.
    EXPECT_EQ(CallLong(dispid::getBitmapFileContent, static_cast<VARIANT*>(&out)), kNoImage);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(out.bstrVal), "");

    Variant notText;
    notText.vt = VT_I4;
    Variant emptyText;
    emptyText.vt = VT_BSTR;
    emptyText.bstrVal = SysAllocStringByteLen("", 0);
    // Two ways to be refused: a value that is no string, and a string of zero bytes.
    for (VARIANT* bad : {static_cast<VARIANT*>(&notText), static_cast<VARIANT*>(&emptyText)}) {
        EXPECT_EQ(CallLong(dispid::setBitmapFileContent, bad), E_INVALIDARG);
    }

    // An odd length with zeros inside shows that the file gets the exact bytes, with no text
    // conversion on the way.
    const std::string image("BM\x00\x01\x00", 5);
    Variant content;
    content.vt = VT_BSTR;
    content.bstrVal = SysAllocStringByteLen(image.data(), 5);
    EXPECT_EQ(CallLong(dispid::setBitmapFileContent, static_cast<VARIANT*>(&content)), S_OK);
    // The kind is chosen after the content, and choosing it must not discard the bytes.
    EXPECT_EQ(CallLong(dispid::setBitmapFileType, 3), S_OK);
    Variant file;
    EXPECT_EQ(CallLong(dispid::getBitmapFileContent, static_cast<VARIANT*>(&file)), S_OK);
    ASSERT_EQ(file.vt, VT_BSTR);
    const std::filesystem::path path = com::BstrToUtf8(file.bstrVal);
    EXPECT_TRUE(path.filename().string().starts_with("Zul")) << path;
    EXPECT_EQ(test::ReadFile(path), test::Bytes(image.begin(), image.end()));
    // The control leaves the temporary file to its caller, so the test removes it.
    std::filesystem::remove(path);
}

// ---- Signature pictures ------------------------------------------------------------------

// Pillow's "<width> <height> <mode> <palette colours>" of a .bmp file.
std::string PillowReads(const std::filesystem::path& file) {
    // A second, independent reader: a file that the project's own encoder and decoder both misread
    // in the same way would still be caught here.
    const test::ToolResult read =
        test::RunTool({"/usr/bin/python3", READ_BMP_SCRIPT, file.string()});
    EXPECT_EQ(read.exitCode, 0) << read.errors;
    std::string line = read.output;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Decoding through the project's own reader gives access to single pixels. The check is not fatal,
// so after a failed read the caller gets whatever decoded holds.
ui::DecodedBitmap ReadBitmapFile(const std::filesystem::path& file) {
    ui::DecodedBitmap decoded;
    EXPECT_EQ(ui::DecodeBmpFile(test::ReadFile(file), decoded), ui::BmpStatus::Ok) << file;
    return decoded;
}

// Two strokes of two points each that cross like an X inside a 366 by 212 area. The requested
// output is 250 by 100, the size the drawn bitmaps are checked against.
StrokeRecord TwoStrokes() {
    StrokeRecord strokes;
    strokes.right = 366;
    strokes.bottom = 212;
    strokes.penWidth = 2;
    strokes.outputWidth = 250;
    strokes.outputHeight = 100;
    strokes.points = {{20, 20, 0}, {340, 190, 1}, {20, 190, 0}, {340, 20, 1}};
    return strokes;
}

TEST_F(SigningControlTest, PlainImageOfEachKind) {
    // Not a valid bitmap, on purpose: kind 2 has to copy the bytes to the file as they are,
    // without decoding them.
    const std::string bytes("BM image bytes");
    struct Case {
        const char* name;
        LONG kind;
        bool withBytes;
        // The strokes separate the kinds: without bytes, kind 2 reports no image even when strokes
        // exist, while kind 3 falls back to drawing them.
        std::optional<StrokeRecord> strokes;
        LONG result;
        const char* content;  // "" no file, "bytes" the image bytes, "bmp" a drawn bitmap
    } cases[] = {
        {"kind 1 draws the strokes", 1, false, TwoStrokes(), S_OK, "bmp"},
        {"kind 1 without strokes", 1, false, std::nullopt, kNoImage, ""},
        {"kind 2 writes its bytes", 2, true, std::nullopt, S_OK, "bytes"},
        {"kind 2 without bytes", 2, false, TwoStrokes(), kNoImage, ""},
        {"kind 3 without bytes draws the strokes", 3, false, TwoStrokes(), S_OK, "bmp"},
        {"kind 3 with nothing", 3, false, std::nullopt, kNoImage, ""},
    };
    for (const Case& c : cases) {
        Recreate();
        ASSERT_EQ(CallLong(dispid::setBitmapFileType, c.kind), S_OK) << c.name;
        // Taken after Recreate, since a reference from the previous row would point into the
        // replaced control.
        CSignSettings& sign = Sign();
        if (c.withBytes) sign.imageBytes.assign(bytes.begin(), bytes.end());
        sign.signatureData = c.strokes;
        Variant out;
        EXPECT_EQ(CallLong(dispid::getBitmapFileContent, static_cast<VARIANT*>(&out)), c.result)
            << c.name;
        ASSERT_EQ(out.vt, VT_BSTR) << c.name;
        // Even with no image the output is an allocated empty string and not a null pointer.
        ASSERT_NE(out.bstrVal, nullptr) << c.name;
        const std::filesystem::path file = com::BstrToUtf8(out.bstrVal);
        // Wrapped in std::string because comparing two const char pointers would compare
        // addresses, not text.
        if (std::string(c.content).empty()) {
            EXPECT_TRUE(file.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(file.filename().string().starts_with("Zul")) << c.name << file;
        if (std::string(c.content) == "bytes") {
            EXPECT_EQ(test::ReadFile(file), test::Bytes(bytes.begin(), bytes.end())) << c.name;
        } else {
            // 250 by 100 is the output size from TwoStrokes, and "P 256" a palette image with 256
            // colours.
            EXPECT_EQ(PillowReads(file), "250 100 P 256") << c.name;
        }
        std::filesystem::remove(file);
    }
}

// Strokes that cannot be drawn give an empty name and E_FAIL, and leave no file behind.
TEST_F(SigningControlTest, PlainImageThatCannotBeDrawnGivesAnEmptyName) {
    ASSERT_EQ(CallLong(dispid::setBitmapFileType, 1), S_OK);
    StrokeRecord strokes = TwoStrokes();
    // The only change from strokes that draw correctly, so the failure below comes from this
    // width.
    strokes.outputWidth = 5000;
    Sign().signatureData = strokes;
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetTempPath(MAX_PATH, folder), 0u);
    // Counts the entries of the temporary folder. A file created and not removed when drawing
    // fails would make the second count one higher.
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    const auto before = files();
    Variant out;
    EXPECT_EQ(CallLong(dispid::getBitmapFileContent, static_cast<VARIANT*>(&out)), E_FAIL);
    ASSERT_EQ(out.vt, VT_BSTR);
    ASSERT_NE(out.bstrVal, nullptr);
    EXPECT_EQ(com::BstrToUtf8(out.bstrVal), "");
    EXPECT_EQ(files(), before);
}

TEST_F(SigningControlTest, SignatureBlockFromTheBitmapFileName) {
    test::TempDir folder("zulbnr-block");
    const std::filesystem::path image = folder.Path() / "image.bmp";
    std::vector<uint32_t> black(60 * 20, 0xFF000000);
    // The source has 24 bits per pixel, while the finished block is expected with a 256-colour
    // palette, so the image is converted on its way into the block.
    const std::vector<uint8_t> encoded = ui::EncodeBmpFile(60, 20, black.data(), 24);
    test::WriteFile(image, test::Bytes(encoded.begin(), encoded.end()));

    EXPECT_EQ(CallLong(dispid::setBitmapFileType, 2), S_OK);
    EXPECT_EQ(CallLong(dispid::setBitmapName, image.c_str()), S_OK);
    // Set directly in the state, since the signer's name normally comes from a signing callback.
    Sign().keyName = "Ann Signer";
    const std::filesystem::path file = CallText(dispid::getBitmapName);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(file.filename().string().starts_with("Zul")) << file;
    const ui::DecodedBitmap block = ReadBitmapFile(file);
    // The size comes from the project's decoder and is compared with what Pillow reports, so both
    // readers must agree.
    EXPECT_EQ(PillowReads(file),
              std::to_string(block.width) + " " + std::to_string(block.height) + " P 256");
    // Fatal, because the pixel index below relies on it. Pixels are stored row by row: a block of
    // exactly 60 by 20 would have its middle at 10 * 60 + 30 = 630.
    ASSERT_GE(block.width, 60);
    ASSERT_GE(block.height, 20);
    // The image is centred: its black covers the block's middle.
    EXPECT_EQ(block.pixels[static_cast<size_t>(block.height / 2) * block.width + block.width / 2],
              0xFF000000u);
    std::filesystem::remove(file);
}

// Kind 0 with the no-image bit: getBitmapName composes nothing, getSignatureBitmapFileName a
// block of text only.
TEST_F(SigningControlTest, NoImageBitLeavesOnlyTheTextBlock) {
    EXPECT_EQ(CallLong(dispid::setBitmapFileType, 0), S_OK);
    ASSERT_NE(Control().State().sign.presetFlags & kSetNoImage, 0u);
    Sign().keyName = "Ann Signer";
    Sign().reason = "Approved";
    // Empty although a name and a reason are set: with the no-image bit this getter makes no
    // block, and the file checked below comes from the other method.
    EXPECT_EQ(CallText(dispid::getBitmapName), "");

    Bstr name;
    EXPECT_EQ(CallLong(dispid::getSignatureBitmapFileName, name.out()), S_OK);
    const std::filesystem::path file = name.Utf8();
    ASSERT_FALSE(file.empty());
    const ui::DecodedBitmap block = ReadBitmapFile(file);
    EXPECT_EQ(PillowReads(file),
              std::to_string(block.width) + " " + std::to_string(block.height) + " P 256");
    // Two lines of black text on white, with a white margin.
    EXPECT_LT(block.height, 110);
    // The first width entries are one edge row, which must be entirely white. ASSERT stops at the
    // first wrong pixel instead of reporting the whole row.
    for (int x = 0; x < block.width; ++x) ASSERT_EQ(block.pixels[x], 0xFFFFFFFFu) << x;
    size_t dark = 0;
    for (const uint32_t pixel : block.pixels) dark += pixel != 0xFFFFFFFFu ? 1 : 0;
    EXPECT_GT(dark, 0u);
    // Some pixels must differ from white, or no text was drawn; fewer than a quarter of them may,
    // or the background is not white.
    EXPECT_LT(dark, block.pixels.size() / 4);
    std::filesystem::remove(file);
}

// The kept callback rows answer as their table says and write nothing.
TEST_F(SigningControlTest, KeptCallbackRowsAnswerAsTheirTableSays) {
    // One array serves the three calls, which take 10, 5 and 8 of its slots. Slot 0 holds 77 and
    // the rest are empty, so a write by any of them shows in the checks after the last call.
    Variant args[10];
    args[0].vt = VT_I4;
    args[0].lVal = 77;
    EXPECT_EQ(CallLong(dispid::SignCallback, &args[0], &args[1], &args[2], &args[3], &args[4],
                       &args[5], &args[6], &args[7], &args[8], &args[9]),
              E_NOTIMPL);
    EXPECT_EQ(CallLong(dispid::VerfCallback, &args[0], &args[1], &args[2], &args[3], &args[4]),
              E_NOTIMPL);
    // This row answers S_OK where the two before it answer E_NOTIMPL, yet its arguments stay
    // untouched as well.
    EXPECT_EQ(CallLong(dispid::getSignerInfoEx, &args[0], &args[1], &args[2], &args[3], &args[4],
                       &args[5], &args[6], &args[7]),
              S_OK);
    EXPECT_EQ(args[0].vt, VT_I4);
    EXPECT_EQ(args[0].lVal, 77);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(args[i].vt, VT_EMPTY) << i;
    EXPECT_EQ(CallLong(dispid::setEIDFile, "cred.eid", "password"), S_OK);
}

// A host that does not trust its page enables the untrusted options: the local-access
// members then refuse at once, the others answer as usual.
TEST_F(SigningControlTest, UntrustedCallerCannotReachLocalFilesOrCredentials) {
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(control_.QueryInterface(IID_IObjectSafety, safety), S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA);
    EXPECT_EQ(enabled, 0u) << "nothing is declared before a host asks";

    Bstr reason = Bstr::FromUtf8("r");
    BSTR reasons[] = {reason.get()};
    const std::string image("BM", 2);
    Variant content;
    content.vt = VT_BSTR;
    content.bstrVal = SysAllocStringByteLen(image.data(), 2);
    Variant out;

    // Each option is tried alone: either one is enough to bring the refusals into force.
    for (DWORD option : {INTERFACESAFE_FOR_UNTRUSTED_CALLER, INTERFACESAFE_FOR_UNTRUSTED_DATA}) {
        Recreate();
        // Asked for again after Recreate, because safety would otherwise still refer to the
        // earlier control.
        ASSERT_EQ(control_.QueryInterface(IID_IObjectSafety, safety), S_OK);
        // Trusted: the calls go through (no container object is registered to read a file).
        EXPECT_EQ(CallLong(dispid::setSigningReasons, &reasons[0], 1), S_OK);
        Variant result;
        EXPECT_EQ(driver_.InvokeMethod(dispid::setQVTFile, &result, "/etc/passwd"), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        // Only a refusal is ruled out; any other failure is accepted, as the call is not expected
        // to read the file here.
        EXPECT_NE(result.lVal, E_ACCESSDENIED);

        // The first option is the mask of bits to change and the second their new value. The same
        // mask with 0, further down, switches the option off again.
        ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, option, option), S_OK);
        // The refusal arrives as InvokeMethod's own HRESULT and not as the method's result, so
        // these checks cannot go through Call.
        EXPECT_EQ(driver_.InvokeMethod(dispid::setQVTFile, &result, "/etc/passwd"), E_ACCESSDENIED);
        EXPECT_EQ(driver_.InvokeMethod(dispid::signQVTFileBlob, &result), E_ACCESSDENIED);
        EXPECT_EQ(driver_.InvokeMethod(dispid::GetSignerInfo, &result), E_ACCESSDENIED);
        EXPECT_EQ(driver_.InvokeMethod(dispid::setSigningReasons, &result, &reasons[0], 1),
                  E_ACCESSDENIED);
        // Handing in image bytes stays allowed; what is refused is getBitmapFileContent, which
        // would write them to a local file.
        EXPECT_EQ(CallLong(dispid::setBitmapFileContent, static_cast<VARIANT*>(&content)), S_OK);
        EXPECT_EQ(CallLong(dispid::setBitmapFileType, 3), S_OK);
        EXPECT_EQ(driver_.InvokeMethod(dispid::getBitmapFileContent, &result,
                                       static_cast<VARIANT*>(&out)),
                  E_ACCESSDENIED);
        // Still empty: without a refusal this method fills the output even when there is no image,
        // so it stopped before that.
        EXPECT_EQ(out.vt, VT_EMPTY);
        // The signer's certificate is the chosen credential's: it is not read back either.
        EXPECT_EQ(driver_.InvokeMethod(dispid::getKeyCert, &result), E_ACCESSDENIED);
        // The presets remain open to it.
        EXPECT_EQ(CallLong(dispid::setProvName, "provider"), S_OK);
        EXPECT_EQ(CallText(dispid::getProvName), "provider");

        // The host may trust the caller again.
        ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, option, 0), S_OK);
        // The same call that was refused above succeeds again, so the refusal follows the current
        // option and does not stick to the control.
        EXPECT_EQ(CallLong(dispid::setSigningReasons, &reasons[0], 1), S_OK);
    }
}

// What steers verification or prompts is not a page's to set when the host does not trust
// it: the revocation server and the validation mechanisms would send a blob's verification
// (which an untrusted page may ask for) to a server of the page's choosing, and silent mode
// would drop the prompts a signing shows the user.
TEST_F(SigningControlTest, UntrustedCallerCannotSteerValidationOrSilenceTheControl) {
    Variant mechanisms;
    mechanisms.vt = VT_BSTR;
    mechanisms.bstrVal = SysAllocStringByteLen("OCSP", 4);
    const struct {
        const char* name;
        // Each member takes different arguments; wrapping the calls lets one loop put them through
        // the same before-and-after check.
        std::function<HRESULT(Variant*)> call;
    } members[] = {
        {"setRevServer",
         [&](Variant* r) {
             return driver_.InvokeMethod(dispid::setRevServer, r, "http://attacker.example/");
         }},
        {"setValCertMechanism",
         [&](Variant* r) {
             return driver_.InvokeMethod(dispid::setValCertMechanism, r,
                                         static_cast<VARIANT*>(&mechanisms));
         }},
        {"setSilentMode",
         [&](Variant* r) { return driver_.InvokeMethod(dispid::setSilentMode, r, 1); }},
    };
    for (const auto& member : members) {
        SCOPED_TRACE(member.name);
        Recreate();
        ComPtr<IObjectSafety> safety;
        ASSERT_EQ(control_.QueryInterface(IID_IObjectSafety, safety), S_OK);
        Variant result;
        // The identical call has to succeed first, which ties the later refusal to the option
        // alone and not to the arguments.
        EXPECT_EQ(member.call(&result), S_OK);
        ASSERT_EQ(
            safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
        EXPECT_EQ(member.call(&result), E_ACCESSDENIED);
    }
}

}  // namespace
}  // namespace qvt::zulbnr
