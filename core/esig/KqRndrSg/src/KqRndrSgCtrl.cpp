/*
 * Draws a signature image for a host, in the control's own area or in a window the host names by
 * handle, and answers late-bound calls through a dispatch map. A render takes bytes from a file or
 * from the signature argument, composes them into a device bitmap held in bitmap_ and shows it;
 * later repaints and refreshes draw from that held bitmap. A failed render is not returned to the
 * caller but kept as an error code and a description, which the host asks for afterwards. Once the
 * host enables the untrusted-caller option, files, target windows and the install calls are
 * restricted.
 */
#include "KqRndrSgCtrl.h"

#include <algorithm>
#include <new>

#include "SignatureBitmap.h"
#include "com/bstr.h"
#include "esig/Base64Blob.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/axhost.h"
#include "ui/texts.h"
#include "win/files.h"
#include "win/guard.h"
#include "win/paths.h"
#include "win/strings.h"

namespace qvt::kqrndrsg {

namespace {

constexpr char kLogTag[] = "KQRNDRSG";
// What a control answers for a property that cannot be set.
constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017F);
// The largest part of a signature that is shown, in pixels. A bigger bitmap is cut at the right
// and bottom, not scaled.
constexpr int kShownWidth = 250;
constexpr int kShownHeight = 100;

// Rectangles that do not meet give an empty result instead of a negative size. For spans 0 to 10
// and 20 to 30, left is 20 and right would be 10, so right is raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

RECT Offset(const RECT& r, LONG dx, LONG dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The brush is released on return. If it cannot be created, the area keeps what it showed before.
void Fill(HDC dc, const RECT& rect, COLORREF color) {
    const ui::GdiOwner<HBRUSH> brush(CreateSolidBrush(color));
    if (brush) FillRect(dc, &rect, brush.Get());
}

// The text of a VARIANT that must hold a string, directly or by reference; false otherwise.
bool StringOf(const VARIANT& value, BSTR* text) {
    // The text is only borrowed from the VARIANT and must not be freed. A null BSTR is accepted
    // too, since it is the usual form of an empty string.
    if (value.vt == VT_BSTR) {
        *text = value.bstrVal;
        return true;
    }
    if (value.vt == (VT_BYREF | VT_BSTR) && value.pbstrVal != nullptr) {
        *text = *value.pbstrVal;
        return true;
    }
    return false;
}

// Window handles carry 32 significant bits even in 64-bit processes, so widening the LONG with its
// sign restores the full handle.
HWND WindowOf(LONG handle) { return reinterpret_cast<HWND>(static_cast<intptr_t>(handle)); }

}  // namespace

const com::ControlClassInfo kKqRndrSgClass = {CLSID_KqRndrSg,
                                              kKqRndrSgProgId,
                                              IDS_KQRNDRSG,
                                              IDB_KQRNDRSG,
                                              OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                                  OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                                  OLEMISC_SETCLIENTSITEFIRST,
                                              false,
                                              "Apartment",
                                              LIBID_KQRNDRSGLib,
                                              1,
                                              0};

// Centres the white box and the shown part of the bitmap separately. For an area of 400 x 200 and
// a bitmap of 300 x 50, the shown part is 250 x 50 at (75, 75), inside a box of 250 x 100 at (75,
// 50). The box is not shrunk to a smaller area; the caller has to clip both rectangles.
Placement PlaceBitmap(SIZE area, SIZE bitmap) {
    const LONG shownWidth = std::min<LONG>(bitmap.cx, kShownWidth);
    const LONG shownHeight = std::min<LONG>(bitmap.cy, kShownHeight);
    // In an area too small for the image the offset is 0, never negative, so the top left corner
    // stays visible.
    const LONG x = shownWidth < area.cx ? (area.cx - shownWidth) / 2 : 0;
    const LONG y = shownHeight < area.cy ? (area.cy - shownHeight) / 2 : 0;
    const LONG boxX = area.cx > kShownWidth ? (area.cx - kShownWidth) / 2 : 0;
    const LONG boxY = area.cy > kShownHeight ? (area.cy - kShownHeight) / 2 : 0;
    return {{boxX, boxY, boxX + kShownWidth, boxY + kShownHeight},
            {x, y, x + shownWidth, y + shownHeight}};
}

CKqRndrSgCtrl::CKqRndrSgCtrl() : COleControlImpl(kKqRndrSgClass) {
    // Both options are supported; none is enabled until the host asks.
    SetObjectSafety(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);
}

CKqRndrSgCtrl::~CKqRndrSgCtrl() { CleanUp(); }

void CKqRndrSgCtrl::ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept {
    QVT_DIRECT_ERROR(kLogTag, "%s: %s", std::string(win::GuardFunctionName(where.function)).c_str(),
                     what);
}

std::span<const CLSID> CKqRndrSgCtrl::GetPropPageIDs() {
    // Static because the returned span only points at the array.
    static const CLSID pages[] = {CLSID_KqRndrSgPropPage};
    return pages;
}

std::span<const com::DispatchEntry<CKqRndrSgCtrl>> CKqRndrSgCtrl::DispatchMap() {
    using com::DispMethod;
    using C = CKqRndrSgCtrl;
    // Static because the returned span points into it. The two install methods name VT_BOOL
    // explicitly: BOOL is a plain int in C++, so the signature alone does not tell a truth value
    // from a number.
    static const com::DispatchEntry<CKqRndrSgCtrl> map[] = {
        // Read only: a put is answered "set not supported".
        {dispid::ErrorDescription, "ErrorDescription", VT_EMPTY, &C::InvokeErrorDescription},
        DispMethod<&C::RenderElectronicSign>(dispid::RenderElectronicSign, "RenderElectronicSign"),
        DispMethod<&C::GetFileName>(dispid::GetFileName, "GetFileName"),
        DispMethod<&C::ReadBinaryFile>(dispid::ReadBinaryFile, "ReadBinaryFile"),
        DispMethod<&C::GetErrorCode>(dispid::GetErrorCode, "GetErrorCode"),
        DispMethod<&C::RefreshDisplay>(dispid::RefreshDisplay, "RefreshDisplay"),
        DispMethod<&C::ClearDisplay>(dispid::ClearDisplay, "ClearDisplay"),
        DispMethod<&C::SetBackColor>(dispid::SetBackColor, "SetBackColor"),
        DispMethod<&C::InstallClient>(dispid::InstallClient, "InstallClient", VT_BOOL),
        DispMethod<&C::CheckInstallCompletion>(dispid::CheckInstallCompletion,
                                               "CheckInstallCompletion", VT_BOOL),
    };
    return map;
}

// ---- State -----------------------------------------------------------------------------------

bool CKqRndrSgCtrl::Untrusted() const {
    // The constructor enables no option, so the restrictions that depend on this are off until the
    // host turns the option on.
    return (EnabledSafetyOptions() & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0;
}

bool CKqRndrSgCtrl::MayRead(const std::string& fileName) const {
    // An empty name passes because it names no file; a render then uses the signature argument.
    // Other names are looked up as the host spells them, before any mapping of the path, so a host
    // should hand back exactly what GetFileName returned.
    return fileName.empty() || !Untrusted() || chosenFiles_.count(fileName) != 0;
}

HWND CKqRndrSgCtrl::TargetOf(LONG handle, bool* refused) {
    *refused = false;
    // Null has two meanings, so callers must look at refused first. Without a refusal it stands
    // for the control's own area; with one, the host named a window it may not use.
    if (handle == 0) return nullptr;
    HWND window = WindowOf(handle);
    if (!IsWindow(window)) {
        *refused = true;
        return nullptr;
    }
    if (Untrusted()) {
        // The only window a page may name is the one that hosts this very control.
        com::ComPtr<IUnknown> hosted(GetHostedControl(window));
        com::ComPtr<IUnknown> hostedIdentity;
        com::ComPtr<IUnknown> self;
        // COM guarantees a stable pointer only for IUnknown, so both sides are queried for it
        // before they are compared; other interface pointers of one object may differ. The cast to
        // IDispatch picks one base through which to make the query.
        const bool own = hosted && SUCCEEDED(hosted.QueryInterface(IID_IUnknown, hostedIdentity)) &&
                         SUCCEEDED(static_cast<IDispatch*>(this)->QueryInterface(IID_IUnknown,
                                                                                 self.OutVoid())) &&
                         hostedIdentity.get() == self.get();
        if (!own) {
            *refused = true;
            return nullptr;
        }
    }
    return window;
}

void CKqRndrSgCtrl::SetDescription(UINT id) {
    description_ = id;
    // Without this, a text kept from an earlier install call would go on hiding the new
    // description.
    descriptionIsText_ = false;
}

void CKqRndrSgCtrl::Keep(const InstallOutcome& outcome) {
    // Has to run before the text is stored, because it clears the flag that the block below sets.
    SetDescription(outcome.description);
    if (outcome.hasText) {
        descriptionText_ = outcome.text;
        descriptionIsText_ = true;
    }
    // A successful install step leaves an earlier error code in place.
    if (outcome.code != S_OK) errorCode_ = outcome.code;
}

void CKqRndrSgCtrl::SetDescriptionFromCode(HRESULT code) {
    switch (code) {
        case S_OK:
            SetDescription(IDS_SUCCESS);
            break;
        case KQRNDRSG_E_INVALID_DATA:
            SetDescription(IDS_INVALID_DATA);
            break;
        case KQRNDRSG_E_NO_MEMORY:
            SetDescription(IDS_NOT_ENOUGH_MEMORY);
            break;
        case KQRNDRSG_E_GDI:
            break;  // the previous text stays
        case KQRNDRSG_E_FILE_NOT_FOUND:
            SetDescription(IDS_FILE_NOT_FOUND);
            break;
        case KQRNDRSG_E_NO_IMAGE:
        case KQRNDRSG_E_INVALID_PARAMETER:
            SetDescription(IDS_INVALID_PARAMETER);
            break;
        default:
            // Codes without a text of their own end here, among them missing data, a caught
            // exception and data that is not a bitmap.
            SetDescription(IDS_NO_PREVIEW);
            break;
    }
}

// Drops only the image. The fill colour, the chosen files and the last outcome stay.
void CKqRndrSgCtrl::CleanUp() { bitmap_.Reset(); }

// Paints at once instead of waiting for a paint message, so the colour lasts only until the window
// next draws itself.
void CKqRndrSgCtrl::FillWindow(HWND window) {
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        QVT_DIRECT_ERROR(kLogTag, "Failed to GetDC, Error is %u",
                         static_cast<unsigned>(GetLastError()));
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    Fill(dc, client, fillColor_);
    ReleaseDC(window, dc);
}

// ---- Drawing ---------------------------------------------------------------------------------

void CKqRndrSgCtrl::DisplayBitmap(HDC dc, const RECT& area, HBITMAP bitmap) {
    // Without an image not even the white box is drawn, and the area keeps the colour the caller
    // filled it with.
    if (bitmap == nullptr) return;
    BITMAP shape{};
    if (GetObject(bitmap, sizeof shape, &shape) != static_cast<int>(sizeof shape)) return;
    const Placement place = PlaceBitmap({area.right - area.left, area.bottom - area.top},
                                        {shape.bmWidth, shape.bmHeight});
    // The white box first, then the bitmap's part; both kept inside the area.
    Fill(dc, Intersect(Offset(place.box, area.left, area.top), area), RGB(255, 255, 255));
    // The target is where the whole shown part would lie, and the intersection is what fits. A 300
    // x 150 bitmap in an area of 200 x 80 has a target of 250 x 100 at the origin, of which 200 x
    // 80 is copied.
    const RECT target = Offset(place.image, area.left, area.top);
    const RECT shown = Intersect(target, area);
    if (shown.right == shown.left || shown.bottom == shown.top) return;
    // Declared before the selection so that it is destroyed after it: the bitmap has to leave the
    // device context before that context is deleted. A bitmap can be selected into only one device
    // context at a time.
    const ui::DcOwner memory(CreateCompatibleDC(dc));
    if (!memory) return;
    const ui::Selection selected(memory.Get(), bitmap);
    if (!selected) return;
    BitBlt(dc, shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top,
           memory.Get(), shown.left - target.left, shown.top - target.top, SRCCOPY);
}

// Works from the given bounds, not from (0, 0), because a container may have the control drawn
// anywhere in its device context. The whole area is painted each time, whatever part was invalid.
void CKqRndrSgCtrl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
    const RECT area{rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom};
    Fill(pdc->GetSafeHdc(), area, fillColor_);
    DisplayBitmap(pdc->GetSafeHdc(), area, bitmap_.Get());
}

// ---- _DKqRndrSg ----------------------------------------------------------------------------

BSTR CKqRndrSgCtrl::GetErrorDescription() {
    // The string resource is loaded when the host asks, since only its id is kept. The caller owns
    // the returned BSTR.
    return com::AllocBstrFromUtf8(descriptionIsText_ ? descriptionText_
                                                     : ui::LoadText(description_));
}

HRESULT CKqRndrSgCtrl::InvokeErrorDescription(CKqRndrSgCtrl& control, WORD flags,
                                              DISPPARAMS* params, VARIANT* result, UINT* argErr,
                                              VARTYPE resultType) {
    // Puts are turned away before the arguments are looked at. Everything else goes to the
    // ordinary property getter, which is built from the entry below.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return CTL_E_SETNOTSUPPORTED;
    static constexpr com::DispatchEntry<CKqRndrSgCtrl> get =
        com::DispProperty<&CKqRndrSgCtrl::GetErrorDescription>(dispid::ErrorDescription,
                                                               "ErrorDescription");
    return get.invoke(control, flags, params, result, argErr, resultType);
}

// Reading does not reset the code. GetFileName and ReadBinaryFile change only the description, so
// after them this still answers for the earlier call. Codes such as 0x83ff0b17 have the top bit
// set and reach the host as negative numbers.
LONG CKqRndrSgCtrl::GetErrorCode() { return static_cast<LONG>(errorCode_); }

std::vector<BYTE> CKqRndrSgCtrl::SignatureBytes(const VARIANT& signature, LONG contentType) {
    BSTR text = nullptr;
    // The result is ignored because RenderElectronicSign has already checked the type. A null
    // string has byte length 0 and so gives no data.
    StringOf(signature, &text);
    const UINT byteLength = SysStringByteLen(text);
    const auto* bytes = reinterpret_cast<const BYTE*>(text);
    if (contentType != kContentBase64) {
        return std::vector<BYTE>(bytes, bytes + byteLength);
    }
    // Base64 text: as a wide string first, then as the narrow one a caller may have packed
    // into the string's bytes.
    std::vector<BYTE> decoded = esig::Base64TextToBytes(com::BstrToUtf8(text));
    // Narrow text packed into a BSTR puts two characters into each wide one: the letters Q and U
    // become the single unit 0x5551, which is not base64. An empty result is therefore the cue to
    // try the raw bytes.
    if (decoded.empty()) {
        decoded =
            esig::Base64TextToBytes(std::string(reinterpret_cast<const char*>(bytes), byteLength));
    }
    return decoded;
}

HRESULT CKqRndrSgCtrl::Render(HWND target, const std::string& fileName, const VARIANT& signature,
                              LONG contentType) {
    std::vector<BYTE> data;
    // A file name takes precedence: the signature argument and its content type are not looked at
    // when one is given.
    if (!fileName.empty()) {
        std::vector<uint8_t> read;
        const DWORD error = win::ReadRegularFile(win::MapPath(fileName), kMaxSignatureFile, read);
        // Kept apart from the other read errors so that the host is told of a lack of memory and
        // not of a missing file.
        if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) {
            return KQRNDRSG_E_NO_MEMORY;
        }
        if (error == ERROR_FILE_TOO_LARGE) return KQRNDRSG_E_INVALID_DATA;
        // Other failures, such as denied access, also reach the host as "file not found". The real
        // error number is only in the log.
        if (error != ERROR_SUCCESS) {
            QVT_DIRECT_ERROR(kLogTag, "Cannot open the signature file, error %u",
                             static_cast<unsigned>(error));
            return KQRNDRSG_E_FILE_NOT_FOUND;
        }
        data.assign(read.begin(), read.end());
    } else {
        data = SignatureBytes(signature, contentType);
    }
    // An empty file, an empty argument and base64 that decodes to nothing all end here.
    if (data.empty()) {
        QVT_DIRECT_ERROR(kLogTag, "No signature data");
        return KQRNDRSG_E_NO_DATA;
    }

