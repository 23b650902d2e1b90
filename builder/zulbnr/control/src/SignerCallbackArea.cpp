/*
 * Settles who signs and with which hash, time stamp and image, and writes the outcome into the
 * caller's VARIANT arguments. GetSignerInfo has to run before GetSigningPreferences, which checks
 * or chooses the hash with the provider left in state_.sign. GetSigningPreferences also clears
 * firstOfBatch, after which both callbacks answer further documents of a batch from the stored
 * settings. In those settings fixedFlags marks what the callbacks took or found, and presetFlags
 * what the host or a default decided; a question counts as open while its bit is in neither. A
 * silent control gets an error code where a user would have to be asked.
 */
#include "SignerCallbackArea.h"

#include <strings.h>

#include <list>
#include <span>
#include <string>

#include "VariantArrays.h"
#include "ZulbnrApp.h"
#include "asnkit/asnkit.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "dialogs/DialogResources.h"
#include "dialogs/SignerCertSelection.h"
#include "dialogs/SigningParams.h"
#include "engine/CertHelpers.h"
#include "engine/SignatureData.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"
#include "signeddata/DigestRule.h"
#include "ui/afxdlgs.h"
#include "ui/texts.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::zulbnr {
namespace {

using engine::kStandAloneProvider;
using qvt::ui::LoadText;

constexpr char kDownloadControl[] = "VQCREDC.VQCREDCCtrl.1";
// The method is invoked by number, without a lookup by name, so this must equal the control's own
// dispatch id.
constexpr DISPID kImportEIDFile = 2;
constexpr LONG kOwnCredentialType = static_cast<LONG>(0x80000001);
constexpr LONG kHandwrittenElement = 2;
// The one failure after which ImageFromCredential asks the token again instead of going on.
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x83FF0425);
// Compared as text with the hashData a provider lists, so the dotted form has to match it digit
// for digit.
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr int kHeapOk = -2;  // what the trace lines report for the heap

// Whether a hash algorithm a provider offers makes a digest the verifiers accept
// (signeddata/DigestRule.h).
bool MakesAcceptedDigest(const HASHINFO& entry) {
    // An entry without hashData cannot be judged and so counts as not accepted; the null test must
    // stay first.
    return entry.hashData != nullptr && signeddata::JudgeDigestAlgorithm(entry.hashData).verdict ==
                                            signeddata::DigestVerdict::Holds;
}

// The provider family in CSignSettings::secFrk, handed to both engine objects by SetFramework.
// Three means not narrowed yet: GetSignerInfo turns it into 1 or 2 once the provider's name is
// known.
constexpr DWORD kTokenOnly = 1;
constexpr DWORD kCapiOnly = 2;
constexpr DWORD kBothFamilies = 3;

// The image question counts as decided when any one of these bits is set. AcquireImage compares
// the masked value for equality, so it expects a single bit.
constexpr DWORD kImageBits = kSetImageFromBytesOrFile | kSetLiveSignature | kSetNoImage;

const char* FrameworkText(DWORD framework) {
    switch (framework) {
        case kTokenOnly:
            return "framework standalone";
        case kCapiOnly:
            return "framework pki";
        case kBothFamilies:
            return "framework pin/pki";
        default:
            return "framework unknown";
    }
}

// ---- Arguments -----------------------------------------------------------------------------

bool HasText(const VARIANT* arg) {
    // An empty string counts as not given. The type is tested before bstrVal is read, because the
    // VARIANT's members share their storage.
    return arg != nullptr && arg->vt == VT_BSTR && arg->bstrVal != nullptr && arg->bstrVal[0] != 0;
}
// Judged by the byte length and not by the first character, so data that begins with zero bytes
// still counts as given.
bool HasBytes(const VARIANT* arg) {
    return arg != nullptr && arg->vt == VT_BSTR && arg->bstrVal != nullptr &&
           SysStringByteLen(arg->bstrVal) != 0;
}
// Only the exact type counts: a number passed as VT_I2 or by reference is treated as not given.
bool IsLong(const VARIANT* arg) { return arg != nullptr && arg->vt == VT_I4; }
bool IsFlag(const VARIANT* arg) { return arg != nullptr && arg->vt == VT_BOOL; }
// A null argument is not "empty". Code that fills an argument after this test therefore never
// writes through a null pointer.
bool IsEmpty(const VARIANT* arg) { return arg != nullptr && arg->vt == VT_EMPTY; }
// Arguments 11 to 14 of the preferences callback: the 16-bit value alone, whatever the type.
bool BareFlag(const VARIANT* arg) { return arg != nullptr && arg->boolVal != 0; }

// Text and Bytes read bstrVal without any test, so call them only after HasText or HasBytes has
// agreed.
std::string Text(const VARIANT* arg) { return com::BstrToUtf8(arg->bstrVal); }
std::vector<BYTE> Bytes(const VARIANT* arg) {
    const auto* bytes = reinterpret_cast<const BYTE*>(arg->bstrVal);
    // The length comes from the BSTR itself, so zero bytes inside the data are kept.
    return std::vector<BYTE>(bytes, bytes + SysStringByteLen(arg->bstrVal));
}

// The answer helpers accept a null argument, for a caller that does not want the value.
// VariantClear has to come before the new type is written: it releases the old content according
// to the old type.
void AnswerLong(VARIANT* arg, LONG value) {
    if (arg == nullptr) return;
    VariantClear(arg);
    arg->vt = VT_I4;
    arg->lVal = value;
}
void AnswerFlag(VARIANT* arg, bool value) {
    if (arg == nullptr) return;
    VariantClear(arg);
    arg->vt = VT_BOOL;
    arg->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
void AnswerText(VARIANT* arg, const std::string& text) {
    if (arg == nullptr) return;
    VariantClear(arg);
    arg->vt = VT_BSTR;
    arg->bstrVal = com::AllocBstrFromUtf8(text);
}
// False when the byte string cannot be made (the argument is then empty).
bool AnswerBytes(VARIANT* arg, const std::vector<BYTE>& bytes) {
    if (arg == nullptr) return true;
    VariantClear(arg);
    BSTR value = com::AllocBstrFromBytes(bytes.data(), bytes.size());
    // The type is still VT_EMPTY from VariantClear here, so a failed allocation never leaves a
    // VT_BSTR with a null string behind.
    if (value == nullptr) return false;
    arg->vt = VT_BSTR;
    arg->bstrVal = value;
    return true;
}
void AnswerNothing(VARIANT* arg) {
    if (arg != nullptr) VariantClear(arg);
}

std::vector<BYTE> Flattened(const StrokeRecord& strokes) {
    std::vector<BYTE> flat;
    engine::FlattenSigData(strokes, &flat);
    return flat;
}

// ---- Providers -----------------------------------------------------------------------------

// The key information of a certificate, handed back to the utility when it goes.
class CertKeyInfo {
public:
    explicit CertKeyInfo(facades::CUnionWbUtil& util) : util_(util) {}
    ~CertKeyInfo() {
        // Only what a successful Fetch filled in is handed back. Copying is deleted below because
        // two objects would release the same texts twice.
        if (fetched_) util_.VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&info));
    }
    CertKeyInfo(const CertKeyInfo&) = delete;
    CertKeyInfo& operator=(const CertKeyInfo&) = delete;

    // Meant for one call per object: a second would overwrite info while the texts of the first
    // are still to be released.
    HRESULT Fetch(const std::vector<BYTE>& certificate) {
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                           const_cast<BYTE*>(certificate.data())};
        const HRESULT hr = util_.GetCertCSPInfo(&blob, &info);
        fetched_ = SUCCEEDED(hr);
        return hr;
    }
    // Turns a null text into an empty one and copies it, so the result may outlive this object.
    static std::string Of(LPSTR text) { return text != nullptr ? text : ""; }

    _KEYINFO info{};

