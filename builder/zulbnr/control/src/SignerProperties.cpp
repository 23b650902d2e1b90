// The signer, verification and mode properties of the signing control.
#include <vector>

#include "ContainerArea.h"
#include "SettingsArea.h"
#include "ZulbnrApp.h"
#include "com/string_list.h"
#include "log/QvtLog.h"

namespace qvt::zulbnr {
namespace {

constexpr LONG kInvalidArg = E_INVALIDARG;
// The getters of the reasons and their texts answer 1 and write nothing.
constexpr LONG kNotWritten = 1;

// Any nonzero BOOL counts as true, so VARIANT_TRUE (-1) logs TRUE just as 1 does.
const char* TrueFalse(BOOL value) { return value ? "TRUE" : "FALSE"; }

}  // namespace

// Shared by the setters of the provider name, hash, container and bitmap name. A null value is
// refused before anything is stored, so the earlier text and its bit stay. An empty string is
// accepted: it replaces the field and raises the bit, so it counts as preset by the host. The bit
// is added with OR, and no setter here lowers it again.
LONG CSettingsArea::SetSignerText(const char* method, LPCSTR value, std::string& field, DWORD bit) {
    if (value == nullptr) {
        QVT_LOG_TRACE(kLogTag, "%s to (%s)", method, "null");
        return kInvalidArg;
    }
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", method, value);
    field = value;
    state_.sign.presetFlags |= bit;
    return S_OK;
}

// Stores the LONG in a DWORD with no range check: -1 becomes 4294967295, and GetNumber casts it
// back to -1. The preset bit goes up for 0 as well, which is how a 0 from the host is told from a
// number that was not set.
LONG CSettingsArea::SetSignerNumber(const char* method, LONG value, DWORD& field, DWORD bit) {
    QVT_LOG_TRACE(kLogTag, "%s to (%d)", method, value);
    field = static_cast<DWORD>(value);
    state_.sign.presetFlags |= bit;
    return S_OK;
}

LONG CSettingsArea::GetNumber(const char* method, DWORD value) {
    QVT_LOG_TRACE(kLogTag, "%s returned (%d)", method, static_cast<LONG>(value));
    return static_cast<LONG>(value);
}

// Hands out a newly allocated BSTR that the caller frees; the stored text stays UTF-8 in the
// settings.
BSTR CSettingsArea::GetText(const char* method, const std::string& value) {
    QVT_LOG_TRACE(kLogTag, "%s returned (%s)", method, value.c_str());
    return com::AllocBstrFromUtf8(value);
}

// ---- Signer ----------------------------------------------------------------------------

LONG CSettingsArea::setProvType(LONG dwProvType) {
    return SetSignerNumber("setProvType", dwProvType, state_.sign.provType, kSetProvType);
}

LONG CSettingsArea::getProvType() { return GetNumber("getProvType", state_.sign.provType); }

LONG CSettingsArea::setProvName(LPCSTR szProvName) {
    return SetSignerText("setProvName", szProvName, state_.sign.provName, kSetProvName);
}

BSTR CSettingsArea::getProvName() { return GetText("getProvName", state_.sign.provName); }

LONG CSettingsArea::setKeySpec(LONG dwKeySpec) {
    return SetSignerNumber("setKeySpec", dwKeySpec, state_.sign.keySpec, kSetKeySpec);
}

LONG CSettingsArea::getKeySpec() { return GetNumber("getKeySpec", state_.sign.keySpec); }

// The algorithm is stored as written; nothing here checks it against what the provider offers.
LONG CSettingsArea::setHashAlg(LPCSTR szHashAlg) {
    return SetSignerText("setHashAlg", szHashAlg, state_.sign.hashAlg, kSetHashAlg);
}

BSTR CSettingsArea::getHashAlg() { return GetText("getHashAlg", state_.sign.hashAlg); }

LONG CSettingsArea::setContName(LPCSTR szContName) {
    return SetSignerText("setContName", szContName, state_.sign.container, kSetContainer);
}

BSTR CSettingsArea::getContName() { return GetText("getContName", state_.sign.container); }

// Keeps the file name alone. The file is not opened here, so a missing one does not fail this
// call.
LONG CSettingsArea::setBitmapName(LPCSTR szBitmapName) {
    return SetSignerText("setBitmapName", szBitmapName, state_.sign.bitmapFileName,
                         kSetImageFromBytesOrFile);
}

// The flag is kept as passed, not reduced to 0 or 1: -1 is stored as 4294967295 and getTimePref
// returns -1, so test it for nonzero and not for equality with 1. FALSE raises kSetTimeStamp too,
// which makes "no time stamp" a preset answer, distinct from no answer.
LONG CSettingsArea::setTimePref(BOOL fTime) {
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setTimePref", TrueFalse(fTime));
    state_.sign.timeStamp = static_cast<DWORD>(fTime);
    state_.sign.presetFlags |= kSetTimeStamp;
    return S_OK;
}

BOOL CSettingsArea::getTimePref() { return GetNumber("getTimePref", state_.sign.timeStamp); }

// The certificate is a byte string: its bytes are taken with their byte length.
LONG CSettingsArea::setKeyCert(BSTR* pstrCertEncoded) {
    // Both the pointer and the BSTR behind it can be null; either case is refused and leaves the
    // earlier certificate in place.
    if (pstrCertEncoded == nullptr || *pstrCertEncoded == nullptr) {
        QVT_LOG_TRACE(kLogTag, "setKeyCert to null");
        return kInvalidArg;
    }
    QVT_LOG_TRACE(kLogTag, "setKeyCert to binary data");
    const auto* bytes = reinterpret_cast<const BYTE*>(*pstrCertEncoded);
    // SysStringByteLen counts bytes while SysStringLen counts 16-bit units, so a certificate of
    // 1001 bytes would be cut to 500 with the latter. Zero bytes inside the encoding survive
    // because no terminator is looked for.
    state_.sign.certificate.assign(bytes, bytes + SysStringByteLen(*pstrCertEncoded));
    state_.sign.presetFlags |= kSetCertificate;
    return S_OK;
}

BSTR CSettingsArea::getKeyCert() {
    QVT_LOG_TRACE(kLogTag, "getKeyCert returned binary data");
    // The BSTR carries raw bytes, so a caller must take its length in bytes and not read it as
    // text.
    return com::AllocBstrFromBytes(state_.sign.certificate.data(), state_.sign.certificate.size());
}

// The first lCntReasons texts of a SAFEARRAY of BSTRs, or the one text given by reference.
LONG CSettingsArea::setSigningReasons(VARIANT* varReasons, LONG lCntReasons) {
    QVT_LOG_TRACE(kLogTag, "entered setSigningReasons");
    std::vector<com::Bstr> reasons;
    // Whatever the conversion error was, the host sees E_INVALIDARG, and the reasons in the
    // settings are still untouched at this point.
    if (FAILED(com::StringListArgument(varReasons, lCntReasons, &reasons))) return kInvalidArg;
    std::vector<BSTR> plain;
    plain.reserve(reasons.size());
    // plain borrows pointers that reasons owns, so reasons must stay alive and unchanged until
    // Assign returns.
    for (const com::Bstr& reason : reasons) plain.push_back(reason.get());
    return state_.sign.reasons.Assign(plain.data(), static_cast<LONG>(plain.size()));
}

// A null text changes nothing.
LONG CSettingsArea::setSigningPreText(LPCSTR bstrPreText) {
    QVT_LOG_TRACE(kLogTag, "entered setSigningPreText");
    // No preset bit goes with this text. An empty string is not null and replaces the earlier one.
    if (bstrPreText != nullptr) state_.sign.preText = com::Bstr::FromUtf8(bstrPreText);
    return S_OK;
}

LONG CSettingsArea::setSigningPostText(LPCSTR bstrPostText) {
    QVT_LOG_TRACE(kLogTag, "entered setSigningPostText");
    if (bstrPostText != nullptr) state_.sign.postText = com::Bstr::FromUtf8(bstrPostText);
    return S_OK;
}

// 1 is S_FALSE, which SUCCEEDED accepts, so a caller has to compare with S_OK before it reads its
// argument as an answer.
LONG CSettingsArea::getSigningReasons(VARIANT*) { return kNotWritten; }
LONG CSettingsArea::getSigningPreText(BSTR*) { return kNotWritten; }
LONG CSettingsArea::getSigningPostText(BSTR*) { return kNotWritten; }

// The number is taken unchecked and marked as the host's choice, 0 included.
LONG CSettingsArea::setSecFrk(LONG nFrk) {
    QVT_LOG_TRACE(kLogTag, " setSecFrk %d ", nFrk);
    state_.sign.secFrk = static_cast<DWORD>(nFrk);
    state_.sign.presetFlags |= kSetSecFrk;
    return S_OK;
}

// A null URL stores an empty one.
LONG CSettingsArea::setStamporCredentialServerURL(LPCSTR szServerURL) {
    QVT_LOG_TRACE(kLogTag, "setStamporCredentialServerURL %s", szServerURL ? szServerURL : "");
    // A std::string cannot be built from a null pointer, hence the replacement. The bit goes up
    // even then, unlike in SetSignerText, where null is refused.
    state_.sign.credServerURL = szServerURL != nullptr ? szServerURL : "";
    state_.sign.presetFlags |= kSetCredServerURL;
    return S_OK;
}

// ---- Verification ----------------------------------------------------------------------

LONG CSettingsArea::setVerfProvName(LPCSTR szVerfProvName) {
    // Null is refused before the trace, whose %s needs a real string.
    if (szVerfProvName == nullptr) return kInvalidArg;
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setVerfProvName", szVerfProvName);
    state_.verf.provName = szVerfProvName;
    return S_OK;
}

BSTR CSettingsArea::getVerfProvName() { return GetText("getVerfProvName", state_.verf.provName); }

LONG CSettingsArea::setVerfProvType(LONG dwProvType) {
    QVT_LOG_TRACE(kLogTag, "%s to (%d)", "setVerfProvType", dwProvType);
    state_.verf.provType = static_cast<DWORD>(dwProvType);
    // A separate mark, since a provType of 0 alone could not show whether the host had set it.
    state_.verf.provTypeSet = 1;
    return S_OK;
}

LONG CSettingsArea::getVerfProvType() { return GetNumber("getVerfProvType", state_.verf.provType); }

LONG CSettingsArea::setRevServer(LPCSTR szRevServer) {
    if (szRevServer == nullptr) return kInvalidArg;
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setRevServer", szRevServer);
    state_.verf.revServer = szRevServer;
    return S_OK;
}

BSTR CSettingsArea::getRevServer() { return GetText("getRevServer", state_.verf.revServer); }

LONG CSettingsArea::setCheckRoot(BOOL fCheckRoot) {
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setCheckRoot", TrueFalse(fCheckRoot));
    state_.verf.checkRoot = fCheckRoot;
    return S_OK;
}

BOOL CSettingsArea::getCheckRoot() { return state_.verf.checkRoot; }

LONG CSettingsArea::setRevCheck(BOOL fRevCheck) {
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setRevCheck", TrueFalse(fRevCheck));
    state_.verf.revCheck = fRevCheck;
    return S_OK;
}

BOOL CSettingsArea::getRevCheck() { return state_.verf.revCheck; }

// ---- Modes and the signer --------------------------------------------------------------

// The next document is the first of a batch whatever the value: turning batch mode off
// raises the flag as well.
LONG CSettingsArea::setBatchSigningMode(BOOL bBatchSigning) {
    QVT_LOG_TRACE(kLogTag, "%s to (%s)", "setBatchSigningMode", TrueFalse(bBatchSigning));
    state_.batchMode = bBatchSigning;
    // Calling this in the middle of a batch starts a new one, so the next document decides the
    // signer again. Turning the mode off cleans up nothing here: the temporary bitmap and the
    // state go when EndSigning next runs outside batch mode.
    state_.firstOfBatch = 1;
    return S_OK;
}

// Without a current container: the subject display name of the chosen certificate. (The
// signer of a current container is read by the container walk once a container can be set.)
// The signer of the current container, when one was set from a file; else the name of the
// key chosen for the next signature.
BSTR CSettingsArea::getSubjectName() {
    QVT_LOG_TRACE(kLogTag, "Entered getSubjectName()");
    // Both conditions are needed: a current container without a file name falls through to
    // keyName.
    if (state_.currentContainerSet && !state_.qvtFileName.empty()) {
        engine::CVerfResult result;
        const HRESULT hr = ReadCurrentSigner(state_, nullptr, &result);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "getSubjectName: processQVTFile failed with hr %0x",
                          static_cast<unsigned>(hr));
            // A container that cannot be read answers with an empty name. Falling back to keyName
            // would name the next signer as the one who signed this container.
            return com::AllocBstrFromUtf8("");
        }
        QVT_LOG_TRACE(kLogTag, "getSubjectName: got signer time %s",
                      result.m_strSigningTime.c_str());
        return com::AllocBstrFromUtf8(result.m_strSignerName);
    }
    return GetText("getSubjectName", state_.sign.keyName);
}

}  // namespace qvt::zulbnr
