// Applying profiles to the signing and encryption controls (zulbpsui/ProfileApply.h).
#include "zulbpsui/ProfileApply.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ServerEvalCore.h"
#include "Texts.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "polenf/EvalPol.h"
#include "polenf/EvalStmtPol.h"
#include "ui/afxwin.h"
#include "ui/user.h"
#include "win/paths.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

// Takes the settings out of signed profiles and sends them to a signing or encryption control
// through calls by DISPID. DecodeProfile is the way in: it applies the installation's default
// profile first, then the one the caller selected. Each has its signature checked, is read through
// ReadProfile, and goes to ApplyProfileOperation, which evaluates the statement for the operation
// and picks the function that sends the result. Those functions share Sender, which decides after
// each call whether the sequence goes on. One ServerEvalCore serves both profiles of a call, and
// the session supplies the silent flag and receives the policy attached to the default profile.
constexpr const char* kLogTag = QVT_LOG_TAG;

// DISPIDs of the signing control.
namespace signing {
// The number alone selects the method on the control, so each must match the control's dispatch
// interface; the names here have no effect on the call.
constexpr DISPID setProvType = 1;
constexpr DISPID setProvName = 3;
constexpr DISPID setHashAlg = 7;
constexpr DISPID setContName = 8;
constexpr DISPID setTimePref = 12;
constexpr DISPID setKeyCert = 35;
constexpr DISPID setSigningLocation = 44;
constexpr DISPID setBitmapFileType = 57;
constexpr DISPID setSigningReasons = 75;
constexpr DISPID setSigningPreText = 76;
constexpr DISPID setSigningPostText = 77;
constexpr DISPID setBitmapFileContent = 88;
constexpr DISPID setSecFrk = 126;
constexpr DISPID setStamporCredentialServerURL = 127;
}  // namespace signing

// DISPIDs of validation settings, the same on the signing and the encryption control.
namespace validation {
// Because both controls share these numbers, ApplyValidationToSigningControl can be given either
// of them.
constexpr DISPID setValCertDoOnline = 69;
constexpr DISPID setValCertStoreResponse = 70;
constexpr DISPID setValCertValProvider = 71;
constexpr DISPID setValCertMechanism = 72;
constexpr DISPID setValCertTrustedCerts = 73;
constexpr DISPID setValidationWarning = 92;
}  // namespace validation

// DISPIDs of the encryption control.
namespace encryption {
// Not interchangeable with the signing numbers, even under the same name: setSecFrk is 19 here and
// 126 there, and 7 is addRecipient here but setHashAlg there.
constexpr DISPID setEncrProvider = 4;
constexpr DISPID setEncrAlgorithm = 5;
constexpr DISPID addRecipient = 7;
constexpr DISPID setKeyLength = 17;
constexpr DISPID setSecFrk = 19;
}  // namespace encryption

// The result of an action that a failure does not stop.
constexpr HRESULT kNoSignerStatement = polenf::QVTPE_E_POLICY_NO_SIGNATURE;

// Sends settings to a control one call at a time and keeps the last result. A call's
// answer is the method's long; a failure of the dispatch itself ends the sequence.
class Sender {
public:
    explicit Sender(IDispatch* control) : driver_(control, false) {}

    // What a failure of the step does.
    enum class OnFailure { kIgnore, kEnd };

    // False when the sequence ends here (the step failed and ends it, or the dispatch
    // failed); failure: whether a negative result (kNegative) or any non-zero one counts.
    template <class... A>
    bool Send(OnFailure onFailure, DISPID dispid, A&&... args) {
        VARIANT answer;
        VariantInit(&answer);
        const HRESULT hr = driver_.InvokeMethod(dispid, &answer, std::forward<A>(args)...);
        if (FAILED(hr)) {
            VariantClear(&answer);
            QVT_LOG_ERROR(kLogTag, "Dispatch call %ld failed. Error = 0x%x",
                          static_cast<long>(dispid), static_cast<unsigned>(hr));
            return false;
        }
        VARIANT asLong;
        VariantInit(&asLong);
        // The answer may come in another VARIANT type, so it is converted to a 32-bit integer. One
        // that does not convert becomes E_UNEXPECTED, which is negative and so a failure under
        // both ways of counting.
        const LONG value = SUCCEEDED(VariantChangeType(&asLong, &answer, 0, VT_I4))
                               ? asLong.lVal
                               : static_cast<LONG>(E_UNEXPECTED);
        // Cleared only after the conversion has read it, since the answer may own a string or an
        // object.
        VariantClear(&answer);
        if (onFailure == OnFailure::kIgnore) {
            if (Failed(value)) {
                QVT_LOG_WARNING(kLogTag, "Setting %ld ignored its failure 0x%x",
                                static_cast<long>(dispid), static_cast<unsigned>(value));
            }
            return true;
        }
        // Only kEnd steps get here, so Result() is the answer of the last of them. A positive
        // answer such as 1 is kept too and, unless CountNonZero was called, does not end the
        // sequence.
        result_ = value;
        return !Failed(value);
    }