private:
    facades::CUnionWbUtil& util_;
    bool fetched_ = false;
};

// The provider type of a provider named exactly so; 0 when none is listed.
DWORD ProviderTypeOf(const std::string& name, facades::CUnionSign& sign) {
    // Starts at 0 because the lookup's own result is not looked at; a name that is not found
    // leaves the 0 that callers test for.
    DWORD type = 0;
    engine::FindCSPType(name.c_str(), sign, &type);
    return type;
}

void ShowMessage(const std::string& text, UINT flags = MB_OK) {
    MessageBox(nullptr, text.c_str(), LoadText(IDS_QUENDA).c_str(), flags);
}

// The user's "EnableSigningPreferences"; Never when absent or unreadable.
PreferencesPage ReadPreferencesPage() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) {
        return PreferencesPage::Never;
    }
    // The number is cast without a range check. One that names no page mode reaches the default
    // case in GetSigningPreferences.
    return static_cast<PreferencesPage>(key.ReadDword(kSigningPreferencesValue).ValueOr(0));
}

}  // namespace

// ---- The consistency of a certificate with the signer settings -----------------------------

HRESULT CheckConsistencyOfCert(facades::CUnionWbUtil& util, const std::vector<BYTE>& certificate,
                               CSignSettings& settings, bool update) {
    // Compares provider name, container, key spec and provider type in this order and stops at the
    // first difference. A setting that is empty or kUnsetDword fits any certificate, and with
    // update it is filled from the certificate as soon as its own comparison has passed. A
    // certificate whose key spec differs thus fails after the name and container were already
    // filled in. Without update nothing in the settings changes.
    CertKeyInfo key(util);
    HRESULT hr = key.Fetch(certificate);
    if (FAILED(hr)) return hr;
    const std::string provName = CertKeyInfo::Of(key.info.cspName);
    const std::string container = CertKeyInfo::Of(key.info.keyContainer);
    if (!settings.provName.empty() && settings.provName != provName) {
        hr = NR_E_PROVIDER_MISMATCH;
    } else if (update) {
        settings.provName = provName;
    }
    if (SUCCEEDED(hr)) {
        if (!settings.container.empty() && settings.container != container) {
            hr = NR_E_CONTAINER_MISMATCH;
        } else if (update) {
            settings.container = container;
        }
    }
    if (SUCCEEDED(hr)) {
        if (settings.keySpec != kUnsetDword && settings.keySpec != key.info.dwKeyUsage) {
            hr = NR_E_KEY_SPEC_MISMATCH;
        } else if (update) {
            settings.keySpec = key.info.dwKeyUsage;
        }
    }
    if (SUCCEEDED(hr)) {
        const auto type = static_cast<DWORD>(key.info.cspType);
        if (settings.provType != kUnsetDword && settings.provType != type) {
            hr = NR_E_PROVIDER_TYPE_MISMATCH;
        } else if (update) {
            settings.provType = type;
        }
    }
    if (SUCCEEDED(hr) && update) {
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                           const_cast<BYTE*>(certificate.data())};
        LPSTR subject = nullptr;
        // A certificate whose subject name cannot be read does not fail the check; keyName then
        // keeps its former value.
        if (SUCCEEDED(util.GetCertSubjName(&blob, &subject)) && subject != nullptr) {
            settings.keyName = subject;
        }
        util.VqWBUtilFree(eByteArr, subject);
        // A signer the host preset is known by its distinguished name too, as one chosen
        // from the keys is (getFullDistinguishedName after a prepare step); a provider that
        // gives none with the key leaves it to the certificate.
        settings.fullDistinguishedName = CertKeyInfo::Of(key.info.keyDNName);
        if (settings.fullDistinguishedName.empty()) {
            settings.fullDistinguishedName = engine::SubjectNameLines(certificate);
        }
    }
    return hr;
}

// ---- The signer ----------------------------------------------------------------------------

void CSignerCallbackArea::SetFramework(const VARIANT* pVarSecFrk) {
    CSignSettings& settings = state_.sign;
    // The caller's, else the host's, else both families.
    if (IsLong(pVarSecFrk)) {
        settings.secFrk = static_cast<DWORD>(pVarSecFrk->lVal);
        settings.fixedFlags |= kSetSecFrk;
    }
    // The default sets no bit, so it applies again on each call: a family narrowed to 1 or 2 at
    // the end of one GetSignerInfo goes back to 3 at the start of the next, unless caller or host
    // fixed it.
    if (((settings.fixedFlags | settings.presetFlags) & kSetSecFrk) == 0) {
        settings.secFrk = kBothFamilies;
    } else {
        QVT_LOG_TRACE(kLogTag, "%s", FrameworkText(settings.secFrk));
    }
    // Both objects get the same family; keys looked up through one are described through the
    // other.
    state_.engine.Sign()->SetFramework(static_cast<LONG>(settings.secFrk));
    state_.engine.Util()->SetFramework(static_cast<LONG>(settings.secFrk));
}

HRESULT CSignerCallbackArea::TakeGivenSigner(const GivenSigner& given) {
    CSignSettings& settings = state_.sign;
    HRESULT hr = S_OK;
    if (HasText(given.provName)) {
        // The lookup runs before anything is stored, so an unknown provider name leaves the
        // settings untouched.
        const DWORD type = ProviderTypeOf(Text(given.provName), *state_.engine.Sign());
        if (type == 0) return NR_E_UNKNOWN_PROVIDER;
        settings.provType = type;
        settings.fixedFlags |= kSetProvType;
    }
    // Comes after the lookup so that a type given explicitly wins. If the name resolves to type 1
    // and the caller passes 24, then 24 is stored.
    if (IsLong(given.provType)) {
        settings.provType = static_cast<DWORD>(given.provType->lVal);
        settings.fixedFlags |= kSetProvType;
    }
    if (HasText(given.provName)) {
        settings.provName = Text(given.provName);
        settings.fixedFlags |= kSetProvName;
    }
    if (HasText(given.contName)) {
        settings.container = Text(given.contName);
        settings.fixedFlags |= kSetContainer;
    }
    if (IsLong(given.keySpec)) {
        settings.keySpec = static_cast<DWORD>(given.keySpec->lVal);
        settings.fixedFlags |= kSetKeySpec;
    }
    if (given.certificate != nullptr) {
        settings.certificate = *given.certificate;
        settings.fixedFlags |= kSetCertificate;
    }
    if (HasText(given.credServerURL)) {
        settings.credServerURL = Text(given.credServerURL);
        settings.fixedFlags |= kSetCredServerURL;
        // The address is stored for every family, but the import runs for the token family alone.
        // It stands last because a successful import replaces the provider, container, key spec
        // and certificate taken above.
        if (settings.secFrk == kTokenOnly) {
            hr = state_.silent != 0 ? NR_E_SILENT_CREDENTIAL_SERVER : ImportCredentialFromServer();
        }
    }
    return hr;
}

