// Controls of a dialog template whose class is a CLSID ("{...}"): the dialog layer embeds
// the ActiveX control through the component runtime's ControlHost. The control draws into
// its window's surface (which both views show) when it is made and whenever it asks to be
// drawn again; focus, keyboard and mouse messages of its window go to the control.
#include "hosted_control.h"

#include <map>
#include <memory>

#include "com/control_host.h"
#include "ui/axhost.h"
#include "ui/user.h"

namespace qvt::ui {
namespace {

// Message ranges and the dialog code of a control that takes characters and arrows.
constexpr UINT kKeyFirst = 0x0100;
constexpr UINT kKeyLast = 0x0109;
constexpr UINT kMouseFirst = 0x0200;
constexpr UINT kMouseLast = 0x020E;
constexpr UINT kGetDialogCode = 0x0087;
constexpr LRESULT kWantsArrowsAndChars = 0x0001 | 0x0080;

struct HostedControl {
    qvt::com::ControlHost host;
    WNDPROC previous = nullptr;
};

// The controls of this process by window. Windows live on the thread that hosts the UI.
std::map<HWND, std::unique_ptr<HostedControl>>& Hosted() {
    static auto* hosted = new std::map<HWND, std::unique_ptr<HostedControl>>;
    return *hosted;
}

void DrawHosted(HWND hwnd, const HostedControl& hosted) {
    RECT client{};
    GetClientRect(hwnd, &client);
    HDC dc = GetDC(hwnd);
    if (dc == nullptr) {
        return;
    }
    hosted.host.Draw(dc, RECTL{client.left, client.top, client.right, client.bottom});
    ReleaseDC(hwnd, dc);
}

bool ForControl(UINT message) {
    return message == WM_SETFOCUS || message == WM_KILLFOCUS ||
           (message >= kKeyFirst && message <= kKeyLast) ||
           (message >= kMouseFirst && message <= kMouseLast);
}

LRESULT HostedControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = Hosted().find(hwnd);
    if (it == Hosted().end()) {
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    HostedControl& hosted = *it->second;
    const WNDPROC previous = hosted.previous;
    if (message == WM_DESTROY) {
        Hosted().erase(it);  // closes the control
        return CallWindowProc(previous, hwnd, message, wParam, lParam);
    }
    if (message == kGetDialogCode) {
        return kWantsArrowsAndChars;
    }
    if (ForControl(message)) {
        LONG_PTR result = 0;
        if (hosted.host.SendMessage(message, wParam, lParam, &result) == S_OK) {
            return result;
        }
    }
    return CallWindowProc(previous, hwnd, message, wParam, lParam);
}

}  // namespace

bool IsHostedControlClass(std::string_view className) {
    return className.size() == 38 && className.front() == '{' && className.back() == '}';
}

bool AttachHostedControl(HWND control, std::string_view classText) {
    auto hosted = std::make_unique<HostedControl>();
    if (FAILED(hosted->host.Create(classText))) {
        return false;
    }
    RECT client{};
    GetClientRect(control, &client);
    hosted->host.SetRect(RECTL{client.left, client.top, client.right, client.bottom});
    const bool drawn = (hosted->host.MiscStatus() & OLEMISC_INVISIBLEATRUNTIME) == 0;
    HostedControl& entry = *hosted;
    entry.host.SetRedrawRequest([control, &entry, drawn] {
        if (drawn) {
            DrawHosted(control, entry);
        }
    });
    entry.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtr(control, GWLP_WNDPROC));
    Hosted()[control] = std::move(hosted);
    SetWindowLongPtr(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostedControlProc));
    if (drawn) {
        DrawHosted(control, entry);
    }
    return true;
}

}  // namespace qvt::ui

IUnknown* GetHostedControl(HWND control) {
    auto it = qvt::ui::Hosted().find(control);
    return it != qvt::ui::Hosted().end() ? it->second->host.Object() : nullptr;
}
