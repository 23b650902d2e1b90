// The Certification Path page: the chain as one line of descent from the root to the
// end-entity certificate, the status of the selected certificate, which becomes the viewer's
// current one, and saving it to a file.
#include <sys/stat.h>

#include <string>

#include "CertViewPages.h"
#include "Texts.h"
#include "certview/CertViewResources.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::certview {

// Builds the tree from the root down to entry 0 and then selects entry 0, so that the tree's own
// selection notice fills in the status text. The handler of that notice writes the choice into the
// sheet's shared selection, which the Details page reads to pick its certificate. Saving takes the
// DER bytes by the index this page keeps and the suggested file name from the shared selection.
BEGIN_MESSAGE_MAP(CCertChainView, CPropertyPage)
ON_NOTIFY(TVN_SELCHANGED, IDC_CHAIN_TREE, OnSelChangedTree)
ON_BN_CLICKED(IDC_SAVE_TO_FILE, OnSaveToFile)
END_MESSAGE_MAP()

CCertChainView::CCertChainView() : CPropertyPage(IDD_CERT_CHAIN) { m_psp.dwFlags |= PSP_HASHELP; }

CCertPropSheet& CCertChainView::Sheet() const { return *static_cast<CCertPropSheet*>(GetSheet()); }

BOOL CCertChainView::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    tree_.SubclassDlgItem(IDC_CHAIN_TREE, this);
    status_.SubclassDlgItem(IDC_CHAIN_STATUS, this);

    AddIcons(images_, {IDI_CHAIN_OK, IDI_CHAIN_BAD, IDI_CHAIN_WARNING, IDI_CHAIN_UNKNOWN});
    tree_.SetImageList(&images_, TVSIL_NORMAL);

    // Entry 0 belongs at the bottom, so the loop counts down and hangs each item under the one
    // inserted before it: a count of 3 inserts 2, 1, 0. The test reads i before the decrement, so
    // entry 0 is still handled and a count of 0 inserts nothing.
    HTREEITEM parent = TVI_ROOT;
    for (size_t i = count; i-- > 0;) {
        const int image = ChainTreeImage(i < statuses->size() ? (*statuses)[i] : 0);
        parent = tree_.InsertItem(shortSubjects[i].c_str(), image, image, parent);
    }
    if (count > 0) Sheet().selection = {0, shortSubjects[0], shortIssuers[0]};

    HTREEITEM item = tree_.GetRootItem();
    // A child becomes the next visible item only once its parent is expanded, so Expand has to
    // come first. With three certificates, two steps lead from the root to entry 0.
    for (size_t i = 1; i < count && item != nullptr; ++i) {
        tree_.Expand(item, TVE_EXPAND);
        item = tree_.GetNextVisibleItem(item);
    }
    if (item != nullptr) tree_.SelectItem(item);
    return TRUE;
}

void CCertChainView::OnSelChangedTree(NMHDR* /*header*/, LRESULT* result) {
    *result = 0;
    HTREEITEM item = tree_.GetSelectedItem();
    if (item == nullptr) return;
    const std::string text = tree_.GetItemText(item).GetString();
    for (size_t i = 0; i < count && i < shortSubjects.size(); ++i) {
        if (shortSubjects[i] != text) continue;
        Sheet().selection = {i, shortSubjects[i], shortIssuers[i]};
        selected_ = i;
        status_.SetWindowText(GetCertStatusText(i < statuses->size() ? (*statuses)[i] : 0).c_str());
        return;
    }
}

void CCertChainView::OnSaveToFile() {
    if (certificates == nullptr || selected_ >= certificates->size()) return;
    const std::string filter = LoadText(IDS_CERT_FILE_FILTER);
    const std::string title = LoadText(IDS_SAVE_CERT_TITLE);
    CFileDialog dialog(FALSE, "cer", Sheet().selection.shortSubject.c_str(), OFN_HIDEREADONLY,
                       filter.c_str(), nullptr);
    dialog.m_ofn.lpstrTitle = title.c_str();
    if (dialog.DoModal() != IDOK) return;
    const std::string chosen = dialog.GetPathName().GetString();
    const std::string caption = LoadText(IDS_QUENDA);
    const std::string path = win::MapPath(chosen);

    // An existing file is replaced only when the user says so.
    struct stat existing {};
    if (!path.empty() && ::stat(path.c_str(), &existing) == 0 &&
        MessageBox(FillText(IDS_CERT_FILE_EXISTS, {chosen}).c_str(), caption.c_str(),
                   MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    const std::vector<BYTE>& der = (*certificates)[selected_];
    const std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
    // A directory passes the stat above as well, so it is refused here, after the question. An
    // empty mapped path and a failed write end in the same message.
    if (path.empty() || S_ISDIR(existing.st_mode) ||
        win::ReplaceFile(path, bytes, 0644) != ERROR_SUCCESS) {
        MessageBox(LoadText(IDS_INVALID_FILE_NAME).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    }
}

}  // namespace qvt::certview
