// The capture wizard's sign and encryption pages and the signature-image container files.
#include "CapturePages.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "ElectronicSignature.h"
#include "Folders.h"
#include "StamporApp.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "comres/QvtComRes.h"
#include "log/QvtLog.h"
#include "qvtff/QVTText.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::stampor {
namespace {

// The caption of the message that the target cannot be written.
constexpr char kProgramCaption[] = "Stampel";
// The encryption control's answer when the user cancelled its recipient choice.
constexpr LONG kEncryptionCancelled = static_cast<LONG>(0x800704C7);

// An empty path is skipped, so a caller may pass a name that was never set. A failed deletion is
// only logged, and the caller carries on.
void RemoveFile(const std::string& path) {
    if (!path.empty() && ::unlink(MappedPath(path).c_str()) != 0) {
        QVT_LOG_ERROR(kLogTag, "The file %s could not be deleted", path.c_str());
    }
}

// The container file object of one step, and the handles it made, released at the end.
class ContainerObject {
public:
    // A failed creation leaves files_ empty and is only logged here. The caller must test the
    // object with operator bool before using get() or EncodeOver, since neither checks the
    // pointer.
    ContainerObject() {
        const HRESULT hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IQVTFileMgmt, files_.OutVoid());
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "The container file object could not be created: 0x%08lx",
                          static_cast<unsigned long>(hr));
        }
    }
    // Handles go back in the reverse of the order they were kept: in CreateQVTFile the datum
    // first, then the data object, then the file. The interface pointer is a member, so it is
    // released only after this body and is still valid in the loop.
    ~ContainerObject() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
            files_->ReleaseQVTObject(*it);
        }
    }
    // A copy would release the same handles a second time, so copying is ruled out.
    ContainerObject(const ContainerObject&) = delete;
    ContainerObject& operator=(const ContainerObject&) = delete;

    IQVTFileMgmt* get() const { return files_.get(); }
    explicit operator bool() const { return files_.get() != nullptr; }
    // A handle of 0 is passed over, so the callers can keep a variable right after the call that
    // fills it, before they look at the result.
    void Keep(QVT_HANDLE handle) {
        if (handle != 0) handles_.push_back(handle);
    }

    // The encoding of a file object, written whole over the target.
    HRESULT EncodeOver(QVT_HANDLE file, const std::string& target) {
        // The buffer is allocated by the file object, so it must go back through QVTFree and not
        // through delete or free.
        BYTE* encoded = nullptr;
        DWORD size = 0;
        HRESULT hr = files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size);
        if (FAILED(hr)) return hr;
        // The view points into the encoded buffer without copying it, so QVTFree has to wait until
        // the write is done. The length is passed along, so zero bytes within the encoding do not
        // cut it short.
        const DWORD written = win::ReplaceFile(
            MappedPath(target), std::string_view(reinterpret_cast<const char*>(encoded), size),
            win::DocumentFileMode());
        files_->QVTFree(encoded);
        // The Win32 code becomes an HRESULT so that callers test one kind of result:
        // ERROR_ACCESS_DENIED, 5, comes back as 0x80070005.
        return written == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(written);
    }

private:
    com::ComPtr<IQVTFileMgmt> files_;
    std::vector<QVT_HANDLE> handles_;
};

// The interface wants a writable BYTE pointer, so the text is taken by value and its own buffer is
// handed over for the length of the call. The size leaves out the terminating zero: ".bmp" goes in
// as 4 bytes.
HRESULT SetText(IQVTFileMgmt* files, QVT_HANDLE object, DWORD valueType, std::string text) {
    return files->SetQVTObjectValues(object, valueType, reinterpret_cast<BYTE*>(text.data()),
                                     static_cast<DWORD>(text.size()));
}

}  // namespace

