// The add-in's module object: the two controls the flows drive, the operation locks, the
// module of the shared resources, and the start and end of the library.
#pragma once

#include "OperationLocks.h"
#include "com/dispatch_driver.h"
#include "ui/afxwin.h"

namespace qvt::zuloffice {

// The signing control and the encryption control, made by ProgID for an export and kept
// across exports where a flow needs them later (verification results, sign-over).
class Controls {
public:
    // Step 1 of an export: unless the controls exist, COM for the thread and both controls.
    // False after showing "Initialization of controls failed" when COM or either control
    // fails; then neither control is kept and COM is left as it was. The module holds one
    // initialisation of COM exactly while the controls live, however many exports run
    // step 1 without step 3.
    bool Create();
    // Step 3: releases the controls when they exist, then leaves COM.
    void Release();
    // Releases the controls without leaving COM (the library is leaving the process).
    void Drop();

    bool Created() const { return created_; }
    com::DispatchDriver& Signing() { return signing_; }
    com::DispatchDriver& Encryption() { return encryption_; }

private:
    com::DispatchDriver signing_;
    com::DispatchDriver encryption_;
    bool created_ = false;
};

class CZulOfficeApp : public CWinApp {
public:
    ~CZulOfficeApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    Controls& TheControls() { return controls_; }
    OperationLocks& Locks() { return locks_; }
    // The module of the shared resources (icons, about box).
    HMODULE Resources() const { return resources_; }

private:
    Controls controls_;
    OperationLocks locks_;
    HMODULE resources_ = nullptr;
};

CZulOfficeApp& ZulOfficeApp();
// False once the module object is gone. At the process's exit the static objects go before
// the library's detach runs; the detach then has nothing left to close.
bool ZulOfficeAppAlive();

// The host process's executable is Excel ("excel" without regard to case): documents are
// workbooks.
bool HostIsExcel();

// Shreds a file through the certificate and key utility (overwritten first when secure
// deletion is configured); false when there is no path or the shredding failed.
bool ShredFile(const char* path);

}  // namespace qvt::zuloffice
