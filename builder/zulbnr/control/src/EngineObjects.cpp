/*
 * Makes, keeps and releases the engine's helper objects, and the two handles that live inside the
 * container file object. CreateInstances can be called again at any time: it fills only what is
 * empty, and each step runs only while the ones before it succeeded. Both handles are released
 * through files_, so every path lets the datum go first, then the container, then files_ itself.
 */
#include "EngineObjects.h"

#include "ZulbnrApp.h"
#include "com/runtime.h"
#include "log/QvtLog.h"

namespace qvt::zulbnr {

HRESULT EngineObjects::CreateInstances() {
    if (!util_) util_ = std::make_unique<facades::CUnionWbUtil>();
    if (!sign_) sign_ = std::make_unique<facades::CUnionSign>();
    // Stays S_OK when both COM objects already exist, so a repeated call still goes on to the
    // facades.
    HRESULT hr = S_OK;
    if (!files_) {
        hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                              files_.OutVoid());
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "failed CreateInstances(QVTFF) code = %x",
                          static_cast<unsigned>(hr));
        }
    }
    if (SUCCEEDED(hr) && !enforcement_) {
        hr = CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTPolEnf3_1,
                              enforcement_.OutVoid());
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "failed CreateInstances(polenf) code = %x",
                          static_cast<unsigned>(hr));
        }
    }
    // The facades make only the provider objects still missing.
    if (SUCCEEDED(hr)) {
        hr = sign_->CreateInstances();
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "failed CreateInstances(vqsign) code = %x",
                          static_cast<unsigned>(hr));
        }
    }
    if (SUCCEEDED(hr)) {
        hr = util_->CreateInstances();
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "failed CreateInstances(WBUtil) code = %x",
                          static_cast<unsigned>(hr));
        }
    }
    // Also drops the current container and its datum, whose handles cannot outlive files_; a retry
    // starts from nothing.
    if (FAILED(hr)) ReleaseInstances();
    return hr;
}

void EngineObjects::SetCurrentFile(QVT_HANDLE file) {
    // The datum first: it is a member of the container.
    ForgetSectionDatum();
    // Setting the handle already held must not release it, or currentFile_ would name a released
    // object.
    if (files_ && currentFile_ != 0 && currentFile_ != file) files_->ReleaseQVTObject(currentFile_);
    currentFile_ = file;
}

void EngineObjects::ForgetSectionDatum() {
    if (files_ && sectionDatum_ != 0) files_->ReleaseQVTObject(sectionDatum_);
    sectionDatum_ = 0;
}

void EngineObjects::ReleaseInstances() {
    // Must run while files_ is still set, since the handles are released through it.
    ForgetCurrentFile();
    files_.Reset();
    enforcement_.Reset();
    // Empty when nothing was made, or when the destructor runs after an earlier release.
    if (sign_) sign_->Release();
    sign_.reset();
    if (util_) util_->Release();
    util_.reset();
}

}  // namespace qvt::zulbnr