    // Has to be called before the first Send. An answer of 1 passes without it and fails with it.
    void CountNonZero() { anyNonZero_ = true; }
    HRESULT Result() const { return result_; }

private:
    bool Failed(LONG value) const { return anyNonZero_ ? value != 0 : value < 0; }

    com::DispatchDriver driver_;
    HRESULT result_ = S_OK;
    bool anyNonZero_ = false;
};

using OnFailure = Sender::OnFailure;

std::string Utf8(const com::Bstr& text) { return text.get() != nullptr ? text.Utf8() : ""; }

// BSTRs of byte strings or texts, owned for the call.
class BstrList {
public:
    void AddBytes(const void* data, size_t size) {
        owned_.push_back(com::Bstr::FromBytes(data, size));
        view_.push_back(owned_.back().get());
    }
    void AddText(const std::string& text) {
        owned_.push_back(com::Bstr::FromUtf8(text));
        view_.push_back(owned_.back().get());
    }
    // The list as a SAFEARRAY of BSTRs, the form a control takes a list of strings in.
    VARIANT* Array() {
        // The array is built anew on each call, and the previous one is released first.
        array_.Clear();
        SAFEARRAY* made = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(view_.size()));
        if (made == nullptr) return &array_;
        for (size_t i = 0; i < view_.size(); ++i) {
            LONG index = static_cast<LONG>(i);
            // SafeArrayPutElement copies the string, so the array and owned_ each free their own.
            SafeArrayPutElement(made, &index, view_[i]);
        }
        array_.vt = VT_ARRAY | VT_BSTR;
        array_.parray = made;
        // The VARIANT stays the list's property: it is good until the next Array() call or the end
        // of the list, and the receiver must not clear it.
        return &array_;
    }
    int Count() const { return static_cast<int>(view_.size()); }

private:
    std::vector<com::Bstr> owned_;
    // Borrowed pointers, in the order of owned_, which has to stay alive as long as they are used.
    std::vector<BSTR> view_;
    com::Variant array_;
};

// A temporary file the encoder made, removed when it goes; a removal that fails is logged.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string name) : name_(std::move(name)) {}
    ~TemporaryFile() {
        if (!DeleteFile(name_.c_str())) {
            QVT_LOG_WARNING(kLogTag, "The temporary file %s cannot be removed. Error = %lu",
                            name_.c_str(), static_cast<unsigned long>(GetLastError()));
        }
    }
    // A copy would delete the same file a second time, or while the other object still needs it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

// Reads a policy (a profile) as policy enforcement reads it: signature verified, the signer
// validated as eOnErr asks. 0 with the handle and the information.
HRESULT ReadProfile(polenf::CEvalPol& reader, const std::vector<uint8_t>& bytes,
                    polenf::QVT_POLENF_ENUM_ONERR eOnErr, bool strict, polenf::PolicyHandle& handle,
                    polenf::PolicyBasicInfo& info) {
    // The blob only points at the caller's bytes, so they must stay in place during the call. The
    // cast is needed because the blob's pointer is not const.
    ZUL_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
    return reader.GetBasicInfo(&blob, handle, info, eOnErr, strict ? 1 : 0, 0);
}

// Whether the profile's signature verifies and its signer is trusted as `kind` asks: S_OK,
// else the failure (a missing signature counts as one).
HRESULT CheckProfileSignature(const std::vector<uint8_t>& bytes, SignedObject kind) {
    POLICY_HANDLE read = 0;
    // A profile that cannot be read gets a code of its own, by which ApplyDefaultProfile tells it
    // from one whose signature fails.
    if (POLICY_ReadPolicy(static_cast<int>(bytes.size()), bytes.data(), &read) != 0) {
        return PSUI_E_DECODING;
    }
    const polenf::PolicyHandle owned(read);
    LONG flag = 0;
    const HRESULT hr = CheckForSignature(owned.Get(), flag, kind);
    // The flag decides, not the HRESULT: a check that reports no error but leaves the flag at
    // something other than 1 ends as kNoSignerStatement instead of S_OK.
    if (flag == 1) return S_OK;
    return FAILED(hr) ? hr : kNoSignerStatement;
}

