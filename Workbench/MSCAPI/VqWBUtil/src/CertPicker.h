// The certificate picker: for a chosen person with several certificates, the user picks the
// one to encrypt for.
#pragma once

#include <string>
#include <vector>

#include "WabInterface.h"
#include "ui/afxwin.h"

namespace vqwbutil {

class CCertPicker : public CDialog {
public:
    struct Choice {
        std::string label;       // "<name> (<certificate's display name>)"
        std::string thumbprint;  // lower-case hexadecimal
    };

    explicit CCertPicker(CWabRecip recipient, CWnd* parent = nullptr);

    // After IDOK: exactly the one certificate picked.
    const std::vector<Choice>& Choices() const { return choices_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnSelchangeCertlist();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnHelp();
    DECLARE_MESSAGE_MAP()

private:
    CWabRecip recipient_;
    std::vector<Choice> choices_;
    CListBox list_;
};

}  // namespace vqwbutil