    // The device bitmap is made against the target's device context; the control's own area
    // has none of its own, so the screen's stands for it.
    HDC dc = target != nullptr ? GetDC(target) : CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    if (dc == nullptr) {
        QVT_DIRECT_ERROR(kLogTag, "Failed to GetDC, Error is %u",
                         static_cast<unsigned>(GetLastError()));
        return KQRNDRSG_E_GDI;
    }
    HBITMAP made = nullptr;
    const HRESULT hr = ComposeSignatureBitmap(data, dc, &made);
    // The owner takes whatever was made, so a null from a failed composition leaves the control
    // without an image.
    bitmap_.Reset(made);
    // The same test that chose the device context decides how to give it back: GetDC is paired
    // with ReleaseDC, and CreateDC with DeleteDC.
    if (target != nullptr) {
        if (bitmap_) {
            RECT client{};
            GetClientRect(target, &client);
            DisplayBitmap(dc, client, bitmap_.Get());
        }
        ReleaseDC(target, dc);
    } else {
        DeleteDC(dc);
    }
    return hr;
}

// The return value is 0 in every case; the host learns the result from GetErrorCode and
// ErrorDescription. Both string arguments must be strings even when only one of them is used.
LONG CKqRndrSgCtrl::RenderElectronicSign(LONG pHandle, const VARIANT& bstrFileName,
                                         const VARIANT& bstrSignature, LONG lContentType) {
    QVT_DIRECT_TRACE(kLogTag, "Entered RenderElectronicSign");
    BSTR fileText = nullptr;
    BSTR signatureText = nullptr;
    HRESULT code = S_OK;
    if (!StringOf(bstrFileName, &fileText) || !StringOf(bstrSignature, &signatureText)) {
        QVT_DIRECT_ERROR(kLogTag, "RenderElectronicSign: the arguments must be strings");
        code = KQRNDRSG_E_INVALID_PARAMETER;
    } else {
        // Exceptions must not cross into the host, so the guard turns whatever escapes the work
        // below into one of these codes.
        code = win::Guard(
            win::GuardCodes<HRESULT>{KQRNDRSG_E_NO_MEMORY, KQRNDRSG_E_EXCEPTION, kGuardReporter},
            [&]() -> HRESULT {
                const std::string fileName = com::BstrToUtf8(fileText);
                bool refused = false;
                HWND target = TargetOf(pHandle, &refused);
                // Checked before the old image is dropped, so a refused call leaves the earlier
                // signature on display.
                if (refused || !MayRead(fileName)) {
                    QVT_DIRECT_ERROR(kLogTag, "RenderElectronicSign: refused");
                    return KQRNDRSG_E_INVALID_PARAMETER;
                }
                // Goes before the render, so that one that fails early, for instance on a missing
                // file, does not leave the previous signature to be shown as if it were the new
                // one.
                CleanUp();
                const HRESULT hr = Render(target, fileName, bstrSignature, lContentType);
                // The control's own area: filled with the back colour and
                // drawn again by its host.
                if (target == nullptr) InvalidateControl();
                return hr;
            });
    }
    // A drawing-context failure keeps the older description, so the code and the text need not
    // belong to the same call.
    SetDescriptionFromCode(code);
    QVT_DIRECT_TRACE(kLogTag, "Leaving RenderElectronicSign: 0x%x", static_cast<unsigned>(code));
    errorCode_ = code;
    return 0;
}

