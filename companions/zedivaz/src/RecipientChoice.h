// The recipient choice of the encryption control: when nothing names a recipient (no policy,
// no preset), the user picks the certificates to encrypt for in "Choose Recipients" (300).
// The list offers the user's own certificates with a private key first, checked, so that
// the user can open the file again: the software token's own credentials, then those of the
// "MY" store. The public credentials on the token and the certificates of "MY" and the
// address book follow, unchecked. Each certificate is listed once, where it is first found.
// A certificate that cannot be a recipient now (expired, not yet valid, revoked by an
// installed CRL, not for key transport: RecipientCheck.h) says so in the status column and
// starts unchecked, even the user's own; OK with such a row checked says why in a message box
// and encrypts nothing.
//
// Both provider families answer the lists (their EnumMyCSPKeyCerts and EnumAllKeyCerts
// offer only certificates that may receive keys); a family that cannot be created or
// fails adds nothing. The certificates they leave out follow, unchecked, each with what
// stands against it, so that a user who looks for one learns why it cannot be chosen: the
// token's own credentials that its certificate utility lists (whatever their use), then
// those of "MY" and the address book.
//
// "Directory..." searches the recipients' directory that the basic settings name
// (DirectorySearch.h): the certificates chosen there join the list, checked when they can be
// recipients (one listed already is checked in its place).
#pragma once

#include <string>
#include <vector>

#include "EncryptionSettings.h"
#include "RecipientCheck.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::zedivaz {

struct RecipientCandidate {
    Recipient recipient;
    std::string source;  // where the certificate is kept, shown beside its name
    bool own = false;    // the user's own, with its private key: checked at first
    RecipientCheck check;
};

std::vector<RecipientCandidate> ListRecipientCandidates();

// The dialog over a list of candidates; after OK, Chosen() holds the checked ones in list
// order. OK is enabled while at least one is checked.
class CChooseRecipientsDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CChooseRecipientsDlg(std::vector<RecipientCandidate> candidates,
                                  CWnd* parent = nullptr);

    const std::vector<Recipient>& Chosen() const { return chosen_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnSearchDirectory();

private:
    void EnableOk();
    // Lists the candidate at `index` of candidates_ as a new row, checked or not.
    void InsertRow(size_t index, bool checked);

    std::vector<RecipientCandidate> candidates_;
    std::vector<Recipient> chosen_;
    CListCtrl list_;
};

}  // namespace qvt::zedivaz
