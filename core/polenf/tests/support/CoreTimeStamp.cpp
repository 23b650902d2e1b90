/*
 * Runs a time-stamp operation through an enforcement core held in a private struct. Stamp fills a
 * request, performs it, copies the result text if wanted and then hands the request to FreeOpInfo,
 * whether or not the operation succeeded.
 */
#include "CoreTimeStamp.h"

#include "QVTPEImpl.h"

namespace qvt::polenf::testing {

struct CoreTimeStamp::Core {
    CQVTPEImpl impl;
};

CoreTimeStamp::CoreTimeStamp() : core_(std::make_unique<Core>()) {}
// Defaulted here, where Core is complete, because unique_ptr needs the full type to delete it.
CoreTimeStamp::~CoreTimeStamp() = default;

HRESULT CoreTimeStamp::InitResult() const { return core_->impl.InitResult(); }
IQVTFileMgmt* CoreTimeStamp::FileMgmt() const { return core_->impl.FileMgmt(); }

HRESULT CoreTimeStamp::Stamp(QVT_HANDLE file, QVT_HANDLE datum, const char* provider,
                             const std::vector<BYTE>& tidDetails, std::string* resultText) {
    CQVTPERequest stamping;
    stamping.eOperation = QVTOp_TimeStamp;
    stamping.bSilent = 1;
    stamping.hQVTFile = file;
    stamping.hQVTDatum = datum;
    QVT_OP_TIMESTAMP& stamp = stamping.Append(QVTOp_TimeStamp).TimeStamp();
    stamp.szProviderName = provider;
    stamp.TIDDetails = tidDetails;
    const HRESULT hr = core_->impl.PerformOperation(stamping);
    if (resultText != nullptr) *resultText = stamping.szResultText;
    core_->impl.FreeOpInfo(stamping);
    return hr;
}

}  // namespace qvt::polenf::testing
