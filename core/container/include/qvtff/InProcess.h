// The container object made in this process, without the component registry: for programs
// that link the object itself (qvtff_object), as fuzz targets and other modules' tests do.
#pragma once

#include "qvtff/QVTFF.h"

namespace qvtff {

// S_OK with a new object's IQVTFileMgmt (the caller's reference) in *files.
HRESULT CreateInProcess(IQVTFileMgmt** files);

}  // namespace qvtff
