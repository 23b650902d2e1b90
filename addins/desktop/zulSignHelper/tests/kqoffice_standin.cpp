// A stand-in for the Office add-in's entry points that the desktop add-in calls, installed
// as lib/KqOffice.so of a test install directory. Every document is signed unless its name
// holds "unsigned"; the batch verification answers the hex number after "status-" in the
// document's name, else ZULSH_OFFICE_STATUS; a name that holds "newer" has the newer Word
// signature; asked with dialogs (not silently) it answers
// ZULSH_OFFICE_STATUS_SHOWN when that is set. Each call is appended as a line to the file
// named by ZULSH_OFFICE_RECORD.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqoffice/KqOffice.h"

namespace {

void Record(const char* call, const char* document) {
    const char* path = std::getenv("ZULSH_OFFICE_RECORD");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", call, document != nullptr ? document : "");
        std::fclose(file);
    }
}

}  // namespace

BOOL KqOfficeIsDocumentSigned(LPCSTR document) {
    return document != nullptr && std::strstr(document, "unsigned") == nullptr;
}

// A document whose name holds "newer" carries the newer Word signature.
int KqOfficeIsNewVerSigPresent(LPCSTR document) {
    return document != nullptr && std::strstr(document, "newer") != nullptr ? 1 : 0;
}

HRESULT KqOfficeBatchVerifyDocument(LPCSTR document, BOOL silent, BOOL isExcel) {
    Record(silent ? (isExcel ? "verify-silent-excel" : "verify-silent")
                  : (isExcel ? "verify-excel" : "verify"),
           document);
    const char* shown = std::getenv("ZULSH_OFFICE_STATUS_SHOWN");
    const char* named = document != nullptr ? std::strstr(document, "status-") : nullptr;
    const char* status = !silent && shown != nullptr ? shown
                         : named != nullptr          ? named + 7
                                                     : std::getenv("ZULSH_OFFICE_STATUS");
    return status != nullptr ? static_cast<HRESULT>(std::strtoul(status, nullptr, 16)) : 0;
}

int KqOfficeClearState() {
    Record("clear", nullptr);
    return 0;
}

int KqOfficeSaveStoredResponse(LPCSTR document, LPCSTR dataVersion) {
    Record("save", document);
    Record("version", dataVersion);
    return 0;
}

HRESULT KqOfficeSignDocWithPolicyBlob(LPCSTR document, IDispatch*, ICommon3_1*, VARIANT*, LPCSTR,
                                      BYTE, BYTE) {
    Record("sign", document);
    return E_NOTIMPL;
}

HRESULT KqOfficePolicyView(LPCSTR document, LPCSTR, LPCSTR) {
    Record("policy", document);
    return S_OK;
}