// The operation and strictness of an operation code; nullopt for "nothing".
struct Requested {
    polenf::QVT_POLICY_OPERATION_ENUM operation;
    bool strict;
};
std::optional<Requested> RequestedOperation(DWORD code) {
    // Only signing and encryption are strict, which ReadProfile passes on as 1.
    switch (code) {
        case kProfileSigning:
            return Requested{polenf::QVTOp_Signature, true};
        case kProfileEncryption:
            return Requested{polenf::QVTOp_Encryption, true};
        case kProfileValidation:
        case kProfileValidationToo:
            return Requested{polenf::QVTOp_ValidateCert, false};
        case kProfileNothing:
            return std::nullopt;
        default:
            // An unlisted code is taken as the operation's own number. ApplyProfileOperation sends
            // nothing to the control for operations other than its three.
            return Requested{static_cast<polenf::QVT_POLICY_OPERATION_ENUM>(code), false};
    }
}

// The default profile: nullopt to go on with the selected one, else the end's result.
std::optional<HRESULT> ApplyDefaultProfile(ProfileSession& session, ServerEvalCore& core,
                                           const Requested& requested, IDispatch* control) {
    std::vector<uint8_t> profile;
    // Any result but S_OK, a registry error included, counts as having no default profile.
    if (GetDefaultProfile(profile) != S_OK) return std::nullopt;
    // The installation's default profile speaks for the administrator, as a policy does: a
    // user's own key does not make it trusted.
    const HRESULT checked = CheckProfileSignature(profile, SignedObject::kPolicy);
    if (checked == PSUI_E_DECODING) {
        QVT_LOG_ERROR(kLogTag, "The default profile does not decode");
        // A default profile that does not decode or verify is passed over, so it does not keep a
        // selected profile from being applied.
        return std::nullopt;
    }
    if (checked != S_OK) {
        QVT_LOG_ERROR(kLogTag, "Signature verification of default profile failed. 0x%x",
                      static_cast<unsigned>(checked));
        if (!session.silent) AfxMessageBox(texts::kDefaultProfileBad, MB_OK | MB_ICONERROR);
        return std::nullopt;
    }

    {
        // The first of two reads, which only fetches the attached policy. It ignores signer errors
        // so that the user can be asked about them below. The block ends this reader and its
        // handle before the second read starts.
        polenf::CEvalPol reader(&core);
        polenf::PolicyHandle handle;
        polenf::PolicyBasicInfo info;
        bool readAttached = true;
        if (ReadProfile(reader, profile, polenf::QVTPOLENF_ONERR_IGNORE, requested.strict, handle,
                        info) != S_OK) {
            const std::string text = texts::Load(texts::kSignerWarning);
            const std::string caption = texts::Load(texts::kSignerWarningCaption);
            // A silent session counts as the answer No: no box is shown and the attached policy is
            // not read.
            readAttached = !session.silent &&
                           MessageBox(nullptr, text.c_str(), caption.c_str(), MB_YESNO) == IDYES;
        }
        std::vector<uint8_t> attached;
        if (readAttached && handle) GetAttachedPolicy(handle.Get(), attached);
        // Assigned even when nothing was read, so a policy left from an earlier profile does not
        // stay in the session.
        session.defaultProfilePolicy = std::move(attached);
    }

    polenf::CEvalPol reader(&core);
    polenf::PolicyHandle handle;
    polenf::PolicyBasicInfo info;
    // The second read decides whether the settings apply. It lets the user judge signer errors, or
    // stops on them when the session is silent, and a result other than S_OK ends DecodeProfile
    // before the selected profile is looked at.
    HRESULT hr =
        ReadProfile(reader, profile,
                    session.silent ? polenf::QVTPOLENF_ONERR_STOP : polenf::QVTPOLENF_ONERR_ASKUSER,
                    requested.strict, handle, info);
    if (hr != S_OK) return hr;
    // A signing or encryption control also gets the profile's validation settings, ahead of those
    // for the operation itself.
    if (requested.operation == polenf::QVTOp_Signature ||
        requested.operation == polenf::QVTOp_Encryption) {
        hr = ApplyProfileOperation(reader, polenf::QVTOp_ValidateCert, handle, *info, control);
        // Only negative results stop here. If the control answers a validation setting with 1, the
        // rest of the validation settings are dropped, yet FAILED(1) is false and the requested
        // operation is still applied. The check after that operation is stricter and ends on any
        // result but S_OK.
        if (FAILED(hr)) return hr;
    }
    hr = ApplyProfileOperation(reader, requested.operation, handle, *info, control);
    if (hr != S_OK) return hr;
    return std::nullopt;
}

}  // namespace

