/*
 * Runs the modal folder browser and turns what the user picks or types into a checked path.
 * DoModal passes the object itself as callback data, so the static callback can reach it; the
 * first callback rebuilds the controls and later ones copy the tree selection into the edit box.
 * The text of that box, not the tree item, is what counts: the subclassed window's OK handler
 * sends it through MakeSurePathExists and ends the dialog when that returns 0. The handler leaves
 * its result in path_ and accepted_, which DoModal and GetPathName report.
 */
#include "PathDialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "WfqStatus.h"
#include "com/server.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/user.h"
#include "win/paths.h"

namespace qvt::vqwfqdn {

namespace {

constexpr int kMaxPath = 260;
// Where the chooser moves and stretches the browse dialog's controls, in pixels.
constexpr int kOkShiftLeft = 30;
constexpr int kTreeWiden = 8;
constexpr int kTreeLengthen = 30;
constexpr int kEditHeight = 23;
constexpr int kEditGap = 4;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;

std::string LoadText(UINT id) {
    char text[1024] = {};
    LoadString(com::ThisModule(), id, text, sizeof text);
    return text;
}

// The string `id` with its "%s" replaced by the path.
std::string WithPath(UINT id, const std::string& path) {
    // The first marker alone is replaced, and the inserted path is not scanned again, so a "%s"
    // inside a folder name stays as it is.
    std::string text = LoadText(id);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

bool IsFolder(const std::string& path) {
    // A path that cannot be mapped, or a failing file system query, counts as no folder; the
    // error_code overload keeps the query from throwing.
    const std::string mapped = win::MapPath(path);
    std::error_code error;
    return !mapped.empty() && std::filesystem::is_directory(mapped, error);
}

// Whether a file of our own can be made in the folder: a unique name, created exclusively and
// removed again, so that no file of the user's is touched.
bool CanWriteIn(const std::string& folder) {
    const std::string mapped = win::MapPath(folder);
    if (mapped.empty()) return false;
    std::string name = mapped;
    if (name.back() != '/') name += '/';
    name += ".vqwfq-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer, and
    // unlink must use that same buffer.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) return false;
    close(fd);
    unlink(buffer.data());
    return true;
}

// GetWindowRect answers in screen coordinates, while MoveWindow places a child in its parent's
// client coordinates; both corners are converted so that the result can go straight to Place.
RECT ChildRect(HWND dialog, HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    POINT topLeft{rect.left, rect.top};
    POINT bottomRight{rect.right, rect.bottom};
    ScreenToClient(dialog, &topLeft);
    ScreenToClient(dialog, &bottomRight);
    return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void Place(HWND window, const RECT& rect) {
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

}  // namespace

BEGIN_MESSAGE_MAP(CPathDialogSub, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_EN_CHANGE(CPathDialog::kEditId, OnChangeEditPath)
END_MESSAGE_MAP()

void CPathDialogSub::OnOK() {
    char text[kMaxPath + 1] = {};
    ::GetDlgItemText(m_hWnd, CPathDialog::kEditId, text, sizeof text);
    // The text is stored before it is checked, so after a rejected OK path_ holds the rejected
    // path. It is a valid answer only when DoModal returned 1.
    owner_->path_ = text;
    if (CPathDialog::MakeSurePathExists(owner_->path_) == 0) {
        owner_->accepted_ = true;
        ::EndDialog(m_hWnd, IDOK);
        return;
    }
    ::SetFocus(::GetDlgItem(m_hWnd, CPathDialog::kEditId));
}

// Tests for emptiness alone; whether the text is a usable path is decided when OK is pressed.
void CPathDialogSub::OnChangeEditPath() {
    const bool filled = ::GetWindowTextLength(::GetDlgItem(m_hWnd, CPathDialog::kEditId)) > 0;
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), filled ? TRUE : FALSE);
}

CPathDialog::CPathDialog(const char* caption, const char* title, const char* initialFolder,
                         CWnd* parent, LONG protocolVersion)
    : caption_(caption != nullptr ? caption : ""),
      hasCaption_(caption != nullptr),
      title_(title != nullptr ? title : ""),
      initialFolder_(initialFolder != nullptr ? initialFolder : ""),
      hasInitialFolder_(initialFolder != nullptr),
      parent_(parent != nullptr ? parent->m_hWnd : nullptr),
      protocolVersion_(protocolVersion) {}

INT_PTR CPathDialog::DoModal() {
    BROWSEINFO info{};
    info.hwndOwner = parent_;
    info.lpszTitle = title_.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
    info.lpfn = &CPathDialog::BrowseCallbackProc;
    info.lParam = reinterpret_cast<LPARAM>(this);
    accepted_ = false;
    LPITEMIDLIST item = SHBrowseForFolder(&info);
    // The returned item is freed unread, because the typed path may differ from the tree's
    // selection; accepted_ decides the result.
    if (item != nullptr) ILFree(item);
    if (sub_.m_hWnd != nullptr) sub_.UnsubclassWindow();
    browseWindow_ = nullptr;
    return accepted_ ? 1 : -1;
}

int CPathDialog::BrowseCallbackProc(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
    auto* self = reinterpret_cast<CPathDialog*>(data);
    if (message == BFFM_INITIALIZED) self->OnInitialized(hwnd);
    if (message == BFFM_SELCHANGED)
        self->OnSelectionChanged(reinterpret_cast<LPCITEMIDLIST>(lParam));
    return 0;
}

// The order matters: the window is subclassed before the edit box exists, so that its change
// notices reach sub_, and the starting folder is selected last, since a selection change writes
// into that box.
void CPathDialog::OnInitialized(HWND hwnd) {
    browseWindow_ = hwnd;
    if (hasCaption_) SetWindowText(hwnd, caption_.c_str());
    sub_.SubclassWindow(hwnd);

    HWND ok = GetDlgItem(hwnd, IDOK);
    HWND cancel = GetDlgItem(hwnd, IDCANCEL);
    if (protocolVersion_ == WfqState::kOlderVersion) {
        ShowWindow(cancel, SW_HIDE);
        RECT rect = ChildRect(hwnd, ok);
        OffsetRect(&rect, -kOkShiftLeft, 0);
        Place(ok, rect);
    } else {
        SetWindowText(ok, LoadText(IDS_YES).c_str());
        SetWindowText(cancel, LoadText(IDS_NO).c_str());
    }

    HWND tree = GetDlgItem(hwnd, IDC_BROWSE_TREE);
    RECT treeRect = ChildRect(hwnd, tree);
    // The right and top edges stay, so the tree grows 8 pixels to the left and 30 downwards.
    treeRect.left -= kTreeWiden;
    treeRect.bottom += kTreeLengthen;
    Place(tree, treeRect);
    if (HMENU menu = GetSystemMenu(hwnd, FALSE)) DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
    ShowWindow(GetDlgItem(hwnd, IDC_BROWSE_STATUS), SW_HIDE);

    const RECT prompt = ChildRect(hwnd, GetDlgItem(hwnd, IDC_BROWSE_PROMPT));
    // The box sits just above the prompt: with the prompt's top at 40, it spans 13 to 36.
    const int bottom = prompt.top - kEditGap;
    HWND edit = CreateWindowEx(
        WS_EX_CLIENTEDGE, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
        prompt.left, bottom - kEditHeight, prompt.right - prompt.left, kEditHeight, hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    SendMessage(edit, WM_SETFONT, SendMessage(hwnd, WM_GETFONT, 0, 0), TRUE);

    if (hasInitialFolder_) {
        SendMessage(hwnd, BFFM_SETSELECTION, TRUE,
                    reinterpret_cast<LPARAM>(initialFolder_.c_str()));
    } else {
        std::error_code error;
        // On failure the path is empty, which sends the same message as an empty initial folder.
        const std::string current = std::filesystem::current_path(error).string();
        SendMessage(hwnd, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(current.c_str()));
    }
}

void CPathDialog::OnSelectionChanged(LPCITEMIDLIST item) {
    char path[MAX_PATH] = {};
    const bool found = item != nullptr && SHGetPathFromIDList(item, path);
    // A folder on a drive letter or an absolute Linux path; nothing of the network.
    const bool accepted = found && ((path[0] != '\0' && path[1] == ':') || path[0] == '/');
    const char* shown = accepted ? path : "";
    SendMessage(browseWindow_, BFFM_ENABLEOK, 0, accepted ? TRUE : FALSE);
    SendMessage(browseWindow_, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(shown));
    // Setting the text also triggers OnChangeEditPath, which sets the OK button by the text's
    // length; a refused item writes an empty text, so both agree on a disabled button.
    SetDlgItemText(browseWindow_, kEditId, shown);
    if (!accepted) EnableWindow(GetDlgItem(browseWindow_, IDOK), FALSE);
}

// Works in two passes: the first checks the syntax and creates nothing, so the user is asked
// before the disk is touched. The -1 results have had their answer or message already; codes from
// either pass fall through to the common message at the end.
int CPathDialog::MakeSurePathExists(const std::string& path) {
    int code = CreateFolderPath(path, true);
    if (code == kPathOk) {
        if (!IsFolder(path)) {
            const std::string question = WithPath(IDS_FOLDER_MISSING, path);
            const std::string caption = LoadText(IDS_FOLDER_CREATE_NEW);
            if (MessageBox(nullptr, question.c_str(), caption.c_str(),
                           MB_YESNO | MB_ICONQUESTION) != IDYES) {
                return -1;
            }
            code = CreateFolderPath(path, false);
            if (code == kPathOk) return 0;
        } else {
            if (!CanWriteIn(path)) {
                const std::string text = WithPath(IDS_FOLDER_READ_ONLY, path);
                const std::string caption = LoadText(IDS_FOLDER_CANNOT_CREATE);
                MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
                return -1;
            }
            return 0;
        }
    }
    const UINT id = code == kPathNetwork        ? IDS_FOLDER_NETWORK
                    : code == kPathCannotCreate ? IDS_FOLDER_DENIED
                                                : IDS_FOLDER_INVALID;
    const std::string text = WithPath(id, path);
    const std::string caption = LoadText(IDS_FOLDER_CANNOT_CREATE);
    MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return code;
}

int CPathDialog::CreateFolderPath(const std::string& path, bool checkOnly) {
    if (path.empty()) return kPathInvalid;
    // Tested before the drive form, which would report a network path as merely invalid.
    if (path.starts_with("\\\\")) return kPathNetwork;
    char separator = '\\';
    size_t start = 0;
    if (path[0] == '/') {
        separator = '/';
        start = 1;
        if (path.size() == 1) return kPathOk;
    } else {
        // The length test comes first and guards the three index reads; "C:" is refused, "C:\" is
        // a root. The cast keeps isalpha defined for characters above 127.
        if (path.size() < 3 || std::isalpha(static_cast<unsigned char>(path[0])) == 0 ||
            path[1] != ':' || path[2] != '\\') {
            return kPathInvalid;
        }
        if (path.size() == 3) {
            if (checkOnly) return kPathOk;
            // A drive root cannot be created, so here it must already be there.
            return IsFolder(path) ? kPathOk : kPathCannotCreate;
        }
        start = 3;
    }
    // The loop would also refuse the empty last name, but in the creating pass only after making
    // the folders before it.
    if (path.back() == separator) return kPathInvalid;
    // For "C:\a\b" start is 3, then 5: the steps handle "C:\a" and "C:\a\b", and start 7 exceeds
    // the size of 6.
    while (start <= path.size()) {
        size_t end = path.find(separator, start);
        if (end == std::string::npos) end = path.size();
        if (!IsValidFolderName(path.substr(start, end - start))) return kPathInvalid;
        if (!checkOnly) {
            const std::string folder = path.substr(0, end);
            const std::string mapped = win::MapPath(folder);
            std::error_code error;
            if (!mapped.empty()) std::filesystem::create_directory(mapped, error);
            // Judged by the outcome, not by the error: a folder that was already there passes, a
            // file of that name fails. Folders made by earlier steps remain.
            if (!IsFolder(folder)) return kPathCannotCreate;
        }
        start = end + 1;
    }
    return kPathOk;
}

bool CPathDialog::IsValidFolderName(const std::string& name) {
    if (name.empty()) return false;
    // The dot rule also refuses "." and "..", so a path cannot climb upwards; ".data" is refused
    // too, while "v1.2" passes.
    for (const char edge : {name.front(), name.back()}) {
        if (edge == '\t' || edge == ' ' || edge == '.') return false;
    }
    // Both separators are refused on either kind of path, so "/a\b" is invalid.
    return name.find_first_of("\"*/:<>?\\|") == std::string::npos;
}

}  // namespace qvt::vqwfqdn