BSTR CKqRndrSgCtrl::GetFileName() {
    QVT_DIRECT_TRACE(kLogTag, "Entered GetFileName");
    SetDescription(IDS_SUCCESS);
    const std::string filter = ui::LoadText(IDS_FILE_FILTER);
    CFileDialog dialog(TRUE, nullptr, nullptr,
                       OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter.c_str());
    std::string chosen;
    // Cancelling the dialog leaves the name empty, and the host gets an empty string.
    if (dialog.DoModal() == IDOK) {
        chosen = static_cast<const char*>(dialog.GetPathName());
        // Remembered whether or not the restrictions are on, so a file picked beforehand can still
        // be read if the host enables them later.
        chosenFiles_.insert(chosen);
    }
    return com::AllocBstrFromUtf8(chosen);
}

// Answers the file's bytes as base64 text. A failure shows only as an empty string and the
// read-error description; the error code is not touched.
BSTR CKqRndrSgCtrl::ReadBinaryFile(LPCSTR strFileName) {
    QVT_DIRECT_TRACE(kLogTag, "Entered ReadBinaryFile");
    SetDescription(IDS_SUCCESS);
    // A null name is treated as an empty one, because a std::string must not be built from a null
    // pointer.
    const std::string fileName = strFileName != nullptr ? strFileName : "";
    std::vector<uint8_t> bytes;
    if (!MayRead(fileName)) {
        QVT_DIRECT_ERROR(kLogTag, "ReadBinaryFile: the file was not chosen by the user");
        SetDescription(IDS_READ_ERROR);
        return com::AllocBstrFromUtf8("");
    }
    const DWORD error = win::ReadRegularFile(win::MapPath(fileName), kMaxSignatureFile, bytes);
    if (error != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kLogTag, "Error reading file, error %u", static_cast<unsigned>(error));
        SetDescription(IDS_READ_ERROR);
        return com::AllocBstrFromUtf8("");
    }
    return com::AllocBstrFromUtf8(esig::Base64BytesToText(bytes));
}