// Lists the keys that meet the criteria in the settings. Only for kCapiOnly does the number found
// matter here: none is an error and exactly one becomes the signer. For the other families the
// list goes on to ChooseSigner as it is.
HRESULT CSignerCallbackArea::FindSigningKeys(std::list<CKey>* keys) {
    CSignSettings& settings = state_.sign;
    CKey last;
    engine::EnumerateSigningKeys(keys, &last, settings.SigningKeyCriteria(), *state_.engine.Sign());
    if (settings.secFrk != kCapiOnly) return S_OK;
    if (keys->empty()) return NR_E_NO_SIGNING_KEY;
    if (keys->size() == 1) {
        const CKey& key = keys->front();
        settings.provType = key.provType;
        settings.provName = key.provName;
        settings.container = key.container;
        settings.keySpec = key.keySpec;
        settings.keyName = key.keyName;
        settings.certificate = key.certificate;
        settings.fullDistinguishedName = key.distinguishedName;
        // With the certificate bit set and a single key in the list, ChooseSigner sees the signer
        // as settled and shows no page.
        settings.fixedFlags |= kSetCertificate;
    }
    return S_OK;
}

// Shows the selection page unless the signer is settled. For kCapiOnly that takes the certificate
// bit and exactly one candidate: a preset bit with an empty certificate and three matching keys
// still brings up the page. For the other families the bit alone is enough. After IDOK
// GetSignerInfo reads the choice from the settings.
HRESULT CSignerCallbackArea::ChooseSigner(bool known, std::list<CKey>& keys) {
    CSignSettings& settings = state_.sign;
    const bool certSet = ((settings.fixedFlags | settings.presetFlags) & kSetCertificate) != 0;
    // A known certificate skipped the key search, so the list is empty then; it counts as one
    // candidate all the same.
    const size_t count = known ? 1 : keys.size();
    const bool settled = settings.secFrk == kCapiOnly ? certSet && count == 1 : certSet;
    if (settled) return S_OK;
    CSignerCertSelection page(keys, *state_.engine.Sign(), *state_.engine.Util(), settings);
    return page.DoModal() != IDOK ? NR_E_CANCELLED : S_OK;
}

// Each VARIANT is input and output: a value of the expected type is taken as the caller's wish and
// overwritten with the settled one on success. On failure no argument is written. The server
// address is only read.
LONG CSignerCallbackArea::GetSignerInfo(VARIANT* pVarProvType, VARIANT* pVarProvName,
                                        VARIANT* pVarContName, VARIANT* pVarKeySpec,
                                        VARIANT* pVarCertEncoded, VARIANT* pVarCertName,
                                        VARIANT* pVarSecFrk, VARIANT* pVarCredServerURL) {
    // The pages and messages are the control module's, whoever calls.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    QVT_LOG_TRACE(kLogTag, "Entered GetSignerInfo() heapchk=%d", kHeapOk);
    CSignSettings& settings = state_.sign;
    HRESULT hr = state_.engine.CreateInstances();
    // Captures hr by reference, so the trace line and the return value show the code as it stands
    // when leave is called.
    auto leave = [&] {
        QVT_LOG_TRACE(kLogTag, "left GetSignerInfo() hr=0x%x heapchk=%d", static_cast<unsigned>(hr),
                      kHeapOk);
        return hr;
    };
    if (FAILED(hr)) return leave();
    facades::CUnionSign& sign = *state_.engine.Sign();
    facades::CUnionWbUtil& util = *state_.engine.Util();

    // Must precede everything that asks the engine objects for providers or keys, and
    // TakeGivenSigner, which tests secFrk to decide on the import.
    SetFramework(pVarSecFrk);

    const bool certGiven = HasBytes(pVarCertEncoded);
    std::vector<BYTE> givenCert;
    if (certGiven) {
        givenCert = Bytes(pVarCertEncoded);
        // Only compares (update is false): in a batch, a certificate of another signer is refused
        // and does not replace the settings.
        if (state_.batchMode) hr = CheckConsistencyOfCert(util, givenCert, settings, false);
    }
    // A failed comparison takes this way out too; BatchSignerInfo then leaves the arguments alone
    // and passes hr back.
    if (FAILED(hr) || (state_.batchMode && state_.firstOfBatch == 0)) {
        hr = BatchSignerInfo(hr, pVarProvType, pVarProvName, pVarContName, pVarKeySpec,
                             pVarCertEncoded, pVarCertName);
        return leave();
    }

    // What the caller gives, each with its fixed bit (a prepared signer takes nothing).
    if (settings.prepared == 0) {
        hr = TakeGivenSigner({pVarProvType, pVarProvName, pVarContName, pVarKeySpec,
                              certGiven ? &givenCert : nullptr, pVarCredServerURL});
    }

    if (SUCCEEDED(hr) && !settings.certificate.empty()) {
        // Runs for a certificate from the caller, the host or an import alike. It fills the
        // settings still open from the certificate, and a preset that contradicts it, such as
        // another container, ends the call with the matching error.
        hr = CheckConsistencyOfCert(util, settings.certificate, settings, true);
        QVT_LOG_TRACE(kLogTag, "CheckConsistencyOfCert returned: hr = %x",
                      static_cast<unsigned>(hr));
    }

    // The keys that fit, unless the certificate is known already.
    const bool known =
        (settings.fixedFlags & kSetCertificate) != 0 || !settings.certificate.empty();
    std::list<CKey> keys;
    // A known certificate already names its provider and container through the check above, so no
    // search is made.
    if (SUCCEEDED(hr) && !known) hr = FindSigningKeys(&keys);

    // The page, unless the signer is settled.
    if (SUCCEEDED(hr) && state_.silent == 0) hr = ChooseSigner(known, keys);
    // No signature without a signer: a silent control that found none says so.
    if (SUCCEEDED(hr) && settings.certificate.empty()) {
        QVT_LOG_ERROR(kLogTag, "GetSignerInfo: no signer certificate (0x%x)",
                      static_cast<unsigned>(NR_E_NO_SIGNING_KEY));
        hr = NR_E_NO_SIGNING_KEY;
    }

    if (SUCCEEDED(hr)) {
        // The signer's provider tells which family is really in use. Both objects are switched
        // again so that what follows goes to that family alone, and the caller is told 1 or 2, not
        // 3.
        if (settings.secFrk == kBothFamilies) {
            settings.secFrk = settings.provName == kStandAloneProvider ? kTokenOnly : kCapiOnly;
            sign.SetFramework(static_cast<LONG>(settings.secFrk));
            util.SetFramework(static_cast<LONG>(settings.secFrk));
        }
        AnswerLong(pVarSecFrk, static_cast<LONG>(settings.secFrk));
        AnswerLong(pVarProvType, static_cast<LONG>(settings.provType));
        AnswerText(pVarProvName, settings.provName);
        AnswerText(pVarContName, settings.container);
        AnswerLong(pVarKeySpec, static_cast<LONG>(settings.keySpec));
        AnswerBytes(pVarCertEncoded, settings.certificate);
        AnswerText(pVarCertName, settings.keyName);
    }
    return leave();
}

