#include "Messages.h"

#include "State.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::zuloffice {
namespace {

// The policy forbids the signature block picture.
constexpr HRESULT kNoBitmapByPolicy = static_cast<HRESULT>(0x80046812);

// The utility's text for a code ("" when the utility cannot be made or has none). COM is
// initialised around the use; an initialisation the thread already had is undone at once.
std::string UtilityTextFor(HRESULT code) {
    const HRESULT init = CoInitialize(nullptr);
    if (init == S_FALSE) CoUninitialize();
    std::string text;
    {
        com::ComPtr<IVqWBUtil> utility;
        if (SUCCEEDED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                       utility.OutVoid()))) {
            LPSTR message = nullptr;
            if (SUCCEEDED(utility->FormatErrorMessage(static_cast<DWORD>(code), &message)) &&
                message != nullptr) {
                text = message;
                utility->VqWBUtilFree(eByteArr, message);
            }
        } else {
            QVT_LOG_ERROR(kLogTag, "Could not create VqWBUtil for the message of 0x%08X",
                          static_cast<unsigned>(code));
        }
    }
    if (init == S_OK) CoUninitialize();
    return text;
}

}  // namespace

std::string LoadText(UINT id) {
    CString text;
    if (!text.LoadString(id)) return {};
    return std::string(static_cast<const char*>(text));
}

void ShowText(const std::string& text) {
    MessageBox(nullptr, text.c_str(), LoadText(IDS_CAPTION).c_str(), MB_OK);
}

void ShowString(UINT id) { ShowText(LoadText(id)); }

void ShowPendingMessage() {
    if (State().pendingMessage != 0) ShowString(State().pendingMessage);
}

void ShowErrorMessageFor(HRESULT code) {
    if (code == kNoBitmapByPolicy) {
        ShowString(IDS_NO_BITMAP_BY_POLICY);
        return;
    }
    ShowText(UtilityTextFor(code));
}

void ShowFailure(HRESULT code) {
    if (code == E_FAIL && State().pendingMessage != 0) {
        ShowPendingMessage();
    } else {
        ShowErrorMessageFor(code);
    }
}

}  // namespace qvt::zuloffice