// Writes *datum only on success, and the caller then has to release that handle. On failure the
// variable keeps the value it had, which is why CreateQVTFile starts it at 0.
BOOL CreateQVTDatum(QVT_HANDLE* datum, IQVTFileMgmt* files, const std::string& dataFile,
                    int setValue, const char* typeText) {
    QVT_HANDLE made = 0;
    HRESULT hr = files->CreateQVTObject(QVTOBJ_DATUM, 2, &made);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CreateQVTObject failed. :%ld", static_cast<long>(hr));
        return FALSE;
    }
    // Exactly four characters are read whatever the length of typeText, so a shorter text would be
    // read past its end. ".bmp" and ".lin" fit exactly.
    hr = SetText(files, made, QVTDATUM_TYPE_ANSI, std::string(typeText, 4));
    if (FAILED(hr))
        QVT_LOG_ERROR(kLogTag, "CreateQVTDatum: setting the type failed. :%ld",
                      static_cast<long>(hr));
    // The value is handed over as the name of a file, not as bytes, so the data file must stay in
    // place while the container is built. With an empty name or another setValue the datum gets
    // its type alone.
    if (!dataFile.empty() && setValue == 1) {
        hr = SetText(files, made, QVTDATUM_VALUE_BYTES_FILE, MappedPath(dataFile));
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "CreateQVTDatum: setting the value failed. :%ld",
                          static_cast<long>(hr));
            // The caller has not received this handle and so cannot release it; it must be
            // released here.
            files->ReleaseQVTObject(made);
            return FALSE;
        }
    }
    *datum = made;
    return TRUE;
}

// Creates the file, data and datum objects, then links the datum into the data object and the data
// object into the file, and encodes the whole. Each step runs only while hr holds success, so the
// first failure falls through to the one check before the write.
BOOL CreateQVTFile(const std::string& target, const std::string& description,
                   const std::string& dataFile, int setValue, const char* typeText) {
    // Declared before the container object, so it is destroyed after it: the handles and the
    // interface are released while the apartment still exists.
    const com::Apartment apartment;
    ContainerObject files;
    if (!files) return FALSE;
    QVT_HANDLE file = 0;
    QVT_HANDLE data = 0;
    QVT_HANDLE datum = 0;
    HRESULT hr = files.get()->CreateQVTObject(QVTOBJ_FILE, 2, &file);
    files.Keep(file);
    if (SUCCEEDED(hr)) {
        // Either kind of separator ends the folder part: "/tmp/Zul1.tmp" gives the name
        // "Zul1.tmp". A data file without a separator leaves the container without a stored file
        // name.
        const size_t last = dataFile.find_last_of("\\/");
        if (last != std::string::npos) {
            // The name in the form the format holds it in (qvtff/QVTText.h).
            qvtff::StoredText name = qvtff::StoredTextOf(dataFile.substr(last + 1));
            hr = SetText(files.get(), file, qvtff::StoredTextType(QVTFILE_FILENAME_ANSI, name),
                         std::move(name.bytes));
        }
    }
    if (SUCCEEDED(hr) && !description.empty()) {
        hr = SetText(files.get(), file, QVTFILE_DESCRIPTION, description);
    }
    if (SUCCEEDED(hr)) {
        hr = files.get()->CreateQVTObject(QVTOBJ_DATA, 2, &data);
        files.Keep(data);
    }
    // The helper answers only TRUE or FALSE and has logged the cause itself, so E_FAIL is set to
    // stop the steps that follow.
    if (SUCCEEDED(hr) && !CreateQVTDatum(&datum, files.get(), dataFile, setValue, typeText)) {
        hr = E_FAIL;
    }
    files.Keep(datum);
    if (SUCCEEDED(hr)) hr = files.get()->AddBeforeQVTObject(data, QVTDATA_DATUM, 0, &datum, 1);
    if (SUCCEEDED(hr)) {
        // The value stored is the handle itself, passed by its address and size. SetFileType reads
        // it back in the same form.
        hr = files.get()->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                             sizeof data);
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CreateQVTFile: building the container failed. :%ld",
                      static_cast<long>(hr));
        return FALSE;
    }
    // Nothing has touched the target before this call, so a container that could not be built
    // leaves an existing file as it was.
    hr = files.EncodeOver(file, target);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CreateQVTFile: writing %s failed. :%ld", target.c_str(),
                      static_cast<long>(hr));
        MessageBox(nullptr, LoadText(IDS_READ_ONLY_DRIVE), kProgramCaption, MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    return TRUE;
}

