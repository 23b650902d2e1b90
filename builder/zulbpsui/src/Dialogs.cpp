// The selection page and the policy viewer (Dialogs.h).
#include "Dialogs.h"

#include <algorithm>
#include <cctype>

#include "ServerTexts.h"
#include "comres/QvtComRes.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/user.h"
#include "win/sync.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;
constexpr int kColumnWidth = 200;
constexpr DWORD kProfileHelp = 1401;
constexpr DWORD kPolicyHelp = 1400;

std::string Text(UINT id) { return texts::Server(id); }

}  // namespace

// Only what precedes the last comma is searched for a separator, so "C:\Pol\Sales.POL,Admin"
// becomes the path "C:\Pol\Sales.POL" and then "sales". A label without a comma is taken whole. A
// path without a slash or backslash yields an empty name.
std::string DisplayName(const std::string& label) {
    const size_t comma = label.rfind(',');
    const std::string path = comma == std::string::npos ? label : label.substr(0, comma);
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The suffix test relies on the lower-casing above, so ".POL" matches too. The length check
    // leaves a file named just ".pol" with its name instead of an empty one.
    if (name.size() > 4 && name.ends_with(".pol")) name.resize(name.size() - 4);
    return name;
}

void ShowSelectionHelp(bool profiles) {
    std::string folder;
    if (GetInstallDir(folder) != 0 || folder.empty()) return;
    if (folder.back() != '\\') folder += '\\';
    // The part after ">" is HTML Help syntax for the window definition in which the topic opens.
    const std::string file = folder + "qvt.chm>$global_show";
    HtmlHelp(GetDesktopWindow(), file.c_str(), HH_HELP_CONTEXT,
             profiles ? kProfileHelp : kPolicyHelp);
}

// ---- CNewPolicyDlg -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CNewPolicyDlg, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_CANDIDATES, OnItemChanged)
ON_BN_CLICKED(IDC_USE_CANDIDATE, OnUseCandidate)
ON_BN_CLICKED(IDC_DONT_SHOW, OnDoNotShow)
ON_BN_CLICKED(IDC_PAGE_HELP, OnHelpButton)
ON_BN_CLICKED(IDC_PROFILE_MANAGER, OnProfileManager)
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CNewPolicyDlg::CNewPolicyDlg(const std::vector<std::string>& labels,
                             const std::vector<std::string>& descriptions, int count, BOOL profiles,
                             CWnd* parent)
    : CDialog(IDD_NEW_POLICY, parent),
      labels_(labels),
      descriptions_(descriptions),
      count_(std::max(
          0, std::min<int>(count, static_cast<int>(std::min(labels.size(), descriptions.size()))))),
      profiles_(profiles != FALSE),
      chosen_(count_) {}

