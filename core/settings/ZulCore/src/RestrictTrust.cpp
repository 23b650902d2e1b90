/*
 * Lets the user limit trust to chosen root certificates, moving entries between a list of
 * available certificates and a list of trusted ones. Opening the dialog fills the first list from
 * the certificate utility and the second from numbered registry values; OnOK writes the second
 * list back through Save. Each entry carries a pointer to its certificate in certificates_, which
 * both lists share. anchorsComplete_ ties loading to saving: once it is false, Save leaves the
 * stored anchors alone and writes only the switch.
 */
#include "RestrictTrust.h"

#include <algorithm>
#include <cstdio>

#include "Module.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::zulcore {
namespace {

// Number 1 gives "TrustAnchor1". The longest result, for 4294967295, has 21 characters and fits
// the buffer with its terminator.
std::string AnchorValueName(DWORD number) {
    char name[32];
    std::snprintf(name, sizeof name, "TrustAnchor%lu", static_cast<unsigned long>(number));
    return name;
}

std::string EntryText(const CListBox& list, int index) {
    CString text;
    list.GetText(index, text);
    return static_cast<const char*>(text);
}

// Deletes an entry and selects the one before it, or the first when it was the first.
void DeleteAndSelectNext(CListBox& list, int index) {
    // Deleting entry 3 selects entry 2, and deleting entry 0 selects the new entry 0. A list left
    // empty gets no selection, so OnAdd and OnRemove then return at once.
    list.DeleteString(static_cast<UINT>(index));
    if (list.GetCount() > 0) list.SetCurSel(index > 0 ? index - 1 : 0);
}

}  // namespace

BEGIN_MESSAGE_MAP(CRestrictTrustDlg, CDialog)
ON_BN_CLICKED(IDC_RESTRICT, OnRestrict)
ON_BN_CLICKED(IDC_TRUST_ADD, OnAdd)
ON_BN_CLICKED(IDC_TRUST_REMOVE, OnRemove)
ON_BN_CLICKED(IDC_TRUST_HELP, OnHelp)
END_MESSAGE_MAP()

CRestrictTrustDlg::CRestrictTrustDlg(IVqWBUtil* utility, CWnd* parent)
    : CDialog(IDD_RESTRICT_TRUST, parent), utility_(utility) {}

void CRestrictTrustDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_RESTRICT, restrict_);
    DDX_Control(dx, IDC_AVAILABLE_LIST, available_);
    DDX_Control(dx, IDC_TRUSTED_LIST, trusted_);
}

// An empty result stands for any failure: no utility, no bytes or no name. Callers leave such a
// certificate out of the lists.
std::string CRestrictTrustDlg::SubjectOf(const Certificate& certificate) const {
    if (utility_ == nullptr || certificate.empty()) return {};
    // The cast only fits the bytes to the blob's non-const pointer; the blob borrows the vector's
    // memory for the length of the call.
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                       const_cast<BYTE*>(certificate.data())};
    LPSTR name = nullptr;
    std::string subject;
    if (SUCCEEDED(utility_->GetCertSubjName(&blob, &name)) && name != nullptr) subject = name;
    utility_->VqWBUtilFree(eByteArr, name);
    return subject;
}

// Stores a copy of the certificate and makes the entry's item data point to it. The container must
// therefore keep its elements in place as it grows, or the pointers of earlier entries would
// dangle. Removing a list entry does not remove its certificate from certificates_.
int CRestrictTrustDlg::AddEntry(CListBox& list, const std::string& name,
                                const Certificate& certificate) {
    certificates_.push_back(certificate);
    const int index = list.AddString(name.c_str());
    if (index >= 0) list.SetItemData(index, reinterpret_cast<DWORD_PTR>(&certificates_.back()));
    return index;
}

const CRestrictTrustDlg::Certificate& CRestrictTrustDlg::EntryCertificate(const CListBox& list,
                                                                          int index) const {
    // Valid only for an index of an existing entry made by AddEntry, since the item data is taken
    // as a pointer without a check.
    return *reinterpret_cast<const Certificate*>(list.GetItemData(index));
}

