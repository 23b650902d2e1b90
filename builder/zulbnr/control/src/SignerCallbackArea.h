// The two callbacks through which policy enforcement asks the signing control, during a
// signature, who signs (GetSignerInfo) and how (GetSigningPreferences). They answer from the
// caller's arguments, from what the host preset through the properties, from the keys the
// providers offer, from a credential downloaded from a credential server or stored on the
// token and, unless the control is silent, from the signer certificate and signing
// preferences pages, a live capture or a signature image file the user picks. In batch mode
// every document after the first is answered from what the first one decided.
//
// Arguments arrive as VARIANTs by reference. A string counts as given when it is a non-empty
// BSTR, a number when it is VT_I4, a flag when it is VT_BOOL; a missing VARIANT is not given.
// An answered VARIANT is cleared first (what the caller put there is freed) and then holds
// the answer, which the caller frees. On failure the VARIANTs keep what the caller passed,
// except what a page already answered.
#pragma once

#include <vector>

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

// Result codes of the two callbacks (the product's error table).
// Image kind 2 without image bytes; a provider named on a later document of a batch that
// the providers do not list.
inline constexpr HRESULT NR_E_MISSING_VALUE = static_cast<HRESULT>(0x80046808);
inline constexpr HRESULT NR_E_NO_SIGNING_KEY = static_cast<HRESULT>(0x80046810);
inline constexpr HRESULT NR_E_BATCH_SIGNER_MISMATCH = static_cast<HRESULT>(0x80046819);
inline constexpr HRESULT NR_E_HASH_NOT_OFFERED = static_cast<HRESULT>(0x8004681a);
inline constexpr HRESULT NR_E_PROVIDER_MISMATCH = static_cast<HRESULT>(0x8004681b);
inline constexpr HRESULT NR_E_CONTAINER_MISMATCH = static_cast<HRESULT>(0x8004681c);
inline constexpr HRESULT NR_E_PROVIDER_TYPE_MISMATCH = static_cast<HRESULT>(0x8004681d);
inline constexpr HRESULT NR_E_KEY_SPEC_MISMATCH = static_cast<HRESULT>(0x8004681e);
inline constexpr HRESULT NR_E_UNKNOWN_PROVIDER = static_cast<HRESULT>(0x8004681f);
inline constexpr HRESULT NR_E_SILENT_CREDENTIAL_SERVER = static_cast<HRESULT>(0x8004682b);
inline constexpr HRESULT NR_E_SILENT_NEEDS_USER = static_cast<HRESULT>(0x80046804);
inline constexpr HRESULT NR_E_CANCELLED = static_cast<HRESULT>(0x800704c7);

// The per-user choice of how much the preferences callback asks (HKCU, product key).
inline constexpr char kSigningPreferencesValue[] = "EnableSigningPreferences";

// When the signing preferences page is shown, by the user's kSigningPreferencesValue.
enum class PreferencesPage : DWORD {
    Never = 0,          // what nobody decided is chosen: the provider's hash, a time stamp
    Always = 1,         // unless the control is silent
    WhenUndecided = 2,  // when the hash, the time stamp or the image is undecided
};

class CSignerCallbackArea {
public:
    explicit CSignerCallbackArea(ControlState& state) : state_(state) {}

    // Answers provider type and name, container, key specification, the encoded certificate,
    // its subject display name and (first document only) the framework finally used; reads
    // the credential server URL. Framework 1 is the software token alone, 2 the CryptoAPI
    // providers alone, 3 both (resolved to 1 or 2 once the provider is known).
    LONG GetSignerInfo(VARIANT* pVarProvType, VARIANT* pVarProvName, VARIANT* pVarContName,
                       VARIANT* pVarKeySpec, VARIANT* pVarCertEncoded, VARIANT* pVarCertName,
                       VARIANT* pVarSecFrk, VARIANT* pVarCredServerURL);

    // Answers hash algorithm, time stamp, image kind and image, the reasons with the texts
    // around them, and what the user entered on the page (location, comments, reason).
    // Arguments 11 to 14 are read as their 16-bit value alone: hide the location, the
    // reason, the comments; the reasons come from the policy.
    LONG GetSigningPreferences(VARIANT* pVarHashName, VARIANT* pVarSignBitmap,
                               VARIANT* pVarTimeStamp, VARIANT* pVarLiveSignature,
                               VARIANT* pVarReasons, VARIANT* pVarPreText, VARIANT* pVarPostText,
                               VARIANT* pVarLocation, VARIANT* pVarComments,
                               VARIANT* pVarReasonToSign, VARIANT* pVarNotShowLocation,
                               VARIANT* pVarNotShowReasonToSign, VARIANT* pVarNotShowComments,
                               VARIANT* pVarReasonsFromPolicy);

