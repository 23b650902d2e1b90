// CKqRndrSgCtrl: the signature-image rendering control. It draws a handwritten signature
// image (a bitmap-file image or stroke data, as bytes, base64 text or a file) into its own
// area on a page or dialog, or into a window of the dialog layer whose handle the caller
// passes, and keeps the last image for repainting. No member fails towards the caller: the
// outcome of a rendering is read with GetErrorCode and ErrorDescription.
//
// The control is windowless: "its own window" is the area its host gives it, drawn through
// OnDraw. A handle passed by a caller is a window of the dialog layer, drawn into through
// that window's device context for the length of one call.
//
// Trust: the control supports both safety options so that pages may host it, but enables
// none until its host asks. With INTERFACESAFE_FOR_UNTRUSTED_CALLER enabled it reads only
// files the user chose through its own GetFileName, and draws only into its own area (or
// the dialog window that hosts it): a page cannot read local files nor draw into other
// windows, and installs nothing (InstallClient and CheckInstallCompletion answer FALSE with
// description 216). A control made without a site is as trusted as the program that made it.
//
// One control lives on the thread of the apartment that created it and takes no locks.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "StampelInstall.h"
#include "activex/afxctl.h"
#include "kqrndrsg/KqRndrSg.h"
#include "resource.h"
#include "ui/gdi_owners.h"

namespace qvt::kqrndrsg {

extern const com::ControlClassInfo kKqRndrSgClass;

// The largest signature file the control reads.
inline constexpr size_t kMaxSignatureFile = size_t{64} << 20;

// The part of a bitmap that is shown and where, inside an area of the given size.
struct Placement {
    RECT box;    // the white box, relative to the area
    RECT image;  // where the bitmap's top-left part goes, relative to the area
};
Placement PlaceBitmap(SIZE area, SIZE bitmap);

class CKqRndrSgCtrl : public COleControlImpl<CKqRndrSgCtrl, DIID__DKqRndrSg> {
public:
    CKqRndrSgCtrl();
    ~CKqRndrSgCtrl() override;

    static std::span<const com::DispatchEntry<CKqRndrSgCtrl>> DispatchMap();
    // What escapes a member is logged under the control's tag.
    static void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept;
    static constexpr win::GuardReporter kGuardReporter = &ReportGuardFailure;

    // Every member may be called without a site: the signing control creates it by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
    std::span<const CLSID> GetPropPageIDs() override;
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;

    // ---- _DKqRndrSg ------------------------------------------------------------------------
    BSTR GetErrorDescription();
    static HRESULT InvokeErrorDescription(CKqRndrSgCtrl& control, WORD flags, DISPPARAMS* params,
                                          VARIANT* result, UINT* argErr, VARTYPE resultType);
    LONG RenderElectronicSign(LONG pHandle, const VARIANT& bstrFileName,
                              const VARIANT& bstrSignature, LONG lContentType);
    BSTR GetFileName();
    BSTR ReadBinaryFile(LPCSTR strFileName);
    LONG GetErrorCode();
    LONG RefreshDisplay(LONG lWndHandle);
    void ClearDisplay(LONG lWndHandle);
    void SetBackColor(OLE_COLOR BackColor);
    BOOL InstallClient(LPCSTR szSetupURL);
    BOOL CheckInstallCompletion();

    // Draws a bitmap into the area of a device context: its top-left 250 x 100 part at most,
    // centred, over a white 250 x 100 box; nothing outside the area is touched.
    static void DisplayBitmap(HDC dc, const RECT& area, HBITMAP bitmap);

private:
    // Drops the held bitmap (the window attachment lasts one call only).
    void CleanUp();
    // The steps of RenderElectronicSign between its argument check and its end.
    HRESULT Render(HWND target, const std::string& fileName, const VARIANT& signature,
                   LONG contentType);
    // The bytes a signature argument stands for (empty when none).
    static std::vector<BYTE> SignatureBytes(const VARIANT& signature, LONG contentType);
    // The window a handle names: null for 0 (the control's own area); `refused` is set for a
    // handle that names no window, or another window than the control's own for an
    // untrusted caller.
    HWND TargetOf(LONG handle, bool* refused);
    bool Untrusted() const;
    // Whether an untrusted caller may read the file: only one chosen with GetFileName (no
    // file at all is no reading).
    bool MayRead(const std::string& fileName) const;
    void SetDescription(UINT id);
    void SetDescriptionFromCode(HRESULT code);
    void Keep(const InstallOutcome& outcome);
    void FillWindow(HWND window);

    HRESULT errorCode_ = S_OK;
    UINT description_ = IDS_SUCCESS;  // the string the description is
    std::string descriptionText_;     // instead, a text of the setup's own
    bool descriptionIsText_ = false;
    CClientInstall install_;
    ui::BitmapOwner bitmap_;
    COLORREF fillColor_ = 0xFFFFFF;
    std::set<std::string> chosenFiles_;
};

}  // namespace qvt::kqrndrsg