// The controls are subclassed first because the layout and the fill below work through list_. The
// rows must be complete before the first one is selected, since that selection runs OnItemChanged.
BOOL CNewPolicyDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    banner_.SubclassDlgItem(IDC_BANNER, this);
    title_.SubclassDlgItem(IDC_TITLE, this);
    subtitle_.SubclassDlgItem(IDC_SUBTITLE, this);
    list_.SubclassDlgItem(IDC_CANDIDATES, this);

    if (!profiles_) {
        // No profile manager on the policy page: the list takes the button's room too, up
        // to the right margin the description keeps.
        CWnd* manager = GetDlgItem(IDC_PROFILE_MANAGER);
        // GetWindowRect returns screen coordinates while MoveWindow on a child expects the
        // parent's client coordinates, hence the two conversions.
        RECT listRect{}, managerRect{};
        list_.GetWindowRect(&listRect);
        ScreenToClient(&listRect);
        if (manager != nullptr) {
            manager->GetWindowRect(&managerRect);
            ScreenToClient(&managerRect);
            // Hiding alone would still let the button's keyboard mnemonic trigger it, so it is
            // disabled as well.
            manager->ShowWindow(SW_HIDE);
            manager->EnableWindow(FALSE);
            // Only the right edge moves: a list spanning 10 to 200 beside a button ending at 290
            // becomes 10 to 290.
            listRect.right = managerRect.right;
        }
        list_.MoveWindow(&listRect);
        SetDlgItemText(IDC_USE_CANDIDATE, Text(texts::kUsePolicy).c_str());
        SetDlgItemText(IDC_USE_NONE, Text(texts::kDoNotUsePolicy).c_str());
    } else {
        SetDlgItemText(IDC_PROFILE_MANAGER, Text(texts::kCreateProfiles).c_str());
    }

    list_.InsertColumn(0, Text(profiles_ ? texts::kProfile : texts::kPolicy).c_str(), LVCFMT_LEFT,
                       kColumnWidth);
    SetWindowText(Text(profiles_ ? texts::kProfileCaption : texts::kPolicyCaption).c_str());
    SetDlgItemText(IDC_LIST_CAPTION,
                   Text(profiles_ ? texts::kProfilesList : texts::kPoliciesList).c_str());
    SetDlgItemText(
        IDC_DESCRIPTION_CAPTION,
        Text(profiles_ ? texts::kProfileDescription : texts::kPolicyDescription).c_str());
    SetDlgItemText(IDC_SUBTITLE,
                   Text(profiles_ ? texts::kProfileSubtitle : texts::kPolicySubtitle).c_str());
    SetDlgItemText(IDC_TITLE,
                   Text(profiles_ ? texts::kSelectProfile : texts::kSelectPolicy).c_str());
    // This placeholder stays until a row is selected; OnItemChanged then replaces it with the
    // candidate's description.
    SetDlgItemText(IDC_DESCRIPTION,
                   Text(profiles_ ? texts::kNoProfileSelected : texts::kNoPolicySelected).c_str());

    // The row returned by InsertItem is used from here on, not i, because a sorting list may place
    // the item elsewhere.
    for (int i = 0; i < count_; ++i) {
        const int row = list_.InsertItem(i, DisplayName(labels_[static_cast<size_t>(i)]).c_str());
        // Names may show alike (they differ in case only): the row keeps its candidate.
        list_.SetItemData(row, static_cast<DWORD_PTR>(i));
        list_.EnsureVisible(row, FALSE);
    }
    if (count_ == 0) {
        CheckRadioButton(IDC_USE_CANDIDATE, IDC_USE_NONE, IDC_USE_NONE);
        GotoDlgCtrl(GetDlgItem(IDC_USE_NONE));
    } else {
        // The state change sends LVN_ITEMCHANGED, so OnItemChanged sets chosen_, fills in the
        // description and enables OK. Until then chosen_ equals count_, meaning no candidate.
        list_.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        CheckRadioButton(IDC_USE_CANDIDATE, IDC_USE_NONE, IDC_USE_CANDIDATE);
        GotoDlgCtrl(GetDlgItem(IDC_USE_CANDIDATE));
    }
    return FALSE;  // the focus was set
}

void CNewPolicyDlg::OnItemChanged(NMHDR* header, LRESULT* result) {
    *result = 0;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // Only the row that became selected names the choice; the one left is ignored.
    if (change->iItem < 0 || (change->uNewState & LVIS_SELECTED) == 0) return;
    if (CWnd* next = GetDlgItem(IDOK); next != nullptr && !next->IsWindowEnabled()) {
        next->EnableWindow(TRUE);
    }
    const DWORD_PTR candidate = list_.GetItemData(change->iItem);
    // The item data, not the row number, is the index into the caller's lists. With count_ 3, data
    // 2 selects candidate 2, while data of 3 or more gives 3, which stands for no match and shows
    // an empty description.
    chosen_ = candidate < static_cast<DWORD_PTR>(count_) ? static_cast<int>(candidate) : count_;
    const std::string description =
        chosen_ < count_ ? descriptions_[static_cast<size_t>(chosen_)] : std::string();
    SetDlgItemText(IDC_DESCRIPTION, description.c_str());
}

