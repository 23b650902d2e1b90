// CDlgManagerCtrls: the credential manager (199), the window of the default start mode. It
// lists the user's own credentials (tab "Personal", the credential folder) and other
// people's public credentials (tab "Other People", the others folder), shows the selected
// credential's signature image through the rendering control, and offers New, Import,
// Export, Remove and Details. Every operation on a credential file goes through the
// credential file control.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::stampor {

// The manager's kinds of credential (its own numbering, not the control's).
inline constexpr int kOwnCredential = 1;
inline constexpr int kOwnCounterSigned = 7;
inline constexpr int kOthersCredential = 8;

// One credential file of a tab's folder.
struct CredentialEntry {
    std::string fileName;                // without its folder
    int kind = kOwnCredential;           // kOwnCredential, kOwnCounterSigned or kOthersCredential
    std::string name;                    // the certificate's subject name, or "Undefined"
    std::string counterSigner;           // the counter-signer's name, for kOwnCounterSigned
    std::optional<std::string> preview;  // the preview bitmap, when the file has one
};

class CDlgManagerCtrls : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit CDlgManagerCtrls(CWnd* parent = nullptr);
    ~CDlgManagerCtrls() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The common name, organisation and country of a credential's certificate; each left
    // as it was when the certificate has no such part. 0 on success, else the credential
    // control's code, or -1 when the certificate cannot be read.
    static int ExtractDetailsFromSubjectDN(const std::string& path, CString* commonName,
                                           CString* organisation, CString* country);
    // Copies a credential file to `destination`, asking before it replaces an existing file
    // (the question names that file; Return keeps it): 1 copied, 0 the copy failed (the
    // destination is as it was), -1 the user declined to overwrite. `name` is the
    // credential's name, kept by the callers for their own messages.
    static int CopyCredentialFile(const CString& name, const CString& destination,
                                  const CString& source, const CString& caption);

    afx_msg void OnItemchangedListCtrlCredsMgr(NMHDR* notify, LRESULT* result);
    afx_msg void OnButtonRemoveManager();

protected:
    afx_msg void OnSelchangeTab(NMHDR* notify, LRESULT* result);
    afx_msg void OnNew();
    afx_msg void OnImport();
    afx_msg void OnExport();
    afx_msg void OnDetails();
    afx_msg void OnHelp();

private:
    // Refuses in words an export to a place in the credential folders (the personal one or
    // the others one): the credential exported, any other credential there, or a new file
    // beside them. True when refused.
    bool RefuseExportInto(const CString& destination);

    using EntryList = std::vector<std::unique_ptr<CredentialEntry>>;

    bool PersonalShown() const;
    const std::string& FolderOf(bool personal) const;
    EntryList& ListOf(bool personal) { return personal ? m_own : m_others; }
    // Reads one credential file of a folder; none when the control cannot read its name.
    std::optional<CredentialEntry> ReadEntry(const std::string& folder, const std::string& fileName,
                                             bool personal);
    void LoadFolder(bool personal);
    // Adds the entry of a new file to its list, and its row when that list is shown.
    void AddEntry(bool personal, const std::string& path);
    void ShowList();
    void InsertRow(CredentialEntry* entry);
    void SortRows();
    // Drops the selection: buttons disabled, preview cleared, no row selected.
    void Deselect();
    void ClearPreview();
    void ExportPersonal();
    void ExportOthers();
    void FreeEntries();

    CTabCtrl m_tabs;
    CListCtrl m_list;
    CImageList m_images;
    CKqRndrSg m_renderer;
    EntryList m_own;
    EntryList m_others;
    std::string m_credentialFolder;
    std::string m_othersFolder;
    CString m_strTitle;
    // The selected credential: its entry, name and full path.
    CredentialEntry* m_selected = nullptr;
    CString m_strSelectedName;
    CString m_strSelectedPath;
    // Whether the selected credential's preview is drawn.
    bool m_previewShown = false;
};

}  // namespace qvt::stampor