// Answers for the next document of a batch. The caller's values cannot pick another signer here:
// they are compared with the key behind the stored certificate, and a difference gives
// NR_E_BATCH_SIGNER_MISMATCH. If the caller brings certificate bytes, or none are stored, nothing
// is compared or answered and hr goes back as it is.
HRESULT CSignerCallbackArea::BatchSignerInfo(HRESULT hr, VARIANT* pVarProvType,
                                             VARIANT* pVarProvName, VARIANT* pVarContName,
                                             VARIANT* pVarKeySpec, VARIANT* pVarCertEncoded,
                                             VARIANT* pVarCertName) {
    QVT_LOG_TRACE(kLogTag, "GetSignerInfo - Signing next doc in batch mode. Heap check returned %d",
                  kHeapOk);
    CSignSettings& settings = state_.sign;
    DWORD provType = settings.provType;
    std::string provName = settings.provName;
    if (SUCCEEDED(hr) && HasText(pVarProvName)) {
        provName = Text(pVarProvName);
        // A name given by the caller brings its own type, so that name and type compared below
        // belong to the same provider.
        provType = ProviderTypeOf(provName, *state_.engine.Sign());
        if (provType == 0) hr = NR_E_MISSING_VALUE;
    }
    if (SUCCEEDED(hr) && !HasBytes(pVarCertEncoded) && !settings.certificate.empty()) {
        CertKeyInfo key(*state_.engine.Util());
        hr = key.Fetch(settings.certificate);
        if (SUCCEEDED(hr)) {
            const DWORD keySpec = IsLong(pVarKeySpec) ? static_cast<DWORD>(pVarKeySpec->lVal) : 0;
            // The provider name is compared in every case, the container only when the caller
            // gives one. The key spec counts only when both sides are nonzero: a given 2 against
            // the certificate's 1 differs, while a given 0, or a value that is not VT_I4 and so
            // reads as 0, passes.
            const bool differs =
                provName != CertKeyInfo::Of(key.info.cspName) ||
                (HasText(pVarContName) &&
                 Text(pVarContName) != CertKeyInfo::Of(key.info.keyContainer)) ||
                (!IsEmpty(pVarKeySpec) && keySpec != 0 && key.info.dwKeyUsage != 0 &&
                 keySpec != key.info.dwKeyUsage) ||
                (!IsEmpty(pVarProvType) && provType != static_cast<DWORD>(key.info.cspType));
            if (differs) hr = NR_E_BATCH_SIGNER_MISMATCH;
        }
        if (SUCCEEDED(hr)) {
            AnswerLong(pVarProvType, static_cast<LONG>(provType));
            AnswerText(pVarProvName, provName);
            AnswerText(pVarContName, settings.container);
            AnswerLong(pVarKeySpec, static_cast<LONG>(settings.keySpec));
            AnswerBytes(pVarCertEncoded, settings.certificate);
            AnswerText(pVarCertName, settings.keyName);
        }
    }
    QVT_LOG_TRACE(kLogTag, "GetSignerInfo - Signing next doc in batch mode. Heap check returned %d",
                  kHeapOk);
    return hr;
}

// Fetches a credential file through the download control, imports it into the token and makes its
// certificate the signer. Each step needs the result of the one before, and a failed step returns
// its code at once, so GetSignerInfo does not go on without the credential.
HRESULT CSignerCallbackArea::ImportCredentialFromServer() {
    CSignSettings& settings = state_.sign;
    com::DispatchDriver download;
    HRESULT hr = download.CreateDispatch(kDownloadControl);
    if (FAILED(hr)) {
        // Signing on without the credential would sign without a signer: the failure stands.
        QVT_LOG_ERROR(kLogTag, "Could Not Create CREDC instance (0x%x)", static_cast<unsigned>(hr));
        if (state_.silent == 0) ShowMessage("Could Not Create CREDC instance");
        return hr;
    }
    com::Variant file;
    hr = download.InvokeMethod(kImportEIDFile, &file, settings.credServerURL,
                               static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                               1);
    if (FAILED(hr)) return hr;
    // No file name after a successful call is taken as the user having given up, not as an error
    // of the server.
    const std::string fileName = HasText(&file) ? Text(&file) : std::string();
    if (fileName.empty()) return NR_E_CANCELLED;

    // Declared wide, the name travels as 8-bit text, as every text does between the system's
    // components.
    facades::CUnionWbUtil& util = *state_.engine.Util();
    ZUL_DATA_BLOB certificate{0, nullptr};
    hr = util.ImportCredential(reinterpret_cast<LPCWSTR>(fileName.c_str()), nullptr, 1,
                               kOwnCredentialType, &certificate);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "ImportCredential failed hr %x", static_cast<unsigned>(hr));
        util.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
        // The downloaded credential is nobody's once its import failed: it goes at once.
        DeleteFile(fileName.c_str());
        return hr;
    }
    // The token holds the credential from here on; the state's reset removes it.
    settings.credentialFileName = fileName;
    // Set before the certificate is examined, so that the credential stays marked as imported even
    // if a later step fails.
    settings.credentialImported = 1;
    // An import that returns no certificate still succeeds. The signer fields stay as they were,
    // and GetSignerInfo goes on to search for keys unless it already has a certificate.
    if (certificate.pbData == nullptr) return hr;
    // Copied first, because the utility takes its buffer back on the next line and the steps below
    // still need the bytes.
    const std::vector<BYTE> bytes(certificate.pbData, certificate.pbData + certificate.cbData);
    util.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));

    CertKeyInfo key(util);
    hr = key.Fetch(bytes);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "GetCertCSPInfo failed hr %x", static_cast<unsigned>(hr));
        return hr;
    }
    settings.provType = static_cast<DWORD>(key.info.cspType);
    settings.provName = CertKeyInfo::Of(key.info.cspName);
    settings.container = CertKeyInfo::Of(key.info.keyContainer);
    settings.keySpec = key.info.dwKeyUsage;
    // A certificate without a readable subject name leaves the former keyName in place.
    if (const std::string name = engine::CertificateName(bytes, AUCV_SUBJECT_NAME); !name.empty())
        settings.keyName = name;
    settings.certificate = bytes;
    settings.fullDistinguishedName = CertKeyInfo::Of(key.info.keyDNName);
    // The five values come from one certificate and are fixed together. The certificate bit makes
    // GetSignerInfo skip the key search and ChooseSigner skip the page.
    settings.fixedFlags |=
        kSetProvName | kSetProvType | kSetContainer | kSetKeySpec | kSetCertificate;
    settings.secFrk = kTokenOnly;
    return hr;
}

// ---- The preferences -----------------------------------------------------------------------