// If row 0 was not yet selected, selecting it here passes through OnItemChanged, so the choice and
// the description follow. An empty list only receives the focus.
void CNewPolicyDlg::OnUseCandidate() {
    if (list_.GetItemCount() > 0) {
        list_.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    GotoDlgCtrl(&list_);
}

// The state is copied on each click so that DoNotShowAgain() can still answer once the dialog's
// window is gone.
void CNewPolicyDlg::OnDoNotShow() { doNotShow_ = IsDlgButtonChecked(IDC_DONT_SHOW) == BST_CHECKED; }

void CNewPolicyDlg::OnOK() {
    // Declining wins over a highlighted row. chosen_ keeps that row's index even so, which means
    // the dialog result has to be checked before ChosenIndex() is used.
    if (IsDlgButtonChecked(IDC_USE_NONE) == BST_CHECKED) {
        ReleaseBanner();
        EndDialog(IDUSENONE);
        return;
    }
    // Without a selected row the page stays open and the banner palettes are kept.
    if (list_.GetNextItem(-1, LVNI_SELECTED) < 0) return;
    // Each way out of the page releases the banner's palettes before the dialog ends; a new exit
    // path has to do the same.
    ReleaseBanner();
    EndDialog(IDOK);
}

void CNewPolicyDlg::OnCancel() {
    ReleaseBanner();
    CDialog::OnCancel();
}

void CNewPolicyDlg::OnHelpButton() { ShowSelectionHelp(profiles_); }

// TRUE marks the F1 request as handled, so it goes no further.
BOOL CNewPolicyDlg::OnHelpInfo(HELPINFO*) {
    ShowSelectionHelp(profiles_);
    return TRUE;
}

// When the program's location cannot be obtained, the page stays as it is. Otherwise it hides for
// as long as the program runs.
void CNewPolicyDlg::OnProfileManager() {
    std::string program;
    if (GetProfileMgrDirectory(program) != S_OK) return;
    ShowWindow(SW_HIDE);
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    // This flag makes ShellExecuteEx hand back the process handle, which is waited on below and
    // must be closed here.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = program.c_str();
    info.lpDirectory = program.c_str();
    info.nShow = SW_SHOWNORMAL;
    // A launch can succeed without yielding a process handle. With nothing to wait for, that
    // counts as a failure, and the page comes back for another choice.
    if (!ShellExecuteEx(&info) || info.hProcess == nullptr) {
        QVT_LOG_ERROR(kLogTag, "The profile manager %s cannot be started", program.c_str());
        ShowWindow(SW_RESTORE);
        return;
    }
    // The page's own events are handled while the program runs; the thread sleeps between.
    WaitDispatchingMessages(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    ShowWindow(SW_RESTORE);
    ReleaseBanner();
    // The candidates were fixed at construction and are not reread here, so the page ends with its
    // own result instead of continuing with lists the program may have outdated. The program's
    // exit code is not consulted.
    EndDialog(IDPROFILESCHANGED);
}

void CNewPolicyDlg::OnPaint() {
    // Though dc is not used by name, constructing it calls BeginPaint, which validates the update
    // region; without it WM_PAINT would keep arriving.
    CPaintDC dc(this);
    HBITMAP header = LoadBitmap(ComResGetModuleHandle(), MAKEINTRESOURCEA(IDB_QVT_HEADER));
    polenf::PaintBannerBitmap(&banner_, header);
    if (header != nullptr) DeleteObject(header);
}

// The result tells whether realizing the palette changed any colours, and the two palette handlers
// repaint only then.
bool CNewPolicyDlg::RealizeBanner(bool background) {
    CClientDC dc(&banner_);
    BOOL changed = FALSE;
    ComResRealizeBitmapPalette(nullptr, dc, IDB_QVT_HEADER, 1, background ? TRUE : FALSE, &changed);
    return changed != FALSE;
}

BOOL CNewPolicyDlg::OnQueryNewPalette() {
    if (RealizeBanner(false)) {
        Invalidate(TRUE);
        UpdateWindow();
    }
    return TRUE;
}

void CNewPolicyDlg::OnPaletteChanged(CWnd* focusWnd) {
    // Windows also sends this message to the window that caused the change. Reacting to one's own
    // change could set off an endless round of palette changes.
    if (focusWnd == this || focusWnd == &banner_) return;
    if (RealizeBanner(true)) {
        Invalidate(TRUE);
        UpdateWindow();
    }
}

void CNewPolicyDlg::ReleaseBanner() {
    HDC screen = ::GetDC(nullptr);
    ComResReleasePalette(nullptr, screen, IDB_QVT_HEADER, 0);
    ComResFreePalettes(nullptr);
}

// ---- CPolicyViewerDlg ----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPolicyViewerDlg, CDialog)
ON_WM_CLOSE()
END_MESSAGE_MAP()

CPolicyViewerDlg::CPolicyViewerDlg(std::string document, std::string administrator, CWnd* parent)
    : CDialog(IDD_POLICY_VIEWER, parent),
      document_(std::move(document)),
      administrator_(std::move(administrator)) {}

// The texts are the dialog's own copies, so the caller's strings need not outlive the constructor.
// Closing and cancelling both lead to OnOK, so neither produces a separate result.
BOOL CPolicyViewerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_DESCRIPTION, document_.c_str());
    SetDlgItemText(IDC_ADMINISTRATOR, administrator_.c_str());
    return TRUE;
}

}  // namespace qvt::psui
