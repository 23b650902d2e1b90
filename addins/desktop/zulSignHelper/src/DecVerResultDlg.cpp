/*
 * Takes a list of files through DecryptVerifyFile one by one on the dialog's own thread, shows a
 * verdict line for each, and then offers commands on the content. The first showing posts
 * WM_START_DECVER; its handler loops over the files, fills the caller's lists and dispatches
 * waiting messages between files, so other handlers run nested in the loop and consult working_. A
 * line carries its file's index as item data, and selecting a single line stores that index in
 * current_ and the line in currentRow_, which Verify, Open and Save then use. ActionsFor turns the
 * stored code into the icon and the enabled commands. The caller's lists must outlive the dialog.
 */
#include "DecVerResultDlg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "DecryptVerify.h"
#include "zulsignhelper/FileNames.h"
#include "zulsignhelper/Outcomes.h"
#include "zulsignhelper/SaveAs.h"
#include "ZulSignHelperApp.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulsignhelper {

namespace {

namespace fs = std::filesystem;

// A repeated verification that ends with this code leaves the line's earlier verdict, icon and
// message as they were (OnVerify).
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// The folder part of a path, its last separator included ("" without one).
std::string FolderOf(const std::string& path) {
    // The separator is kept so that callers can append a bare name directly: "/docs/a.txt" gives
    // "/docs/".
    return win::FolderPart(path, win::Separators::Either, win::TrailingSeparator::Kept);
}

CString Text(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// The product's text for a code, through the module's own export (which leaves the objects
// the work loop holds in the module's slots as they are).
CString FormatCode(HRESULT code) {
    CString text;
    ZulSignHelperFormatErrorMessage(code, text);
    return text;
}

// The product's texts are looked up by HRESULT, so a Win32 error is wrapped first: 5 becomes
// 0x80070005.
CString SystemMessage(DWORD error) { return FormatCode(HRESULT_FROM_WIN32(error)); }

// Decrypted content never becomes a program: the execute bits are cleared.
void ClearExecuteBits(const std::string& file) {
    std::error_code error;
    // The error_code form does not throw, so a failed change cannot leave a message handler as an
    // exception; nofollow keeps the change from passing through a link to the file it points to.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove | fs::perm_options::nofollow, error);
}

}  // namespace

// OK and Stop have no entries here: they arrive through the overridden OnOK and OnCancel.
BEGIN_MESSAGE_MAP(CDecVerResultDlg, CDialog)
ON_WM_SHOWWINDOW()
ON_MESSAGE(WM_START_DECVER, OnStartDecVer)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_DECVER_FILES, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_DECVER_FILES, OnDoubleClick)
ON_BN_CLICKED(IDC_DECVER_HELP, OnHelpButton)
ON_BN_CLICKED(IDC_DECVER_SAVE, OnSave)
ON_BN_CLICKED(IDC_DECVER_VERIFY, OnVerify)
ON_BN_CLICKED(IDC_DECVER_OPEN, OnOpen)
ON_WM_CLOSE()
END_MESSAGE_MAP()

CDecVerResultDlg::CDecVerResultDlg(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                                   ZulSignHelperNames* temporaries, ZulSignHelperResults* results,
                                   const CString& caption, bool multiple)
    : CDialog(IDD_DECVER_RESULT, nullptr),
      files_(files),
      originals_(originals),
      temporaries_(temporaries),
      results_(results),
      caption_(caption),
      multiple_(multiple) {}

// Destroys icons that are still loaded when the dialog ended without OnOK. OnOK sets the handles
// it destroyed to null, so none is destroyed twice.
CDecVerResultDlg::~CDecVerResultDlg() {
    for (HICON icon : {check_, cross_, unknown_}) {
        if (icon != nullptr) DestroyIcon(icon);
    }
}

// The handlers only change status_ and message_; the controls show the new text after the
// UpdateData(FALSE) that follows.
void CDecVerResultDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_DECVER_STATUS, status_);
    DDX_Text(dx, IDC_DECVER_MESSAGE, message_);
}