BOOL CRestrictTrustDlg::OnInitDialog() {
    // The controls are bound before the lists are filled.
    UpdateData(FALSE);

    // The certificates the user's stores hold as trusted.
    int extent = 0;
    if (utility_ == nullptr) {
        QVT_LOG_ERROR(kLogTag, "No certificate utility: no trusted certificate is listed");
        // Without the utility no stored anchor can be named or listed either, so saving must not
        // replace the stored ones with the empty list.
        anchorsComplete_ = false;
    } else {
        st_VQ_DATA_BLOB_LIST found{};
        const HRESULT listed = utility_->EnumCertsOfSpecifiedType(VQ_TRUSTED_CERTS, &found);
        if (FAILED(listed)) {
            QVT_LOG_ERROR(kLogTag, "The trusted certificates could not be listed: 0x%08X",
                          static_cast<unsigned>(listed));
            anchorsComplete_ = false;
        }
        CDC* dc = available_.GetDC();
        CFont* font = available_.GetFont();
        // The list's own font is selected so that the names are measured as they are drawn. The
        // previous font is kept, to be put back before the device context is released.
        CFont* before = dc != nullptr && font != nullptr ? dc->SelectObject(font) : nullptr;
        TEXTMETRIC metrics{};
        if (dc != nullptr) dc->GetTextMetrics(&metrics);
        for (DWORD i = 0; SUCCEEDED(listed) && i < found.dwSizeOfList; ++i) {
            const ZUL_DATA_BLOB& blob = found.pListOfBlob[i];
            const Certificate certificate(blob.pbData, blob.pbData + blob.cbData);
            const std::string name = SubjectOf(certificate);
            if (name.empty()) {
                QVT_LOG_TRACE(kLogTag, "A trusted certificate without a name is left out");
                continue;
            }
            AddEntry(available_, name, certificate);
            if (dc != nullptr) {
                const CSize size = dc->GetTextExtent(CString(name.c_str()));
                // Keeps the widest name plus one average character as a margin: with names 200 and
                // 340 wide and an average of 6, the extent ends at 346.
                extent = std::max(extent, static_cast<int>(size.cx + metrics.tmAveCharWidth));
            }
        }
        if (dc != nullptr) {
            if (before != nullptr) dc->SelectObject(before);
            available_.ReleaseDC(dc);
        }
        // Released only after the loop, which has copied every blob it uses into a Certificate of
        // its own.
        utility_->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&found));
    }
    // Both lists get the same scroll width because entries move between them.
    available_.SetHorizontalExtent(extent);
    trusted_.SetHorizontalExtent(extent);
    if (available_.GetCount() > 0) available_.SetCurSel(0);

    // The stored settings.
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ) == ERROR_SUCCESS) {
        const DWORD restrict = key.ReadDword("RestrictTrust").ValueOr(0);
        restrict_ = restrict == 1 ? BST_CHECKED : BST_UNCHECKED;
        // The anchors are also loaded when the switch is 0, so the choice stays visible, though
        // disabled, and is written again on OK.
        if (restrict <= 1) {
            const DWORD count = key.ReadDword("nTrustAnchors").ValueOr(0);
            for (DWORD n = 1; n <= count; ++n) {
                const win::RegValue<std::vector<BYTE>> anchor =
                    key.ReadData(AnchorValueName(n).c_str());
                if (!anchor) break;
                const std::string name = SubjectOf(*anchor);
                // An anchor that cannot be named is not shown. Clearing the flag keeps Save from
                // deleting it along with the ones it rewrites.
                if (name.empty()) {
                    anchorsComplete_ = false;
                    continue;
                }
                AddEntry(trusted_, name, *anchor);
            }
        }
    }

    // The base call exchanges data once more and so puts the restrict_ value just read into the
    // check box; the exchange at the top ran before it was known.
    CDialog::OnInitDialog();
    RestrictRule();
    return TRUE;
}

// Looks at the member and not at the check box, so callers must have exchanged the data first, as
// OnRestrict does.
void CRestrictTrustDlg::RestrictRule() {
    const BOOL on = restrict_ == BST_CHECKED;
    for (const int control :
         {IDC_AVAILABLE_LIST, IDC_TRUST_ADD, IDC_TRUSTED_LIST, IDC_TRUST_REMOVE}) {
        GetDlgItem(control)->EnableWindow(on);
    }
}

