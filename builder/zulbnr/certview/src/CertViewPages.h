// The certificate viewer's sheet and pages. The sheet holds the chain's inputs and the
// current certificate; the General page always shows the end-entity certificate, the
// Certification Path page chooses the current certificate and the Details page describes it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "certview/CertView.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "ui/afxwin.h"

namespace qvt::certview {

// The current certificate of an open viewer.
struct CertViewSelection {
    size_t index = 0;
    std::string shortSubject;
    std::string shortIssuer;
};

// The status picture of the General page (an icon id) and the image of a certificate in the
// chain's tree (0 valid, 1 crossed, 2 warning, 3 unknown): the General page decides revoked
// before OK, the tree OK before revoked.
UINT GeneralStatusIcon(DWORD status);
int ChainTreeImage(DWORD status);
// Makes a 16 x 16 image list of the module's icons, in order, on the window colour.
void AddIcons(CImageList& images, std::initializer_list<UINT> icons);

// A read-only box drawn on the window colour rather than on the dialog's.
class CWindowColorEdit : public CEdit {
    DECLARE_MESSAGE_MAP()
public:
    CWindowColorEdit();

protected:
    afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor);

private:
    COLORREF background_;
    CBrush brush_;
};

class CCertPropSheet;

class CCertGeneral : public CPropertyPage {
public:
    CCertGeneral();
    ~CCertGeneral() override;
    BOOL OnInitDialog() override;

    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    DWORD status = 0;
    bool privateKey = false;

private:
    HBITMAP statusBitmap_ = nullptr;
    HBITMAP keyBitmap_ = nullptr;
};

class CCertDetails : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    CCertDetails();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    // Fills the list for the current certificate and the "Show:" choice; its short subject.
    std::string FillFieldList();
    // The presence of the ten ordinary fields of the current certificate, and their number.
    int GetPresentFields(bool present[10]) const;

    size_t count = 0;
    const std::vector<DWORD>* statuses = nullptr;
    std::vector<CertViewEntry>* entries = nullptr;

protected:
    afx_msg void OnSelChangeShow();
    afx_msg void OnItemChangedList(NMHDR* header, LRESULT* result);

private:
    CCertPropSheet& Sheet() const;
    CImageList images_;
    CListCtrl list_;
    CComboBox show_;
    CWindowColorEdit subject_;
    CWindowColorEdit value_;
    bool rowsBuilt_ = false;
};

class CCertChainView : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    CCertChainView();
    BOOL OnInitDialog() override;

    size_t count = 0;
    const std::vector<DWORD>* statuses = nullptr;
    std::vector<CertViewEntry>* entries = nullptr;
    const std::vector<std::vector<BYTE>>* certificates = nullptr;
    std::vector<std::string> shortSubjects;
    std::vector<std::string> shortIssuers;

protected:
    afx_msg void OnSelChangedTree(NMHDR* header, LRESULT* result);
    afx_msg void OnSaveToFile();

private:
    CCertPropSheet& Sheet() const;
    CImageList images_;
    CTreeCtrl tree_;
    CWindowColorEdit status_;
    size_t selected_ = 0;
};

class CCertPropSheet : public CPropertySheet {
    DECLARE_MESSAGE_MAP()
public:
    CCertPropSheet(LPCSTR caption, CWnd* parent, UINT startPage, CertViewInputs& inputs);
    ~CCertPropSheet() override;
    BOOL OnInitDialog() override;

    CertViewSelection selection;
    CertViewInputs& inputs;

protected:
    afx_msg void OnHelp();

private:
    CCertChainView chain_;
    CCertGeneral general_;
    CCertDetails details_;
    HICON icon_ = nullptr;
};

}  // namespace qvt::certview