// Decodes the file, walks from the file object to its data object and on to the first datum, sets
// that datum's type and encodes everything back over the same path. A failure before the encoding
// leaves the file unchanged. As in CreateQVTDatum, typeText must hold at least four characters.
BOOL SetFileType(const std::string& esgFile, const char* typeText) {
    const com::Apartment apartment;
    ContainerObject files;
    if (!files) return FALSE;
    QVT_HANDLE file = 0;
    HRESULT hr =
        files.get()->DecodeQVTObject(QVTOBJ_FILE, MappedPath(esgFile).c_str(), nullptr, 0, &file);
    files.Keep(file);
    QVT_HANDLE data = 0;
    if (SUCCEEDED(hr)) {
        // The variable goes in naming the value that is wanted, here the handle of the data
        // object.
        DWORD type = QVTFILE_DATA;
        BYTE* value = nullptr;
        DWORD size = 0;
        hr = files.get()->GetQVTObjectValues(file, &type, &value, &size);
        // The bytes are taken as a handle only if their count is exactly that of a handle; a
        // missing value or another size turns into E_FAIL. The copy outlives the buffer, which is
        // freed just below.
        if (SUCCEEDED(hr) && value != nullptr && size == sizeof data) {
            std::memcpy(&data, value, sizeof data);
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
        if (value != nullptr) files.get()->QVTFree(value);
        files.Keep(data);
    }
    QVT_HANDLE datum = 0;
    // Index 0 asks for the first datum; any further ones are left as they are.
    if (SUCCEEDED(hr)) hr = files.get()->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0);
    files.Keep(datum);
    if (SUCCEEDED(hr))
        hr = SetText(files.get(), datum, QVTDATUM_TYPE_ANSI, std::string(typeText, 4));
    if (SUCCEEDED(hr)) hr = files.EncodeOver(file, esgFile);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "SetFileType: %s failed. :%ld", esgFile.c_str(),
                      static_cast<long>(hr));
        return FALSE;
    }
    return TRUE;
}

// Asks for the target first and touches the captured signature only after that, so cancelling the
// dialog or being refused a folder leaves signatureData and the image file intact. Once a data
// file is ready, it is removed whether or not the container could be written.
CString CreateFile(const char* typeText, std::vector<BYTE>& signatureData,
                   const std::string& imageFile) {
    CMyFileDialog dialog(FALSE, "esg", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         "Signature files (*.esg)|*.esg||");
    dialog.m_strTitle = LoadText(IDS_SAVE_AS);
    dialog.m_strInitialFolder = ReadFolderSetting(kSignatureFileDirectory);
    if (dialog.DoModal() != IDOK) return CString();
    const CString target = dialog.GetPathName();
    // A signature image is never saved over (or beside) the credentials the token signs with.
    if (InCredentialFolders(target.str())) {
        CString refusal;
        refusal.Format(LoadText(IDS_SAVE_OVER_CREDENTIAL).GetString(), target.str().c_str());
        MessageBox(nullptr, refusal, kProgramCaption, MB_OK | MB_ICONEXCLAMATION);
        return CString();
    }
    // Stored only after the credential check, so a refused folder is not offered as the starting
    // folder next time.
    WriteFolderSetting(target, kSignatureFileDirectory);

    std::string dataFile;
    // Strokes are held in memory, but a datum takes its value from a file, so they go through a
    // temporary one. A bitmap is already in a file and is used directly.
    if (std::strcmp(typeText, kStrokeType) == 0) {
        char folder[MAX_PATH] = {};
        char name[MAX_PATH] = {};
        // The three steps depend on each other from left to right, and || stops at the first that
        // fails. GetTempFileName with 0 picks a free name and creates the file, so the bytes
        // replace an empty file; mode 0600 limits it to its owner.
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0 ||
            win::ReplaceFile(MappedPath(name),
                             std::string_view(reinterpret_cast<const char*>(signatureData.data()),
                                              signatureData.size()),
                             0600, nullptr, win::Durability::Scratch) != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "CreateFile: the stroke data could not be written");
            return CString();
        }
        // The strokes are now in the temporary file. Another call for strokes needs a new capture
        // first, or it would write an empty signature.
        signatureData.clear();
        dataFile = name;
    } else {
        dataFile = imageFile;
    }
    const BOOL written = CreateQVTFile(target.str(), std::string(), dataFile, 1, typeText);
    // The container holds the bytes by now, so the source goes: the temporary stroke file or the
    // bitmap the capture wrote. After a failed write it is gone as well, and the signature has to
    // be captured again.
    RemoveFile(dataFile);
    return written ? target : CString();
}

// ---- Sign page -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSignPage, CPropertyPage)
ON_BN_CLICKED(IDC_SIGN_OVER_WATERMARK, OnSignOverWatermark)
ON_BN_CLICKED(IDC_DRAW_SIGNATURE, OnDrawSignature)
ON_BN_CLICKED(IDC_SIGN_BROWSE, OnBrowse)
END_MESSAGE_MAP()

namespace {
// These controls matter only with a watermark, so the two radio handlers enable and disable them
// together.
constexpr int kWatermarkControls[] = {IDC_SIGN_WATERMARK_LABEL, IDC_SIGN_WATERMARK_FILE,
                                      IDC_SIGN_BROWSE};
}  // namespace

