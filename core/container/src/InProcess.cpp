/*
 * Makes a container object inside the calling process and hands back its IQVTFileMgmt interface,
 * clearing the output pointer before the attempt.
 */
#include "qvtff/InProcess.h"

#include "QVTFileMgmt.h"
#include "com/server.h"

namespace qvtff {

HRESULT CreateInProcess(IQVTFileMgmt** files) {
    if (files == nullptr) return E_POINTER;
    *files = nullptr;
    return qvt::com::ComObject<CQVTFileMgmt>::CreateInstance(nullptr, IID_IQVTFileMgmt,
                                                             reinterpret_cast<void**>(files));
}

}  // namespace qvtff