// Maps an operation to the type code of its details. `typeCode` is written only on success; an
// operation outside the table gives QVTPE_E_UNSUPPORTED and leaves it alone.
HRESULT OpDetailsTypeCode(polenf::QVT_POLICY_OPERATION_ENUM operation, DWORD* typeCode) {
    struct Entry {
        polenf::QVT_POLICY_OPERATION_ENUM operation;
        DWORD code;
    };
    static constexpr Entry kCodes[] = {
        {polenf::QVTOp_Signature, AUT_DETAILS_SignDetails},
        {polenf::QVTOp_Encryption, AUT_DETAILS_EncrDetails},
        {polenf::QVTOp_ValidateCert, AUT_VAL_ValDetails},
    };
    for (const Entry& entry : kCodes) {
        if (entry.operation == operation) {
            *typeCode = entry.code;
            return S_OK;
        }
    }
    return polenf::QVTPE_E_UNSUPPORTED;
}

// Looks the provider up by name among the installed ones. -1 covers every way of not finding it:
// no instances, a failed enumeration, a null name or no match.
LONG GetProviderType(const char* providerName) {
    facades::CUnionSign sign;
    if (FAILED(sign.CreateInstances())) {
        QVT_LOG_ERROR(kLogTag, "Unable to enumerate CSP.");
        return -1;
    }
    // Starts zeroed because VqSignFree is called on it even when the enumeration failed.
    CSPINFO_ARR providers{};
    LONG type = -1;
    if (SUCCEEDED(sign.EnumCSPs(&providers)) && providerName != nullptr) {
        for (DWORD i = 0; i < providers.nCSPs; ++i) {
            const char* name = providers.pCSPs[i].cspName;
            // The comparison is exact, including case, and entries without a name are skipped.
            if (name != nullptr && std::string_view(name) == providerName) {
                type = providers.pCSPs[i].cspType;
                break;
            }
        }
    }
    sign.VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
    sign.Release();
    return type;
}

