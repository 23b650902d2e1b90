/*
 * Lets the user assemble a set of profiles, each tied to an INI file, and hands the chosen pairs
 * back once the dialog has closed. The list boxes hold only texts, while stored_ holds the pairs
 * of INI file and profile behind them, so code that adds or deletes a profile has to keep both in
 * step. Stored profiles, files from disk and token names all end up in the same list and the same
 * records. Finish looks up each selected text in stored_ and copies the record to selected_, which
 * the caller reads after the modal loop. The token dialog works the same way with plain names,
 * copying its selection before its window goes.
 */
#include "ProfileDlg.h"

#include <new>
#include <utility>

#include "ProfileRegistry.h"
#include "ToolkitOps.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "comres/QvtComRes.h"
#include "regkit/regkit.h"
#include "resource.h"
#include "ui/user.h"
#include "win/strings.h"

namespace qvt::entprofile {

namespace {

// The longest text taken from a list.
constexpr size_t kMaxListText = 259;
// The horizontal scroll extent of the INI and profile lists, pixels.
constexpr int kListExtent = 300;
// The help topic of the profile selection dialog.
constexpr DWORD kProfilesHelpContext = 8002;

// A control's rectangle in its dialog's client coordinates.
CRect PlaceOf(const CWnd& dialog, const CWnd& control) {
    CRect rect;
    control.GetWindowRect(&rect);
    dialog.ScreenToClient(&rect);
    return rect;
}

}  // namespace

std::string EntMessageCaption() { return LoadEntText(IDS_ENT_CAPTION); }

// The result speaks only for the install directory: it must be readable and held as a string. What
// HtmlHelp itself returns is not looked at, so true means the topic was asked for.
bool OpenEntHelp(DWORD context) {
    com::Variant directory;
    if (GetAttributeFromReg(HKEY_LOCAL_MACHINE, REGKIT_QVT_KEY, "InstallDirectory", &directory) <
            0 ||
        directory.vt != VT_BSTR) {
        return false;
    }
    // In HTML Help's file>window form, the part after the > names the help window in which the
    // topic opens.
    const std::string file = com::BstrToUtf8(directory.bstrVal) + "\\qvt.chm>$global_show";
    HtmlHelp(nullptr, file.c_str(), HH_HELP_CONTEXT, context);
    return true;
}

// ---- The profile selection dialog ----------------------------------------------------------

BEGIN_MESSAGE_MAP(CEntProfileDlg, CDialog)
ON_BN_CLICKED(IDC_ENT_ADD_INI, OnAddIni)
ON_BN_CLICKED(IDC_ENT_ADD_PROFILE, OnAddProfile)
ON_BN_CLICKED(IDC_ENT_ADD_TOKEN, OnAddToken)
ON_BN_CLICKED(IDC_ENT_DELETE, OnDelete)
ON_BN_CLICKED(IDC_ENT_HELP, OnHelpButton)
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CEntProfileDlg::CEntProfileDlg(int singleProfile, DWORD operation, DWORD certCount,
                               const Cert_ID* certIds, int listStored, CWnd* parent)
    : CDialog(IDD_ENT_PROFILES, parent),
      singleProfile_(singleProfile != 0),
      operation_(operation),
      listStored_(listStored != 0) {
    // A null array gives no identities whatever the count says. The texts are kept as strings of
    // the dialog's own, so the caller's array is not needed after construction.
    for (DWORD i = 0; certIds != nullptr && i < certCount; ++i) {
        certIds_.emplace_back(TextOf(certIds[i].lpszSerialNo), TextOf(certIds[i].lpszIssuer));
    }
}

void CEntProfileDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ENT_ADD_TOKEN, addToken_);
    DDX_Control(dx, IDC_ENT_CERT_LIST, certList_);
    DDX_Control(dx, IDC_ENT_CERT_LABEL, certLabel_);
    DDX_Control(dx, IDC_ENT_DELETE, delete_);
    DDX_Control(dx, IDC_ENT_ADD_PROFILE, addProfile_);
    DDX_Control(dx, IDC_ENT_ADD_INI, addIni_);
    DDX_Control(dx, IDC_ENT_PROFILE_LABEL, profileLabel_);
    DDX_Control(dx, IDC_ENT_INI_LABEL, iniLabel_);
    DDX_Control(dx, IDC_ENT_PROFILE_MULTI, profileMulti_);
    DDX_Control(dx, IDC_ENT_PROFILE_LIST, profileSingle_);
    DDX_Control(dx, IDC_ENT_INI_LIST, iniList_);
    DDX_Control(dx, IDC_ENT_OPERATION, operationText_);
    DDX_Control(dx, IDC_ENT_HEADER, header_);
}

