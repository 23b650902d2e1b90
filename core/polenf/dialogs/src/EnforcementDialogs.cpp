// The certificate policy evaluation dialog (129), the signing confirmation dialog (130) and
// the module's help.
#include "polenf/EnforcementDialogs.h"

#include <cstring>
#include <mutex>

#include "comres/QvtComRes.h"
#include "ui/user.h"
#include "ui/texts.h"

namespace qvt::polenf {

namespace {

// A fixed buffer, like the log file's path: the text outlives no unload and holds no heap.
std::mutex g_installLock;
// An empty string means that no directory is known. Reads and writes both happen under
// g_installLock.
char g_installDirectory[MAX_PATH] = {};

using qvt::ui::LoadText;

// Repaints the dialog when realising a palette changed colours.
void RepaintWhenChanged(CWnd* dialog, bool changed) {
    if (!changed) return;
    dialog->Invalidate(TRUE);
    dialog->UpdateWindow();
}

// Releases the library's palette of each bitmap (index = its position) and its palette set,
// with the screen's device context.
void ReleasePalettes(std::initializer_list<UINT> bitmaps) {
    // A null window gives the device context of the whole screen, so the palettes can be released
    // without a control's window. It must be handed back with ReleaseDC.
    HDC screen = GetDC(nullptr);
    UINT index = 0;
    // The order of the list decides the index: of the two emblems the first listed gets 0 and the
    // second gets 1.
    for (UINT bitmap : bitmaps) ComResReleasePalette(nullptr, screen, bitmap, index++);
    ComResFreePalettes(nullptr);
    ReleaseDC(nullptr, screen);
}

}  // namespace

void SetInstallDirectory(std::string directory) {
    std::lock_guard lock(g_installLock);
    // A directory too long for the buffer is not kept: no help rather than a wrong file.
    if (directory.size() >= sizeof g_installDirectory) directory.clear();
    // The extra byte is the terminating zero. After the clear above, the size is 0 and just that
    // zero is copied, which ShowModuleHelp reads as no directory.
    std::memcpy(g_installDirectory, directory.c_str(), directory.size() + 1);
}

void ShowModuleHelp(UINT helpId) {
    std::string file;
    {
        // The path is built under the lock and the help is opened after it is released, so a slow
        // help window never blocks SetInstallDirectory.
        std::lock_guard lock(g_installLock);
        if (g_installDirectory[0] == '\0') return;
        file = std::string(g_installDirectory) + "\\qvt.chm>$global_show";
    }
    HtmlHelp(GetDesktopWindow(), file.c_str(), HH_HELP_CONTEXT,
             helpId == IDD_SIGN_CONFIRM ? 1200 : 1201);
}

// ---- CCertPolicyEvalDlg ----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCertPolicyEvalDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
ON_BN_CLICKED(IDC_POLICY_HELP, OnHelp)
END_MESSAGE_MAP()

CCertPolicyEvalDlg::CCertPolicyEvalDlg(const std::string& policyText,
                                       const std::string& operationWords,
                                       const std::string& certificateLine, BOOL bSpecifyOK,
                                       CWnd* parent)
    : CDialog(IDD_CERT_POLICY_EVAL, parent),
      policyText_(policyText.c_str()),
      certificateText_(certificateLine.c_str()),
      bSpecifyOK_(bSpecifyOK) {
    // The title is built here and not in OnInitDialog, so TitleLine answers before the dialog is
    // shown. The resource string serves as the format with one text argument: "Signing" gives
    // "This certificate is being used for Signing." A change to the resource must keep its single
    // placeholder.
    CString format;
    format.LoadString(IDS_USED_FOR);
    titleText_.Format(format.GetString(), operationWords.c_str());
    title_ = titleText_.GetString();
}

void CCertPolicyEvalDlg::DoDataExchange(CDataExchange* dx) {
    // The first exchange ties the control members to the template's windows; until then they have
    // none, and calls on agree_ or the emblems would reach no control. The DDX_Text lines then
    // carry the texts set in the constructor into the dialog.
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_EMBLEM, emblem_);
    DDX_Control(dx, IDC_EMBLEM_LIGHT, emblemLight_);
    DDX_Control(dx, IDOK, agree_);
    DDX_Control(dx, IDCANCEL, disagree_);
    DDX_Text(dx, IDC_POLICY_TEXT, policyText_);
    DDX_Text(dx, IDC_TITLE_LINE, titleText_);
    DDX_Text(dx, IDC_CERTIFICATE_LINE, certificateText_);
}

