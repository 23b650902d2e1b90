/*
 * Runs the status page that the shell extension adds to a file's property sheet, from the page
 * handle to the shredding of decrypted content. The page reads the file's name from its owner
 * window, and a verification fills the names that viewing and saving then use, so those two
 * buttons stay disabled until content is available. Decrypted content lives in a temporary file,
 * and the user gets copies of it without execute bits. The extension owns the window, the window
 * owns the page, and the page holds a reference back to the extension until the release callback
 * drops it.
 */
#include "PropertyPages.h"

#include <filesystem>
#include <string>
#include <utility>

#include "zulsignhelper/FileClasses.h"
#include "zulsignhelper/FileNames.h"
#include "KVRShSgn.h"
#include "zulsignhelper/Outcomes.h"
#include "zulsignhelper/SaveAs.h"
#include "com/runtime.h"
#include "resource.h"
#include "ui/user.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulshellext {

namespace fs = std::filesystem;

namespace {

// The folder part of a path, its last separator included ("" without one).
std::string FolderOf(const std::string& path) {
    return win::FolderPart(path, win::Separators::Either, win::TrailingSeparator::Kept);
}

// Decrypted content never becomes a program: the execute bits are cleared.
void ClearExecuteBits(const std::string& file) {
    // The overload with an error code does not throw when the change fails. With nofollow, a
    // symbolic link's target keeps its own permissions.
    std::error_code error;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove | fs::perm_options::nofollow, error);
}

// The owner window's style: caption, system menu, sizing frame, minimize and maximize boxes.
constexpr DWORD kOverlappedWindow = 0x00CF0000;

// A decrypted temporary file is shredded; other names (a signed document itself) are not.
void ShredTemporary(const CString& temporary) {
    if (zulsignhelper::IsDecryptedCopy(temporary.str())) ZulSignHelperShredFile(temporary);
}

}  // namespace

UINT& PageReferences() {
    static UINT references = 0;
    return references;
}

// ---- CShellPropertyPage ----------------------------------------------------------------------

CShellPropertyPage::CShellPropertyPage(UINT templateId) : CPropertyPage(templateId) {}

// The page structure carries the address of this object, so the object must neither move nor die
// before the release callback has run. The flags make the system count the page in
// PageReferences() and call PageCallback.
HPROPSHEETPAGE CShellPropertyPage::CreatePageHandle() {
    m_psp.dwFlags |= PSP_USEREFPARENT | PSP_USECALLBACK;
    m_psp.pcRefParent = &PageReferences();
    m_psp.pfnCallback = PageCallback;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    return CreatePropertySheetPage(&m_psp);
}

// This closes a deliberate cycle: the extension owns the owner window, which owns this page, which
// now holds the extension. Only PSPCB_RELEASE breaks it, so call this just for a page that the
// file manager has taken.
void CShellPropertyPage::HoldExtension(IUnknown* extension) {
    extension_ = com::ComPtr<IUnknown>(extension);
}

UINT CShellPropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGE* page) {
    if (page == nullptr || page->lParam == 0) return 0;
    auto* self = reinterpret_cast<CShellPropertyPage*>(page->lParam);
    // A return of 0 here would stop the system from creating the page; for the other messages the
    // result does not matter.
    if (message == PSPCB_CREATE) return 1;
    if (message == PSPCB_RELEASE) {
        // The last reference may delete the extension, its owner window and this page: the
        // page is not touched after it goes.
        const com::ComPtr<IUnknown> held = std::move(self->extension_);
    }
    return 0;
}

// ---- CSecStatusPropertyPage ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSecStatusPropertyPage, CShellPropertyPage)
ON_BN_CLICKED(IDC_STATUS_VERIFY, OnVerifyDecrypt)
ON_BN_CLICKED(IDC_STATUS_VIEW, OnViewFile)
ON_BN_CLICKED(IDC_STATUS_SAVE, OnSaveFile)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CSecStatusPropertyPage::CSecStatusPropertyPage(CSigningPropertyPages* owner)
    : CShellPropertyPage(IDD_FILE_STATUS), owner_(owner) {}

