// A time stamp added by the enforcement core itself, for tests of other modules that need a
// container holding one: the core's container object decodes and encodes the container, so
// that its handles are the core's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvtff/QVTFF.h"
#include "win/types.h"

namespace qvt::polenf::testing {

class CoreTimeStamp {
public:
    CoreTimeStamp();
    ~CoreTimeStamp();
    CoreTimeStamp(const CoreTimeStamp&) = delete;
    CoreTimeStamp& operator=(const CoreTimeStamp&) = delete;

    // S_OK once the core is up, with its container object.
    HRESULT InitResult() const;
    IQVTFileMgmt* FileMgmt() const;
    // Stamps the datum of the file (handles of FileMgmt()) silently through the time-stamp
    // provider of that name, with the token identifier details given; the core's result text
    // goes to *resultText.
    HRESULT Stamp(QVT_HANDLE file, QVT_HANDLE datum, const char* provider,
                  const std::vector<BYTE>& tidDetails, std::string* resultText);

private:
    struct Core;
    std::unique_ptr<Core> core_;
};

}  // namespace qvt::polenf::testing
