// Signature-image files from files and pages: any bytes give the datum's bytes or a code,
// in both output forms; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "com/com_ptr.h"
#include "esig/ESGFile.h"
#include "qvtff/InProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qvt::com::ComPtr<IQVTFileMgmt> files;
    if (qvtff::CreateInProcess(&files) != S_OK) {
        return 0;
    }
    for (const LONG form : {qvt::esig::kOutputBytes, qvt::esig::kOutputBase64}) {
        BSTR contents = nullptr;
        std::string errorText;
        qvt::esig::GetContentsFromElecSignatureFile(files.get(), std::span<const BYTE>(data, size),
                                                    "", &contents, form, &errorText);
        SysFreeString(contents);
    }
    return 0;
}