// Covers the last decryption of the page's life; earlier files are shredded when a later one
// replaces them.
CSecStatusPropertyPage::~CSecStatusPropertyPage() { ShredTemporary(temporaryName_); }

void CSecStatusPropertyPage::DoDataExchange(CDataExchange* dx) {
    CShellPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_STATUS_GROUP, group_);
    DDX_Text(dx, IDC_STATUS_DESCRIPTION, description_);
}

BOOL CSecStatusPropertyPage::OnInitDialog() {
    CShellPropertyPage::OnInitDialog();
    // Both buttons work on names that only OnVerifyDecrypt sets, so they stay off until it has
    // found content.
    GetDlgItem(IDC_STATUS_VIEW)->EnableWindow(FALSE);
    GetDlgItem(IDC_STATUS_SAVE)->EnableWindow(FALSE);
    CString description, dataFile;
    const HRESULT hr = ZulSignHelperGetQVTFileDescription(owner_->fileName_, description, dataFile);
    if (hr >= 0) {
        description_ = Text(IDS_DOCUMENT_NAME);
        if (description.IsEmpty()) description_ += dataFile;
        description_ += "\r\n";
        description_ += Text(IDS_DOCUMENT_DESCRIPTION);
        description_ += description;
        // FALSE moves data from the members to the controls, through DoDataExchange. When the file
        // cannot be described, this is skipped and the page still opens.
        UpdateData(FALSE);
    }
    return TRUE;
}

void CSecStatusPropertyPage::Message(const CString& text, UINT type) {
    ::MessageBox(m_hWnd, text, Text(IDS_MESSAGE_CAPTION), type);
}

void CSecStatusPropertyPage::OnVerifyDecrypt() {
    fileName_ = owner_->fileName_;
    ZulSignHelperNames files{fileName_};
    ZulSignHelperNames originals, temporaries;
    ZulSignHelperResults results{0};
    CWnd* button = GetDlgItem(IDC_STATUS_VERIFY);
    // The call below can show dialogs, during which the page still receives messages. The disabled
    // button keeps a second click from starting another run inside the first.
    button->EnableWindow(FALSE);
    ZulSignHelperDecryptVerifyFiles(&files, &originals, &temporaries, &results, FALSE);
    button->EnableWindow(TRUE);
    const HRESULT code = results[0];
    const CString original = originals.empty() ? CString() : originals[0];
    const CString temporary = temporaries.empty() ? CString() : temporaries[0];
    // The outcome code alone decides whether there is content and whether a message is due. Some
    // outcomes give both: the content can be opened and the user is still told about the code.
    const zulsignhelper::OutcomeActions actions = zulsignhelper::ActionsFor(code);
    const bool available = actions.ContentAvailable();
    GetDlgItem(IDC_STATUS_VIEW)->EnableWindow(available ? TRUE : FALSE);
    GetDlgItem(IDC_STATUS_SAVE)->EnableWindow(available ? TRUE : FALSE);
    // Decrypted content is never left behind: an earlier decryption's file, or one whose
    // names are not kept, is shredded at once.
    if (available) {
        // A repeated run may return the same name as before; shredding it then would destroy the
        // content just obtained. If the name changes from A to B, A is shredded and B is kept.
        // After a run without content the earlier names stay, and the destructor takes care of
        // their file.
        if (!(temporaryName_ == temporary)) ShredTemporary(temporaryName_);
        originalName_ = original;
        temporaryName_ = temporary;
    } else {
        ShredTemporary(temporary);
    }
    if (!available || actions.explainWithContent) {
        CString text;
        ZulSignHelperFormatErrorMessage(code, text);
        Message(text, MB_OK);
    }
}

