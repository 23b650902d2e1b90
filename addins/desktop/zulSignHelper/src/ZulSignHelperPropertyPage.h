// The "Desktop Applications" page that zulSignHelper hands the configuration manager: whether
// the file manager's shell extension is registered, and which command its menu offers first
// for signed files and containers.
//
// HKCU "Software\Quenda Technologies\Tarvisk Office":
//   EnableShellExt    DWORD   1 when the shell extension is registered (written 1 when missing)
//   DefaultOperation  string  "Decrypt/Verify" or "Sign" (written "Decrypt/Verify" when
//                             missing; any other stored text, other cases too, reads as "Sign")
// The page writes them on OK or Apply only; its construction writes the missing defaults.
#pragma once

#include "ui/afxdlgs.h"
#include "win/types.h"

namespace qvt::zulsignhelper {

inline constexpr char kDecryptVerify[] = "Decrypt/Verify";
inline constexpr char kSign[] = "Sign";

class CZulSignHelperPropertyPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    CZulSignHelperPropertyPage();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    // Stores the default operation, then registers or unregisters the shell extension and
    // stores the switch only when that succeeded.
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnModified();

private:
    int enabled_ = 1;
    CString defaultOperation_;
    CComboBox operations_;
};

}  // namespace qvt::zulsignhelper