CSignPage::CSignPage() : CPropertyPage(IDD_SIGN_PAGE) {}

// Runs at each showing of the page, also on the way back from the encryption page, and resets it
// to drawing without a watermark.
BOOL CSignPage::OnSetActive() {
    CStamporSheet* sheet = SheetOf(this);
    m_strWatermarkFile.Empty();
    SetDlgItemText(IDC_SIGN_WATERMARK_FILE, "");
    static_cast<CEdit*>(GetDlgItem(IDC_SIGN_WATERMARK_FILE))->LimitText(MAX_PATH);
    sheet->ShowButtons(false, PSWIZB_NEXT);
    sheet->SetDlgItemText(ID_WIZNEXT, LoadText(IDS_NEXT));
    sheet->SetDlgItemText(IDHELP, LoadText(IDS_HELP));
    CheckRadioButton(IDC_SIGN_OVER_WATERMARK, IDC_DRAW_SIGNATURE, IDC_DRAW_SIGNATURE);
    // CheckRadioButton sets the marks but sends no click, so the handler is called directly to
    // clear m_nWatermark and disable the watermark controls.
    OnDrawSignature();
    return CPropertyPage::OnSetActive();
}

void CSignPage::OnSignOverWatermark() {
    SheetOf(this)->m_nWatermark = 1;
    for (int id : kWatermarkControls) GetDlgItem(id)->EnableWindow(TRUE);
    // The focus can move only after the loop has enabled the field, as a disabled window does not
    // take it.
    GetDlgItem(IDC_SIGN_WATERMARK_FILE)->SetFocus();
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
}

// The text in the file field stays when the user switches to drawing; m_nWatermark on the sheet
// decides what OnWizardNext uses.
void CSignPage::OnDrawSignature() {
    SheetOf(this)->m_nWatermark = 0;
    for (int id : kWatermarkControls) GetDlgItem(id)->EnableWindow(FALSE);
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
}

// The field changes only when CheckChosenPath accepts the choice; otherwise the previous text
// stays.
void CSignPage::OnBrowse() {
    CMyFileDialog dialog(TRUE, "bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_BITMAP_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_OPEN);
    dialog.m_strInitialFolder = ReadFolderSetting(kInputDirectory);
    if (dialog.DoModal() != IDOK) return;
    if (CheckChosenPath(FALSE, dialog.GetPathName(), SheetOf(this)->Title(), kInputDirectory)) {
        SetDlgItemText(IDC_SIGN_WATERMARK_FILE, dialog.GetPathName());
    }
}

// Selects the whole text, so that typing replaces the rejected path.
void CSignPage::SelectEdit() {
    auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_SIGN_WATERMARK_FILE));
    edit->SetSel(0, -1);
    edit->SetFocus();
}

// A return of -1 keeps the wizard on this page, and a dialog identifier names the page to go to.
// The watermark file is checked first, then the signature is captured with the wizard hidden, and
// Signing saves it before the wizard moves on.
LRESULT CSignPage::OnWizardNext() {
    CStamporSheet* sheet = SheetOf(this);
    const CString& title = sheet->Title();
    int code = 0;
    if (sheet->m_nWatermark == 1) {
        // The path is read from the field and not taken from OnBrowse, so a typed path passes the
        // same checks.
        GetDlgItemText(IDC_SIGN_WATERMARK_FILE, m_strWatermarkFile);
        if (m_strWatermarkFile.IsEmpty()) {
            MessageBox(LoadText(IDS_ENTER_FILENAME), title, MB_OK | MB_ICONEXCLAMATION);
            GetDlgItem(IDC_SIGN_WATERMARK_FILE)->SetFocus();
            return -1;
        }
        if (!FileExists(m_strWatermarkFile.str())) {
            CString text;
            text.Format(LoadText(IDS_FILE_NOT_FOUND).GetString(), m_strWatermarkFile.GetString());
            MessageBox(text, title, MB_OK | MB_ICONEXCLAMATION);
            SelectEdit();
            return -1;
        }
        WriteFolderSetting(m_strWatermarkFile, kInputDirectory);
        if (MessageBox(LoadText(IDS_ACROBAT_WARNING), title, MB_OKCANCEL | MB_ICONEXCLAMATION) ==
            IDCANCEL) {
            return -1;
        }
        sheet->HideWizard();
        // Only one of the two outputs is asked for: the image file here, the stroke data in the
        // other branch. CreateFile later picks the matching one by the type text.
        code =
            GetElectronicSignature(TRUE, m_strWatermarkFile, TRUE, &sheet->m_strImageFile, nullptr);
        sheet->ShowWizard();
    } else {
        // Signing and the encryption page derive the type from whether this string is empty. A
        // path left from an earlier watermark attempt would label stroke data as ".bmp".
        m_strWatermarkFile.Empty();
        sheet->HideWizard();
        code = GetElectronicSignature(FALSE, CString(), TRUE, nullptr, &sheet->m_signatureData);
        sheet->ShowWizard();
    }
    // Cancel, back and the watermark answers are tested before the general code < 0, which would
    // otherwise swallow any of them that is negative. The wizard is visible again by now in both
    // branches.
    if (code == kCaptureCancelled) {
        sheet->EndDialog(IDCANCEL);
        return -1;
    }
    if (code == kCaptureBack) return -1;
    if (sheet->m_nWatermark == 1 && (code == kWatermarkUnopened || code == kWatermarkUnread)) {
        SelectEdit();
        return -1;
    }
    if (code < 0) {
        sheet->Completion().m_nResultId = IDS_CAPTURE_FAILED;
        return IDD_COMPLETION_PAGE;
    }
    // When the save is cancelled or fails, the page stays, and pressing Next again starts a new
    // capture.
    return Signing() ? IDD_ENCRYPTION_PAGE : -1;
}

