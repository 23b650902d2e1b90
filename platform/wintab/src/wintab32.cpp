// The tablet library stand-in: while the dialog layer has a tablet attached, the default
// context, contexts opened on windows with a packet queue each, and WT_PACKET posted to the
// context's window for every pen sample the dialog layer hands to the window's tablet sink.
//
// The dialog layer is single-threaded: contexts are opened, fed and read on the
// user-interface thread; the lock guards the table against a close from another thread.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "ui/tablet.h"
#include "ui/user.h"
#include "win/handle_table.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "wintab/wintab.h"

namespace {

struct Context {
    HWND window = nullptr;
    LOGCONTEXTA settings{};
    UINT nextSerial = 1;
    std::mutex lock;
    std::deque<std::pair<UINT, PACKET>> queue;
};

// No more packets are kept than a program reading late could want.
constexpr size_t kQueueLimit = 1024;

qvt::win::HandleTable<Context, HCTX>& Contexts() {
    static qvt::win::HandleTable<Context, HCTX> table;
    return table;
}

LOGCONTEXTA DefaultContext() {
    LOGCONTEXTA context{};
    std::strncpy(context.lcName, "Tablet Default", sizeof context.lcName - 1);
    context.lcOptions = CXO_SYSTEM;
    context.lcMsgBase = WT_DEFBASE;
    context.lcPktRate = 100;
    context.lcPktData = PK_BUTTONS | PK_X | PK_Y;
    context.lcPktMode = 0;
    context.lcMoveMask = PK_BUTTONS | PK_X | PK_Y;
    context.lcBtnDnMask = 0xFFFFFFFF;
    context.lcBtnUpMask = 0xFFFFFFFF;
    // The tablet's input area, as its driver would report it.
    LONG extentX = kWintabExtentX;
    LONG extentY = kWintabExtentY;
    qvt::win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kWintabKey, KEY_READ) == ERROR_SUCCESS) {
        extentX = static_cast<LONG>(key.ReadDword("ExtentX").ValueOr(kWintabExtentX));
        extentY = static_cast<LONG>(key.ReadDword("ExtentY").ValueOr(kWintabExtentY));
    }
    context.lcInExtX = extentX;
    context.lcInExtY = extentY;
    context.lcOutExtX = extentX;
    context.lcOutExtY = extentY;
    context.lcSysMode = FALSE;
    return context;
}

// A sample of the window's sink: queued under the next serial and announced to the window.
void Deliver(HCTX handle, const qvt::ui::TabletSample& sample) {
    const std::shared_ptr<Context> context = Contexts().Find(handle);
    if (!context) return;
    UINT serial = 0;
    {
        std::lock_guard<std::mutex> guard(context->lock);
        serial = context->nextSerial++;
        context->queue.emplace_back(serial, PACKET{sample.buttons, sample.x, sample.y});
        if (context->queue.size() > kQueueLimit) context->queue.pop_front();
    }
    if ((context->settings.lcOptions & CXO_MESSAGES) != 0) {
        PostMessage(context->window, context->settings.lcMsgBase + (WT_PACKET - WT_DEFBASE), serial,
                    reinterpret_cast<LPARAM>(handle));
    }
}

}  // namespace

extern "C" {

// With no tablet attached the library answers nothing, as a tablet's driver does: no
// context, so that a program takes the mouse.
__attribute__((visibility("default"))) UINT WTInfoA(UINT category, UINT index, LPVOID output) {
    if (!qvt::ui::TabletAttached()) return 0;
    if (category != WTI_DEFCONTEXT && category != WTI_DEFSYSCTX) return 0;
    if (index != 0) return 0;
    if (output != nullptr) {
        const LOGCONTEXTA context = DefaultContext();
        std::memcpy(output, &context, sizeof context);
    }
    return sizeof(LOGCONTEXTA);
}

__attribute__((visibility("default"))) HCTX WTOpenA(HWND hwnd, LPLOGCONTEXTA settings,
                                                    BOOL enable) {
    if (hwnd == nullptr || settings == nullptr || !IsWindow(hwnd)) return nullptr;
    if (!qvt::ui::TabletAttached()) return nullptr;
    // Only absolute packets of buttons, x and y are given.
    if ((settings->lcPktData & ~(PK_BUTTONS | PK_X | PK_Y)) != 0 || settings->lcPktMode != 0) {
        return nullptr;
    }
    auto context = std::make_shared<Context>();
    context->window = hwnd;
    context->settings = *settings;
    const HCTX handle = Contexts().Add(context);
    if (handle == nullptr) return nullptr;
    if (enable) {
        qvt::ui::SetTabletSink(
            hwnd, SIZE{settings->lcInExtX, settings->lcInExtY},
            [handle](const qvt::ui::TabletSample& sample) { Deliver(handle, sample); });
    }
    return handle;
}

__attribute__((visibility("default"))) BOOL WTClose(HCTX handle) {
    const std::shared_ptr<Context> context = Contexts().Remove(handle);
    if (!context) return FALSE;
    qvt::ui::SetTabletSink(context->window, SIZE{}, nullptr);
    return TRUE;
}

// The packet of that serial: the packets before it are dropped with it. FALSE when the
// queue does not hold it.
__attribute__((visibility("default"))) BOOL WTPacket(HCTX handle, UINT serial, LPVOID packet) {
    const std::shared_ptr<Context> context = Contexts().Find(handle);
    if (!context) return FALSE;
    std::lock_guard<std::mutex> guard(context->lock);
    while (!context->queue.empty() && context->queue.front().first != serial) {
        context->queue.pop_front();
    }
    if (context->queue.empty()) return FALSE;
    if (packet != nullptr) {
        std::memcpy(packet, &context->queue.front().second, sizeof(PACKET));
    }
    context->queue.pop_front();
    return TRUE;
}

}  // extern "C"

QVT_ORDINAL_TABLE({20, "WTInfoA"}, {21, "WTOpenA"}, {22, "WTClose"}, {24, "WTPacket"});
