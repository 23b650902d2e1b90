// The pages of the new-credential wizard: registration (191), credential settings (201)
// and the signing-station page (194); and the credential file operations they use.
#pragma once

#include <optional>
#include <string>

#include "StamporSheet.h"
#include "win/secret.h"

namespace qvt::stampor {

// The subject DN of the registration: "CN=" with first and last name (or the one given),
// "O=" with the organisation and "C=" with the country, joined by ";" and ended by ";".
// The control reads the text without escapes, so the registration page refuses a ";" in a
// name before the DN is made.
std::string BuildSubjectDN(const std::string& firstName, const std::string& lastName,
                           const std::string& organisation, const std::string& country);
// The unique id: first and last name run together when both are given, else the first of
// first name, last name, organisation and country that is given, else `previous`.
std::string MakeUniqueId(const std::string& firstName, const std::string& lastName,
                         const std::string& organisation, const std::string& country,
                         const std::string& previous);

// A new credential file name: 32 hexadecimal digits of a new UUID (string 429); empty when
// no UUID can be made.
CString MakeCredentialFileName();

// Copies the credential file whole over `target` (written beside it and renamed into place,
// so that a failure leaves `target` as it was). True on success.
bool CopyCredentialBytes(const std::string& source, const std::string& target);
// Deletes a credential file; a failure is logged.
void DeleteCredentialFile(const std::string& path);

// Copies the credential file whole over `target` (written beside it and renamed into place)
// and removes `source` only once the copy stands; on failure `source` is kept. True on
// success.
bool MoveCredentialFile(const std::string& source, const std::string& target);

// Creates the credential through the credential file control. Outside the signing-station
// mode it is moved into the credential folder under a new name; in that mode it stays where
// the control wrote it. *path names the file (also when the move failed: the file is kept).
BOOL CreatePersonalEIDFile(int mode, const std::string& subjectDn, const std::string& uniqueId,
                           const win::SecretString* password,
                           const std::optional<std::string>& handwritten,
                           const std::optional<std::string>& preview, CString* path);

class CRegistrationPage : public CPropertyPage {
public:
    CRegistrationPage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

    CString m_strFirstName;
    CString m_strLastName;
    CString m_strOrganisation;
    win::SecretString m_password;
    win::SecretString m_confirmation;
    // The two-letter code of the chosen country; kept until another is chosen.
    CString m_strCountry;
};

class CCreatePersonalCredsPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CCreatePersonalCredsPage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

    int m_nChoice = 1;
    CString m_strEsgFile;
    CString m_strWatermarkFile;
    CString m_strUniqueId;

protected:
    afx_msg void OnChoice();
    afx_msg void OnBrowseWatermark();
    afx_msg void OnBrowseEsg();

private:
    void EnableGroups();
    void SelectEdit(int id);
    // Ends on the completion page with a failure text.
    LRESULT Fail(int resultId);
};

class CkioskModePage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CkioskModePage();
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    BOOL OnQueryCancel() override;

protected:
    afx_msg void OnBrowse();
};

}  // namespace qvt::stampor