HRESULT CSignerCallbackArea::CheckHashOffered(const std::string& hash) {
    CSignSettings& settings = state_.sign;
    facades::CUnionSign& sign = *state_.engine.Sign();
    // Borrows the text of settings.provName; the structure wants a non-const pointer, hence the
    // cast. The name must not change while provider is in use.
    CSPINFO provider{const_cast<LPSTR>(settings.provName.c_str()),
                     static_cast<LONG>(settings.provType)};
    HASHINFO_ARR list{};
    HRESULT hr = sign.EnumHashAlgs(nullptr, &provider, &list);
    if (FAILED(hr)) return hr;
    // A digest the verifiers do not accept (MD2, MD4, MD5, ...) is never made, offered or not.
    bool offered = false;
    for (DWORD i = 0; i < list.nHashAlgs; ++i) {
        const HASHINFO& entry = list.pHashAlgs[i];
        // The caller may name the algorithm by its identifier or by the provider's own name for
        // it, spelled exactly as listed. A match counts only if the same entry also makes an
        // accepted digest.
        if (((entry.hashData != nullptr && hash == entry.hashData) ||
             (entry.hashName != nullptr && hash == entry.hashName)) &&
            MakesAcceptedDigest(entry)) {
            offered = true;
        }
    }
    // Released before the verdict is returned, so both outcomes hand the list back.
    sign.VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&list));
    return offered ? S_OK : NR_E_HASH_NOT_OFFERED;
}

// Picks a hash for a signer when nobody named one. The result goes out through the pointer, and
// the return value is that of the provider's enumeration.
HRESULT CSignerCallbackArea::ChooseHash(std::string* hash) {
    CSignSettings& settings = state_.sign;
    facades::CUnionSign& sign = *state_.engine.Sign();
    CSPINFO provider{const_cast<LPSTR>(settings.provName.c_str()),
                     static_cast<LONG>(settings.provType)};
    HASHINFO_ARR list{};
    const HRESULT hr = sign.EnumHashAlgs(nullptr, &provider, &list);
    if (FAILED(hr)) return hr;
    // SHA-256 when offered, which every verifier reads, then SHA-1; else the first the
    // provider offers of those the verifiers accept.
    const HASHINFO* chosen = nullptr;
    // The outer loop runs over the preferences and the inner one over the offers, so the
    // provider's order does not matter: an offer of SHA-1 followed by SHA-256 still yields
    // SHA-256. The test of chosen ends both loops' search after the first hit.
    for (const char* preferred : {kSha256, kSha1}) {
        for (DWORD i = 0; i < list.nHashAlgs && chosen == nullptr; ++i) {
            const char* oid = list.pHashAlgs[i].hashData;
            if (oid != nullptr && strcasecmp(oid, preferred) == 0) chosen = &list.pHashAlgs[i];
        }
    }
    for (DWORD i = 0; i < list.nHashAlgs && chosen == nullptr; ++i) {
        if (MakesAcceptedDigest(list.pHashAlgs[i])) chosen = &list.pHashAlgs[i];
    }
    // chosen points into the provider's list, so the text has to be copied before the list is
    // released. If nothing was chosen, the caller's string keeps its value.
    if (chosen != nullptr && chosen->hashData != nullptr) *hash = chosen->hashData;
    sign.VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&list));
    return hr;
}

// Sorts image bytes by their content into a bitmap or stroke data. ClearImage runs only after a
// successful read of a known kind, so a failure, or a container without an image, leaves the
// former image standing, and bitmap and strokes are never held together.
HRESULT CSignerCallbackArea::ReadImageContainer(const std::vector<BYTE>& bytes) {
    CSignSettings& settings = state_.sign;
    std::vector<BYTE> bitmap;
    StrokeRecord strokes;
    DWORD kind = engine::kImageKindNone;
    const HRESULT hr =
        engine::ReadSignatureImageFile(state_.engine.Files(), *state_.engine.Util(), &bytes,
                                       nullptr, &bitmap, &strokes, &kind, state_.silent != 0);
    if (FAILED(hr)) return hr;
    if (kind == engine::kImageKindBitmap) {
        settings.ClearImage();
        settings.imageBytes = std::move(bitmap);
    } else if (kind == engine::kImageKindSignatureData) {
        settings.ClearImage();
        settings.signatureData = std::move(strokes);
    }
    return hr;
}

// Asks the token for the signer's handwritten signature. The image is optional: a failure other
// than cancelling, or an answer without data, returns S_OK and signing goes on without it. The
// loop repeats only after a wrong password with a user present; a silent control would otherwise
// ask forever.
HRESULT CSignerCallbackArea::ImageFromCredential() {
    CSignSettings& settings = state_.sign;
    facades::CUnionWbUtil& util = *state_.engine.Util();
    QVT_LOG_TRACE(kLogTag, "before GetCredentialInformation");
    // Points straight into the stored certificate, which therefore must not change during the
    // loop.
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(settings.certificate.size()),
                              settings.certificate.data()};
    for (;;) {
        ZUL_DATA_BLOB data{0, nullptr};
        const HRESULT asked =
            util.GetCredentialInformation(kHandwrittenElement, &certificate, nullptr, &data);
        QVT_LOG_TRACE(kLogTag, "hr GetCredential Information %x", static_cast<unsigned>(asked));
        if (FAILED(asked)) {
            QVT_LOG_ERROR(kLogTag, "Failed to retrieve handwritten signature from Credential");
            if (asked == NR_E_CANCELLED) return asked;
            // The token asks for the password again after a wrong one, while there is a user.
            if (asked == kWrongPassword && state_.silent == 0) {
                ShowMessage(LoadText(IDS_PASSWORD_INCORRECT));
                continue;
            }
            return S_OK;
        }
        if (data.pbData != nullptr && data.cbData != 0) {
            QVT_LOG_TRACE(kLogTag,
                          "retrieved bitmap/sigdata contents via GetCredentialInformation");
            const std::span<const BYTE> bytes(data.pbData, data.cbData);
            settings.ClearImage();
            // A bitmap file begins with the letters BM; data that begins otherwise is read as
            // flattened strokes.
            if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
                settings.imageBytes.assign(bytes.begin(), bytes.end());
            } else {
                StrokeRecord strokes;
                if (SUCCEEDED(engine::ReadFlatSigData(bytes, &strokes))) {
                    settings.signatureData = std::move(strokes);
                }
            }
            // Set for bitmap and strokes alike; AnswerImage later looks at which of the two is
            // filled and adjusts the kind it reports.
            settings.imageKind = kImageSignatureImage;
        }
        // Has to stay below the last use of bytes, which is only a view of this buffer.
        util.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(data.pbData));
        return S_OK;
    }
}