LONG CKqRndrSgCtrl::RefreshDisplay(LONG lWndHandle) {
    QVT_DIRECT_TRACE(kLogTag, "Entered RefreshDisplay");
    // With no image held, the window is left as it is and not even filled.
    if (!bitmap_) return 0;
    // Has to be caught here: TargetOf accepts 0 without a refusal, and GetDC with a null window
    // would answer the device context of the whole screen.
    if (lWndHandle == 0) {
        QVT_DIRECT_ERROR(kLogTag, "Invalid input. Input handle is null");
        return 0;
    }
    bool refused = false;
    HWND window = TargetOf(lWndHandle, &refused);
    if (refused) {
        QVT_DIRECT_ERROR(kLogTag, "Failed to attach handle");
        return 0;
    }
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        QVT_DIRECT_ERROR(kLogTag, "Failed to GetDC, Error is %u",
                         static_cast<unsigned>(GetLastError()));
        return 0;
    }
    RECT client{};
    GetClientRect(window, &client);
    // Uses the current back colour, so a colour set after the render shows up with the next
    // refresh.
    Fill(dc, client, fillColor_);
    DisplayBitmap(dc, client, bitmap_.Get());
    ReleaseDC(window, dc);
    return 0;
}

void CKqRndrSgCtrl::ClearDisplay(LONG lWndHandle) {
    QVT_DIRECT_TRACE(kLogTag, "Entered ClearDisplay");
    bool refused = false;
    HWND window = TargetOf(lWndHandle, &refused);
    if (refused) {
        QVT_DIRECT_ERROR(kLogTag, "Failed to attach handle");
        return;
    }
    // Follows the refusal check, so a refused handle costs the host nothing. The image is dropped
    // even when another window is cleared, so the control's own area has none to draw at its next
    // repaint.
    CleanUp();
    if (window != nullptr) {
        FillWindow(window);
    } else {
        InvalidateControl();
    }
}

