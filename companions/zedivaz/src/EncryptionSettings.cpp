/*
 * Keeps what the caller presets for encryptions and works out from it the recipients, provider,
 * cipher and key length that one encryption uses. The setters check and store values;
 * AskPreferences and ChooseRecipients put questions to the user, or reuse the batch's answers.
 * DecideRecipients fixes the choice for one encryption and must come before the policy calls
 * EncrCallback for it, because the callback then answers from that choice and records its answer.
 * Without a decision the callback works from the presets and may ask the user itself.
 */
#include "EncryptionSettings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "EncryptionPreferences.h"
#include "RecipientChoice.h"
#include "capi/oid_info.h"
#include "com/string_list.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "win/paths.h"
#include "win/strings.h"
#include "zedivaz/Zedivaz.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr char kAes256Cbc[] = "2.16.840.1.101.3.4.1.42";

std::string TextOf(const VARIANT* value) {
    return value != nullptr && value->vt == VT_BSTR ? com::BstrToUtf8(value->bstrVal) : "";
}

// The byte strings of a VT_ARRAY | VT_BSTR argument; none for any other value.
std::vector<std::string> BytesOf(const VARIANT* value) {
    std::vector<std::string> items;
    if (value == nullptr || value->vt != (VT_ARRAY | VT_BSTR) || value->parray == nullptr) {
        return items;
    }
    LONG lower = 0;
    // With these start values the loop does not run at all if the bounds cannot be read.
    LONG upper = -1;
    SafeArrayGetLBound(value->parray, 1, &lower);
    SafeArrayGetUBound(value->parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR element = nullptr;
        // SafeArrayGetElement hands out a copy of the string, which is freed here once its bytes
        // are taken. An element that cannot be read is left out, so the result may be shorter than
        // the array.
        if (SUCCEEDED(SafeArrayGetElement(value->parray, &i, &element))) {
            items.push_back(com::BstrBytes(element));
            SysFreeString(element);
        }
    }
    return items;
}

// A new VT_ARRAY | VT_BSTR value of the byte strings (as texts when `texts`).
HRESULT PutArray(VARIANT* target, const std::vector<std::string>& items, bool texts) {
    com::SafeArray array(VT_BSTR, static_cast<ULONG>(items.size()));
    if (array.get() == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        // Certificates are binary and may hold zero bytes, so they go in by length and
        // unconverted; only names are converted from UTF-8. The array takes its own copy of the
        // item.
        const com::Bstr item = texts ? com::Bstr::FromUtf8(items[i])
                                     : com::Bstr::FromBytes(items[i].data(), items[i].size());
        const HRESULT hr = SafeArrayPutElement(array.get(), &i, item.get());
        if (FAILED(hr)) return hr;
    }
    // The old value is released only now that the new array is complete, so a failure above leaves
    // the target as it was. Detach then passes the array to the VARIANT, which frees it later.
    VariantClear(target);
    target->vt = VT_ARRAY | VT_BSTR;
    target->parray = array.Detach();
    return S_OK;
}

void PutText(VARIANT* target, std::string_view text) {
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = com::AllocBstrFromUtf8(text);
}

void PutLong(VARIANT* target, LONG value) {
    VariantClear(target);
    target->vt = VT_I4;
    target->lVal = value;
}

}  // namespace

void SetResultDescription(VARIANT* description, std::string_view text) {
    if (description != nullptr) PutText(description, text);
}

// ---- Presets ---------------------------------------------------------------------------------

LONG CEncryptionSettings::setEncrProvider(LPCSTR szProvName, LONG dwProvType,
                                          VARIANT* pVarResultDescription) {
    if (szProvName == nullptr || *szProvName == '\0') {
        SetResultDescription(pVarResultDescription, "No provider given.");
        return E_INVALIDARG;
    }
    providerName_ = szProvName;
    providerType_ = dwProvType;
    SetResultDescription(pVarResultDescription, "");
    return S_OK;
}

