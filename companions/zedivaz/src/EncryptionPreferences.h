// "Encryption Preferences" (302): before an encryption, when the user's basic settings ask
// for it always ("Always show Encryption Preferences dialog", EnableEncryptionPreferences 1
// under the user's product key), the user sees the provider that envelopes and picks the bulk
// cipher, the preset one first. What the container's policy enforces still replaces the
// choice afterwards, as it replaces the presets.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"

namespace qvt::zedivaz {

// Whether the user's settings ask for the dialog before every encryption.
bool EncryptionPreferencesAlwaysShown();

// One cipher the dialog offers: its name and dotted OID.
struct CipherChoice {
    std::string name;
    std::string oid;
};

// The ciphers offered: AES-256, AES-192, AES-128 and Triple DES, and `preset` (a dotted OID)
// first among them when it is another one.
std::vector<CipherChoice> CipherChoices(const std::string& preset);

class CEncryptionPreferencesDlg : public CDialog {
public:
    CEncryptionPreferencesDlg(std::string provider, std::string cipher, CWnd* parent = nullptr);

    // The cipher chosen (a dotted OID), after OK.
    const std::string& Cipher() const { return cipher_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::string provider_;
    std::string cipher_;
    std::vector<CipherChoice> choices_;
};

}  // namespace qvt::zedivaz