void CKqRndrSgCtrl::SetBackColor(OLE_COLOR BackColor) {
    // Only stores the colour. Nothing is repainted until the next draw, refresh or clear.
    fillColor_ = static_cast<COLORREF>(BackColor);
}

BOOL CKqRndrSgCtrl::InstallClient(LPCSTR szSetupURL) {
    QVT_DIRECT_TRACE(kLogTag, "Entered InstallClient");
    // A refusal sets the description but leaves the error code as it was.
    if (Untrusted()) {
        QVT_DIRECT_ERROR(kLogTag, "InstallClient refused to a page that is not trusted");
        SetDescription(IDS_CANNOT_INSTALL);
        return FALSE;
    }
    // Both guard codes are FALSE, so an exception looks to the host like an install that did not
    // start. The outcome is not kept in that case, and the earlier description stays.
    return win::Guard(win::GuardCodes<BOOL>{FALSE, FALSE, kGuardReporter}, [&] {
        InstallOutcome outcome;
        const BOOL started =
            install_.InstallClient(szSetupURL != nullptr ? szSetupURL : "", &outcome);
        Keep(outcome);
        return started;
    });
}

BOOL CKqRndrSgCtrl::CheckInstallCompletion() {
    QVT_DIRECT_TRACE(kLogTag, "Entered CheckInstallCompletion");
    if (Untrusted()) {
        QVT_DIRECT_ERROR(kLogTag, "CheckInstallCompletion refused to a page that is not trusted");
        SetDescription(IDS_CANNOT_INSTALL);
        return FALSE;
    }
    return win::Guard(win::GuardCodes<BOOL>{FALSE, FALSE, kGuardReporter}, [&] {
        InstallOutcome outcome;
        // Asks the same install_ object that InstallClient uses, so the answer depends on what
        // that call left there.
        const BOOL ended = install_.CheckInstallCompletion(&outcome);
        // Replaces the description at each check, while the error code changes only when the
        // outcome carries a failure.
        Keep(outcome);
        return ended;
    });
}

}  // namespace qvt::kqrndrsg
