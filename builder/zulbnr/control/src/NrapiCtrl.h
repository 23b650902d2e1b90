// CnrapiCtrl: the signing control. It never shows itself and has no events or persistent
// properties; hosts create it by ProgID (or receive its IDispatch) and drive it through the
// dispatch interface _Dnrapi only. The class stays a thin front: its dispatch table binds
// each DISPID to a member of one of its method areas, which share the control's state.
//
// Trust: a host that scripts the control for a page it does not trust enables
// INTERFACESAFE_FOR_UNTRUSTED_CALLER or ..._DATA through IObjectSafety (hosts that trust
// their caller, such as the components that create the control by ProgID, enable nothing).
// While either is enabled, the members that read, rewrite or delete local files, sign,
// fetch credentials, choose the revocation server or validation mechanisms, or silence the
// control refuse with E_ACCESSDENIED; the others answer as usual.
//
// One control lives on the thread of the apartment that created it and takes no locks.
#pragma once

#include <span>

#include "AppAttrArea.h"
#include "CallbackArea.h"
#include "ContainerArea.h"
#include "ControlState.h"
#include "LastSignatureArea.h"
#include "PreparedSigningArea.h"
#include "ResultArea.h"
#include "SectionArea.h"
#include "SettingsArea.h"
#include "SignerCallbackArea.h"
#include "SigningArea.h"
#include "VerificationArea.h"
#include "activex/afxctl.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {

extern const com::ControlClassInfo kDidovClass;

class CnrapiCtrl : public COleControlImpl<CnrapiCtrl, DIID__Dnrapi>, private ControlServices {
public:
    CnrapiCtrl();
    ~CnrapiCtrl() override;

    static std::span<const com::DispatchEntry<CnrapiCtrl>> DispatchMap();

    // Every member may be called without a site: components create the control by ProgID.
    BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;
    std::span<const CLSID> GetPropPageIDs() override;

    // Refuses the local-access members while the host does not trust its caller.
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override;

    // Forgets what hosts preset for the next operation; keeps batch mode and the trusted
    // certificates.
    void ResetState() override;
    LONG clearState();
    // Silent mode: no page, message box or prompt of the control or its providers until it
    // is set again or the state is reset. Makes the helper objects first (their failure is
    // the result) and passes the flag to both facades.
    LONG setSilentMode(BOOL fSilent);

    // Whether the host has told the control that its caller or data is untrusted.
    bool IsCallerUntrusted() const;

    const ControlState& State() const { return state_; }

private:
    IDispatch* ControlDispatch() override { return static_cast<IDispatch*>(this); }
    void DeleteTemporaryCredential() override;

    ControlState state_;
    CSettingsArea settings_{state_};
    CCallbackArea callbacks_{state_};
    CAppAttrArea appAttrs_{state_};
    CSectionArea sections_{state_};
    CSignerCallbackArea signer_{state_};
    CSigningArea signing_{state_, *this};
    CPreparedSigningArea prepared_{state_, *this};
    CLastSignatureArea lastSignature_{state_, *this};
    CVerificationArea verification_{state_, *this};
    CResultArea results_{state_};
    CContainerArea container_{state_, *this};
};

// Whether a member reads, rewrites or deletes local files, signs, or fetches credentials.
bool IsLocalAccessMember(DISPID dispid);

}  // namespace qvt::zulbnr
