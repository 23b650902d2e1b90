// The host side of an embedded control: creation, its client site with the ambient
// properties, drawing and messages.
#include "com/control_host.h"

#include "com/runtime.h"
#include "com/server.h"

namespace qvt::com {

// Shared by the host and the site it hands to the control, so a control that keeps the site after
// the host has gone still reaches valid memory.
struct ControlHost::SiteState {
    AmbientProperties ambients;
    std::function<void()> redraw;
    // Set by Close and not cleared again; the next control gets a fresh state instead.
    bool closed = false;
};

namespace {

// Window messages the host forwards for focus changes.
constexpr UINT kSetFocusMessage = 0x0007;
constexpr UINT kKillFocusMessage = 0x0008;

// The client site: ambient properties through IDispatch, redraw requests through
// IAdviseSink. It keeps the host's state alive as long as the control holds the site.
class ControlSite : public DispatchImpl<ControlSite, IDispatch>,
                    public IOleClientSite,
                    public IAdviseSink {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_IOleClientSite, IOleClientSite>,
                                    InterfaceEntry<IID_IDispatch, IDispatch>,
                                    InterfaceEntry<IID_IAdviseSink, IAdviseSink>>;

    explicit ControlSite(std::shared_ptr<ControlHost::SiteState> state)
        : state_(std::move(state)) {}

    static std::span<const DispatchEntry<ControlSite>> DispatchMap() {
        static const DispatchEntry<ControlSite> map[] = {
            DispProperty<&ControlSite::BackColor>(DISPID_AMBIENT_BACKCOLOR, "BackColor"),
            DispProperty<&ControlSite::DisplayName>(DISPID_AMBIENT_DISPLAYNAME, "DisplayName"),
            DispProperty<&ControlSite::ForeColor>(DISPID_AMBIENT_FORECOLOR, "ForeColor"),
            DispProperty<&ControlSite::LocaleId>(DISPID_AMBIENT_LOCALEID, "LocaleID"),
            DispProperty<&ControlSite::UserMode>(DISPID_AMBIENT_USERMODE, "UserMode"),
            DispProperty<&ControlSite::UiDead>(DISPID_AMBIENT_UIDEAD, "UIDead"),
        };
        return map;
    }

    // The ambient getters read the shared state at the time of the call, so a change made through
    // Ambients() is seen at the next query without a new site.
    int BackColor() { return static_cast<int>(state_->ambients.backColor); }
    int ForeColor() { return static_cast<int>(state_->ambients.foreColor); }
    BSTR DisplayName() { return AllocBstrFromUtf8(state_->ambients.displayName); }
    int LocaleId() { return static_cast<int>(state_->ambients.localeId); }
    bool UserMode() { return state_->ambients.userMode; }
    bool UiDead() { return state_->ambients.uiDead; }

    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // The aspect and index are ignored: whatever part changed, the host is asked for one full
    // redraw request. Nothing happens once the host has closed this state or while no callback is
    // set.
    STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override {
        if (!state_->closed && state_->redraw) {
            state_->redraw();
        }
    }

private:
    std::shared_ptr<ControlHost::SiteState> state_;
};

}  // namespace

// The state exists before any control does, so ambients and the redraw callback can be set ahead
// of Create and are in force when the control first asks.
ControlHost::ControlHost() : state_(std::make_shared<SiteState>()) {}

ControlHost::~ControlHost() { Close(); }

HRESULT ControlHost::Create(REFCLSID clsid) {
    // The previous control goes first, even if the new one then cannot be created; after such a
    // failure the host is empty.
    Close();
    ComPtr<IUnknown> object;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    hr = ComObject<ControlSite, false>::CreateInstance(nullptr, IID_IUnknown, site_.OutVoid(),
                                                       state_);
    if (FAILED(hr)) {
        return hr;
    }
    // The interfaces below are optional. Their query results are not checked here; the other
    // methods test each pointer before using it.
    object_ = object;
    object_.QueryInterface(IID_IOleObject, ole_);
    object_.QueryInterface(IID_IViewObject, view_);
    object_.QueryInterface(IID_IOleInPlaceObjectWindowless, windowless_);
    object_.QueryInterface(IID_IOleControl, control_);
    object_.QueryInterface(IID_IDispatch, dispatch_);
    if (ole_) {
        ComPtr<IOleClientSite> site;
        site_.QueryInterface(IID_IOleClientSite, site);
        hr = ole_->SetClientSite(site.get());
        // A control that refuses its site is not kept. Close also retires the state the site
        // shares, so a site reference the control holds can no longer trigger redraws.
        if (FAILED(hr)) {
            Close();
            return hr;
        }
    }
    if (view_) {
        ComPtr<IAdviseSink> sink;
        site_.QueryInterface(IID_IAdviseSink, sink);
        // The result is ignored, so a control that refuses the advise sink is still hosted.
        view_->SetAdvise(DVASPECT_CONTENT, 0, sink.get());
    }
    return S_OK;
}

HRESULT ControlHost::Create(std::string_view classText) {
    CLSID clsid{};
    // A leading brace selects the identifier form, and a malformed one fails without being tried
    // as a ProgID. Either lookup failure returns before Close is reached, so the current control
    // stays in place.
    if (!classText.empty() && classText.front() == '{') {
        const std::optional<GUID> guid = ParseGuid(classText);
        if (!guid) {
            return CO_E_CLASSSTRING;
        }
        clsid = *guid;
    } else {
        const HRESULT hr = ClsidFromProgId(classText, &clsid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return Create(clsid);
}

// The state is swapped before the control is told anything, so view changes it reports while
// shutting down no longer reach the redraw callback. A second call finds the pointers empty and
// does nothing.
void ControlHost::Close() {
    if (site_) {
        // The old site stops answering; the host keeps its settings for the next control.
        auto fresh = std::make_shared<SiteState>();
        // Copied, not moved: a control still holding the old site goes on reading the values that
        // were in force at closing.
        fresh->ambients = state_->ambients;
        fresh->redraw = std::move(state_->redraw);
        state_->closed = true;
        state_ = std::move(fresh);
    }
    if (view_) {
        view_->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    }
    if (ole_) {
        ole_->Close(OLECLOSE_NOSAVE);
        // Asks the control to let go of the site before the host drops its own references.
        ole_->SetClientSite(nullptr);
    }
    dispatch_.Reset();
    control_.Reset();
    windowless_.Reset();
    view_.Reset();
    ole_.Reset();
    object_.Reset();
    site_.Reset();
}

HRESULT ControlHost::SetRect(const RECTL& rect) {
    // Remembered even without a control, in which case the result is S_OK. Create does not apply
    // it, so SetRect has to be called after a control is created.
    rect_ = rect;
    HRESULT hr = S_OK;
    if (ole_) {
        // The extent is a size, not a position: left 10, top 20, right 110, bottom 70 gives 100 by
        // 50.
        SIZEL size{rect.right - rect.left, rect.bottom - rect.top};
        hr = ole_->SetExtent(DVASPECT_CONTENT, &size);
    }
    if (SUCCEEDED(hr) && windowless_) {
        hr = windowless_->SetObjectRects(&rect_, &rect_);
    }
    return hr;
}

HRESULT ControlHost::Draw(HDC hdc, const RECTL& rect) const {
    if (!view_) {
        // E_NOINTERFACE means there is a control but it cannot draw through IViewObject;
        // E_UNEXPECTED means there is no control.
        return object_ ? E_NOINTERFACE : E_UNEXPECTED;
    }
    return view_->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, hdc, &rect, nullptr,
                       nullptr, 0);
}

HRESULT ControlHost::SetFocus(bool focused) {
    return SendMessage(focused ? kSetFocusMessage : kKillFocusMessage, 0, 0, nullptr);
}

HRESULT ControlHost::SendMessage(UINT msg, UINT_PTR wParam, LONG_PTR lParam, LONG_PTR* result) {
    LONG_PTR ignored = 0;
    if (!windowless_) {
        // Without a windowless control the message goes nowhere and *result is left unwritten, so
        // callers need to check for S_FALSE before reading it.
        return S_FALSE;
    }
    return windowless_->OnWindowMessage(msg, wParam, lParam, result ? result : &ignored);
}

DWORD ControlHost::MiscStatus() const {
    DWORD status = 0;
    // 0 stands for no control and for a failed query as well as for a status with no bits set.
    if (!ole_ || FAILED(ole_->GetMiscStatus(DVASPECT_CONTENT, &status))) {
        return 0;
    }
    return status;
}

// The reference points into the current state, which Close replaces, and Create does so through
// it. Fetch it again after either call.
AmbientProperties& ControlHost::Ambients() { return state_->ambients; }

// Changes to Ambients() are not detected: set the value first, then call this with its DISPID so
// that the control can read the new value back through its site.
void ControlHost::AmbientChanged(DISPID dispid) {
    if (control_) {
        control_->OnAmbientPropertyChange(dispid);
    }
}

void ControlHost::SetRedrawRequest(std::function<void()> callback) {
    // Takes effect at once for the current control, since its site shares this state, and carries
    // over to later ones. An empty function turns redraw requests off.
    state_->redraw = std::move(callback);
}

}  // namespace qvt::com
