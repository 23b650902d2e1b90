// The new-credential wizard's registration, credential settings and signing-station pages,
// and the making and placing of the credential file.
#include "CredentialPages.h"

#include <unistd.h>

#include "CountryCodeTable.h"
#include "ElectronicSignature.h"
#include "Folders.h"
#include "SoftToken.h"
#include "StamporApp.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/uuid.h"
#include "esig/IKqESig.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/user.h"
#include "win/files.h"

namespace qvt::stampor {
namespace {

// The largest image or signature file read into a credential.
constexpr size_t kMaxImageFile = size_t{16} << 20;
// The largest credential file moved.
constexpr size_t kMaxCredentialFile = size_t{64} << 20;

// Tells a file that cannot be read from an empty one: a read error gives no value, while an empty
// file gives an empty string. OnWizardNext of the settings page relies on this when it tests
// `signature`.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (win::ReadRegularFile(MappedPath(path), kMaxImageFile, bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

// An empty path is skipped without a log entry, so a caller may pass a name that was not set. A
// failed deletion is logged and not reported back; callers go on as if the file were gone.
void RemoveFile(const std::string& path) {
    if (!path.empty() && ::unlink(MappedPath(path).c_str()) != 0) {
        QVT_LOG_ERROR(kLogTag, "The file %s could not be deleted", path.c_str());
    }
}

}  // namespace

// "Ann", "Lee", "Acme" and "DE" give "CN=Ann Lee;O=Acme;C=DE;". The separator goes in front of a
// part when something already stands before it, so an organisation alone gives "O=Acme;" with no
// leading ";". With four empty strings the result is ";".
std::string BuildSubjectDN(const std::string& firstName, const std::string& lastName,
                           const std::string& organisation, const std::string& country) {
    std::string dn;
    if (!firstName.empty() && !lastName.empty()) {
        dn = "CN=" + firstName + " " + lastName;
    } else if (!firstName.empty() || !lastName.empty()) {
        // One of the two names is empty here, so running them together yields the other one
        // without a stray blank.
        dn = "CN=" + firstName + lastName;
    }
    if (!organisation.empty()) dn += (dn.empty() ? "O=" : ";O=") + organisation;
    if (!country.empty()) dn += (dn.empty() ? "C=" : ";C=") + country;
    return dn + ";";
}

// "Ann" and "Lee" give "AnnLee", with no blank between them, unlike the common name in the DN.
// With "Lee" and "Acme" alone the result is "Lee", because the order of the list below is the
// order of preference.
std::string MakeUniqueId(const std::string& firstName, const std::string& lastName,
                         const std::string& organisation, const std::string& country,
                         const std::string& previous) {
    if (!firstName.empty() && !lastName.empty()) return firstName + lastName;
    for (const std::string* part : {&firstName, &lastName, &organisation, &country}) {
        if (!part->empty()) return *part;
    }
    return previous;
}

// The name comes without folder or extension; CreatePersonalEIDFile adds both. Callers must test
// for an empty name before they build a path from it.
CString MakeCredentialFileName() {
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK) return CString();
    CString name;
    // The format text is a string resource, so its conversions must agree in number, order and
    // type with the eleven arguments: one unsigned long, two 16-bit values and eight bytes. Data1
    // is cast because its own type need not be unsigned long on this platform.
    name.Format(LoadText(IDS_CREDENTIAL_FILE_NAME).GetString(),
                static_cast<unsigned long>(uuid.Data1), uuid.Data2, uuid.Data3, uuid.Data4[0],
                uuid.Data4[1], uuid.Data4[2], uuid.Data4[3], uuid.Data4[4], uuid.Data4[5],
                uuid.Data4[6], uuid.Data4[7]);
    return name;
}