// The algorithm by its name ("3des", "aes128", any case) or its dotted OID, as long as it is
// a content-encryption algorithm.
LONG CEncryptionSettings::setEncrAlgorithm(LPCSTR, LPCSTR szAlgorithm,
                                           VARIANT* pVarResultDescription) {
    // The first parameter is ignored. The text is tried as an OID first and as a name second, and
    // the OID found is what gets stored: "3des" ends up as 1.2.840.113549.3.7. An unknown name
    // leaves the earlier cipher in place.
    const std::string algorithm = szAlgorithm != nullptr ? szAlgorithm : "";
    PCCRYPT_OID_INFO info =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(algorithm.c_str()),
                         CRYPT_ENCRYPT_ALG_OID_GROUP_ID);
    if (info == nullptr) {
        std::u16string name = win::Utf8ToUtf16(algorithm);
        info =
            CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, name.data(), CRYPT_ENCRYPT_ALG_OID_GROUP_ID);
    }
    if (algorithm.empty() || info == nullptr) {
        SetResultDescription(pVarResultDescription, "Unknown encryption algorithm.");
        return E_INVALIDARG;
    }
    cipher_ = info->pszOID;
    SetResultDescription(pVarResultDescription, "");
    return S_OK;
}

void CEncryptionSettings::setSilentMode() { silent_ = true; }