BOOL CCertPolicyEvalDlg::OnInitDialog() {
    // The base call runs DoDataExchange, so it must come before agree_ and disagree_ are used
    // below.
    CDialog::OnInitDialog();
    SetIcon(LoadIcon(ComResGetModuleHandle(), MAKEINTRESOURCEA(IDI_QVT_CAPTION)), TRUE);
    if (bSpecifyOK_) {
        agree_.SetWindowText(LoadText(IDS_OK_BUTTON).c_str());
        // Hiding the button does not take away the cancel path: closing the window still ends the
        // dialog with IDCANCEL.
        disagree_.ShowWindow(SW_HIDE);
    } else {
        disagree_.ShowWindow(SW_SHOW);
    }
    // TRUE leaves the initial focus to the dialog manager.
    return TRUE;
}

void CCertPolicyEvalDlg::OnPaint() {
    // Nothing is drawn through this object, but it must exist: it validates the dialog's update
    // region, and without that WM_PAINT would keep coming. The emblems are drawn through the
    // client contexts of their own statics.
    CPaintDC dc(this);
    CRect rect;
    CClientDC emblem(&emblem_);
    emblem_.GetClientRect(&rect);
    ComResStretchBitmap(nullptr, emblem, &rect, IDB_QVT_EMBLEM, 1);
    CClientDC emblemLight(&emblemLight_);
    emblemLight_.GetClientRect(&rect);
    ComResStretchBitmap(nullptr, emblemLight, &rect, IDB_QVT_EMBLEM_LIGHT, 1);
}

// Realises the palettes of both emblems and tells whether either call reported a change. Both
// calls are made before the results are joined, so a change in the first does not skip the second.
bool CCertPolicyEvalDlg::RealizeEmblems(BOOL background) {
    CClientDC emblem(&emblem_);
    CClientDC emblemLight(&emblemLight_);
    BOOL first = FALSE;
    BOOL second = FALSE;
    ComResRealizeBitmapPalette(nullptr, emblem, IDB_QVT_EMBLEM, 1, background, &first);
    // The second emblem passes TRUE whatever the caller asked for, so only the first one can claim
    // the foreground palette.
    ComResRealizeBitmapPalette(nullptr, emblemLight, IDB_QVT_EMBLEM_LIGHT, 1, TRUE, &second);
    return first || second;
}

BOOL CCertPolicyEvalDlg::OnQueryNewPalette() {
    RepaintWhenChanged(this, RealizeEmblems(FALSE));
    return TRUE;
}

void CCertPolicyEvalDlg::OnPaletteChanged(CWnd* focusWnd) {
    // Realising a palette itself sends this message to the top-level windows. Without this test
    // the dialog would answer its own change and could go on doing so without end.
    if (focusWnd == this || focusWnd == &emblem_ || focusWnd == &emblemLight_) return;
    RepaintWhenChanged(this, RealizeEmblems(TRUE));
}

void CCertPolicyEvalDlg::OnOK() {
    // The palettes are released while the dialog still exists; the base call after it ends the
    // modal loop. OnCancel does the same, so both ways out release them.
    ReleasePalettes({IDB_QVT_EMBLEM, IDB_QVT_EMBLEM_LIGHT});
    CDialog::OnOK();
}