// The source is read completely before the target is touched, so a source that is missing or
// larger than kMaxCredentialFile leaves the target alone. One status carries the result of both
// steps, and the write is skipped when the read failed.
bool CopyCredentialBytes(const std::string& source, const std::string& target) {
    std::vector<uint8_t> bytes;
    DWORD status = win::ReadRegularFile(MappedPath(source), kMaxCredentialFile, bytes);
    if (status == ERROR_SUCCESS) {
        // A credential may hold a private key: a new file is the user's alone.
        status = win::ReplaceFile(
            MappedPath(target),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    }
    if (status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The credential %s could not be copied to %s (error %lu)",
                      source.c_str(), target.c_str(), static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

void DeleteCredentialFile(const std::string& path) { RemoveFile(path); }

// The result speaks for the copy alone. When the source cannot be deleted afterwards, that is
// logged and the move still counts as done, with the credential then present in both places.
bool MoveCredentialFile(const std::string& source, const std::string& target) {
    if (!CopyCredentialBytes(source, target)) return false;
    RemoveFile(source);
    return true;
}

// The control writes the file first and returns its path, where an empty path means failure. *path
// is set to that path straight away, so that a later failed move still tells the caller where the
// file is.
BOOL CreatePersonalEIDFile(int mode, const std::string& subjectDn, const std::string& uniqueId,
                           const win::SecretString* password,
                           const std::optional<std::string>& handwritten,
                           const std::optional<std::string>& preview, CString* path) {
    QVT_LOG_TRACE(kLogTag, "CreatePersonalEIDFile : subject DN %s, unique id %s", subjectDn.c_str(),
                  uniqueId.c_str());
    const std::string made = TheApp().Credentials().CreateCredential(subjectDn, uniqueId, password,
                                                                     handwritten, preview, 0);
    *path = CString(made);
    QVT_LOG_TRACE(kLogTag, "CreatePersonalEIDFile : FILE name is : %s", made.c_str());
    if (made.empty()) return FALSE;
    const CString name = MakeCredentialFileName();
    // This test comes before the one for the mode, so a signing-station credential also fails when
    // no UUID can be made. The new file is deleted and *path emptied together, so the caller is
    // not left with the name of a deleted file.
    if (name.IsEmpty()) {
        RemoveFile(made);
        path->Empty();
        return FALSE;
    }
    // The file stays at the control's path until CkioskModePage::OnWizardNext moves it to the
    // place the user names.
    if (mode == kKioskMode) return TRUE;
    // The path is put together in Windows form, with a backslash; the file functions above pass it
    // through MappedPath before they touch the disk.
    const std::string target = TheApp().CredentialFolder().str() + "\\" + name.str() + ".eid";
    if (!MoveCredentialFile(made, target)) return FALSE;
    *path = CString(target);
    return TRUE;
}

// ---- Registration page ---------------------------------------------------------------------

CRegistrationPage::CRegistrationPage() : CPropertyPage(IDD_REGISTRATION_PAGE) {}

// Runs on each showing of the page, also after Back, so the list is emptied before it is filled;
// otherwise the countries would be listed twice. The prompt takes position 0, which puts entry n
// of CountryCodeTable at position n + 1. OnWizardNext counts on that, so the combo box must keep
// the order of insertion.
BOOL CRegistrationPage::OnSetActive() {
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
    auto* countries = static_cast<CComboBox*>(GetDlgItem(IDC_COUNTRY));
    countries->ResetContent();
    countries->AddString(LoadText(IDS_SELECT_COUNTRY));
    for (const Country& country : CountryCodeTable) countries->AddString(country.name);
    countries->SetCurSel(0);
    return CPropertyPage::OnSetActive();
}

// Returning -1 keeps the wizard on this page, and returning a dialog id leads to that page. The
// fields are stored in the members before they are checked, and the settings page later reads them
// from there to make the unique id, the DN and the password.
LRESULT CRegistrationPage::OnWizardNext() {
    CStamporSheet* sheet = SheetOf(this);
    GetDlgItemText(IDC_FIRST_NAME, m_strFirstName);
    GetDlgItemText(IDC_LAST_NAME, m_strLastName);
    GetDlgItemText(IDC_ORGANISATION, m_strOrganisation);
    m_password = GetDlgItemSecret(IDC_PASSWORD);
    m_confirmation = GetDlgItemSecret(IDC_CONFIRMATION);
    const int position = static_cast<CComboBox*>(GetDlgItem(IDC_COUNTRY))->GetCurSel();
    // Position 0 is the prompt and a negative position means no selection; both leave m_strCountry
    // as it was. Position 3, for example, takes entry 2 of the table.
    if (position > 0 && position <= static_cast<int>(CountryCodeTable.size())) {
        m_strCountry = CountryCodeTable[static_cast<size_t>(position - 1)].code;
    }
    // Trimming comes before the checks so that a name of blanks counts as empty below. The
    // passwords are left as typed, since a blank may be part of one.
    m_strFirstName.Trim();
    m_strLastName.Trim();
    m_strOrganisation.Trim();
    // The subject DN has no escapes: a ";" would end the name and could start another
    // attribute of the certificate.
    for (const auto& [field, id] :
         {std::pair{&m_strFirstName, IDC_FIRST_NAME}, std::pair{&m_strLastName, IDC_LAST_NAME},
          std::pair{&m_strOrganisation, IDC_ORGANISATION}}) {
        if (field->Find(';') >= 0) {
            MessageBox(LoadText(IDS_NAME_SEMICOLON), sheet->Title(), MB_OK | MB_ICONEXCLAMATION);
            GetDlgItem(id)->SetFocus();
            return -1;
        }
    }
    // The credential names its holder: its common name is made of the first and last name.
    if (m_strFirstName.IsEmpty() && m_strLastName.IsEmpty()) {
        MessageBox(LoadText(IDS_ONE_FIELD_REQUIRED), sheet->Title(), MB_OK | MB_ICONEXCLAMATION);
        GetDlgItem(IDC_FIRST_NAME)->SetFocus();
        return -1;
    }
    // Going on without a password needs the user's consent. If just one of the two fields is
    // filled, this branch is passed over and the comparison below refuses the pair as different.
    if (m_password.empty() && m_confirmation.empty()) {
        if (MessageBox(LoadText(IDS_NO_PASSWORD), sheet->Title(), MB_YESNO | MB_ICONEXCLAMATION) ==
            IDNO) {
            GetDlgItem(IDC_PASSWORD)->SetFocus();
            return -1;
        }
        return IDD_CREDENTIAL_SETTINGS_PAGE;
    }
    if (m_password.view() != m_confirmation.view()) {
        MessageBox(LoadText(IDS_PASSWORD_MISMATCH), sheet->Title(), MB_OK | MB_ICONEXCLAMATION);
        GetDlgItem(IDC_PASSWORD)->SetFocus();
        return -1;
    }
    return IDD_CREDENTIAL_SETTINGS_PAGE;
}

// ---- Credential settings page --------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCreatePersonalCredsPage, CPropertyPage)
ON_BN_CLICKED(IDC_CHOICE_WATERMARK, OnChoice)
ON_BN_CLICKED(IDC_CHOICE_CANVAS, OnChoice)
ON_BN_CLICKED(IDC_CHOICE_ESG, OnChoice)
ON_BN_CLICKED(IDC_CHOICE_NONE, OnChoice)
ON_BN_CLICKED(IDC_CRED_WATERMARK_BROWSE, OnBrowseWatermark)
ON_BN_CLICKED(IDC_CRED_ESG_BROWSE, OnBrowseEsg)
END_MESSAGE_MAP()

namespace {
// The position in this array is the value of m_nChoice: 0 watermark image, 1 canvas, 2 ESG file, 3
// no signature. EnableGroups and OnWizardNext test these numbers directly, so a new order here has
// to be carried through there.
constexpr int kChoiceIds[] = {IDC_CHOICE_WATERMARK, IDC_CHOICE_CANVAS, IDC_CHOICE_ESG,
                              IDC_CHOICE_NONE};
// The file field must stay second in this group and the next, because EnableGroups clears the
// element at index 1. Its parameter also fixes the length of a group at three.
constexpr int kWatermarkGroup[] = {IDC_CRED_WATERMARK_LABEL, IDC_CRED_WATERMARK_FILE,
                                   IDC_CRED_WATERMARK_BROWSE};
constexpr int kEsgGroup[] = {IDC_CRED_ESG_LABEL, IDC_CRED_ESG_FILE, IDC_CRED_ESG_BROWSE};
}  // namespace

CCreatePersonalCredsPage::CCreatePersonalCredsPage()
    : CPropertyPage(IDD_CREDENTIAL_SETTINGS_PAGE) {}

// Each showing of the page starts again with the canvas choice, which makes EnableGroups empty
// both file fields. A file chosen before the user went back has to be chosen again.
BOOL CCreatePersonalCredsPage::OnSetActive() {
    CStamporSheet* sheet = SheetOf(this);
    sheet->ShowButtons(true, PSWIZB_BACK | PSWIZB_NEXT);
    // The registration page is expected at index 1 of the sheet. The unique id is made anew on
    // each showing because the user may have gone back and changed the names; the former id goes
    // in as the fallback.
    if (auto* registration = dynamic_cast<CRegistrationPage*>(sheet->GetPage(1))) {
        m_strUniqueId = CString(
            MakeUniqueId(registration->m_strFirstName.str(), registration->m_strLastName.str(),
                         registration->m_strOrganisation.str(), registration->m_strCountry.str(),
                         m_strUniqueId.str()));
    }
    // EnableGroups looks at m_nChoice and not at the buttons, so the member and the checked button
    // must be set to the same choice before it is called.
    m_nChoice = 1;
    CheckRadioButton(IDC_CHOICE_WATERMARK, IDC_CHOICE_NONE, IDC_CHOICE_CANVAS);
    EnableGroups();
    return CPropertyPage::OnSetActive();
}

// A group that is switched off also loses its file name, so a path belonging to a choice the user
// has left does not remain in the field. Going from watermark to ESG and back therefore means
// choosing the image again.
void CCreatePersonalCredsPage::EnableGroups() {
    const auto set = [this](const int(&group)[3], bool on) {
        if (!on) SetDlgItemText(group[1], "");
        for (int id : group) GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
    };
    set(kWatermarkGroup, m_nChoice == 0);
    set(kEsgGroup, m_nChoice == 2);
}

// Handles the four buttons alike by asking which one is checked; if none is, m_nChoice keeps its
// value. OnWizardNext calls it as well, so that it works from the current state of the buttons.
void CCreatePersonalCredsPage::OnChoice() {
    for (int i = 0; i < 4; ++i) {
        if (IsDlgButtonChecked(kChoiceIds[i])) m_nChoice = i;
    }
    EnableGroups();
}

// The field changes only after the dialog was confirmed and CheckChosenPath accepted the path;
// otherwise the former entry stays. OnWizardNext repeats the check on whatever the field then
// holds.
void CCreatePersonalCredsPage::OnBrowseWatermark() {
    CMyFileDialog dialog(TRUE, "bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_BITMAP_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_OPEN);
    dialog.m_strInitialFolder = ReadFolderSetting(kInputDirectory);
    if (dialog.DoModal() != IDOK) return;
    if (CheckChosenPath(FALSE, dialog.GetPathName(), SheetOf(this)->Title(), kInputDirectory)) {
        SetDlgItemText(IDC_CRED_WATERMARK_FILE, dialog.GetPathName());
    }
}

// Works like OnBrowseWatermark, but with a folder setting of its own, so signature files and
// images can start from different folders.
void CCreatePersonalCredsPage::OnBrowseEsg() {
    CMyFileDialog dialog(TRUE, "esg", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_ESG_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_OPEN);
    dialog.m_strInitialFolder = ReadFolderSetting(kSignatureFileDirectory);
    if (dialog.DoModal() != IDOK) return;
    if (CheckChosenPath(FALSE, dialog.GetPathName(), SheetOf(this)->Title(),
                        kSignatureFileDirectory)) {
        SetDlgItemText(IDC_CRED_ESG_FILE, dialog.GetPathName());
    }
}

// Selects the whole text, so that the next thing typed replaces the refused path.
void CCreatePersonalCredsPage::SelectEdit(int id) {
    auto* edit = static_cast<CEdit*>(GetDlgItem(id));
    edit->SetSel(0, -1);
    edit->SetFocus();
}

// Meant for the return statement of OnWizardNext: it stores the text id for the completion page
// and returns that page's dialog id.
LRESULT CCreatePersonalCredsPage::Fail(int resultId) {
    SheetOf(this)->Completion().m_nResultId = resultId;
    return IDD_COMPLETION_PAGE;
}

// Works in stages: check the chosen file, capture the signature, load its bytes, have the KqESig
// control make a preview, create the credential, keep it on the token and pick the next page.
// Choice 3 passes straight to the creation, with neither signature nor preview. Problems the user
// can correct return -1 and stay here, while failures of the controls end on the completion page.
LRESULT CCreatePersonalCredsPage::OnWizardNext() {
    CStamporSheet* sheet = SheetOf(this);
    const CString& title = sheet->Title();
    GetDlgItemText(IDC_CRED_WATERMARK_FILE, m_strWatermarkFile);
    GetDlgItemText(IDC_CRED_ESG_FILE, m_strEsgFile);
    OnChoice();
    if (m_nChoice == 0 || m_nChoice == 2) {
        const CString& file = m_nChoice == 0 ? m_strWatermarkFile : m_strEsgFile;
        if (file.IsEmpty()) {
            MessageBox(LoadText(IDS_CHOOSE_FILE), title, MB_OK);
            return -1;
        }
        if (!CheckChosenPath(FALSE, file, title,
                             m_nChoice == 0 ? kInputDirectory : kSignatureFileDirectory)) {
            return -1;
        }
    }
    std::optional<std::string> signature;
    if (m_nChoice == 0) {
        if (MessageBox(LoadText(IDS_ACROBAT_WARNING), title, MB_OKCANCEL | MB_ICONEXCLAMATION) ==
            IDCANCEL) {
            SelectEdit(IDC_CRED_WATERMARK_FILE);
            return -1;
        }
        // The wizard is hidden while the capture runs and shown again before its result is
        // examined, so no return below can leave it hidden.
        sheet->HideWizard();
        const int code = GetElectronicSignature(TRUE, m_strWatermarkFile, FALSE,
                                                &sheet->m_strImageFile, nullptr);
        sheet->ShowWizard();
        // These outcomes let the user pick another file or try again. They are tested before the
        // general `code < 0`, so that they are not reported as a failed creation, whatever their
        // sign.
        if (code == kWatermarkUnopened || code == kWatermarkUnread || code == kCaptureBack) {
            SelectEdit(IDC_CRED_WATERMARK_FILE);
            return -1;
        }
        if (code == kCaptureCancelled) {
            // Cancelling the capture closes the whole wizard; the -1 merely keeps it from turning
            // to another page on the way out.
            sheet->EndDialog(IDCANCEL);
            return -1;
        }
        if (code < 0) return Fail(IDS_CREATION_FAILED);
    } else if (m_nChoice == 1) {
        m_strWatermarkFile.Empty();
        sheet->HideWizard();
        // The canvas needs no input file and hands its result over in memory, in m_signatureData,
        // where the watermark choice uses an image file.
        const int code =
            GetElectronicSignature(FALSE, CString(), FALSE, nullptr, &sheet->m_signatureData);
        sheet->ShowWizard();
        if (code == kCaptureBack) return -1;
        if (code == kCaptureCancelled) {
            sheet->EndDialog(IDCANCEL);
            return -1;
        }
        if (code < 0) return Fail(IDS_CREATION_FAILED);
    }

    CRegistrationPage* registration = dynamic_cast<CRegistrationPage*>(sheet->GetPage(1));
    const std::string dn =
        BuildSubjectDN(registration->m_strFirstName.str(), registration->m_strLastName.str(),
                       registration->m_strOrganisation.str(), registration->m_strCountry.str());

    if (m_nChoice == 0) {
        signature = ReadWholeFile(sheet->m_strImageFile);
        // The image file served to hand over the capture's result, so it is deleted once its bytes
        // are in memory. After a failed read it is left in place.
        if (signature) RemoveFile(sheet->m_strImageFile);
    } else if (m_nChoice == 1) {
        signature = std::string(sheet->m_signatureData.begin(), sheet->m_signatureData.end());
    } else if (m_nChoice == 2) {
        signature = ReadWholeFile(m_strEsgFile.str());
    }
    // The bytes now live in `signature`; clearing the sheet's copy before the checks keeps old
    // strokes from lingering there after an early return.
    sheet->m_signatureData.clear();
    // A choice up to 2 asks for a signature, so a missing value means that its file could not be
    // read. The canvas branch sets a value even when it is empty, and choice 3 rightly has none.
    if (m_nChoice <= 2 && !signature) {
        MessageBox(LoadText(IDS_CANNOT_READ_FILE), title, MB_OK);
        return -1;
    }

    std::optional<std::string> preview;
    if (m_nChoice <= 2) {
        // Declared before `capture` so that it is destroyed after it: the interface pointer must
        // be released while the COM apartment still exists.
        const com::Apartment apartment;
        com::ComPtr<IKqESig> capture;
        if (FAILED(CoCreateInstance(CLSID_KqESig, nullptr, CLSCTX_INPROC_SERVER, IID_IKqESig,
                                    capture.OutVoid()))) {
            QVT_LOG_ERROR(kLogTag, "OnWizardNext: KqESig could not be created");
            return Fail(IDS_CREATION_FAILED);
        }
        LONG code = 0;
        // An ESG file is a container: `signature` is replaced by the contents taken out of it, and
        // both the preview and the credential are made from those contents, not from the file's
        // bytes.
        if (m_nChoice == 2) {
            BSTR contents = nullptr;
            const std::string& esgBytes = *signature;
            const com::Bstr esg = com::Bstr::FromBytes(esgBytes.data(), esgBytes.size());
            capture->ExtractInfoFromESGFile(esg.get(), nullptr, 1, 1, &contents);
            // Success is judged by the control's own error code, fetched right after the call and
            // before the next one.
            capture->GetErrorCode(&code);
            signature = com::BstrBytes(contents);
            // The caller owns a BSTR returned through an out parameter. It is freed after its
            // bytes are taken and before the code is tested, so the failure returns do not leak
            // it; SysFreeString accepts null.
            SysFreeString(contents);
            // Tested ahead of the general failure so that the user learns that the file is
            // encrypted.
            if (code == kEncryptedEsg) return Fail(IDS_ENCRYPTED_ESG);
            if (code < 0) return Fail(IDS_CREATION_FAILED);
        }
        BSTR bitmap = nullptr;
        // Bound after the ESG step, so it refers to the extracted contents when the choice is 2.
        const std::string& strokeBytes = *signature;
        const com::Bstr strokes = com::Bstr::FromBytes(strokeBytes.data(), strokeBytes.size());
        capture->CreatePreviewBitmap(strokes.get(), &bitmap);
        capture->GetErrorCode(&code);
        preview = com::BstrBytes(bitmap);
        SysFreeString(bitmap);
        if (code < 0) return Fail(IDS_CREATION_FAILED);
    }

    // No password is passed on as a null pointer, not as an empty secret. The pointer refers to
    // the registration page's member, which serves both the creation and the token below.
    const win::SecretString* password =
        registration->m_password.empty() ? nullptr : &registration->m_password;
    CString created;
    BOOL made = CreatePersonalEIDFile(sheet->Mode(), dn, m_strUniqueId.str(), password, signature,
                                      preview, &created);
    // A personal credential signs from the software token: one made into the credential
    // folder is kept there at once, as an imported one is; one the token does not take is not
    // left listed where it could not sign.
    if (made && sheet->Mode() != kKioskMode) {
        std::string why;
        if (FAILED(KeepOnSoftToken(created.str(), password, &why))) {
            QVT_LOG_ERROR(kLogTag, "OnWizardNext: the token did not take the credential: %s",
                          why.c_str());
            DeleteCredentialFile(created.str());
            created.Empty();
            made = FALSE;
        }
    }
    // Stored after a failure too: it is then empty, or names the file the control wrote when the
    // move failed. In signing-station mode the next page moves this file, or deletes it on cancel.
    sheet->m_strCreatedCredential = created;
    if (made) {
        sheet->Completion().m_strStatus = LoadText(IDS_CREDENTIAL_CREATED);
    } else {
        QVT_LOG_ERROR(kLogTag, "OnWizardNext: CreatePersonalEIDFile function failed");
        sheet->Completion().m_nResultId = IDS_CREATION_FAILED;
    }
    // In signing-station mode a failed creation without a signature still leads to the station
    // page, whose OnWizardNext finds no created credential and reports the failure.
    if (m_nChoice <= 2 && !made) return IDD_COMPLETION_PAGE;
    return sheet->Mode() == kKioskMode ? IDD_KIOSK_PAGE : IDD_COMPLETION_PAGE;
}

// ---- Signing-station page ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CkioskModePage, CPropertyPage)
ON_BN_CLICKED(IDC_KIOSK_BROWSE, OnBrowse)
END_MESSAGE_MAP()

CkioskModePage::CkioskModePage() : CPropertyPage(IDD_KIOSK_PAGE) {}

BOOL CkioskModePage::OnSetActive() {
    SheetOf(this)->ShowButtons(true, PSWIZB_BACK | PSWIZB_NEXT);
    SetDlgItemText(IDC_KIOSK_FILE, "");
    GetDlgItem(IDC_KIOSK_FILE)->SetFocus();
    return CPropertyPage::OnSetActive();
}

// FALSE makes this a save dialog. The path is merely put into the field here; OnWizardNext does
// the checking, which covers a typed path as well.
void CkioskModePage::OnBrowse() {
    CMyFileDialog dialog(FALSE, "eid", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         "credential files (*.eid)|*.eid||", this);
    dialog.m_strTitle = LoadText(IDS_SAVE_AS);
    dialog.m_strInitialFolder = ReadFolderSetting(kKioskDirectory);
    if (dialog.DoModal() == IDOK) SetDlgItemText(IDC_KIOSK_FILE, dialog.GetPathName());
}

// Nothing is written until the path has passed four tests in turn: not empty, accepted by
// CheckChosenPath, outside the credential folders, and either unused or released by the user. A
// refusal puts the focus back on the field and stays on the page, with the created credential
// untouched.
LRESULT CkioskModePage::OnWizardNext() {
    CStamporSheet* sheet = SheetOf(this);
    CString path;
    GetDlgItemText(IDC_KIOSK_FILE, path);
    if (path.IsEmpty()) {
        MessageBox(LoadText(IDS_ENTER_KIOSK_FOLDER), sheet->Title(), MB_OK | MB_ICONEXCLAMATION);
        GetDlgItem(IDC_KIOSK_FILE)->SetFocus();
        return -1;
    }
    if (!CheckChosenPath(TRUE, path, sheet->Title(), kKioskDirectory)) {
        GetDlgItem(IDC_KIOSK_FILE)->SetFocus();
        return -1;
    }
    // The token's credentials are never replaced, nor joined by one it does not hold.
    if (InCredentialFolders(path.str())) {
        CString refusal;
        refusal.Format(LoadText(IDS_SAVE_OVER_CREDENTIAL).GetString(), path.str().c_str());
        MessageBox(refusal, sheet->Title(), MB_OK | MB_ICONEXCLAMATION);
        GetDlgItem(IDC_KIOSK_FILE)->SetFocus();
        return -1;
    }
    // A file there may be another person's credential, its key under another password: it
    // goes only when the user says so (Return keeps it), and then only for the whole new one.
    if (FileExists(path.str())) {
        CString question;
        question.Format(LoadText(IDS_REPLACE_FILE).GetString(), path.str().c_str());
        if (MessageBox(question, sheet->Title(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
            IDYES) {
            GetDlgItem(IDC_KIOSK_FILE)->SetFocus();
            return -1;
        }
    }
    CMarkCompletionPage& completion = sheet->Completion();
    if (sheet->m_strCreatedCredential.IsEmpty()) {
        completion.m_nResultId = IDS_CREATION_FAILED;
    } else if (MoveCredentialFile(sheet->m_strCreatedCredential.str(), path.str())) {
        // The old path no longer names the credential after the move, so the sheet is given the
        // new one.
        sheet->m_strCreatedCredential = path;
        completion.m_strStatus = LoadText(IDS_KIOSK_CREATED);
    } else {
        // The credential the control wrote is kept where it is.
        completion.m_strStatus.Empty();
        completion.m_nResultId = IDS_CREATION_FAILED;
    }
    return IDD_COMPLETION_PAGE;
}

// Until the user has named a place, the new credential lies where the control wrote it. Cancelling
// deletes it, so that no credential, possibly with a private key, is left behind unnoticed. The
// name is cleared with it, which makes a second call harmless, and TRUE lets the cancel go ahead.
BOOL CkioskModePage::OnQueryCancel() {
    CStamporSheet* sheet = SheetOf(this);
    if (!sheet->m_strCreatedCredential.IsEmpty()) {
        RemoveFile(sheet->m_strCreatedCredential.str());
        sheet->m_strCreatedCredential.Empty();
    }
    return TRUE;
}

}  // namespace qvt::stampor