// Lets the user choose an image file and repeats until one can be read or the user cancels. A file
// that cannot be read simply brings the dialog up again.
HRESULT CSignerCallbackArea::SelectSignatureImageFile() {
    CSignSettings& settings = state_.sign;
    const std::string filter = LoadText(IDS_IMAGE_FILE_FILTER);
    const std::string title = LoadText(IDS_OPEN_IMAGE_FILE);
    for (;;) {
        CFileDialog dialog(TRUE, "esg", nullptr,
                           OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter.c_str(),
                           nullptr);
        // The dialog keeps only the pointer, so title has to live as long as the dialog; it is
        // loaded once, outside the loop.
        dialog.m_ofn.lpstrTitle = title.c_str();
        if (dialog.DoModal() != IDOK) return NR_E_CANCELLED;
        const std::string path = dialog.GetPathName().GetString();
        if (path.empty()) {
            if (MessageBox(nullptr, LoadText(IDS_IMAGE_FILE_REQUIRED).c_str(),
                           LoadText(IDS_QUENDA).c_str(),
                           MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL) {
                return NR_E_CANCELLED;
            }
            continue;
        }
        std::vector<BYTE> bitmap;
        StrokeRecord strokes;
        DWORD kind = engine::kImageKindNone;
        if (SUCCEEDED(engine::ReadSignatureImageFile(state_.engine.Files(), *state_.engine.Util(),
                                                     nullptr, path.c_str(), &bitmap, &strokes,
                                                     &kind, state_.silent != 0))) {
            // The old image goes only once a new one has been read, so cancelling after an
            // unreadable file leaves the settings as they were.
            settings.ClearImage();
            if (kind == engine::kImageKindBitmap) settings.imageBytes = std::move(bitmap);
            if (kind == engine::kImageKindSignatureData)
                settings.signatureData = std::move(strokes);
            return S_OK;
        }
    }
}

// Fetches the image that the flags call for, if it is not there yet: strokes from a capture or a
// file chosen by the user. A silent control that would need either fails with
// NR_E_SILENT_NEEDS_USER, unless the signer is prepared, in which case nobody is asked and S_OK is
// returned.
HRESULT CSignerCallbackArea::AcquireImage() {
    CSignSettings& settings = state_.sign;
    const DWORD decided = settings.fixedFlags | settings.presetFlags;
    const bool hashAndTime = (decided & kSetHashAlg) != 0 && (decided & kSetTimeStamp) != 0;
    // A fixed image bit hides the preset ones completely. If the host preset a live signature and
    // the caller fixed kSetNoImage, image is kSetNoImage and nothing is captured; OR-ing the two
    // would match neither test below.
    const DWORD image = (settings.fixedFlags & kImageBits) != 0 ? settings.fixedFlags & kImageBits
                                                                : settings.presetFlags & kImageBits;
    const bool liveNeeded = hashAndTime && image == kSetLiveSignature;
    const bool fileNeeded = hashAndTime && image == kSetImageFromBytesOrFile;
    const bool prepared = settings.prepared != 0;
    if (liveNeeded) {
        // A silent control shows no capture, whoever asked for the live signature.
        if (state_.silent != 0 && !prepared) {
            QVT_LOG_ERROR(kLogTag,
                          "failed GetSigningPreferences()  with error code(live sig but silent ): "
                          "%x",
                          static_cast<unsigned>(NR_E_SILENT_NEEDS_USER));
            return NR_E_SILENT_NEEDS_USER;
        }
        if (prepared) return S_OK;
        StrokeRecord strokes;
        const HRESULT hr = engine::CaptureLiveSignature(&strokes);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "failed GetSigningPreferences()  with error code : %x",
                          static_cast<unsigned>(hr));
            return hr;
        }
        // Replaces the former image only after the capture succeeded, so that a cancelled capture
        // loses nothing.
        settings.ClearImage();
        settings.signatureData = std::move(strokes);
        return hr;
    }
    // A file is asked for only while neither bitmap bytes nor strokes are held, so an image
    // already given is used without a dialog.
    if (fileNeeded && settings.imageBytes.empty() && !settings.signatureData) {
        if (state_.silent != 0 && !prepared) {
            QVT_LOG_ERROR(kLogTag,
                          "failed GetSigningPreferences()  with error code(live sig but silent ): "
                          "%x",
                          static_cast<unsigned>(NR_E_SILENT_NEEDS_USER));
            return NR_E_SILENT_NEEDS_USER;
        }
        if (!prepared) return SelectSignatureImageFile();
    }
    return S_OK;
}

// Fills only arguments that arrive as VT_EMPTY, so a text or list of reasons the caller brought is
// never replaced.
void CSignerCallbackArea::AnswerReasonsAndTexts(VARIANT* pVarReasons, VARIANT* pVarPreText,
                                                VARIANT* pVarPostText) {
    CSignSettings& settings = state_.sign;
    if (IsEmpty(pVarReasons) && !settings.reasons.Empty()) {
        const std::vector<BSTR> reasons = settings.reasons.View();
        StringsToSafeArray(reasons.data(), static_cast<DWORD>(reasons.size()), pVarReasons);
    }
    if (IsEmpty(pVarPreText) && settings.preText.get() != nullptr) {
        pVarPreText->vt = VT_BSTR;
        // Detaches from a copy, so the caller owns the returned string and the settings keep
        // theirs for the next document of a batch.
        pVarPreText->bstrVal = com::Bstr(settings.preText).Detach();
    }
    if (IsEmpty(pVarPostText) && settings.postText.get() != nullptr) {
        pVarPostText->vt = VT_BSTR;
        pVarPostText->bstrVal = com::Bstr(settings.postText).Detach();
    }
}

// Writes the image and its kind together, so that the reported kind fits the bytes beside it. A
// byte string that cannot be made gives E_FAIL, with the kind already written. With batch set,
// strokes may stand in for missing bitmap bytes.
HRESULT CSignerCallbackArea::AnswerImage(VARIANT* pVarSignBitmap, VARIANT* pVarLiveSignature,
                                         bool batch) {
    CSignSettings& settings = state_.sign;
    HRESULT hr = S_OK;
    auto answer = [&](const std::vector<BYTE>& bytes, LONG kind) {
        AnswerLong(pVarLiveSignature, kind);
        if (!AnswerBytes(pVarSignBitmap, bytes)) hr = E_FAIL;
    };
    switch (settings.imageKind) {
        case kImageNone:
            AnswerLong(pVarLiveSignature, kImageNone);
            AnswerNothing(pVarSignBitmap);
            break;
        case kImageLiveSignature:
            answer(
                settings.signatureData ? Flattened(*settings.signatureData) : std::vector<BYTE>(),
                kImageLiveSignature);
            break;
        case kImageBitmapBytes:
            // The file is read at most once while the bytes last: they stay in imageBytes, and the
            // next document of a batch finds them there.
            if (settings.imageBytes.empty() && !settings.bitmapFileName.empty()) {
                hr = engine::ReadBitmapFile(settings.bitmapFileName.c_str(), &settings.imageBytes);
                if (FAILED(hr)) return hr;
            }
            // Happens when the settings say bitmap but hold strokes only; the kind is then
            // reported as live signature, to match the flattened data.
            if (batch && settings.imageBytes.empty() && settings.signatureData) {
                answer(Flattened(*settings.signatureData), kImageLiveSignature);
            } else {
                answer(settings.imageBytes, kImageBitmapBytes);
            }
            break;
        case kImageSignatureImage:
            if (!settings.imageBytes.empty()) {
                answer(settings.imageBytes, kImageSignatureImage);
            } else if (settings.signatureData) {
                // Strokes go out as kImageLiveSignature although the setting says
                // kImageSignatureImage, so the caller can tell them from a bitmap. With neither
                // form held, both arguments stay as they are.
                answer(Flattened(*settings.signatureData), kImageLiveSignature);
            }
            break;
        default:
            break;
    }
    return hr;
}