BOOL CDecVerResultDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(caption_);
    const auto load = [](UINT id) {
        return static_cast<HICON>(
            LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_ICON, 16, 16, 0));
    };
    check_ = load(IDI_RESULT_CHECK);
    cross_ = load(IDI_RESULT_CROSS);
    unknown_ = load(IDI_RESULT_UNKNOWN);
    // The controls must be attached before the calls below that measure the list and add its
    // column.
    list_.SubclassDlgItem(IDC_DECVER_FILES, this);
    progress_.SubclassDlgItem(IDC_DECVER_PROGRESS, this);
    RECT rect{};
    list_.GetClientRect(&rect);
    list_.InsertColumn(0, "Files", LVCFMT_LEFT, rect.right - rect.left);
    // Starts empty and grows by one, so that the first image added gets index 0, like the first
    // line; OnVerify relies on the two numbers staying equal.
    images_.Create(16, 16, ILC_COLOR4, 0, 1);
    images_.SetBkColor(GetSysColor(COLOR_WINDOW));
    list_.SetImageList(&images_, LVSIL_SMALL);
    return TRUE;
}

void CDecVerResultDlg::OnShowWindow(BOOL show, UINT status) {
    CDialog::OnShowWindow(show, status);
    // The work starts once, when the dialog is first shown.
    if (show && !started_) {
        // Set before the message is posted, so that hiding and showing the dialog again cannot
        // start a second run. Posting instead of calling lets the showing finish before the first
        // file blocks the thread.
        started_ = true;
        PostMessage(WM_START_DECVER);
    }
}

// Appends to the two name lists but writes results by index. The handlers look names up by file
// index, so both name lists must be empty when the run starts. A run of five files stopped after
// two leaves two names in each list and two lines, and therefore no selectable line without its
// names.
LRESULT CDecVerResultDlg::OnStartDecVer(WPARAM, LPARAM) {
    // Must be set before any message is dispatched below: it keeps Verify, Open, Save and OK from
    // acting while the lists are still growing.
    working_ = true;
    const size_t count = files_->size();
    progress_.SetRange32(0, static_cast<int>(count));
    EnableClose(false);
    for (size_t index = 0; index < count && !stop_; ++index) {
        const std::string file = (*files_)[index].str();
        status_ = Text(IDS_FILE_PREFIX) + file.c_str();
        UpdateData(FALSE);

        const FileOutcome outcome = DecryptVerifyFile(file, multiple_, Runner::Dialog);
        QVT_LOG_TRACE(kLogTag, "After DecryptVerifyFile: with hr = 0x%x",
                      static_cast<unsigned>(outcome.code));
        originals_->emplace_back(outcome.original);
        temporaries_->emplace_back(outcome.temporary);
        (*results_)[index] = outcome.code;
        if (reasons_.size() <= index) reasons_.resize(index + 1);
        reasons_[index] = outcome.reason;

        progress_.SetPos(static_cast<int>(index) + 1);
        // Drops the earlier selection first; otherwise the new line would be a second selected one
        // and OnItemChanged would take its branch for several lines, which empties the message.
        for (int row = 0; row < list_.GetItemCount(); ++row) {
            list_.SetItemState(row, 0, LVIS_SELECTED | LVIS_FOCUSED);
        }
        // Each line has an image of its own: image i belongs to line i.
        const ResultIcon icon = ActionsFor(outcome.code).icon;
        const int image = images_.Add(icon == ResultIcon::Check   ? check_
                                      : icon == ResultIcon::Cross ? cross_
                                                                  : unknown_);
        // The file's index travels as the item data, which OnItemChanged and SaveSeveral read back
        // to reach the file's entries in the parallel lists.
        const int row = list_.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, list_.GetItemCount(),
                                         file.c_str(), 0, 0, image, static_cast<LPARAM>(index));
        list_.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list_.Update(row);
        ShowMessageOf(outcome.code, index);

        // Stop, selections and the caption's buttons are taken between two files.
        MSG msg{};
        // Handlers called from here return into the loop, so they may only set flags such as
        // stop_, which the loop condition tests before the next file; a file already begun is
        // finished.
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    progress_.SetPos(static_cast<int>(count));
    // Cleared before the calls below, since both OnItemChanged and OnOK return early while it is
    // set.
    working_ = false;
    GetDlgItem(IDOK)->EnableWindow(TRUE);
    GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
    EnableClose(true);
    // The selected line's commands, now that nothing runs any more.
    NMHDR header{list_.m_hWnd, IDC_DECVER_FILES, LVN_ITEMCHANGED};
    LRESULT ignored = 0;
    OnItemChanged(&header, &ignored);
    list_.SetFocus();
    QVT_LOG_TRACE(kLogTag, "Returning from OnStartDecVer");
    // Carries out a close that OnClose had to put off. It comes last because OnOK destroys the
    // icons and ends the dialog.
    if (closeWhenStopped_) OnOK();
    return 0;
}

