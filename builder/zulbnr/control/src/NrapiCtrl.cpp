#include "NrapiCtrl.h"

#include <algorithm>
#include <iterator>

#include "ZulbnrApp.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"
#include "resource.h"

namespace qvt::zulbnr {
namespace {

// The members a page the host does not trust may not call: they read, rewrite or delete
// local files named by the caller, sign, fetch the user's credentials and signature image,
// set the certificates validation trusts and the reasons a signer is offered, or steer
// validation and prompts.
constexpr DISPID kLocalAccessMembers[] = {
    dispid::getBitmapName,  // reads the image file, writes a file
    dispid::signQVTFile,
    dispid::verifyQVTFile,
    dispid::signQVTFileBlob,
    dispid::deleteLastSignatureQVTFile,
    dispid::getLastSignatureQVTFile,
    dispid::prepareForSigningQVTFile,
    dispid::prepareForSigningQVTFileBlob,
    dispid::signAfterPreparationQVTFileBlob,
    dispid::signAfterPreparationQVTFile,
    dispid::getSignatureCountQVTFile,
    dispid::prepareForSigningOverQVTFile,
    dispid::prepareForSigningOverQVTFileBlob,
    dispid::signOverAfterPreparationQVTFileBlob,
    dispid::signOverAfterPreparationQVTFile,
    dispid::getSignerIdOfLastSignerQVTFile,
    dispid::GetSignerInfo,          // chooses and downloads credentials
    dispid::GetSigningPreferences,  // captures the handwritten signature
    dispid::setValCertTrustedCerts,
    dispid::setSigningReasons,
    dispid::getSigDataInFileQVTFile,
    dispid::getBitmapFileContent,  // the user's signature image
    dispid::getKeyCert,            // the signer's certificate, once a credential was chosen
    dispid::deleteLastSignatureQVTFileWithData,
    dispid::verifyQVTFileWithOutFile,
    dispid::getSignatureBitmapFileName,
    dispid::IsDuplicateSectionIdQVTFile,
    dispid::verifyGivenSectionsQVTFile,
    dispid::verifySectionQVTFile,
    dispid::deleteLastSignatureOfSectionQVTFile,
    dispid::setQVTFile,
    dispid::setSectionDataFile,
    dispid::signOverQVTFile,
    dispid::signOverQVTFileBlob,
    dispid::setEIDFile,
    // Steer what an untrusted caller may still do: a blob's online validation to a server
    // of the caller's choosing, and the prompts of a signing away.
    dispid::setRevServer,
    dispid::setValCertMechanism,
    dispid::setSilentMode,
};

}  // namespace

const com::ControlClassInfo kDidovClass = {CLSID_didov,
                                           kDidovProgId,
                                           IDS_DIDOV,
                                           IDB_DIDOV,
                                           OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                               OLEMISC_INSIDEOUT | OLEMISC_INVISIBLEATRUNTIME |
                                               OLEMISC_SETCLIENTSITEFIRST,
                                           false,
                                           "Apartment",
                                           LIBID_DIDOVLib,
                                           1,
                                           0};

bool IsLocalAccessMember(DISPID dispid) {
    return std::find(std::begin(kLocalAccessMembers), std::end(kLocalAccessMembers), dispid) !=
           std::end(kLocalAccessMembers);
}

CnrapiCtrl::CnrapiCtrl() : COleControlImpl(kDidovClass) {
    // Safe for untrusted callers and data because the local-access members refuse them;
    // nothing is enabled until a host asks.
    SetObjectSafety(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);
    ResetState();
}

CnrapiCtrl::~CnrapiCtrl() {
    QVT_LOG_TRACE(kLogTag, "inside ~CnrapiCtrl()");
    DeleteTemporaryCredential();
    state_.engine.ReleaseInstances();
    QVT_LOG_TRACE(kLogTag, "exiting ~CnrapiCtrl()");
}

bool CnrapiCtrl::IsCallerUntrusted() const { return EnabledSafetyOptions() != 0; }

STDMETHODIMP CnrapiCtrl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                UINT* puArgErr) {
    if (IsCallerUntrusted() && IsLocalAccessMember(dispIdMember)) {
        QVT_LOG_WARNING(kLogTag, "member %d refused to an untrusted caller", dispIdMember);
        return E_ACCESSDENIED;
    }
    return COleControlImpl::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                   pExcepInfo, puArgErr);
}

void CnrapiCtrl::ResetState() {
    state_.silent = 0;
    state_.signatureType = IsPkiFramework() ? "QVT" : "NPKI";
    DeleteTemporaryCredential();
    state_.sign.Reset();
    state_.verf.Reset();
    state_.textToDisplay.clear();
    state_.resultDescription.clear();
    state_.firstOfBatch = 0;
    state_.valCert.Reset();
    state_.sectionId.clear();
    state_.sectionDescription.reset();
    state_.qvtFileName.clear();
    state_.currentContainerSet = false;
    state_.engine.ForgetCurrentFile();
    state_.documentAttributes.clear();
    state_.sectionAttributes.clear();
    state_.verifiedDocumentAttributes.clear();
    state_.verifiedSectionAttributes.clear();
    state_.sign.signatureAttributes.clear();
    state_.sectionAttributesApply = false;
    state_.verfTree.clear();
}

LONG CnrapiCtrl::clearState() {
    ResetState();
    return S_OK;
}

// A credential the signer callback or its page imported onto the token for one signing goes
// when the signing's state goes (the file too when it was downloaded for it).
void CnrapiCtrl::DeleteTemporaryCredential() {
    facades::CUnionWbUtil* util = state_.engine.Util();
    if (util == nullptr || state_.sign.credentialFileName.empty()) return;
    engine::DeleteTemporaryCredential(*util, state_.sign.credentialFileName,
                                      state_.sign.credentialImported != 0);
    state_.sign.credentialFileName.clear();
    state_.sign.credentialImported = 0;
}

LONG CnrapiCtrl::setSilentMode(BOOL fSilent) {
    state_.silent = static_cast<BYTE>(fSilent & 0xFF);
    QVT_LOG_TRACE(kLogTag, "setSilentMode to (%d)", state_.silent);
    const HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    state_.engine.Util()->SetSilentMode(state_.silent);
    state_.engine.Sign()->SetSilentMode(state_.silent);
    return S_OK;
}

// Invisible at run time; a host that draws it anyway sees an ellipse on white.
void CnrapiCtrl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
    pdc->FillRect(rcBounds, CBrush::FromHandle(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    pdc->Ellipse(rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom);
}

std::span<const CLSID> CnrapiCtrl::GetPropPageIDs() {
    static const CLSID pages[] = {CLSID_CnrapiPropPage};
    return pages;
}

}  // namespace qvt::zulbnr