// Repeats the first document's choices for a later one, without a page. Arguments already holding
// a usable value stay; the rest are filled from the settings. A given bitmap also leaves the
// caller's image kind alone, since both are answered in one step.
HRESULT CSignerCallbackArea::GetBatchSigningPreferences(
    VARIANT* pVarHashName, VARIANT* pVarSignBitmap, VARIANT* pVarTimeStamp,
    VARIANT* pVarLiveSignature, VARIANT* pVarReasons, VARIANT* pVarPreText, VARIANT* pVarPostText) {
    QVT_LOG_TRACE(kLogTag,
                  "GetSigningPreferences - Signing next doc in batch mode . Heap check returned %d",
                  kHeapOk);
    CSignSettings& settings = state_.sign;
    HRESULT hr = S_OK;
    if (!HasText(pVarHashName)) AnswerText(pVarHashName, settings.hashAlg);
    if (!IsFlag(pVarTimeStamp)) AnswerFlag(pVarTimeStamp, settings.timeStamp != 0);
    if (!HasBytes(pVarSignBitmap)) hr = AnswerImage(pVarSignBitmap, pVarLiveSignature, true);
    AnswerReasonsAndTexts(pVarReasons, pVarPreText, pVarPostText);
    QVT_LOG_TRACE(kLogTag,
                  "GetSigningPreferences - Signing next doc in batch mode. Heap check returned %d",
                  kHeapOk);
    return hr;
}

// Takes the reasons a caller passes in place of the stored ones; a null or empty argument keeps
// those.
HRESULT CSignerCallbackArea::TakePolicyReasons(const VARIANT* pVarReasons) {
    if (pVarReasons == nullptr || pVarReasons->vt == VT_EMPTY) return S_OK;
    ZUL_DATA_BLOB* reasons = nullptr;
    DWORD count = 0;
    HRESULT hr = VariantToBlobArray(*pVarReasons, &reasons, &count);
    if (SUCCEEDED(hr)) {
        // plain only borrows the strings held in owned, so owned has to live until Assign has
        // returned.
        std::vector<com::Bstr> owned;
        std::vector<BSTR> plain;
        for (DWORD i = 0; i < count; ++i) {
            owned.push_back(com::Bstr::FromBytes(reasons[i].pbData, reasons[i].cbData));
            plain.push_back(owned.back().get());
        }
        hr = state_.sign.reasons.Assign(plain.data(), static_cast<LONG>(plain.size()));
    }
    FreeBlobArray(reasons, count);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "SafeArrayGetElement for SigReasons. Return Code = 0x%x",
                      static_cast<unsigned>(hr));
    }
    return hr;
}

// Stores what the caller gives and sets the fixed bit of each. The hash is checked before anything
// is written, so a refused one leaves the settings unchanged; a hash preset by the host goes
// through the same check.
HRESULT CSignerCallbackArea::TakeGivenPreferences(const VARIANT* pVarHashName,
                                                  const VARIANT* pVarTimeStamp,
                                                  const VARIANT* pVarLiveSignature,
                                                  const VARIANT* pVarSignBitmap) {
    CSignSettings& settings = state_.sign;
    HRESULT hr = S_OK;
    // The hash given or preset must be one the signer's provider offers.
    const std::string givenHash = HasText(pVarHashName) ? Text(pVarHashName) : std::string();
    const std::string& hash = !givenHash.empty() ? givenHash : settings.hashAlg;
    if (!hash.empty()) hr = CheckHashOffered(hash);
    if (FAILED(hr)) return hr;

    if (!givenHash.empty()) {
        settings.hashAlg = givenHash;
        settings.fixedFlags |= kSetHashAlg;
    }
    if (IsFlag(pVarTimeStamp)) {
        settings.timeStamp = pVarTimeStamp->boolVal != VARIANT_FALSE ? 1 : 0;
        settings.fixedFlags |= kSetTimeStamp;
    }
    if (IsLong(pVarLiveSignature)) {
        settings.imageKind = static_cast<DWORD>(pVarLiveSignature->lVal);
        switch (settings.imageKind) {
            case kImageNone:
                settings.fixedFlags |= kSetNoImage;
                // Strokes and file name are dropped so that no earlier choice of image is picked
                // up later.
                settings.signatureData.reset();
                settings.bitmapFileName.clear();
                break;
            case kImageLiveSignature:
                settings.fixedFlags |= kSetLiveSignature;
                settings.bitmapFileName.clear();
                break;
            case kImageBitmapBytes:
                // This kind promises bytes; without them the call fails before its bit is set.
                if (!HasBytes(pVarSignBitmap)) {
                    hr = NR_E_MISSING_VALUE;
                    break;
                }
                settings.imageBytes = Bytes(pVarSignBitmap);
                settings.fixedFlags |= kSetImageFromBytesOrFile;
                settings.signatureData.reset();
                break;
            case kImageSignatureImage:
                // The bytes may hold a bitmap or strokes, so their content is sorted out first.
                // Without bytes the bit is set all the same, and AcquireImage may then ask for a
                // file.
                if (settings.prepared == 0 && HasBytes(pVarSignBitmap)) {
                    hr = ReadImageContainer(Bytes(pVarSignBitmap));
                }
                settings.fixedFlags |= kSetImageFromBytesOrFile;
                break;
            default:
                break;
        }
    }
    if (FAILED(hr)) return hr;
    // One image bit stands in the fixed flags.
    if ((settings.fixedFlags & kSetLiveSignature) != 0 && settings.imageKind != kImageNone) {
        settings.fixedFlags &= ~kSetImageFromBytesOrFile;
    } else if ((settings.fixedFlags & kSetImageFromBytesOrFile) != 0) {
        settings.fixedFlags &= ~kSetLiveSignature;
    } else if ((settings.fixedFlags & kSetNoImage) != 0) {
        settings.fixedFlags &= ~(kSetImageFromBytesOrFile | kSetLiveSignature);
    }
    return hr;
}

// True when the caller named no kind and the host's preset signature image is held as bytes. Such
// bytes may be a container and have to go through ReadImageContainer before they are answered as
// an image.
bool CSignerCallbackArea::PresetSignatureImageWaits(bool kindGiven) const {
    const CSignSettings& settings = state_.sign;
    return !kindGiven && settings.prepared == 0 &&
           (settings.presetFlags & kSetImageFromBytesOrFile) != 0 &&
           settings.imageKind == kImageSignatureImage && !settings.imageBytes.empty();
}

// Closes the open questions without a page: a hash from ChooseHash, the time stamp on, no image.
// These defaults go into presetFlags, so a value the caller fixes on a later call still takes
// precedence.
HRESULT CSignerCallbackArea::DecideUndecidedPreferences(bool kindGiven) {
    CSignSettings& settings = state_.sign;
    HRESULT hr = S_OK;
    // Taken before the defaults set their bits, so each test below sees what caller and host
    // decided, not what this method adds.
    const DWORD decided = settings.fixedFlags | settings.presetFlags;
    if ((decided & kSetHashAlg) == 0) {
        hr = ChooseHash(&settings.hashAlg);
        settings.presetFlags |= kSetHashAlg;
    }
    if ((decided & kSetTimeStamp) == 0) {
        settings.timeStamp = 1;
        settings.presetFlags |= kSetTimeStamp;
    }
    if ((decided & kImageBits) == 0) settings.presetFlags |= kSetNoImage;
    if (SUCCEEDED(hr) && !kindGiven && settings.prepared == 0) {
        // A stand-alone provider's token may carry the signer's handwriting, which is used unless
        // the host preset an image from bytes or a file. Otherwise a waiting preset image is
        // unpacked.
        if ((settings.presetFlags & kSetImageFromBytesOrFile) == 0 &&
            settings.provName == kStandAloneProvider) {
            hr = ImageFromCredential();
        } else if (PresetSignatureImageWaits(kindGiven)) {
            // A copy, because ReadImageContainer clears and replaces imageBytes while it holds a
            // reference to its argument.
            const std::vector<BYTE> preset = settings.imageBytes;
            hr = ReadImageContainer(preset);
        }
    }
    if (SUCCEEDED(hr)) hr = AcquireImage();
    return hr;
}

