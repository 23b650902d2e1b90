/*
 * Holds the module-wide state of the helper and frames each exported call. An ExportCall notes
 * which slots are filled, Start opens COM, the init functions fill the slots the export needs,
 * Leave logs the result, and the destructor releases what was added. The init functions answer
 * fixed codes for their failures. The slots and the export depth are shared without a lock, so
 * they rely on exports running on one thread.
 */
#include "ZulSignHelperApp.h"

#include "com/runtime.h"
#include "log/QvtLog.h"
#include "win/memory.h"
#include "win/module.h"
#include "win/paths.h"
#include "zedivaz/Zedivaz.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulsignhelper {

namespace {

// Trivially destructible, so it stays readable until the library is unmapped.
bool g_appDestroyed = false;

constexpr HRESULT kOfficeNotLoaded = static_cast<HRESULT>(0x80044805);
constexpr HRESULT kOfficeFunctionMissing = static_cast<HRESULT>(0x80044806);

// Creates the control for one slot. The caller gets `failure` whatever went wrong; the HRESULT
// from CreateDispatch is kept only in the log.
HRESULT CreateDriver(std::unique_ptr<com::DispatchDriver>& slot, const char* progId,
                     HRESULT failure, const char* name) {
    // The driver is built outside the slot and moved in after success, so a failed creation leaves
    // the slot as it was and FilledSlots does not count it.
    auto driver = std::make_unique<com::DispatchDriver>();
    QVT_LOG_TRACE(kLogTag, "Calling CreateDispatch() of %s.", name);
    const HRESULT created = driver->CreateDispatch(progId);
    QVT_LOG_TRACE(kLogTag, "After CreateDispatch() of %s, returned 0x%x.", name,
                  static_cast<unsigned>(created));
    if (FAILED(created)) {
        QVT_LOG_ERROR(kLogTag, "Cannot create %s: 0x%x", name, static_cast<unsigned>(created));
        return failure;
    }
    slot = std::move(driver);
    return S_OK;
}

template <class Function>
bool Resolve(HMODULE module, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(GetProcAddress(module, name));
    if (slot == nullptr) QVT_LOG_ERROR(kLogTag, "GetProcAddress(%s) failed", name);
    return slot != nullptr;
}

// The object slots as bits of a set.
enum ObjectSlot : unsigned { kWbUtil = 1, kCommon = 2, kSigning = 4, kEncryption = 8 };

// Takes the snapshot that ExportCall compares against at its end. The Office add-in has no bit
// here, because its release depends on the export depth instead.
unsigned FilledSlots() {
    const ObjectSlots& slots = Slots();
    return (slots.wbUtil ? kWbUtil : 0u) | (slots.common ? kCommon : 0u) |
           (slots.signing ? kSigning : 0u) | (slots.encryption ? kEncryption : 0u);
}

// Releases the slots of `which`.
void ReleaseObjects(unsigned which) {
    ObjectSlots& slots = Slots();
    if ((which & kWbUtil) != 0) slots.wbUtil.Reset();
    if ((which & kCommon) != 0) slots.common.Reset();
    if ((which & kSigning) != 0) slots.signing.reset();
    if ((which & kEncryption) != 0) slots.encryption.reset();
}

// How many exports are running, the outermost included (they run on one thread).
int g_exportDepth = 0;

}  // namespace

CZulSignHelperApp::~CZulSignHelperApp() { g_appDestroyed = true; }

bool ZulSignHelperAppAlive() { return !g_appDestroyed; }

CZulSignHelperApp& ZulSignHelperApp() {
    static CZulSignHelperApp app;
    return app;
}

// KindOf classifies files by these two lists; until this has run it works with empty ones.
BOOL CZulSignHelperApp::InitInstance() {
    LogReadSettings();
    wordExtensions_ = ReadExtensionList("WordExt");
    excelExtensions_ = ReadExtensionList("ExcelExt");
    return CWinApp::InitInstance();
}

int CZulSignHelperApp::ExitInstance() {
    wordExtensions_.clear();
    excelExtensions_.clear();
    return CWinApp::ExitInstance();
}

ObjectSlots& Slots() {
    static ObjectSlots slots;
    return slots;
}

FailureWords& LastFailureWords() {
    static FailureWords last;
    return last;
}

std::string InstallDirectory() { return ReadMachineString(kProductKey, "InstallDirectory"); }

HRESULT initVqWBUtilInstance() {
    QVT_LOG_TRACE(kLogTag, "Calling CoCreateInstance() of VQWBUTIL.");
    const HRESULT hr = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IVqWBUtil, Slots().wbUtil.OutVoid());
    QVT_LOG_TRACE(kLogTag, "After CoCreateInstance() of VQWBUTIL, returned 0x%x.",
                  static_cast<unsigned>(hr));
    // Every creation failure becomes this one code, so the cause can be read only from the trace
    // line above.
    return FAILED(hr) ? static_cast<HRESULT>(0x80044801) : S_OK;
}