void CDecVerResultDlg::ShowMessageOf(HRESULT code, size_t row) {
    message_ = FormatCode(code);
    // A signature that is not valid says why, as the verification found it.
    if (row < reasons_.size() && !reasons_[row].empty() &&
        ActionsFor(code).icon != ResultIcon::Check) {
        // Removes white space at the end of the product's text, a line break included, so that the
        // reason continues the sentence after a single space.
        message_.TrimRight();
        message_ += ' ';
        message_ += reasons_[row].c_str();
    }
    UpdateData(FALSE);
}

void CDecVerResultDlg::EnableCommands(BOOL verify, BOOL openAndSave) {
    GetDlgItem(IDC_DECVER_VERIFY)->EnableWindow(verify);
    GetDlgItem(IDC_DECVER_OPEN)->EnableWindow(openAndSave);
    GetDlgItem(IDC_DECVER_SAVE)->EnableWindow(openAndSave);
}

// Graying changes the window's own copy of the system menu. GetSystemMenu(TRUE) discards that copy
// and brings the default menu back, which also undoes the graying.
void CDecVerResultDlg::EnableClose(bool enable) {
    if (CMenu* menu = GetSystemMenu(FALSE)) {
        menu->EnableMenuItem(SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
    if (enable) GetSystemMenu(TRUE);
}

void CDecVerResultDlg::OnItemChanged(NMHDR*, LRESULT* result) {
    *result = 0;
    const int selected = list_.GetSelectedCount();
    // A selection that moves from one line to another can be empty for a moment; the message, the
    // buttons and current_ then stay as they are.
    if (selected == 0) return;
    // Everything is disabled first, so each path below only has to enable what the selected
    // outcome allows, and an early return leaves the commands off.
    EnableCommands(FALSE, FALSE);
    if (selected == 1) {
        currentRow_ = list_.GetNextItem(-1, LVNI_SELECTED);
        current_ = static_cast<size_t>(list_.GetItemData(currentRow_));
        const HRESULT code = (*results_)[current_];
        ShowMessageOf(code, current_);
        // Verify, Open and Save wait until the work has ended: Verify runs the export,
        // which releases the objects the work still uses.
        if (working_) return;
        // Guards the index as well as the name. It matters for content that exists only when it
        // was written: without a temporary file, Open and Save stay disabled while Verify still
        // follows the outcome.
        const BOOL hasTemporary =
            current_ < temporaries_->size() && !(*temporaries_)[current_].IsEmpty();
        const OutcomeActions actions = ActionsFor(code);
        // The signed file itself is always there; other content only when it was written.
        if (actions.content == OutcomeContent::SignedFile) {
            EnableCommands(actions.verifyAgain, TRUE);
        } else if (actions.content != OutcomeContent::None) {
            EnableCommands(actions.verifyAgain, hasTemporary);
        }
        return;
    }
    // With several lines there is no current file; -1 makes OnVerify and OnOpen return at once.
    currentRow_ = -1;
    message_.Empty();
    UpdateData(FALSE);
    if (working_) return;
    // One saveable line is enough to enable Save, because SaveSeveral leaves out the others
    // itself.
    for (int row = list_.GetNextItem(-1, LVNI_SELECTED); row != -1;
         row = list_.GetNextItem(row, LVNI_SELECTED)) {
        if (ActionsFor((*results_)[list_.GetItemData(row)]).Saveable()) {
            GetDlgItem(IDC_DECVER_SAVE)->EnableWindow(TRUE);
            break;
        }
    }
}

void CDecVerResultDlg::OnDoubleClick(NMHDR*, LRESULT* result) {
    *result = 0;
    // Follows the button's state, so a double click obeys the same conditions that OnItemChanged
    // set for Verify.
    if (GetDlgItem(IDC_DECVER_VERIFY)->IsWindowEnabled()) OnVerify();
}

int CDecVerResultDlg::MessageBoxOf(const CString& text, UINT type) {
    return MessageBox(text, caption_, type);
}

// The index must belong to a processed file, since temporaries_ has no entry for the others.
std::string CDecVerResultDlg::SourceOf(size_t index) const {
    const CString& temporary = (*temporaries_)[index];
    return temporary.IsEmpty() ? (*files_)[index].str() : temporary.str();
}

// Runs the export on a list of one file with local result lists, so the caller's name lists do not
// grow and stay aligned with the files. The local result list needs its one element beforehand, or
// the export refuses the call with E_INVALIDARG.
void CDecVerResultDlg::OnVerify() {
    if (currentRow_ < 0 || working_) return;
    ZulSignHelperNames files{(*files_)[current_]}, originals, temporaries;
    ZulSignHelperResults results(1, 0);
    GetDlgItem(IDC_DECVER_VERIFY)->EnableWindow(FALSE);
    // Keeps current_ and currentRow_ fixed while the export shows its dialogs; the new verdict is
    // stored through them afterwards.
    list_.EnableWindow(FALSE);
    // working_ is false here, so the disabled button is what holds the dialog open: OnClose and
    // OnCancel both test it before they call OnOK.
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    EnableClose(false);
    // With dialogs: the policy selection server, the controls and the Office add-in show
    // their results themselves.
    ZulSignHelperDecryptVerifyFiles(&files, &originals, &temporaries, &results, FALSE);
    GetDlgItem(IDC_DECVER_VERIFY)->EnableWindow(TRUE);
    list_.EnableWindow(TRUE);
    GetDlgItem(IDOK)->EnableWindow(TRUE);
    EnableClose(true);

    const HRESULT code = results[0];
    if (code != (*results_)[current_] && code != kCancelled) {
        const ResultIcon icon = ActionsFor(code).icon;
        const char* name = icon == ResultIcon::Check   ? "Checked"
                           : icon == ResultIcon::Cross ? "Cross"
                                                       : "Unknown";
        QVT_LOG_TRACE(kLogTag, "Icon = %s, Return code: 0x%x.", name, static_cast<unsigned>(code));
        // Image i belongs to line i, so the row number also selects the image to exchange.
        images_.Replace(currentRow_, icon == ResultIcon::Check   ? check_
                                     : icon == ResultIcon::Cross ? cross_
                                                                 : unknown_);
        list_.Update(currentRow_);
        (*results_)[current_] = code;
        // The reason found before no longer goes with the new verdict.
        if (current_ < reasons_.size()) reasons_[current_].clear();
        ShowMessageOf(code, current_);
    }
    // The new decrypted copy is not kept: the caller's lists name the first one.
    if (!temporaries.empty() && IsDecryptedCopy(temporaries[0].str())) {
        // For an Office document the export returns the document's own path as the temporary name.
        // Shredding whatever the list names, without the test above, would destroy the user's
        // document.
        ZulSignHelperShredFile(temporaries[0]);
    }
    list_.SetFocus();
}

// Finds the path to open, refuses unsafe extensions and hands the path to the shell. A temporary
// file is first renamed inside its own folder, so that the application is chosen by the original
// name's extension.
void CDecVerResultDlg::OnOpen() {
    if (currentRow_ < 0 || working_) return;
    const std::string file = (*files_)[current_].str();
    const bool hasTemporary = !(*temporaries_)[current_].IsEmpty();
    const std::string source = SourceOf(current_);
    const std::string folder = FolderOf(source);
    const std::string original = ProposedFileName((*originals_)[current_].str(), file);
    const HRESULT code = (*results_)[current_];
    std::string target;
    std::error_code error;
    if (fs::exists(file, error)) {
        if (ActionsFor(code).content == OutcomeContent::SignedFile &&
            ZulSignHelperApp().KindOf(original) != OfficeKind::None) {
            target = folder + original;  // the document itself
        } else if (!hasTemporary) {
            // Nothing was written for the line: the file itself is opened where it is, never
            // moved (the caller shreds what the temporary-name list names).
            target = file;
        } else {
            const std::string unique = MakeUniqueFileName(folder, original);
            target = folder + unique;
            // An empty unique name means that none could be made; it is reported like a failed
            // move, and the rename is not tried.
            DWORD moveError = unique.empty() ? ERROR_INVALID_NAME : ERROR_SUCCESS;
            if (moveError == ERROR_SUCCESS) {
                fs::rename(source, target, error);
                if (error) moveError = win::Win32ErrorFromErrno(error.value());
            }
            if (moveError != ERROR_SUCCESS) {
                MessageBoxOf(Text(IDS_VIEWING_ERROR) + target.c_str() + Text(IDS_FULL_STOP) +
                                 Text(IDS_REASON) + " " + SystemMessage(moveError),
                             MB_ICONERROR);
                // The list still names the temporary file under its old name, which is where the
                // file remains after a failed move.
                return;
            }
            ClearExecuteBits(target);
            // The caller shreds the moved file.
            (*temporaries_)[current_] = target.c_str();
        }
    } else {
        target = folder + original;
    }
    // Tested on the final path, after all branches have met, so each way of choosing the target
    // passes through it. A refusal leaves a renamed temporary file under its new name, which the
    // caller's list already holds.
    const std::string unsafe = ReadMachineString(kOfficeKey, "Unsafe_extensions");
    if (IsUnsafeExtension(target, unsafe)) {
        MessageBoxOf(Text(IDS_UNSAFE_EXTENSION), MB_ICONEXCLAMATION);
        return;
    }
    HINSTANCE opened =
        ShellExecute(m_hWnd, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success with a value above 32; smaller values are error codes, not
    // handles.
    if (reinterpret_cast<INT_PTR>(opened) <= 32) {
        MessageBoxOf(Text(IDS_VIEWING_ERROR) + target.c_str() + "\n\n" + Text(IDS_NO_APPLICATION),
                     MB_ICONERROR);
    }
}

void CDecVerResultDlg::OnSave() {
    if (working_) return;
    if (list_.GetSelectedCount() == 1 && currentRow_ >= 0) {
        SaveOne();
    } else if (list_.GetSelectedCount() > 1) {
        SaveSeveral();
    }
}

// Reads from the temporary file when there is one, but starts the file dialog in the folder of the
// listed file, not in the temporary folder.
void CDecVerResultDlg::SaveOne() {
    const std::string source = SourceOf(current_);
    const std::string folder = FolderOf((*files_)[current_].str());
    const std::string original =
        ProposedFileName((*originals_)[current_].str(), (*files_)[current_].str());
    const CString title = Text(IDS_SAVE_ORIGINAL_AS);
    const std::optional<std::string> chosen = ChooseSaveAsPath(this, title, original, folder);
    if (!chosen) return;
    const std::string& path = *chosen;
    std::error_code error;
    // Skips copying a file onto itself, for example when a signed file is saved under its own
    // name. For a target that does not exist yet the answer is false, and the copy goes on.
    if (fs::equivalent(source, path, error)) return;  // the file is there already
    // FALSE allows replacing an existing file: the file dialog has already asked the user.
    if (CopyFile(source.c_str(), path.c_str(), FALSE)) {
        ClearExecuteBits(path);
        CString saved = Text(IDS_SAVED);
        saved.Replace("%1", path.c_str());
        MessageBoxOf(saved, MB_OK);
        return;
    }
    const DWORD copyError = GetLastError();
    // Only the first failure is kept, for SaveFailure; a later one, or a later success, does not
    // change it.
    if (saveFailure_ == S_OK) saveFailure_ = HRESULT_FROM_WIN32(copyError);
    CString failed = Text(IDS_NOT_SAVED);
    failed.Replace("%1", path.c_str());
    MessageBoxOf(failed + Text(IDS_REASON) + path.c_str() + Text(IDS_READ_ONLY_TARGET) + " " +
                     SystemMessage(copyError),
                 MB_ICONERROR);
}

void CDecVerResultDlg::SaveSeveral() {
    std::vector<size_t> lines;
    for (int row = list_.GetNextItem(-1, LVNI_SELECTED); row != -1;
         row = list_.GetNextItem(row, LVNI_SELECTED)) {
        const auto index = static_cast<size_t>(list_.GetItemData(row));
        // Lines without content are left out silently, so a mixed selection saves what it can.
        if (ActionsFor((*results_)[index]).Saveable()) lines.push_back(index);
    }
    if (lines.empty()) return;
    const CString title = Text(IDS_SELECT_FOLDER);
    BROWSEINFO browse{};
    browse.hwndOwner = m_hWnd;
    browse.lpszTitle = title;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolder(&browse);
    if (chosen == nullptr) return;
    char buffer[MAX_PATH] = "";
    const BOOL named = SHGetPathFromIDList(chosen, buffer);
    // The item list belongs to the caller of SHBrowseForFolder and is freed once the path has been
    // taken from it, whether or not that worked.
    ILFree(chosen);
    if (!named) return;
    std::string folder = buffer;
    // Names are appended directly below: "/home/u" becomes "/home/u/", while "/" stays as it is.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    CString failures;
    for (const size_t index : lines) {
        const std::string source = SourceOf(index);
        // A file of the folder is never overwritten: a taken name is numbered.
        const std::string name = MakeUniqueFileName(
            folder, ProposedFileName((*originals_)[index].str(), (*files_)[index].str()));
        const std::string target = folder + name;
        // TRUE makes the copy fail if the target exists, which covers a file that appears between
        // the choice of the name and the copy. An empty name stops the test before CopyFile, so
        // the next line supplies an error code instead of reading one.
        if (name.empty() || !CopyFile(source.c_str(), target.c_str(), TRUE)) {
            const DWORD copyError = name.empty() ? ERROR_INVALID_NAME : GetLastError();
            if (saveFailure_ == S_OK) saveFailure_ = HRESULT_FROM_WIN32(copyError);
            failures += (target + "\n").c_str();
            // One failed file does not end the run; the failed paths are collected for a single
            // message at the end.
            continue;
        }
        ClearExecuteBits(target);
    }
    if (!failures.IsEmpty()) {
        MessageBoxOf(Text(IDS_FILES_NOT_SAVED) + failures, MB_ICONERROR);
    } else {
        MessageBoxOf(Text(IDS_ALL_SAVED), MB_OK);
    }
}

void CDecVerResultDlg::OnHelpButton() {
    const std::string help =
        ReadMachineString(kOfficeKey, "InstallDirectory") + "\\inkwright.CHM>$global_show";
    // The caller's caption selects the help topic: one that begins with this prefix opens 1620,
    // any other 1901.
    const bool scrib = std::string(caption_.str()).starts_with("e-Scrib Application");
    HtmlHelp(m_hWnd, help.c_str(), HH_HELP_CONTEXT, scrib ? 1620 : 1901);
}

void CDecVerResultDlg::OnClose() {
    // Closing the window acts as OK. While the work runs it stops after the current file,
    // and the window closes then.
    if (working_) {
        stop_ = true;
        closeWhenStopped_ = true;
        return;
    }
    // While a repeated verification runs, OK is disabled and the request to close is ignored.
    if (GetDlgItem(IDOK)->IsWindowEnabled()) OnOK();
}

void CDecVerResultDlg::OnOK() {
    // Ending the dialog now would destroy icons that the loop still adds to the image list.
    if (working_) return;
    for (HICON* icon : {&check_, &cross_, &unknown_}) {
        if (*icon != nullptr) DestroyIcon(*icon);
        *icon = nullptr;
    }
    EndDialog(IDOK);
}

void CDecVerResultDlg::OnCancel() {
    // Stop (and Escape): the work ends after the current file; the dialog stays. Once the
    // work has ended (Stop is disabled then), Escape closes the window as OK does.
    if (working_) {
        // Unlike OnClose, this leaves closeWhenStopped_ alone, so the lines finished so far can
        // still be used.
        stop_ = true;
        return;
    }
    if (GetDlgItem(IDOK)->IsWindowEnabled()) OnOK();
}

}  // namespace qvt::zulsignhelper