void CSecStatusPropertyPage::OnViewFile() {
    const std::string file = fileName_.str();
    const std::string folder = FolderOf(file);
    const std::string original =
        zulsignhelper::ProposedFileName(originalName_.str(), fileName_.str());
    // A file of an unsafe type is never opened, nor copied out to be opened.
    const std::string unsafe = zulsignhelper::ReadMachineString(kOfficeKey, "Unsafe_extensions");
    // The test uses the name the copy would carry, since its extension decides which program opens
    // it. It must come before the copy is made.
    if (zulsignhelper::IsUnsafeExtension(original, unsafe)) {
        Message(Text(IDS_UNSAFE_EXTENSION), MB_ICONEXCLAMATION);
        return;
    }
    std::string target;
    std::error_code error;
    // The copy goes into the folder of the signed or encrypted file itself. If that file has gone
    // meanwhile, target stays empty and the error message below follows.
    if (fs::exists(file, error)) {
        const std::string unique = zulsignhelper::MakeUniqueFileName(folder, original);
        if (!unique.empty()) target = folder + unique;
    }
    // The copy never replaces a file: its name is one that was free.
    if (target.empty() || !CopyFile(temporaryName_.str().c_str(), target.c_str(), TRUE)) {
        Message(Text(IDS_VIEWING_ERROR) + target.c_str() + Text(IDS_FULL_STOP) + Text(IDS_REASON) +
                    " " + target.c_str() + " " + Text(IDS_READ_ONLY_TARGET),
                MB_ICONERROR);
        return;
    }
    ClearExecuteBits(target);
    const HINSTANCE opened =
        ShellExecute(m_hWnd, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success with a value above 32; 32 and lower are error codes, not
    // handles. The copy stays in the folder in either case.
    if (reinterpret_cast<INT_PTR>(opened) <= 32) {
        Message(Text(IDS_VIEWING_ERROR) + target.c_str() + "\n\n" + Text(IDS_NO_APPLICATION),
                MB_ICONERROR);
    }
}

void CSecStatusPropertyPage::OnSaveFile() {
    const std::string folder = FolderOf(fileName_.str());
    const std::string original =
        zulsignhelper::ProposedFileName(originalName_.str(), fileName_.str());
    const CString title = Text(IDS_SAVE_ORIGINAL_AS);
    const std::optional<std::string> chosen =
        zulsignhelper::ChooseSaveAsPath(this, title, original, folder);
    // No path means that the dialog gave no choice, so the page returns without a message.
    if (!chosen) return;
    const std::string& path = *chosen;
    // FALSE lets the copy replace an existing file, unlike in OnViewFile, because here the user
    // chose the name.
    if (!CopyFile(temporaryName_.str().c_str(), path.c_str(), FALSE)) {
        Message(CString(path.c_str()) + Text(IDS_READ_ONLY_TARGET), MB_ICONERROR);
        return;
    }
    ClearExecuteBits(path);
}

// TRUE marks the help request as handled.
BOOL CSecStatusPropertyPage::OnHelpInfo(HELPINFO*) { return TRUE; }

// ---- CSigningPropertyPages -------------------------------------------------------------------

CSigningPropertyPages::CSigningPropertyPages() : page_(this) {}

// The window goes first, while the component runtime is still up. The member page_ is destroyed
// after this body, so its shredding comes last.
CSigningPropertyPages::~CSigningPropertyPages() {
    if (m_hWnd != nullptr) DestroyWindow();
    if (apartment_) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

BOOL CSigningPropertyPages::CreateOwner() {
    // S_FALSE, for a thread already initialised, also counts as success and needs its own
    // CoUninitialize. A failure, such as a different threading model on the thread, must not be
    // balanced by one, hence the flag.
    apartment_ = SUCCEEDED(CoInitialize(nullptr));
    const RECT none{};
    return CreateEx(WS_EX_TRANSPARENT, nullptr, "CSigningPropertyPages", kOverlappedWindow, none,
                    nullptr, 0);
}

}  // namespace qvt::zulshellext
