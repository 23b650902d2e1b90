// zulSignHelper's module object and the module-wide slots of the objects an export creates.
//
// The slots are not locked: the exports run one at a time per process (the shell extension
// calls them from its user-interface thread). Each export empties the slots it filled
// before it returns, except the Office add-in that ZulSignHelperIsDocumentSigned loads,
// which stays until the next list flow that uses the add-in has finished.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zulsignhelper/FileClasses.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "kqoffice/KqOffice.h"
#include "ui/afxwin.h"
#include "workbench/IVqWBUtil.h"
#include "zulbpsui/Common.h"

namespace qvt::zulsignhelper {

inline constexpr char kLogTag[] = "ZULSIGNHELPER";

class CZulSignHelperApp : public CWinApp {
public:
    ~CZulSignHelperApp() override;

    // Reads the logger settings and the Word and Excel extension lists.
    BOOL InitInstance() override;
    int ExitInstance() override;

    OfficeKind KindOf(std::string_view file) const {
        return OfficeDocumentKind(file, wordExtensions_, excelExtensions_);
    }

private:
    std::vector<std::string> wordExtensions_;
    std::vector<std::string> excelExtensions_;
};

CZulSignHelperApp& ZulSignHelperApp();
// False once the module object is gone (the static objects go before the detach runs).
bool ZulSignHelperAppAlive();

// The Office add-in (KqOffice) and the five entry points the flows call.
struct OfficeAddin {
    HMODULE module = nullptr;
    decltype(&KqOfficeSignDocWithPolicyBlob) signDocWithPolicyBlob = nullptr;
    decltype(&KqOfficeBatchVerifyDocument) batchVerifyDocument = nullptr;
    decltype(&KqOfficeClearState) clearState = nullptr;
    decltype(&KqOfficePolicyView) policyView = nullptr;
    decltype(&KqOfficeSaveStoredResponse) saveStoredResponse = nullptr;
    // Optional: whether a document carries the newer Word signature.
    decltype(&KqOfficeIsNewVerSigPresent) isNewVerSigPresent = nullptr;
};

struct ObjectSlots {
    com::ComPtr<IVqWBUtil> wbUtil;                    // the certificate and key utility
    com::ComPtr<ICommon3_1> common;                   // the policy selection server
    std::unique_ptr<com::DispatchDriver> signing;     // "DIDOV.didovCtrl.1"
    std::unique_ptr<com::DispatchDriver> encryption;  // the encryption control
    OfficeAddin office;
};
ObjectSlots& Slots();

// The words a control gave with the failure that ended the last list flow's encryption, for
// the code it answered; empty when it gave none. They say more than the product's text for
// the code (a policy's refusal names the recipient and the rule), so
// ZulSignHelperFormatErrorMessage adds them to that code's text. A new list flow forgets them.
struct FailureWords {
    HRESULT code = S_OK;
    std::string words;
};
FailureWords& LastFailureWords();

// Fill one slot each: 0, or the add-in's code for the object (0x80044801 to 0x80044806).
HRESULT initVqWBUtilInstance();
HRESULT initZulbpsuiInstance();
HRESULT initZulbnrInstance();
HRESULT initZulbconfInstance();
// Loads "KQOffice.dll" from the install directory and resolves the five entry points; 0 at
// once when the add-in is loaded. A missing entry point leaves the module in its slot.
HRESULT initZulOfficeInstance();
// Frees the Office add-in and clears its entry points.
void FreeOfficeAddin();

// A policy selection server method's result: its lResult, or the failure of the call itself
// when that wrote no failure.
inline HRESULT ServerResult(HRESULT called, LONG result) {
    return FAILED(called) && result >= 0 ? called : static_cast<HRESULT>(result);
}

// The install directory of the product (HKLM "...\quenda QVT" `InstallDirectory`), or "".
std::string InstallDirectory();

// One export's call: its entry and exit in the log (with the heap check), COM for the call,
// and at its end the release of the slots it filled. A slot already filled when the export
// began belongs to the export that filled it (an export called from inside another, such as
// the result dialog's Verify, leaves the outer export's objects in place); the Office add-in
// is freed by the outermost export only. Exports that create no object release nothing, so
// that the list flows can call them. Start answers CoInitialize's failure, which the export
// returns at once.
enum class Cleanup { None, Objects, ObjectsAndOffice };

class ExportCall {
public:
    ExportCall(const char* name, Cleanup cleanup);
    ~ExportCall();
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;

    HRESULT Start();
    // Logs the export's result; answers it.
    HRESULT Leave(HRESULT result);

private:
    const char* name_;
    Cleanup cleanup_;
    unsigned filledAtStart_;  // the slots (ObjectSlot bits) already filled at the start
    bool apartment_ = false;
    bool logExit_ = true;
};

}  // namespace qvt::zulsignhelper