// Saves the captured signature and keeps the path in m_strSignatureFile, where the encryption page
// picks it up. The member ends up empty on failure.
BOOL CSignPage::Signing() {
    CStamporSheet* sheet = SheetOf(this);
    const char* type = m_strWatermarkFile.IsEmpty() ? kStrokeType : kBitmapType;
    m_strSignatureFile = CreateFile(type, sheet->m_signatureData, sheet->m_strImageFile);
    if (m_strSignatureFile.IsEmpty()) {
        QVT_LOG_ERROR(kLogTag, "Signing: CreateFile() function failed. Filename : %s",
                      m_strSignatureFile.GetString());
        return FALSE;
    }
    return TRUE;
}

// ---- Encryption page -----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CEncryptionPage, CPropertyPage)
ON_BN_CLICKED(IDC_PUBLIC_KEY_ENCRYPTION, OnPublicKey)
ON_BN_CLICKED(IDC_NO_ENCRYPTION, OnNoEncryption)
END_MESSAGE_MAP()

namespace {
constexpr int kEncryptionControls[] = {IDC_PUBLIC_KEY_ENCRYPTION, IDC_NO_ENCRYPTION,
                                       IDC_ENCRYPT_TEXT, IDC_NO_ENCRYPT_TEXT};
// The caption icon of the shared resource library.
constexpr UINT kCaptionIcon = 131;
}  // namespace

CEncryptionPage::CEncryptionPage() : CPropertyPage(IDD_ENCRYPTION_PAGE) {}

BOOL CEncryptionPage::OnSetActive() {
    CStamporSheet* sheet = SheetOf(this);
    // Loaded at the first showing and kept in icon_, so later showings use the same handle.
    if (icon_ == nullptr) icon_ = LoadIcon(ComResGetModuleHandle(), MAKEINTRESOURCEA(kCaptionIcon));
    m_psp.hIcon = icon_;
    SetIcon(icon_, TRUE);
    sheet->ShowButtons(false, PSWIZB_NEXT);
    // Help and Cancel belong to the sheet and stay disabled after DisableControls, so a new
    // showing has to enable them again.
    for (int id : {IDHELP, IDCANCEL}) {
        if (CWnd* button = sheet->GetDlgItem(id)) button->EnableWindow(TRUE);
    }
    sheet->SetDlgItemText(IDHELP, LoadText(IDS_HELP));
    for (int id : kEncryptionControls) GetDlgItem(id)->EnableWindow(TRUE);
    CheckRadioButton(IDC_NO_ENCRYPTION, IDC_PUBLIC_KEY_ENCRYPTION, IDC_PUBLIC_KEY_ENCRYPTION);
    // Set by hand because CheckRadioButton sends no click: 1 stands for public-key encryption, 2
    // for none.
    m_nChoice = 1;
    return CPropertyPage::OnSetActive();
}

void CEncryptionPage::OnPublicKey() {
    CheckDlgButton(IDC_NO_ENCRYPTION, BST_UNCHECKED);
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
    SheetOf(this)->SetDlgItemText(ID_WIZNEXT, LoadText(IDS_NEXT));
    m_nChoice = 1;
}