// Sends only what the profile sets, so anything missing leaves the control's own value in force.
// Texts, container name, location, reasons and bitmap type may fail without ending the sequence;
// provider, hash, certificate, bitmap content, time, setSecFrk and the server URL end it. With no
// step of the second kind the result is S_OK.
HRESULT ApplyProfileToSigningControl(const polenf::QVT_OP_SIGN& details, IDispatch* control) {
    Sender send(control);
    if (!details.szPostText.empty()) {
        if (!send.Send(OnFailure::kIgnore, signing::setSigningPostText, details.szPostText)) {
            return send.Result();
        }
    }
    if (!details.szPreText.empty()) {
        if (!send.Send(OnFailure::kIgnore, signing::setSigningPreText, details.szPreText)) {
            return send.Result();
        }
    }
    if (details.bstrContName.get() != nullptr) {
        if (!send.Send(OnFailure::kIgnore, signing::setContName, Utf8(details.bstrContName))) {
            return send.Result();
        }
    }
    if (!details.szLocation.empty()) {
        if (!send.Send(OnFailure::kIgnore, signing::setSigningLocation, details.szLocation)) {
            return send.Result();
        }
    }
    if (!details.ppszReasons.empty()) {
        BstrList reasons;
        for (const std::string& reason : details.ppszReasons) reasons.AddText(reason);
        if (!send.Send(OnFailure::kIgnore, signing::setSigningReasons, reasons.Array(),
                       reasons.Count())) {
            return send.Result();
        }
    }
    if (details.bstrProvName.get() != nullptr) {
        const std::string provider = Utf8(details.bstrProvName);
        if (!send.Send(OnFailure::kEnd, signing::setProvName, provider)) return send.Result();
        // The profile names only the provider, so its type is looked up on this machine and sent
        // right after the name.
        if (!send.Send(OnFailure::kEnd, signing::setProvType,
                       static_cast<int>(GetProviderType(provider.c_str())))) {
            return send.Result();
        }
    }
    if (details.bstrHashAlgo.get() != nullptr) {
        if (!send.Send(OnFailure::kEnd, signing::setHashAlg, Utf8(details.bstrHashAlgo))) {
            return send.Result();
        }
    }
    if (details.bstrCert.get() != nullptr) {
        // The BSTR holds binary data, so its length is taken in bytes; a text length would stop at
        // the first zero. The control is given the address of a BSTR, so it gets a copy while
        // `details` keeps its own.
        com::Bstr certificate =
            com::Bstr::FromBytes(details.bstrCert.get(), SysStringByteLen(details.bstrCert.get()));
        BSTR argument = certificate.get();
        if (!send.Send(OnFailure::kEnd, signing::setKeyCert, &argument)) return send.Result();
    }
    if (details.pnBitmapKind) {
        if (!send.Send(OnFailure::kIgnore, signing::setBitmapFileType,
                       static_cast<int>(*details.pnBitmapKind))) {
            return send.Result();
        }
    }
    if (details.bstrBitmap.get() != nullptr) {
        VARIANT content;
        VariantInit(&content);
        content.vt = VT_BSTR;
        // Borrowed from `details`, which frees it; calling VariantClear on `content` would free it
        // twice.
        content.bstrVal = details.bstrBitmap.get();
        if (!send.Send(OnFailure::kEnd, signing::setBitmapFileContent, &content)) {
            return send.Result();
        }
    }
    if (details.pbIncludeTime) {
        if (!send.Send(OnFailure::kEnd, signing::setTimePref,
                       static_cast<int>(*details.pbIncludeTime))) {
            return send.Result();
        }
    }
    // Values 1 to 3 are sent; 0, 4 and the rest leave the control as it is.
    if (details.nSecFrk >= 1 && details.nSecFrk <= 3) {
        if (!send.Send(OnFailure::kEnd, signing::setSecFrk, static_cast<int>(details.nSecFrk))) {
            return send.Result();
        }
    }
    if (details.bstrCredServerURL.get() != nullptr) {
        // The returned bool is not needed because no step follows; the answer reaches the caller
        // through Result().
        send.Send(OnFailure::kEnd, signing::setStamporCredentialServerURL,
                  Utf8(details.bstrCredServerURL));
    }
    return send.Result();
}

// Also used for the encryption control, when ApplyDefaultProfile applies validation settings ahead
// of encryption.
HRESULT ApplyValidationToSigningControl(const polenf::QVT_OP_VALCERT& details, IDispatch* control) {
    Sender send(control);
    // From here a positive answer to a kEnd step ends the sequence as well, and
    // ApplyProfileOperation logs any result but S_OK.
    send.CountNonZero();
    if (details.pnOnLine) {
        if (!send.Send(OnFailure::kEnd, validation::setValCertDoOnline,
                       static_cast<int>(*details.pnOnLine))) {
            return send.Result();
        }
    }
    if (details.pbStoreResponse) {
        if (!send.Send(OnFailure::kEnd, validation::setValCertStoreResponse,
                       static_cast<int>(*details.pbStoreResponse))) {
            return send.Result();
        }
    }
    if (details.pValMechanisms) {
        uint32_t length = 0;
        unsigned char* encoded = nullptr;
        const int result = AU_EncodeObject(AUT_VAL_ValMechanisms, details.pValMechanisms.get(),
                                           &length, &encoded, nullptr);
        // Takes over the buffer before the result is looked at, so it is released whether or not
        // the encoding worked.
        const asnkit::AuMemory owned(encoded);
        if (result == 0) {
            com::Bstr bytes = com::Bstr::FromBytes(encoded, length);
            VARIANT mechanisms;
            VariantInit(&mechanisms);
            mechanisms.vt = VT_BSTR;
            // `bytes` keeps ownership, so `mechanisms` must not be cleared.
            mechanisms.bstrVal = bytes.get();
            if (!send.Send(OnFailure::kIgnore, validation::setValCertMechanism, &mechanisms)) {
                return send.Result();
            }
        } else {
            // The mechanisms are left out and the remaining settings are still sent; the
            // function's result does not show the omission.
            QVT_LOG_ERROR(kLogTag, "The validation mechanisms do not encode");
        }
    }
    if (!details.pTrustedCerts.empty()) {
        BstrList certificates;
        for (const polenf::Bytes& certificate : details.pTrustedCerts) {
            certificates.AddBytes(certificate.data(), certificate.size());
        }
        if (!send.Send(OnFailure::kIgnore, validation::setValCertTrustedCerts, certificates.Array(),
                       certificates.Count())) {
            return send.Result();
        }
    }
    if (details.bstrValProvider.get() != nullptr) {
        if (!send.Send(OnFailure::kEnd, validation::setValCertValProvider,
                       Utf8(details.bstrValProvider))) {
            return send.Result();
        }
    }
    // Sent only to switch the warning on. A flag that is present but 0 sends nothing, so a warning
    // already set on the control is not switched off.
    if (details.pbShowWarning && *details.pbShowWarning != 0) {
        send.Send(OnFailure::kEnd, validation::setValidationWarning, 1, details.szWarningText);
    }
    return send.Result();
}