LONG CEncryptionSettings::addRecipient(LPCSTR szCertFile, const VARIANT&,
                                       VARIANT* pVarResultDescription) {
    std::ifstream file(win::MapPath(szCertFile != nullptr ? szCertFile : ""), std::ios::binary);
    if (szCertFile == nullptr || !file) {
        SetResultDescription(pVarResultDescription, "The certificate file cannot be read.");
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::string der(std::istreambuf_iterator<char>(file), {});
    bool valid = false;
    std::string name = CertificateName(der, &valid);
    if (!valid) {
        SetResultDescription(pVarResultDescription, "The file does not hold a DER certificate.");
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    // The check runs before the search for duplicates, so a certificate that is already listed is
    // refused as well if it no longer passes.
    if (const RecipientCheck check = CheckRecipient(der, name); FAILED(check.code)) {
        QVT_LOG_ERROR(kLogTag, "Recipient refused: %s", check.reason.c_str());
        SetResultDescription(pVarResultDescription, check.reason);
        return check.code;
    }
    // Recipients are compared by their whole encoding. Adding the same certificate again succeeds
    // without a second entry.
    for (const Recipient& known : recipients_) {
        if (known.certificate == der) {
            SetResultDescription(pVarResultDescription, "");
            return S_OK;
        }
    }
    QVT_LOG_TRACE(kLogTag, "Recipient added: %s", name.c_str());
    recipients_.push_back({std::move(der), std::move(name)});
    SetResultDescription(pVarResultDescription, "");
    return S_OK;
}

// Each call starts over: a new batch asks for its recipients again.
LONG CEncryptionSettings::setBatchMode(BOOL bBatch) {
    batch_ = bBatch != FALSE;
    // Switching batch mode off also forgets the batch's recipients and cipher.
    batchRecipients_.clear();
    batchCipher_.reset();
    return S_OK;
}

LONG CEncryptionSettings::setKeyLength(LONG nKeyLength) {
    // Stored without a range check; EncrCallback uses it when the policy gives no key length or 0.
    keyLength_ = nKeyLength;
    return S_OK;
}

LONG CEncryptionSettings::setSecFrk(LONG nFrk) {
    if (nFrk < 1 || nFrk > 3) return E_INVALIDARG;
    framework_ = nFrk;
    return S_OK;
}

// ---- What an encryption uses ------------------------------------------------------------------

CEncryptionSettings::Enveloping CEncryptionSettings::EnvelopingFor(bool chosenByUser) const {
    // Presets are returned as they are, even when empty, unless the user chose the recipients and
    // no provider is preset. In that case the software token is used, its slot number stands in
    // the provider type, and an empty cipher becomes AES-256.
    if (!chosenByUser || !providerName_.empty()) {
        return {providerName_, providerType_, cipher_, false};
    }
    return {kSoftTokenProviderName, static_cast<LONG>(kSoftTokenSlot),
            cipher_.empty() ? kAes256Cbc : cipher_, true};
}

HRESULT CEncryptionSettings::AskPreferences(Enveloping* enveloping) {
    if (!EncryptionPreferencesAlwaysShown()) return S_OK;
    // The batch's answer is looked up before silent mode is tested, so a cipher picked earlier
    // still applies once silent mode is on. Without such an answer, silent mode keeps the cipher
    // passed in.
    if (batch_ && batchCipher_) {
        enveloping->cipher = *batchCipher_;
        return S_OK;
    }
    if (silent_) return S_OK;
    CEncryptionPreferencesDlg dialog(enveloping->provider, enveloping->cipher);
    if (dialog.DoModal() != IDOK) {
        QVT_LOG_TRACE(kLogTag, "Encryption Preferences cancelled");
        // Nothing is stored for the batch on Cancel, so the next file asks again.
        return ZEDIVAZ_E_CANCELLED;
    }
    enveloping->cipher = dialog.Cipher();
    if (batch_) batchCipher_ = enveloping->cipher;
    return S_OK;
}

HRESULT CEncryptionSettings::ChooseRecipients(std::vector<Recipient>& chosen) {
    chosen.clear();
    // An empty batch list counts as not asked yet, so the user is asked again for the next file.
    if (batch_ && !batchRecipients_.empty()) {
        chosen = batchRecipients_;
        return S_OK;
    }
    // Silent mode returns success with an empty list, so callers must test the list as well as the
    // result.
    if (silent_) return S_OK;
    CChooseRecipientsDlg dialog(ListRecipientCandidates());
    if (dialog.DoModal() != IDOK) {
        QVT_LOG_TRACE(kLogTag, "Choose Recipients cancelled");
        return ZEDIVAZ_E_CANCELLED;
    }
    chosen = dialog.Chosen();
    if (batch_) batchRecipients_ = chosen;
    QVT_LOG_TRACE(kLogTag, "%d recipients chosen", static_cast<int>(chosen.size()));
    return S_OK;
}

// ---- The details for policy enforcement ------------------------------------------------------

void CEncryptionSettings::DecideRecipients(std::vector<Recipient> recipients, bool chosenByUser,
                                           std::string cipher) {
    decided_ = Decided{std::move(recipients), chosenByUser, std::move(cipher)};
    // The answer to an earlier encryption is dropped, so it cannot be taken for the answer to this
    // one.
    answered_.reset();
}

LONG CEncryptionSettings::EncrCallback(VARIANT* pVarProvName, VARIANT* pVarProvType,
                                       VARIANT* pVarEncrAlgo, VARIANT* pVarRecipientCerts,
                                       VARIANT* pVarRecipientNames, VARIANT* pVarKeyLength,
                                       VARIANT*, VARIANT*) {
    if (pVarProvName == nullptr || pVarProvType == nullptr || pVarEncrAlgo == nullptr ||
        pVarRecipientCerts == nullptr || pVarRecipientNames == nullptr ||
        pVarKeyLength == nullptr) {
        return E_INVALIDARG;
    }
    // The policy's certificates come first and keep their order. Their names are derived anew from
    // the certificates, and the names passed in are ignored. A name is added even for a
    // certificate that cannot be read, because both lists are later paired by index.
    std::vector<std::string> certificates = BytesOf(pVarRecipientCerts);
    std::vector<std::string> names;
    for (const std::string& certificate : certificates) {
        bool valid = false;
        names.push_back(CertificateName(certificate, &valid));
    }
    // Known recipients are appended unless already present: with A from the policy and A and B
    // decided, the result is A, B. A second call that gets this result back therefore adds
    // nothing.
    const std::vector<Recipient>& known = decided_ ? decided_->recipients : recipients_;
    for (const Recipient& preset : known) {
        if (std::find(certificates.begin(), certificates.end(), preset.certificate) !=
            certificates.end()) {
            continue;
        }
        certificates.push_back(preset.certificate);
        names.push_back(preset.name);
    }
    bool chosenByUser = decided_ && decided_->chosenByUser;
    // The user is asked only when no decision was made beforehand. A decision with no recipients
    // is answered as it stands, without a dialog.
    if (certificates.empty() && !decided_) {
        std::vector<Recipient> chosen;
        const HRESULT chosenResult = ChooseRecipients(chosen);
        if (FAILED(chosenResult)) return chosenResult;
        chosenByUser = !chosen.empty();
        for (Recipient& recipient : chosen) {
            certificates.push_back(std::move(recipient.certificate));
            names.push_back(std::move(recipient.name));
        }
    }

    // What the policy fixed stands; the presets (or the defaults for the user's own choice)
    // fill the rest.
    Enveloping defaults = EnvelopingFor(chosenByUser);
    // The cipher the encryption has so far (the one picked in "Encryption Preferences")
    // stands where the policy fixes none.
    if (decided_ && !decided_->cipher.empty()) defaults.cipher = decided_->cipher;
    // Texts are copied out of the arguments here, before the same VARIANTs are cleared and
    // refilled below.
    std::string provider = TextOf(pVarProvName);
    // A provider the policy fixes comes with its type when the policy gives one.
    LONG providerType =
        pVarProvType->vt == VT_I4 && pVarProvType->lVal != 0 ? pVarProvType->lVal : providerType_;
    std::string cipher = TextOf(pVarEncrAlgo);
    // Name and type belong together, so without a provider from the policy both come from the
    // defaults, and a type given alone is dropped.
    if (provider.empty()) {
        provider = defaults.provider;
        providerType = defaults.providerType;
        if (cipher.empty()) cipher = defaults.cipher;
    }
    // Reached with an empty cipher mainly when the policy fixes a provider but no cipher. The
    // decided cipher comes first, then the preset; the AES-256 default for the software token is
    // not applied to a provider the policy fixed.
    if (cipher.empty()) cipher = decided_ && !decided_->cipher.empty() ? decided_->cipher : cipher_;
    LONG keyLength = pVarKeyLength->vt == VT_I4 ? pVarKeyLength->lVal : 0;
    if (keyLength == 0) keyLength = keyLength_;

    // The arrays can fail, so they are written first; the single values are changed only once both
    // are in place.
    HRESULT hr = PutArray(pVarRecipientCerts, certificates, false);
    if (SUCCEEDED(hr)) hr = PutArray(pVarRecipientNames, names, true);
    if (FAILED(hr)) return hr;
    PutText(pVarProvName, provider);
    PutLong(pVarProvType, providerType);
    PutText(pVarEncrAlgo, cipher);
    PutLong(pVarKeyLength, keyLength);
    // Each call overwrites the recorded answer, so the last one counts. Without a decision the
    // answer goes out through the arguments only and nothing is recorded.
    if (decided_) {
        Answered answered{{}, cipher, keyLength, provider, providerType};
        for (size_t i = 0; i < certificates.size(); ++i) {
            answered.recipients.push_back({certificates[i], names[i]});
        }
        answered_ = std::move(answered);
    }
    QVT_LOG_TRACE(kLogTag, "EncrCallback: %d recipients", static_cast<int>(certificates.size()));
    return S_OK;
}

// ---- Certificate validation settings -----------------------------------------------------------

LONG CEncryptionSettings::setValCertDoOnline(LONG bDoOnline) {
    valDoOnline_ = bDoOnline;
    return S_OK;
}

LONG CEncryptionSettings::setValCertStoreResponse(BOOL bStoreResponse) {
    valStoreResponse_ = bStoreResponse;
    return S_OK;
}

LONG CEncryptionSettings::setValCertValProvider(LPCSTR szValProvider) {
    // A null name is stored as an empty one, which clears an earlier provider.
    valProvider_ = szValProvider != nullptr ? szValProvider : "";
    return S_OK;
}

// An empty value clears the list; a byte string replaces it; other values change nothing.
LONG CEncryptionSettings::setValCertMechanism(VARIANT* pVarListValMech) {
    if (pVarListValMech == nullptr) return S_OK;
    if (pVarListValMech->vt == VT_EMPTY || pVarListValMech->vt == VT_NULL) {
        valMechanisms_.clear();
    } else if (pVarListValMech->vt == VT_BSTR) {
        valMechanisms_ = com::BstrBytes(pVarListValMech->bstrVal);
    }
    return S_OK;
}

// The list is read only as far as it goes, whatever the count says (com/string_list.h).
LONG CEncryptionSettings::setValCertTrustedCerts(VARIANT* varTrustedCerts, LONG lCntTrustedCerts) {
    std::vector<com::Bstr> given;
    // A negative count is refused before the list is touched.
    if (lCntTrustedCerts < 0 ||
        FAILED(com::StringListArgument(varTrustedCerts, lCntTrustedCerts, &given))) {
        return E_INVALIDARG;
    }
    std::vector<std::string> certificates;
    certificates.reserve(given.size());
    for (const com::Bstr& certificate : given) certificates.push_back(certificate.Bytes());
    // The new list replaces the old one as a whole and only after it was read completely, so a
    // refused call keeps the earlier certificates.
    valTrustedCerts_ = std::move(certificates);
    return S_OK;
}

LONG CEncryptionSettings::setValidationWarning(BOOL bShowWarning, LPCSTR szWarningText) {
    valShowWarning_ = bShowWarning;
    // The text is replaced on each call, also when the warning is switched off; null stores an
    // empty text.
    valWarningText_ = szWarningText != nullptr ? szWarningText : "";
    return S_OK;
}

}  // namespace qvt::zedivaz