void CCertPolicyEvalDlg::OnCancel() {
    ReleasePalettes({IDB_QVT_EMBLEM, IDB_QVT_EMBLEM_LIGHT});
    CDialog::OnCancel();
}

void CCertPolicyEvalDlg::OnHelp() { ShowModuleHelp(IDD_CERT_POLICY_EVAL); }

// ---- CSignConfirmDlg -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSignConfirmDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
ON_BN_CLICKED(IDC_SIGN_HELP, OnHelp)
END_MESSAGE_MAP()

CSignConfirmDlg::CSignConfirmDlg(const std::string& declaration, CWnd* parent,
                                 BYTE bReasonsFromPolicy, BYTE bNotShowLocation,
                                 BYTE bNotShowReasonToSign, BYTE bNotShowComments)
    : CDialog(IDD_SIGN_CONFIRM, parent),
      declaration_(declaration.c_str()),
      reasons_(HKEY_CURRENT_USER, kReasonsToSignKey, kReasonsToSignEntries),
      policyReasons_(0),
      bReasonsFromPolicy_(bReasonsFromPolicy),
      bNotShowLocation_(bNotShowLocation),
      bNotShowReasonToSign_(bNotShowReasonToSign),
      bNotShowComments_(bNotShowComments) {}

// The combo boxes and the comment and location fields are bound as well, although the dialog keeps
// them hidden. Binding heading_ and instruction_ is what routes their colour messages to
// CColorStatic::CtlColor and makes them white.
void CSignConfirmDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_REASON, reasons_);
    DDX_Control(dx, IDC_POLICY_REASONS, policyReasons_);
    DDX_Control(dx, IDC_BANNER, banner_);
    DDX_Control(dx, IDC_HEADING, heading_);
    DDX_Control(dx, IDC_INSTRUCTION, instruction_);
    DDX_Text(dx, IDC_DECLARATION, declaration_);
    DDX_Text(dx, IDC_COMMENT, comment_);
    DDX_Text(dx, IDC_LOCATION, location_);
}

void CSignConfirmDlg::OnPaint() {
    // Validates the dialog itself; PaintBannerBitmap opens a paint context of its own on the
    // banner control.
    CPaintDC dc(this);
    HBITMAP banner = LoadBitmap(ComResGetModuleHandle(), MAKEINTRESOURCEA(IDB_QVT_HEADER));
    PaintBannerBitmap(&banner_, banner);
    // The bitmap is loaded anew for each paint and PaintBannerBitmap detaches it again, so it is
    // deleted here, once. Without this each repaint would leak a GDI bitmap.
    if (banner != nullptr) DeleteObject(banner);
}

BOOL CSignConfirmDlg::OnQueryNewPalette() { return TRUE; }

void CSignConfirmDlg::OnPaletteChanged(CWnd* focusWnd) {
    // As in the evaluation dialog, changes caused by this dialog or its banner are passed over, so
    // that it does not react to its own realising.
    if (focusWnd == this || focusWnd == &banner_) return;
    CClientDC dc(&banner_);
    BOOL changed = FALSE;
    // The banner's palette is realised as a background one, and the dialog is repainted only if
    // colours changed.
    ComResRealizeBitmapPalette(nullptr, dc, IDB_QVT_HEADER, 1, TRUE, &changed);
    RepaintWhenChanged(this, changed != FALSE);
}

void CSignConfirmDlg::ReleaseBannerPalette() { ReleasePalettes({IDB_QVT_HEADER}); }

void CSignConfirmDlg::OnOK() {
    ReleaseBannerPalette();
    CDialog::OnOK();
}

void CSignConfirmDlg::OnCancel() {
    ReleaseBannerPalette();
    CDialog::OnCancel();
}

void CSignConfirmDlg::OnHelp() { ShowModuleHelp(IDD_SIGN_CONFIRM); }

}  // namespace qvt::polenf