BOOL CEntProfileDlg::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the control members to their windows.
    // Nothing below may move above it, since each step uses those members.
    CDialog::OnInitDialog();
    if (!certIds_.empty()) ListCertificates();

    std::string text = LoadEntText(IDS_ENT_PLEASE_SELECT);
    // The string resources for the four operations must have consecutive identifiers in the order
    // of the constants. Verification, 3, loads IDS_ENT_FOR_SIGNING + 3 - 1, the third of them. Any
    // value outside 1 to 4 leaves the bare prompt.
    if (operation_ >= kOperationSigning && operation_ <= kOperationDecryption) {
        text += LoadEntText(IDS_ENT_FOR_SIGNING + operation_ - kOperationSigning);
    }
    operationText_.SetWindowText(text.c_str());

    // The template has two profile list boxes, one for a single selection and one for several.
    // ProfileList picks the one that fits the mode, and only that one is shown and enabled here.
    ProfileList().ShowWindow(SW_SHOW);
    ProfileList().EnableWindow(TRUE);
    ProfileList().SetHorizontalExtent(kListExtent);
    iniList_.SetHorizontalExtent(kListExtent);

    if (certIds_.empty()) UseRoomOfCertificates();
    if (listStored_) OfferStoredProfiles();

    SetIcon(LoadIcon(ComResGetModuleHandle(), MAKEINTRESOURCEA(IDI_QVT_CAPTION)), TRUE);
    return TRUE;
}

void CEntProfileDlg::ListCertificates() {
    certLabel_.ShowWindow(SW_SHOW);
    certList_.ShowWindow(SW_SHOW);
    CRect client;
    certList_.GetClientRect(&client);
    const int half = client.Width() / 2;
    certList_.InsertColumn(0, LoadEntText(IDS_ENT_COLUMN_SERIAL).c_str(), LVCFMT_LEFT, half);
    certList_.InsertColumn(1, LoadEntText(IDS_ENT_COLUMN_ISSUER).c_str(), LVCFMT_LEFT, half);
    // Rows are counted apart from the identities, so a skipped one leaves no gap. With three
    // identities of which the second lacks its issuer, the first and third take rows 0 and 1.
    int row = 0;
    for (const auto& [serial, issuer] : certIds_) {
        // An identity lacking either part names no certificate.
        if (serial.empty() || issuer.empty()) continue;
        certList_.InsertItem(row, serial.c_str());
        certList_.SetItemText(row, 1, issuer.c_str());
        ++row;
    }
}

void CEntProfileDlg::UseRoomOfCertificates() {
    // The space to win back is the height of the certificate list plus that of its label. With 80
    // and 12 pixels, freed is 92: the two lists move only their top edge up by 92 and grow, while
    // labels and buttons keep their size and shift up by 92.
    const int freed = PlaceOf(*this, certList_).Height() + PlaceOf(*this, certLabel_).Height();
    for (CWnd* list : {static_cast<CWnd*>(&ProfileList()), static_cast<CWnd*>(&iniList_)}) {
        CRect rect = PlaceOf(*this, *list);
        rect.top -= freed;
        list->MoveWindow(&rect);
    }
    for (CWnd* control : {static_cast<CWnd*>(&profileLabel_), static_cast<CWnd*>(&iniLabel_),
                          static_cast<CWnd*>(&addIni_), static_cast<CWnd*>(&addProfile_),
                          static_cast<CWnd*>(&delete_), static_cast<CWnd*>(&addToken_)}) {
        CRect rect = PlaceOf(*this, *control);
        rect.OffsetRect(0, -freed);
        control->MoveWindow(&rect);
    }
}

void CEntProfileDlg::OfferStoredProfiles() {
    std::vector<ProfileEntry> stored;
    if (ReadStoredProfiles(stored) < 0) return;
    for (ProfileEntry& entry : stored) {
        // A text already listed is not added again, but its record still goes into stored_ below.
        // Several records can therefore stand behind one line, and RecordOf then finds the
        // earliest.
        if (ProfileList().FindStringExact(-1, entry.profile.c_str()) == LB_ERR) {
            ProfileList().AddString(entry.profile.c_str());
        }
        if (iniList_.FindStringExact(-1, entry.iniFile.c_str()) == LB_ERR) {
            iniList_.AddString(entry.iniFile.c_str());
        }
        stored_.push_back(std::move(entry));
    }
    // With no stored profile to supply an INI file, the user's configured default is offered, so
    // that adding a profile can start without browsing for one.
    if (stored_.empty()) {
        DWORD unused = 0;
        std::string ini;
        if (ReadProfileSetting("EntINIFile", REG_SZ, unused, ini) == 0 && !ini.empty()) {
            iniList_.AddString(ini.c_str());
        }
    }
}

