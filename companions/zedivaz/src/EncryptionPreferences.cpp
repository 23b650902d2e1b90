/*
 * Lets the user replace the bulk cipher of an encryption, with the provider shown for information
 * only. The constructor builds the list of choices from the preset cipher, OnInitDialog fills the
 * box from that list and selects the preset, and OnOK turns the selected index back into an OID.
 */
#include "EncryptionPreferences.h"

#include <algorithm>
#include <utility>

#include "capi/wincrypt.h"
#include "resource.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::zedivaz {
namespace {

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

// The ciphers every provider family envelopes with: name and dotted OID.
struct KnownCipher {
    const char* name;
    const char* oid;
};
constexpr KnownCipher kCiphers[] = {
    {"AES-256", "2.16.840.1.101.3.4.1.42"},
    {"AES-192", "2.16.840.1.101.3.4.1.22"},
    {"AES-128", "2.16.840.1.101.3.4.1.2"},
    {"Triple DES", "1.2.840.113549.3.7"},
};

// The name the platform gives a cipher's OID, else the OID itself.
std::string CipherName(const std::string& oid) {
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid.c_str()),
                                             CRYPT_ENCRYPT_ALG_OID_GROUP_ID);
    return info != nullptr && info->pwszName != nullptr ? win::Utf16ToUtf8(info->pwszName) : oid;
}

}  // namespace

bool EncryptionPreferencesAlwaysShown() {
    win::RegKey product;
    if (product.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return false;
    // Only the value 1 turns the dialog on; a missing value or any other number leaves it off.
    return product.ReadDword("EnableEncryptionPreferences").ValueOr(0) == 1;
}

std::vector<CipherChoice> CipherChoices(const std::string& preset) {
    std::vector<CipherChoice> choices;
    // A preset from the table keeps its place there and is not added twice. AES-192 as preset
    // gives four choices with index 1 selected later; an OID outside the table gives five, with
    // the preset at index 0.
    const bool known = std::any_of(std::begin(kCiphers), std::end(kCiphers),
                                   [&](const KnownCipher& c) { return preset == c.oid; });
    if (!preset.empty() && !known) choices.push_back({CipherName(preset), preset});
    for (const KnownCipher& cipher : kCiphers) choices.push_back({cipher.name, cipher.oid});
    return choices;
}

// The choices are built from the cipher_ member, since the parameter has been moved from by then.
// This relies on cipher_ being declared before choices_ in the class.
CEncryptionPreferencesDlg::CEncryptionPreferencesDlg(std::string provider, std::string cipher,
                                                     CWnd* parent)
    : CDialog(IDD_ENCRYPTION_PREFERENCES, parent),
      provider_(std::move(provider)),
      cipher_(std::move(cipher)),
      choices_(CipherChoices(cipher_)) {}

BOOL CEncryptionPreferencesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_ENCR_PROVIDER, provider_.c_str());
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_ENCR_ALGORITHM));
    // An empty preset matches no choice, so index 0, AES-256, is selected and OK then returns it.
    int selected = 0;
    for (size_t i = 0; i < choices_.size(); ++i) {
        // The index in the box must equal the index in choices_, which OnOK relies on; a box that
        // sorts its entries would break this.
        box->AddString(choices_[i].name.c_str());
        if (choices_[i].oid == cipher_) selected = static_cast<int>(i);
    }
    box->SetCurSel(selected);
    return TRUE;
}

void CEncryptionPreferencesDlg::OnOK() {
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_ENCR_ALGORITHM));
    const int selected = box->GetCurSel();
    // With no selection GetCurSel gives a negative index, and the cipher passed to the constructor
    // stays.
    if (selected >= 0 && static_cast<size_t>(selected) < choices_.size()) {
        cipher_ = choices_[static_cast<size_t>(selected)].oid;
    }
    CDialog::OnOK();
}

}  // namespace qvt::zedivaz
