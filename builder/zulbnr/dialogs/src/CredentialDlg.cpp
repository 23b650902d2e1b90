// The credential dialog: texts from its opener, the signature block drawn by the rendering
// control on opening and on every paint.
#include "dialogs/CredentialDlg.h"

#include <cstdint>

#include "com/bstr.h"
#include "log/QvtLog.h"
#include "ui/texts.h"

namespace qvt::zulbnr {

namespace {

constexpr char kRendererProgId[] = "KQRNDRSG.KqRndrSgCtrl.1";
constexpr DISPID kRenderElectronicSign = 2;
constexpr int kRawBytes = 1;  // the signature argument holds the image's bytes

using qvt::ui::LoadText;

}  // namespace

BEGIN_MESSAGE_MAP(CCredentialDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

CCredentialDlg::CCredentialDlg(CWnd* parent) : CDialog(IDD_CREDENTIAL, parent) {}

void CCredentialDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_CREDENTIAL_SUBJECT, subject_);
    DDX_Text(dx, IDC_COUNTER_SIGNER, counterSigner_);
    DDX_Text(dx, IDC_COUNTER_SIGN_STATEMENT, statement_);
}

BOOL CCredentialDlg::OnInitDialog() {
    subject_ = subjectDN.c_str();
    counterSigner_ = counterSigner.c_str();
    CDialog::OnInitDialog();  // the texts go to the controls

    // Without the rendering control the texts stand alone: no image, no statement.
    const HRESULT created = renderer_.CreateDispatch(kRendererProgId);
    if (FAILED(created)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "CCredentialDlg: %s not available: 0x%x", kRendererProgId,
                      static_cast<unsigned>(created));
        return TRUE;
    }
    const bool counterSigned = !counterSigner.empty();
    statement_ = LoadText(counterSigned ? IDS_COUNTER_SIGNED : IDS_NOT_COUNTER_SIGNED).c_str();
    if (!counterSigned) {
        if (CWnd* label = GetDlgItem(IDC_COUNTER_SIGNER_LABEL)) label->EnableWindow(FALSE);
        if (CWnd* field = GetDlgItem(IDC_COUNTER_SIGNER)) field->EnableWindow(FALSE);
    }
    Render();
    if (CWnd* block = GetDlgItem(IDC_SIGNATURE_BLOCK)) block->SetFocus();
    Invalidate();
    UpdateData(FALSE);
    return FALSE;  // the focus is set
}

void CCredentialDlg::OnPaint() {
    CPaintDC dc(this);
    Render();
}

void CCredentialDlg::Render() {
    CWnd* block = GetDlgItem(IDC_SIGNATURE_BLOCK);
    if (renderer_.get() == nullptr || block == nullptr) return;
    const com::Bstr noFile = com::Bstr::FromUtf8("");
    const com::Bstr image = com::Bstr::FromBytes(signatureBlock.data(), signatureBlock.size());
    VARIANT fileName{};
    fileName.vt = VT_BSTR;
    fileName.bstrVal = noFile.get();
    VARIANT signature{};
    signature.vt = VT_BSTR;
    signature.bstrVal = image.get();
    const int window = static_cast<int>(reinterpret_cast<intptr_t>(block->m_hWnd));
    VARIANT result{};
    renderer_.InvokeMethod(kRenderElectronicSign, &result, window, fileName, signature, kRawBytes);
    VariantClear(&result);
}

void CCredentialDlg::OnOK() {
    renderer_.ReleaseDispatch();
    CDialog::OnOK();
}

}  // namespace qvt::zulbnr
