// KqOffice's module object and its module-wide state: the operation locks, the flag of a
// warning shown during a verification, and the map of the Word reader's objects by document
// name. The per-thread records are in ThreadData.h.
//
// Nothing here is locked but the locks themselves: the Word macros call on the host's
// user-interface thread, and zulSignHelper one operation at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "OperationLocks.h"
#include "ui/afxwin.h"
#include "vqdocvwr/TBSExport.h"

namespace qvt::kqoffice {

class CKqOfficeApp : public CWinApp {
public:
    ~CKqOfficeApp() override;

    // Creates the four semaphores (a failure refuses the load), reads the logger settings.
    BOOL InitInstance() override;
    // Closes the semaphores and releases every thread's record.
    int ExitInstance() override;

    OperationLocks& Locks() { return locks_; }
    // Set once an object warning was shown during a verification; cleared when one starts.
    void SetWarningShown(bool shown) { warningShown_ = shown; }
    bool WarningShown() const { return warningShown_; }
    // The Word reader's objects by document file name (compared with regard to case).
    using ReaderMap = std::map<std::string, std::unique_ptr<wvWare::TBSExport>>;
    ReaderMap& DocumentReaders() { return documentReaders_; }

private:
    OperationLocks locks_;
    bool warningShown_ = false;
    ReaderMap documentReaders_;
};

CKqOfficeApp& KqOfficeApp();
// False once the module object is gone. At the process's exit the static objects go before
// the library's detach runs; the detach then has nothing left to close.
bool KqOfficeAppAlive();

}  // namespace qvt::kqoffice