HRESULT ApplyProfileToEncryptionControl(const polenf::QVT_OP_ENCRYPT& details, IDispatch* control) {
    Sender send(control);
    // The only setting sent unconditionally. It goes first, and a refusal is only logged.
    if (!send.Send(OnFailure::kIgnore, encryption::setKeyLength,
                   static_cast<int>(details.nKeyLength))) {
        return send.Result();
    }
    if (details.bstrProvName.get() != nullptr) {
        const std::string provider = Utf8(details.bstrProvName);
        VARIANT description;
        VariantInit(&description);
        const bool goOn =
            send.Send(OnFailure::kEnd, encryption::setEncrProvider, provider,
                      static_cast<int>(GetProviderType(provider.c_str())), &description);
        // The control may have put a string into `description`, so it is cleared before the early
        // return can be taken.
        VariantClear(&description);
        if (!goOn) return send.Result();
    }
    if (details.bstrEncrAlgo.get() != nullptr) {
        VARIANT description;
        VariantInit(&description);
        const bool goOn = send.Send(OnFailure::kEnd, encryption::setEncrAlgorithm, "",
                                    Utf8(details.bstrEncrAlgo), &description);
        VariantClear(&description);
        if (!goOn) return send.Result();
    }
    // A certificate that is null, or that does not decode or encode, is skipped and the next one
    // is tried. A recipient that the control itself refuses ends the sequence.
    for (const com::Bstr& recipient : details.pbstrRecipientCerts) {
        if (recipient.get() == nullptr) continue;
        const std::string der = recipient.Bytes();
        asnkit::Decoded<void, AUT_X509_Cert> decoded;
        if (asnkit::DecodeInto(
                std::span(reinterpret_cast<const unsigned char*>(der.data()), der.size()), nullptr,
                &decoded) != 0) {
            QVT_LOG_ERROR(kLogTag, "Could not add recipients.Cert decoding failed");
            continue;
        }
        char* file = nullptr;
        // With null for length and buffer and only the last argument given, the encoder writes a
        // file and returns its name, which is what addRecipient is passed.
        const int encoded = AU_EncodeObject(AUT_X509_Cert, decoded.get(), nullptr, nullptr, &file);
        const asnkit::AuText ownedName(file);
        if (encoded != 0 || file == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Could not add recipients.Cert encoding to file failed");
            continue;
        }
        // Keeps its own copy of the name and deletes the file at the end of each pass, after Send
        // has returned. The control therefore has to read the file during the call.
        const TemporaryFile certificateFile(file);
        VARIANT kind;
        VariantInit(&kind);
        kind.vt = VT_I4;
        kind.lVal = 0;
        VARIANT description;
        VariantInit(&description);
        const bool goOn = send.Send(OnFailure::kEnd, encryption::addRecipient,
                                    certificateFile.Name(), kind, &description);
        VariantClear(&description);
        if (!goOn) return send.Result();
    }
    if (details.nSecFrk >= 1 && details.nSecFrk <= 3) {
        send.Send(OnFailure::kEnd, encryption::setSecFrk, static_cast<int>(details.nSecFrk));
    }
    return send.Result();
}