HRESULT initZulbpsuiInstance() {
    QVT_LOG_TRACE(kLogTag, "Calling CoCreateInstance() of ZULBPSUI.");
    const HRESULT hr = CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                                        Slots().common.OutVoid());
    QVT_LOG_TRACE(kLogTag, "After CoCreateInstance() of ZULBPSUI, returned 0x%x.",
                  static_cast<unsigned>(hr));
    return FAILED(hr) ? static_cast<HRESULT>(0x80044802) : S_OK;
}

HRESULT initZulbnrInstance() {
    return CreateDriver(Slots().signing, zulbnr::kDidovProgId, static_cast<HRESULT>(0x80044803),
                        "ZULBNR");
}

HRESULT initZulbconfInstance() {
    return CreateDriver(Slots().encryption, zedivaz::kZedivazProgId,
                        static_cast<HRESULT>(0x80044804), "ZULBCONF");
}

HRESULT initZulOfficeInstance() {
    OfficeAddin& office = Slots().office;
    // The add-in can outlive the export that loaded it, so a later call reuses the module instead
    // of loading it a second time.
    if (office.module != nullptr) return S_OK;
    const std::string path = win::InstalledFile(InstallDirectory(), "KQOffice.dll");
    QVT_LOG_TRACE(kLogTag, "Calling LoadLibrary() of %s.", path.c_str());
    office.module = LoadLibrary(path.c_str());
    if (office.module == nullptr) {
        QVT_LOG_ERROR(kLogTag, "LoadLibrary(%s) failed: %lu", path.c_str(),
                      static_cast<unsigned long>(GetLastError()));
        office = OfficeAddin{};
        return kOfficeNotLoaded;
    }
    // The chain stops at the first missing name: only that one is logged, and the pointers after
    // it stay null.
    const bool resolved =
        Resolve(office.module, "KqOfficeSignDocWithPolicyBlob", office.signDocWithPolicyBlob) &&
        Resolve(office.module, "KqOfficeBatchVerifyDocument", office.batchVerifyDocument) &&
        Resolve(office.module, "KqOfficeClearState", office.clearState) &&
        Resolve(office.module, "KqOfficePolicyView", office.policyView) &&
        Resolve(office.module, "KqOfficeSaveStoredResponse", office.saveStoredResponse);
    // Asked before a response is written back; an add-in without it has compound documents
    // only.
    office.isNewVerSigPresent = reinterpret_cast<decltype(&KqOfficeIsNewVerSigPresent)>(
        GetProcAddress(office.module, "KqOfficeIsNewVerSigPresent"));
    // isNewVerSigPresent does not count towards the result, so it can be null after S_OK and has
    // to be tested before a call.
    return resolved ? S_OK : kOfficeFunctionMissing;
}

void FreeOfficeAddin() {
    OfficeAddin& office = Slots().office;
    if (office.module != nullptr) FreeLibrary(office.module);
    // The entry points lead into the unloaded module, so they are cleared with it; the null module
    // also makes the next initZulOfficeInstance load afresh.
    office = OfficeAddin{};
}

// The snapshot is taken on construction, so an object must exist before its export fills any slot.
ExportCall::ExportCall(const char* name, Cleanup cleanup)
    : name_(name), cleanup_(cleanup), filledAtStart_(FilledSlots()) {
    ++g_exportDepth;
    QVT_LOG_TRACE(kLogTag, "%s() Entered. Heap check returned %d", name_, _heapchk());
}

HRESULT ExportCall::Start() {
    const HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CoInitialize() failed in %s(): 0x%x", name_,
                      static_cast<unsigned>(hr));
        logExit_ = false;  // a failed start logs no exit
        return hr;
    }
    // CoInitialize also succeeds, with S_FALSE, when the thread already has COM, and that call
    // needs its own CoUninitialize. A nested export therefore balances only its own.
    apartment_ = true;
    return S_OK;
}

HRESULT ExportCall::Leave(HRESULT result) {
    QVT_LOG_TRACE(kLogTag, "Leaving %s(), Return code: 0x%x.", name_,
                  static_cast<unsigned>(result));
    return result;
}

ExportCall::~ExportCall() {
    // The objects go before the apartment they live in.
    const bool outermost = --g_exportDepth == 0;
    // The complement selects the slots that were empty at the start. With wbUtil and common
    // filled, filledAtStart_ is 3, so ~3 has bits 4 and 8 set and only signing and encryption are
    // released.
    if (cleanup_ != Cleanup::None) ReleaseObjects(~filledAtStart_);
    // A nested export must not unload the module, since the outer one may still call through its
    // entry points.
    if (cleanup_ == Cleanup::ObjectsAndOffice && outermost) FreeOfficeAddin();
    if (apartment_) CoUninitialize();
    if (logExit_) {
        QVT_LOG_TRACE(kLogTag, "%s() Exited. Heap check returned %d", name_, _heapchk());
    }
}

}  // namespace qvt::zulsignhelper