void CRestrictTrustDlg::OnRestrict() {
    UpdateData(TRUE);
    RestrictRule();
}

void CRestrictTrustDlg::OnAdd() {
    const int selected = available_.GetCurSel();
    if (selected < 0) return;
    const std::string name = EntryText(available_, selected);
    // The reference leads into certificates_ and not into the list, so it outlasts the deletion of
    // the entry.
    const Certificate& certificate = EntryCertificate(available_, selected);
    bool listed = false;
    for (int i = 0; i < trusted_.GetCount() && !listed; ++i) {
        // Name and bytes must both agree, so two certificates with one subject can be trusted side
        // by side. A duplicate adds nothing, but its entry still leaves the available list.
        listed = EntryText(trusted_, i) == name && EntryCertificate(trusted_, i) == certificate;
    }
    if (!listed) AddEntry(trusted_, name, certificate);
    DeleteAndSelectNext(available_, selected);
}

void CRestrictTrustDlg::OnRemove() {
    const int selected = trusted_.GetCurSel();
    if (selected < 0) return;
    const std::string name = EntryText(trusted_, selected);
    // Starting at -1 searches the whole list for the full name, without regard to case.
    if (available_.FindStringExact(-1, name.c_str()) < 0) {
        AddEntry(available_, name, EntryCertificate(trusted_, selected));
    }
    DeleteAndSelectNext(trusted_, selected);
}

void CRestrictTrustDlg::OnHelp() {
    SetHelpContext(kHelpTrustedRoots);
    ShowHelp();
}

bool CRestrictTrustDlg::Save() const {
    win::RegKey key;
    // The key is not made here: without it nothing is saved.
    if (const LONG opened =
            key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
        opened != ERROR_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "No settings key: the trusted roots are not saved (%ld)",
                      static_cast<long>(opened));
        // A missing key counts as success, so OnOK closes the dialog without a message; any other
        // failure to open is reported.
        return opened == ERROR_FILE_NOT_FOUND;
    }
    LONG error = ERROR_SUCCESS;
    if (anchorsComplete_) {
        const DWORD stored = key.ReadDword("nTrustAnchors").ValueOr(0);
        if (stored != 0) {
            // The count goes first and is written again last. If a step between them fails, the
            // next reading finds no count and lists no anchors, instead of relying on a count that
            // no longer fits the values.
            const LONG removed = key.DeleteValue("nTrustAnchors");
            if (removed != ERROR_FILE_NOT_FOUND) error = removed;
            // The old values are deleted up to the old count, so a shorter list leaves none
            // behind: with three stored and two trusted now, TrustAnchor1 to 3 go, 1 and 2 are
            // written and the count becomes 2. A value already absent is no error.
            for (DWORD n = 1; n <= stored && error == ERROR_SUCCESS; ++n) {
                const LONG gone = key.DeleteValue(AnchorValueName(n).c_str());
                if (gone != ERROR_FILE_NOT_FOUND) error = gone;
            }
        }
        DWORD written = 0;
        for (int i = 0; i < trusted_.GetCount() && error == ERROR_SUCCESS; ++i) {
            // The number is raised before use, so the names start at TrustAnchor1, where reading
            // starts too, and written ends as the count.
            error =
                key.WriteBinary(AnchorValueName(++written).c_str(), EntryCertificate(trusted_, i));
        }
        if (error == ERROR_SUCCESS) error = key.WriteDword("nTrustAnchors", written);
    } else {
        // Anchors that could not be listed cannot be shown again: the stored ones stay.
        QVT_LOG_TRACE(kLogTag, "The stored trust anchors are kept as they are");
    }
    if (error == ERROR_SUCCESS)
        error = key.WriteDword("RestrictTrust", restrict_ == BST_CHECKED ? 1 : 0);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not save the trusted roots: %ld", static_cast<long>(error));
    }
    return error == ERROR_SUCCESS;
}

void CRestrictTrustDlg::OnOK() {
    // Fetches the check box into restrict_, which Save reads; the lists need no exchange, as Save
    // asks the controls directly.
    UpdateData(TRUE);
    if (!Save()) {
        // A save that failed is told and the dialog stays.
        ShowInternalError(this);
        return;
    }
    CDialog::OnOK();
}

}  // namespace qvt::zulcore
