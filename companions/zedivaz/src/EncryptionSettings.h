// What a host presets in the encryption control for the encryptions that follow: the
// provider, the bulk cipher, the key length, the provider family, the recipients, the
// certificate-validation settings that a profile pushes, and the modes (silent, batch).
// EncrCallback hands the encryption details to policy enforcement: what a policy already
// fixed (sent in) stands, the presets fill the rest, and the preset recipients join the
// policy's. Without any recipient the user chooses them (RecipientChoice.h) unless the
// control is silent; in batch mode the choice holds for every later file of the batch,
// silent or not. For a choice of the user's without a provider preset, the software
// token's family envelopes, with AES-256 when no cipher is preset either.
//
// One object lives in one control, on the thread of its host; no locks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/variant.h"
#include "win/types.h"

namespace qvt::zedivaz {

// One recipient: the DER of its certificate and the name shown for it.
struct Recipient {
    std::string certificate;
    std::string name;
};

class CEncryptionSettings {
public:
    LONG setEncrProvider(LPCSTR szProvName, LONG dwProvType, VARIANT* pVarResultDescription);
    LONG setEncrAlgorithm(LPCSTR szReserved, LPCSTR szAlgorithm, VARIANT* pVarResultDescription);
    void setSilentMode();
    LONG addRecipient(LPCSTR szCertFile, const VARIANT& varKind, VARIANT* pVarResultDescription);
    LONG setBatchMode(BOOL bBatch);
    LONG setKeyLength(LONG nKeyLength);
    LONG setSecFrk(LONG nFrk);
    LONG EncrCallback(VARIANT* pVarProvName, VARIANT* pVarProvType, VARIANT* pVarEncrAlgo,
                      VARIANT* pVarRecipientCerts, VARIANT* pVarRecipientNames,
                      VARIANT* pVarKeyLength, VARIANT* pVarSecFrk, VARIANT* pVarCredServerURL);

    LONG setValCertDoOnline(LONG bDoOnline);
    LONG setValCertStoreResponse(BOOL bStoreResponse);
    LONG setValCertValProvider(LPCSTR szValProvider);
    LONG setValCertMechanism(VARIANT* pVarListValMech);
    LONG setValCertTrustedCerts(VARIANT* varTrustedCerts, LONG lCntTrustedCerts);
    LONG setValidationWarning(BOOL bShowWarning, LPCSTR szWarningText);

    const std::string& ProviderName() const { return providerName_; }
    LONG ProviderType() const { return providerType_; }
    const std::string& Cipher() const { return cipher_; }
    // The provider and cipher of one encryption: the presets; for recipients the user chose
    // without a provider preset, the software token's provider (`token` set), with AES-256
    // when no cipher is preset either.
    struct Enveloping {
        std::string provider;
        LONG providerType = 0;
        std::string cipher;
        bool token = false;
    };
    Enveloping EnvelopingFor(bool chosenByUser) const;
    LONG KeyLength() const { return keyLength_; }
    LONG Framework() const { return framework_; }
    const std::vector<Recipient>& Recipients() const { return recipients_; }
    bool Silent() const { return silent_; }
    bool Batch() const { return batch_; }

    // The cipher of this encryption when the user's settings ask for "Encryption Preferences"
    // every time (EncryptionPreferences.h): the user picks it, the preset one of `enveloping`
    // first, unless the control is silent; in batch mode the first answer holds for the later
    // files of the batch. S_OK (the choice in `enveloping`), or ZEDIVAZ_E_CANCELLED.
    HRESULT AskPreferences(Enveloping* enveloping);

    // The recipients when nothing else names one: those chosen earlier in this batch, else
    // the user's choice in "Choose Recipients" (none when silent). S_OK with the choice
    // (empty when silent), or ZEDIVAZ_E_CANCELLED.
    HRESULT ChooseRecipients(std::vector<Recipient>& chosen);

    // While an encryption of the control asks policy enforcement about itself: the callback
    // answers the recipients that encryption decided on (the user's choice, `chosenByUser`,
    // or the presets) instead of asking again. Forgotten by ForgetDecided.
    void DecideRecipients(std::vector<Recipient> recipients, bool chosenByUser,
                          std::string cipher = {});
    void ForgetDecided() { decided_.reset(); }
    // What the callback last answered while an encryption was decided: the recipients (those
    // a policy fixed first, then the decided ones), and the provider, cipher and key length as
    // a policy fixed them or the presets filled them; none since DecideRecipients. An
    // encryption takes these, so that what a container's policy enforces is applied.
    struct Answered {
        std::vector<Recipient> recipients;
        std::string cipher;
        LONG keyLength = 0;
        std::string provider;
        LONG providerType = 0;
    };
    const std::optional<Answered>& AnsweredDetails() const { return answered_; }

private:
    std::string providerName_;
    LONG providerType_ = 0;
    std::string cipher_;  // dotted OID
    LONG keyLength_ = 0;  // bits; 0: the cipher's default
    LONG framework_ = 0;  // 1 token family, 2 CryptoAPI family, 3 both; 0: not set
    std::vector<Recipient> recipients_;
    bool silent_ = false;
    bool batch_ = false;
    std::vector<Recipient> batchRecipients_;  // chosen for the batch under way
    std::optional<std::string> batchCipher_;  // preferred for the batch under way
    struct Decided {
        std::vector<Recipient> recipients;
        bool chosenByUser = false;
        std::string cipher;  // the encryption's so far (the user's preference); empty: none
    };
    std::optional<Decided> decided_;
    std::optional<Answered> answered_;

    // Certificate validation, kept for the hosts that push a profile's settings here.
    LONG valDoOnline_ = -1;
    LONG valStoreResponse_ = -1;
    std::string valProvider_;
    std::string valMechanisms_;  // the encoded list of validation mechanisms
    std::vector<std::string> valTrustedCerts_;
    LONG valShowWarning_ = -1;
    std::string valWarningText_;
};

// Puts the text into a result-description argument (when there is one).
void SetResultDescription(VARIANT* description, std::string_view text);

}  // namespace qvt::zedivaz