    // Downloads a credential from the settings' credential server through the credential
    // download control and imports it onto the token for this signing; the settings then
    // name it as the signer. The download control's creation failure is the result.
    HRESULT ImportCredentialFromServer();

private:
    // Every document of a batch after the first: the first one's signer.
    HRESULT BatchSignerInfo(HRESULT hr, VARIANT* pVarProvType, VARIANT* pVarProvName,
                            VARIANT* pVarContName, VARIANT* pVarKeySpec, VARIANT* pVarCertEncoded,
                            VARIANT* pVarCertName);
    // The first one's preferences.
    HRESULT GetBatchSigningPreferences(VARIANT* pVarHashName, VARIANT* pVarSignBitmap,
                                       VARIANT* pVarTimeStamp, VARIANT* pVarLiveSignature,
                                       VARIANT* pVarReasons, VARIANT* pVarPreText,
                                       VARIANT* pVarPostText);
    // Whether `hash` is the OID or the name of a hash algorithm of the signer's provider that
    // makes a digest the verifiers accept: NR_E_HASH_NOT_OFFERED otherwise.
    HRESULT CheckHashOffered(const std::string& hash);
    // The provider's SHA-256, else SHA-1, else its first hash algorithm the verifiers accept.
    HRESULT ChooseHash(std::string* hash);
    HRESULT ImageFromCredential();
    // A live capture or a file selection when the flags ask for one and nothing holds it.
    HRESULT AcquireImage();
    HRESULT SelectSignatureImageFile();
    // Preset or given image bytes read as a signature image container; what comes out
    // replaces them.
    HRESULT ReadImageContainer(const std::vector<BYTE>& bytes);
    // Reasons, text before and text after, into the arguments the caller left empty.
    void AnswerReasonsAndTexts(VARIANT* pVarReasons, VARIANT* pVarPreText, VARIANT* pVarPostText);
    // The image by the settings' kind, as the full and the batch path answer it.
    HRESULT AnswerImage(VARIANT* pVarSignBitmap, VARIANT* pVarLiveSignature, bool batch);

    // The steps of GetSignerInfo. The framework: the caller's, else the host's, else both
    // families, handed to the provider and the certificate utility.
    void SetFramework(const VARIANT* pVarSecFrk);
    // What the caller gives of the signer, each with its fixed bit; a credential server URL
    // under the token alone downloads the credential (refused while silent).
    struct GivenSigner {
        const VARIANT* provType;
        const VARIANT* provName;
        const VARIANT* contName;
        const VARIANT* keySpec;
        const std::vector<BYTE>* certificate;  // null when none is given
        const VARIANT* credServerURL;
    };
    HRESULT TakeGivenSigner(const GivenSigner& given);
    // The keys that fit the settings; under the CryptoAPI providers alone none is an error
    // and a single one is the signer.
    HRESULT FindSigningKeys(std::list<CKey>* keys);
    // The signer certificate page, unless the signer is settled.
    HRESULT ChooseSigner(bool known, std::list<CKey>& keys);

    // The steps of GetSigningPreferences. The policy's reasons, when given, replace the
    // settings' own.
    HRESULT TakePolicyReasons(const VARIANT* pVarReasons);
    // The hash (which the signer's provider must offer), time stamp and image kind the caller
    // gives, each with its fixed bit; then one image bit stands in the fixed flags.
    HRESULT TakeGivenPreferences(const VARIANT* pVarHashName, const VARIANT* pVarTimeStamp,
                                 const VARIANT* pVarLiveSignature, const VARIANT* pVarSignBitmap);
    // A preset signature image container that waits to be read (no kind given, no prepared
    // signer).
    bool PresetSignatureImageWaits(bool kindGiven) const;
    // PreferencesPage::Never: what nobody decided is chosen, then the image acquired.
    HRESULT DecideUndecidedPreferences(bool kindGiven);
    // PreferencesPage::WhenUndecided: the page when something is undecided (refused while
    // silent, unless prepared), else the image acquired.
    HRESULT AskWhatIsUndecided(bool kindGiven, bool* showPage);
    // The signing preferences page, and what the user entered on it.
    struct PreferencesPageArgs {
        VARIANT* location;
        VARIANT* comments;
        VARIANT* reasonToSign;
        VARIANT* notShowLocation;
        VARIANT* notShowReasonToSign;
        VARIANT* notShowComments;
        VARIANT* reasonsFromPolicy;
    };
    HRESULT ShowPreferencesPage(const PreferencesPageArgs& args);

    ControlState& state_;
};

// Compares the certificate's key, as the certificate utility reports it, with the provider
// name, container, key specification and provider type the settings hold (each only when
// set); the first difference is the result (0x8004681b, c, e, d). With `update` the settings
// take the certificate's values and its subject name.
HRESULT CheckConsistencyOfCert(facades::CUnionWbUtil& util, const std::vector<BYTE>& certificate,
                               CSignSettings& settings, bool update);

}  // namespace qvt::zulbnr