// Leaves an open question to the page by setting *showPage, and acquires the image itself only
// when hash, time stamp and image are all decided. One open point, say the time stamp, is enough
// to show the page.
HRESULT CSignerCallbackArea::AskWhatIsUndecided(bool kindGiven, bool* showPage) {
    CSignSettings& settings = state_.sign;
    const DWORD decided = settings.fixedFlags | settings.presetFlags;
    const bool allDecided = (decided & kSetHashAlg) != 0 && (decided & kSetTimeStamp) != 0 &&
                            (decided & kImageBits) != 0;
    if (!allDecided) {
        if (state_.silent == 0) {
            *showPage = true;
            return S_OK;
        }
        // A prepared signer passes with questions still open; for any other, a silent control has
        // no way to get an answer and fails.
        if (settings.prepared != 0) return S_OK;
        const HRESULT hr = NR_E_SILENT_NEEDS_USER;
        QVT_LOG_ERROR(kLogTag, "failed GetSigningPreferences()  with error code(silent): %x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT hr = AcquireImage();
    // Strokes that are already there, for instance from a capture just made, are kept rather than
    // overwritten by the preset bytes.
    if (SUCCEEDED(hr) && PresetSignatureImageWaits(kindGiven) && !settings.signatureData) {
        const std::vector<BYTE> preset = settings.imageBytes;
        hr = ReadImageContainer(preset);
    }
    return hr;
}

// Shows the page and passes on the texts typed there. An empty text leaves the caller's argument
// as it was, and a reason is not answered when its field was hidden. Cancelling writes nothing.
HRESULT CSignerCallbackArea::ShowPreferencesPage(const PreferencesPageArgs& args) {
    const bool hideReason = BareFlag(args.notShowReasonToSign);
    CSigningParams page(state_.sign, *state_.engine.Sign(), state_.engine.Files(),
                        *state_.engine.Util(), BareFlag(args.notShowComments), hideReason,
                        BareFlag(args.notShowLocation), BareFlag(args.reasonsFromPolicy));
    if (page.DoModal() != IDOK) return NR_E_CANCELLED;
    if (!hideReason) {
        if (const std::string reason = page.GetReasonToSign(); !reason.empty()) {
            AnswerText(args.reasonToSign, reason);
        }
    }
    if (const std::string comment = page.Comment(); !comment.empty()) {
        AnswerText(args.comments, comment);
    }
    if (const std::string location = page.Location(); !location.empty()) {
        AnswerText(args.location, location);
    }
    return S_OK;
}

// Runs in three stages: take what the caller gives, settle the rest according to the user's page
// setting, then answer from the settings. The arguments are answered only if all went well, except
// that the page's own texts are written as soon as it closes with IDOK.
LONG CSignerCallbackArea::GetSigningPreferences(
    VARIANT* pVarHashName, VARIANT* pVarSignBitmap, VARIANT* pVarTimeStamp,
    VARIANT* pVarLiveSignature, VARIANT* pVarReasons, VARIANT* pVarPreText, VARIANT* pVarPostText,
    VARIANT* pVarLocation, VARIANT* pVarComments, VARIANT* pVarReasonToSign,
    VARIANT* pVarNotShowLocation, VARIANT* pVarNotShowReasonToSign, VARIANT* pVarNotShowComments,
    VARIANT* pVarReasonsFromPolicy) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    QVT_LOG_TRACE(kLogTag, "Entered GetSigningPreferences() heapchk=%d", kHeapOk);
    CSignSettings& settings = state_.sign;
    HRESULT hr = state_.engine.CreateInstances();
    auto leave = [&] {
        QVT_LOG_TRACE(kLogTag, "leaving GetSigningPreferences() error code=0x%x heapchk=%d",
                      static_cast<unsigned>(hr), kHeapOk);
        return hr;
    };
    if (FAILED(hr)) return leave();

    // The policy's reasons replace the settings' own.
    if (hr = TakePolicyReasons(pVarReasons); FAILED(hr)) return leave();

    if (state_.batchMode && state_.firstOfBatch == 0) {
        hr = GetBatchSigningPreferences(pVarHashName, pVarSignBitmap, pVarTimeStamp,
                                        pVarLiveSignature, pVarReasons, pVarPreText, pVarPostText);
        return leave();
    }
    // Cleared before the preferences are taken, so from here on the batch has begun even if a step
    // below fails: the next call in batch mode answers from the stored settings.
    state_.firstOfBatch = 0;

    // What the caller gives, each with its fixed bit.
    hr = TakeGivenPreferences(pVarHashName, pVarTimeStamp, pVarLiveSignature, pVarSignBitmap);
    if (FAILED(hr)) return leave();
    const bool kindGiven = IsLong(pVarLiveSignature);

    bool showPage = false;
    switch (ReadPreferencesPage()) {
        case PreferencesPage::Never:
            hr = DecideUndecidedPreferences(kindGiven);
            break;
        case PreferencesPage::Always:
            // A silent control shows no page here and gets no defaults either; what was given and
            // preset is answered.
            showPage = state_.silent == 0;
            break;
        case PreferencesPage::WhenUndecided:
            hr = AskWhatIsUndecided(kindGiven, &showPage);
            break;
        default:
            break;  // another value: what was given and preset stands
    }

    if (SUCCEEDED(hr) && showPage) {
        hr = ShowPreferencesPage({pVarLocation, pVarComments, pVarReasonToSign, pVarNotShowLocation,
                                  pVarNotShowReasonToSign, pVarNotShowComments,
                                  pVarReasonsFromPolicy});
        if (FAILED(hr)) return leave();
    }

    if (SUCCEEDED(hr)) {
        AnswerReasonsAndTexts(pVarReasons, pVarPreText, pVarPostText);
        AnswerText(pVarHashName, settings.hashAlg);
        AnswerFlag(pVarTimeStamp, settings.timeStamp != 0);
        AnswerLong(pVarLiveSignature, static_cast<LONG>(settings.imageKind));
        // Must follow the line that answers the kind, because AnswerImage may correct it: a
        // signature image held as strokes goes out as a live signature.
        hr = AnswerImage(pVarSignBitmap, pVarLiveSignature, false);
        // Makes sure no part of an image is left beside the failure, which is still returned.
        if (hr == E_FAIL) AnswerNothing(pVarSignBitmap);
    }
    return leave();
}

}  // namespace qvt::zulbnr
