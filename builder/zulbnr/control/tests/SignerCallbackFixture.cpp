// Signing as a host does it (SignerCallbackFixture.h).
#include "SignerCallbackFixture.h"

#include "com/runtime.h"
#include "testing/Servers.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {

// Keeps the stored order and repeats; without a stored signature the list is empty.
std::vector<DWORD> Signed::AttributeTypes() const {
    std::vector<DWORD> types;
    if (stored) {
        for (const auto& attribute : stored->attributes) types.push_back(attribute.type);
    }
    return types;
}

// The first attribute of the type wins. No value can mean either that the type is absent or that
// nothing was signed.
std::optional<std::string> Signed::Attribute(DWORD type) const {
    if (stored) {
        for (const auto& attribute : stored->attributes) {
            if (attribute.type == type) return attribute.der;
        }
    }
    return std::nullopt;
}

// The servers are registered before the first object is created, because COM finds them through
// that registration. A failed ASSERT leaves only this function, so the calling test has to check
// for a fatal failure itself.
void SigningHost::SetUpHost(const std::filesystem::path& scratch) {
    scratch_ = scratch;
    for (const char* server : {ZULBNR_MODULE, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER,
                               KQWBUTIL_SERVER, VQSIGN_SERVER, KQSIGN_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               files_.OutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTPolEnf3_1,
                               enforcement_.OutVoid()),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               controlObject_.OutVoid()),
              S_OK);
    // Attached without automatic release: controlObject_ holds the reference and has to stay alive
    // while control_ is in use.
    control_.AttachDispatch(controlObject_.get(), false);
    operations_ = std::make_unique<polenf::CQVTFFOpns>();
    ASSERT_EQ(operations_->InitResult(), S_OK);
    // Removes a mode that an earlier test may have left in the registry.
    SetPreferenceMode(std::nullopt);
}

void SigningHost::TearDownHost() {
    // Needs files_, so the handles go first and the file management object is released last.
    for (const QVT_HANDLE h : handles_) files_->ReleaseQVTObject(h);
    handles_.clear();
    operations_.reset();
    control_.ReleaseDispatch();
    controlObject_.Reset();
    enforcement_.Reset();
    files_.Reset();
}

std::string SigningHost::CallText(DISPID id) {
    com::Variant result;
    EXPECT_EQ(control_.InvokeMethod(id, &result), S_OK) << id;
    // A result of another type becomes a marker text, so a comparison fails readably and bstrVal
    // is not read from the wrong kind of variant.
    return result.vt == VT_BSTR ? com::BstrToUtf8(result.bstrVal) : std::string("<not a text>");
}

// The DER bytes travel as a byte string, so zero bytes survive. The local Bstr keeps ownership
// during the call; raw only lends its pointer.
LONG SigningHost::SetKeyCert(const std::string& der) {
    com::Bstr bytes = com::Bstr::FromBytes(der.data(), der.size());
    BSTR raw = bytes.get();
    return Call(dispid::setKeyCert, &raw);
}

// No mode deletes the value, which differs from mode 0: that is written as a real value.
void SigningHost::SetPreferenceMode(std::optional<DWORD> mode) {
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    if (mode) {
        ASSERT_EQ(key.WriteDword("EnableSigningPreferences", *mode), ERROR_SUCCESS);
    } else {
        // The result is not checked, since the value may already be absent.
        key.DeleteValue("EnableSigningPreferences");
    }
}

// Signs one new datum in a new file object, passing the control to the enforcement call. A failed
// signing is reported in the result's hr and does not fail the test by itself, so tests can expect
// errors. The file, datum, content and signature stay in the host for VerifyLast and PrintedLast.
Signed SigningHost::Sign(const std::string& content) {
    content_ = content;
    // Cleared first, so that after a failed signing VerifyLast returns -1 instead of judging the
    // previous signature.
    last_.reset();
    EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
    EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum_), S_OK);
    handles_.insert(handles_.end(), {file_, datum_});
    // Points into content_ without copying, so the member must not change until the call returns.
    ZUL_DATA_BLOB value{static_cast<DWORD>(content_.size()),
                        reinterpret_cast<BYTE*>(content_.data())};
    polenf::_SignatureAttributes3_1 attributes{};
    QVT_HANDLE element = 0;
    BSTR description = nullptr;
    Signed made;
    made.hr = enforcement_->Sign3_1(1, polenf::QVTPOLENF_ONERR_STOP, file_, &datum_, &value,
                                    nullptr, 0, "contract.txt", controlObject_.get(), 25,
                                    &attributes, &element, &description);
    made.description = com::BstrToUtf8(description);
    SysFreeString(description);
    QVT_HANDLE list = 0;
    // Starting from 0 asks for the first operation list; finding one is the sign that the datum
    // was signed.
    const bool signedDatum =
        SUCCEEDED(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &list, 0)) && list != 0;
    if (list != 0) files_->ReleaseQVTObject(list);
    // A failed signature leaves the datum as it was: without any operation list.
    EXPECT_EQ(signedDatum, SUCCEEDED(made.hr)) << std::hex << made.hr << " " << made.description;
    if (signedDatum) {
        last_ = polenf::testing::ReadStoredSignature(files_.get(), datum_);
        made.stored = last_;
    }
    return made;
}

// Returns -1 without a signature, otherwise openssl's exit code. A nonzero code also records a
// test failure, so a test that expects a bad signature cannot use this unchanged.
int SigningHost::VerifyLast(const std::string& certificate) {
    if (!last_) return -1;
    ZUL_DATA_BLOB content{static_cast<DWORD>(content_.size()),
                          reinterpret_cast<BYTE*>(content_.data())};
    // The signature is checked over a value rebuilt from the content, the stored signature and the
    // two objects, not over the bare content.
    const std::string value =
        polenf::testing::RebuiltSignedValue(*operations_, *last_, &content, file_, datum_);
    // The names are fixed, so each call overwrites the files of the one before.
    const std::filesystem::path der = scratch_ / "signer.der";
    const std::filesystem::path pem = scratch_ / "signer-given.pem";
    qvt::test::WriteFile(der, certificate);
    // The certificate arrives as DER and is converted to PEM for the verification below.
    const auto converted =
        qvt::test::Openssl({"x509", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
    EXPECT_EQ(converted.exitCode, 0) << converted.errors;
    const auto verified = polenf::testing::OpensslVerifyDetached(scratch_, last_->cms, value, pem);
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    return verified.exitCode;
}

// Gives openssl's readable dump of the last signature for tests to search, or an empty text when
// there is none.
std::string SigningHost::PrintedLast() {
    if (!last_) return {};
    const std::filesystem::path sig = scratch_ / "printed.p7s";
    qvt::test::WriteFile(sig, last_->cms);
    const auto printed =
        qvt::test::Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", sig.string()});
    EXPECT_EQ(printed.exitCode, 0) << printed.errors;
    return printed.output;
}

}  // namespace qvt::zulbnr::test