// Takes the statements for the operation out of an already opened policy, evaluates the matching
// one into a record, and sends that record to the control. Callers check the signature first;
// nothing here does.
HRESULT ApplyProfileOperation(polenf::CEvalPol& reader, polenf::QVT_POLICY_OPERATION_ENUM operation,
                              polenf::PolicyHandle& policy, const QVT_POLICY_INFO& info,
                              IDispatch* control) {
    if (reader.Core() == nullptr) return E_POINTER;
    polenf::IPolicyEvalCore& core = *reader.Core();
    polenf::CQVTPERequest request;
    request.eOperation = operation;
    polenf::PolicyStatements statements;
    HRESULT hr = reader.ExtractStatements(request, policy, info, nullptr, statements);
    if (FAILED(hr)) return hr;
    const int index = statements.Find(operation);
    // A profile that says nothing about the operation is no failure: nothing is sent and the
    // caller sees S_OK.
    if (index < 0) return S_OK;
    // The record belongs to `request` and is filled by EvaluatePolicy, so `request` has to live
    // until the settings have been sent.
    polenf::QVT_OP_INFO& record = request.Append(operation);
    polenf::CEvalStmtPol evaluator(&core);
    hr = evaluator.EvaluatePolicy(request, statements, index, core, &record, 1, 0);
    if (FAILED(hr)) return hr;
    if (operation == polenf::QVTOp_Signature) {
        return ApplyProfileToSigningControl(record.Sign(), control);
    }
    if (operation == polenf::QVTOp_Encryption) {
        return ApplyProfileToEncryptionControl(record.Encrypt(), control);
    }
    if (operation == polenf::QVTOp_ValidateCert) {
        hr = ApplyValidationToSigningControl(record.ValCert(), control);
        // Positive results are logged and returned too, since validation counts every non-zero
        // answer as a failure.
        if (hr != S_OK) {
            QVT_LOG_ERROR(kLogTag, "Applying the validation settings failed. 0x%x",
                          static_cast<unsigned>(hr));
        }
        return hr;
    }
    return S_OK;
}

// Returns S_OK when nothing was asked for or selected, otherwise the result of the step that ended
// the work. Settings sent to the control before a failure are not taken back.
HRESULT DecodeProfile(ProfileSession& session, const VARIANT* selectedProfile, IDispatch* control,
                      DWORD operationCode) {
    const std::optional<Requested> requested = RequestedOperation(operationCode);
    // "Nothing" ends here, before the default profile is even looked for.
    if (!requested) return S_OK;
    // Declared ahead of the readers that point to it, so it outlives them.
    ServerEvalCore core;
    if (const std::optional<HRESULT> ended =
            ApplyDefaultProfile(session, core, *requested, control)) {
        return *ended;
    }
    // By now the default profile has been applied, so a missing selection is a normal end. Only a
    // plain VT_BSTR counts as a selection; a string passed by reference does not.
    if (selectedProfile == nullptr || selectedProfile->vt != VT_BSTR ||
        selectedProfile->bstrVal == nullptr) {
        return S_OK;
    }
    // A selected profile is held to the size of a profile file before it is copied.
    if (SysStringByteLen(selectedProfile->bstrVal) > kMaxProfileSize) {
        QVT_LOG_ERROR(kLogTag, "The selected profile is larger than %zu bytes", kMaxProfileSize);
        return PSUI_E_INVALIDARG;
    }
    const std::string text = com::BstrBytes(selectedProfile->bstrVal);
    if (text.empty()) return S_OK;
    const std::vector<uint8_t> profile(text.begin(), text.end());
    // Nothing of a selected profile is applied before its signer is known to be trusted.
    HRESULT hr = CheckProfileSignature(profile, SignedObject::kProfile);
    if (hr != S_OK) {
        QVT_LOG_ERROR(kLogTag, "The selected profile's signature is not trusted. 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    polenf::CEvalPol reader(&core);
    polenf::PolicyHandle handle;
    polenf::PolicyBasicInfo info;
    // The signature check above has already turned away an untrusted signer, so this read ignores
    // signer errors and does not ask the user.
    hr = ReadProfile(reader, profile, polenf::QVTPOLENF_ONERR_IGNORE, requested->strict, handle,
                     info);
    if (hr != S_OK) return hr;
    // Applies the requested operation alone. Unlike the default profile, a selected one does not
    // have its validation settings sent ahead of signing or encryption.
    return ApplyProfileOperation(reader, requested->operation, handle, *info, control);
}

}  // namespace qvt::psui