// Adds to the vector without clearing it, so callers pass an empty one. An empty selection also
// returns true; callers test for it themselves and show their own message.
bool CEntProfileDlg::GetListSelection(int listId, std::vector<std::string>& texts) const {
    const CListBox& list = listId == IDC_ENT_INI_LIST ? iniList_ : ProfileList();
    try {
        const auto take = [&](int index) {
            CString text;
            list.GetText(index, text);
            std::string taken = static_cast<const char*>(text);
            if (taken.size() > kMaxListText) taken.resize(kMaxListText);
            texts.push_back(std::move(taken));
        };
        // The INI list and the single-profile list are asked for their one current item, because a
        // single-selection list box answers GetSelCount and GetSelItems with LB_ERR. Only the
        // multiple-selection list goes on to the code below.
        if (listId == IDC_ENT_INI_LIST || singleProfile_) {
            const int current = list.GetCurSel();
            if (current != LB_ERR) take(current);
            return true;
        }
        const int count = list.GetSelCount();
        if (count <= 0) return true;
        std::vector<int> indexes(static_cast<size_t>(count));
        const int got = list.GetSelItems(count, indexes.data());
        for (int i = 0; i < got; ++i) take(indexes[static_cast<size_t>(i)]);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CEntProfileDlg::GetSelectedProfiles(std::vector<ProfileEntry>& profiles) const {
    profiles = selected_;
}

// The iterator goes stale as soon as stored_ gains or loses a record, so callers use it at once
// and search again for the next text.
std::vector<ProfileEntry>::iterator CEntProfileDlg::RecordOf(const std::string& text) {
    for (auto it = stored_.begin(); it != stored_.end(); ++it) {
        if (win::EqualsNoCase(it->profile, text)) return it;
    }
    return stored_.end();
}

// Only a newly listed profile gets a record. If a.epf is already listed under one.ini and is added
// again while two.ini is selected, it is merely selected and stays tied to one.ini.
void CEntProfileDlg::AddAndSelect(const std::string& iniFile, const std::string& profile) {
    CListBox& list = ProfileList();
    int at = list.FindStringExact(-1, profile.c_str());
    if (at == LB_ERR) {
        at = list.AddString(profile.c_str());
        stored_.push_back(ProfileEntry{iniFile, profile});
    }
    // The two kinds of list box take different calls: SetCurSel replaces the selection, SetSel
    // adds to it. Adding several files in single mode thus leaves the last of them selected.
    if (singleProfile_) {
        list.SetCurSel(at);
    } else {
        list.SetSel(at, TRUE);
    }
}

void CEntProfileDlg::OnAddIni() {
    std::vector<std::string> chosen;
    if (ChooseEntrustFiles(chosen, "ini", 1, 0) == 0 || chosen.empty()) return;
    int at = iniList_.FindStringExact(-1, chosen.front().c_str());
    if (at == LB_ERR) at = iniList_.AddString(chosen.front().c_str());
    // Selecting the file at once lets the user go straight on to adding profiles, as both add
    // handlers work on the selected INI file.
    iniList_.SetCurSel(at);
}

void CEntProfileDlg::OnAddProfile() {
    std::vector<std::string> ini;
    if (!GetListSelection(IDC_ENT_INI_LIST, ini)) return;
    if (ini.empty()) {
        ShowEntrustMessage(IDS_ENT_SELECT_INI);
        return;
    }
    std::vector<std::string> chosen;
    if (ChooseEntrustFiles(chosen, "epf", 0, 1) == 0) return;
    for (const std::string& path : chosen) AddAndSelect(ini.front(), path);
}

void CEntProfileDlg::OnAddToken() {
    std::vector<std::string> ini;
    if (!GetListSelection(IDC_ENT_INI_LIST, ini)) return;
    if (ini.size() != 1) {
        ShowEntrustMessage(IDS_ENT_ONE_INI_FOR_TOKENS);
        return;
    }
    // The count starts at 0 and the call's own result is not used, so a failure that leaves it
    // untouched is reported as having no token profiles.
    int count = 0;
    GetNumberOfTokenProfiles(ini.front().c_str(), count);
    if (count <= 0) {
        ShowEntrustMessage(IDS_ENT_NO_TOKEN_PROFILES);
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        GString name;
        // A token whose name cannot be read is left out. Positions in names may therefore differ
        // from token indexes, and everything after this goes by name.
        if (GetTokenProfileName(ini.front().c_str(), i, name) == 0)
            names.emplace_back(name.c_str());
    }
    CTokenProfilesDlg tokens(std::move(names), this);
    if (tokens.DoModal() != IDOK) return;
    std::vector<std::string> chosen;
    tokens.GetSelectedTokens(chosen);
    for (const std::string& name : chosen) AddAndSelect(ini.front(), name);
}

void CEntProfileDlg::OnDelete() {
    std::vector<std::string> texts;
    if (!GetListSelection(IDC_ENT_PROFILE_LIST, texts)) return;
    if (texts.empty()) {
        ShowEntrustMessage(IDS_ENT_NOTHING_TO_DELETE);
        return;
    }
    CListBox& list = ProfileList();
    // Works by text and not by the selected indexes, because each DeleteString shifts the items
    // after it. Only the dialog's list and records change; the stored list in the registry is not
    // touched.
    for (const std::string& text : texts) {
        if (auto record = RecordOf(text); record != stored_.end()) stored_.erase(record);
        const int at = list.FindStringExact(-1, text.c_str());
        if (at != LB_ERR) list.DeleteString(static_cast<UINT>(at));
    }
}

void CEntProfileDlg::OnOK() {
    std::vector<std::string> texts;
    if (!GetListSelection(IDC_ENT_PROFILE_LIST, texts)) return;
    if (texts.empty()) {
        ShowEntrustMessage(IDS_ENT_SELECT_PROFILE);
        return;
    }
    selected_.clear();
    for (const std::string& text : texts) {
        // The list box and stored_ need not be in the same order, so the record is found by text.
        // A text without a record is dropped, which can make the result shorter than the
        // selection.
        if (auto record = RecordOf(text); record != stored_.end()) selected_.push_back(*record);
    }
    EndDialog(IDOK);
}

void CEntProfileDlg::OnHelpButton() {
    if (!OpenEntHelp(kProfilesHelpContext)) ShowEntrustMessage(IDS_ENT_NO_HELP);
}

BOOL CEntProfileDlg::OnHelpInfo(HELPINFO*) {
    OnHelpButton();
    return TRUE;
}

void CEntProfileDlg::OnPaint() {
    // The paint DC is needed even though nothing is drawn through it: constructing it validates
    // the dialog's update region, and without that Windows would keep sending WM_PAINT. The emblem
    // goes into the header control through a DC of its own.
    CPaintDC dc(this);
    CClientDC frame(&header_);
    CRect rect;
    header_.GetClientRect(&rect);
    ComResDrawBitmap(ComResGetModuleHandle(), frame, &rect, IDB_QVT_EMBLEM, 1);
}

bool CEntProfileDlg::RealizeHeader(BOOL background) {
    CClientDC frame(&header_);
    BOOL changed = FALSE;
    ComResRealizeBitmapPalette(ComResGetModuleHandle(), frame, IDB_QVT_EMBLEM, 1, background,
                               &changed);
    return changed != FALSE;
}

BOOL CEntProfileDlg::OnQueryNewPalette() {
    if (RealizeHeader(FALSE)) Invalidate(TRUE);
    return TRUE;
}

void CEntProfileDlg::OnPaletteChanged(CWnd* focus) {
    // A change caused by this dialog or its header is ignored. Realising the palette in answer to
    // it would send another such message, and the two would go on answering each other.
    if (focus != this && focus != &header_ && RealizeHeader(TRUE)) Invalidate(TRUE);
}

// ---- The token profiles dialog --------------------------------------------------------------

CTokenProfilesDlg::CTokenProfilesDlg(std::vector<std::string> names, CWnd* parent)
    : CDialog(IDD_ENT_TOKENS, parent), names_(std::move(names)) {}

BOOL CTokenProfilesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    auto* list = static_cast<CListBox*>(GetDlgItem(IDC_ENT_TOKEN_LIST));
    for (const std::string& name : names_) list->AddString(name.c_str());
    return TRUE;
}

// The names are copied while the list box still exists, since the caller asks for them after the
// window is gone. OK with nothing selected is accepted and yields an empty list, so the caller
// adds nothing.
void CTokenProfilesDlg::OnOK() {
    auto* list = static_cast<CListBox*>(GetDlgItem(IDC_ENT_TOKEN_LIST));
    chosen_.clear();
    const int count = list->GetSelCount();
    if (count > 0) {
        std::vector<int> indexes(static_cast<size_t>(count));
        const int got = list->GetSelItems(count, indexes.data());
        for (int i = 0; i < got; ++i) {
            CString text;
            list->GetText(indexes[static_cast<size_t>(i)], text);
            chosen_.emplace_back(static_cast<const char*>(text));
        }
    }
    EndDialog(IDOK);
}

}  // namespace qvt::entprofile