void CEncryptionPage::OnNoEncryption() {
    CheckDlgButton(IDC_PUBLIC_KEY_ENCRYPTION, BST_UNCHECKED);
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
    m_nChoice = 2;
}

// Only moves back; the signature file already saved stays on disk.
LRESULT CEncryptionPage::OnWizardBack() {
    if (CWnd* cancel = SheetOf(this)->GetDlgItem(IDCANCEL)) cancel->EnableWindow(TRUE);
    return IDD_SIGN_PAGE;
}

// Called once the encryption step is over or was declined, so the choice cannot be changed on the
// way to the completion page. OnSetActive undoes it.
void CEncryptionPage::DisableControls() {
    CStamporSheet* sheet = SheetOf(this);
    for (int id : {IDHELP, IDCANCEL}) {
        if (CWnd* button = sheet->GetDlgItem(id)) button->EnableWindow(FALSE);
    }
    for (int id : kEncryptionControls) GetDlgItem(id)->EnableWindow(FALSE);
}

LRESULT CEncryptionPage::OnWizardNext() {
    CStamporSheet* sheet = SheetOf(this);
    // The sign page must stay at index 1 of the sheet: the cast gives null for a page of another
    // class, and the result is used at once.
    auto* signPage = dynamic_cast<CSignPage*>(sheet->GetPage(1));
    const char* type = signPage->m_strWatermarkFile.IsEmpty() ? kStrokeType : kBitmapType;
    const std::string file = signPage->m_strSignatureFile.str();
    CMarkCompletionPage& completion = sheet->Completion();
    sheet->ShowButtons(false, PSWIZB_NEXT);
    // The sign page has already saved the file, so declining encryption leaves only the status to
    // set.
    if (m_nChoice == 2) {
        DisableControls();
        completion.m_strStatus = LoadText(IDS_SAVED);
        return IDD_COMPLETION_PAGE;
    }

    LONG result = E_FAIL;
    {
        // The inner block releases the control and both variants before the apartment ends, and
        // all of it before the message box further down.
        const com::Apartment apartment;
        com::DispatchDriver control;
        const HRESULT made = control.CreateDispatch(kEncryptionProgId);
        if (SUCCEEDED(made)) {
            sheet->HideWizard();
            com::Variant description;
            com::Variant answer;
            // The same path is passed twice. The control's own result arrives in answer, while
            // called tells only whether the call went through.
            const HRESULT called =
                control.InvokeMethod(kEncryptQVTFile, &answer, file, file, &description);
            // A failed call gives its own code, and an answer of another type than VT_I4 counts as
            // E_FAIL. Only a VT_I4 of 0 therefore leads to the encrypted branch.
            result = FAILED(called) ? called : answer.vt == VT_I4 ? answer.lVal : E_FAIL;
            control.ReleaseDispatch();
        } else {
            QVT_LOG_ERROR(kLogTag,
                          "OnWizardNext: the encryption control could not be created: 0x%08lx",
                          static_cast<unsigned long>(made));
            result = made;
        }
    }
    // Also reached when the control could not be created and the wizard was never hidden.
    sheet->ShowWizard();
    DisableControls();
    if (result == 0) {
        completion.m_strStatus = LoadText(IDS_ENCRYPTED_AND_SAVED);
        // A type that cannot be written is only logged: the file is encrypted by then, and the
        // page still reports success.
        if (!SetFileType(file, type)) {
            QVT_LOG_ERROR(kLogTag, "OnWizardNext: Error setting file type after encryption.");
        }
        return IDD_COMPLETION_PAGE;
    }
    // A cancelled recipient choice is no error and is not logged, but it leads to the same
    // question as a failure.
    if (result != kEncryptionCancelled) {
        QVT_LOG_ERROR(kLogTag, "OnWizardNext: Error in encryption: 0x%08lx",
                      static_cast<unsigned long>(result));
    }
    // Cancelled or failed: the file stands unencrypted, so the user decides whether to keep it.
    if (MessageBox(LoadText(IDS_SAVE_WITHOUT_ENCRYPTION), sheet->Title(),
                   MB_YESNO | MB_ICONQUESTION) == IDNO) {
        RemoveFile(file);
        completion.m_nResultId = IDS_CAPTURE_CANCELLED;
    } else {
        completion.m_strStatus = LoadText(IDS_SAVED);
    }
    return IDD_COMPLETION_PAGE;
}

}  // namespace qvt::stampor
