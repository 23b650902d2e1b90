// The plug-in's binding to the viewer: the one export PlugInMain, the handshake, the import
// of the viewer's tables and the four callbacks the viewer calls at load and unload.
#include <cstring>

#include "PlugIn.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace qvt::zuladbsn {
namespace {

constexpr win::GuardCodes<ASBool> kGuard{false, false, LogGuardFailure<kLogTag>};

// Set once by PlugInMain, which refuses a null core. Import and Wrap dereference it unchecked, so
// neither may run earlier.
const CoreHFT* gCore = nullptr;

// A null result means the table could not be had. The version is zeroed first, so a request that
// writes none leaves 0 rather than a stale number.
const void* Import(const char* name, ASVersion minimum, ASVersion* obtained) {
    *obtained = 0;
    return gCore->GetHFT(name, minimum, obtained);
}

// Goes through void* and back to the same F, so each wrapped function must have exactly the type
// of the handshake field that receives it. State().extension has to be set beforehand.
template <class F>
F Wrap(F function) {
    return reinterpret_cast<F>(
        gCore->CreateCallback(State().extension, reinterpret_cast<void*>(function)));
}

ASBool PluginExportHFTs() { return true; }

ASBool PluginImportReplaceAndRegister() {
    return win::Guard(kGuard, [&]() -> ASBool {
        ASVersion version = 0;
        ViewerTables& tables = State().tables;
        tables.digSig = static_cast<const DigSigHFT*>(Import("DigSigHFT", 1, &version));
        if (tables.digSig == nullptr) {
            QVT_LOG_ERROR(kLogTag, "The viewer offers no DigSigHFT");
            return false;
        }
        // Runs only once tables.digSig is stored. Without that table the callback has already
        // answered false and no handler is registered.
        RegisterSignatureHandler();
        // A viewer without the forms layer still loads the plug-in.
        tables.forms = static_cast<const FormsHFT*>(Import("Forms", 0x10001, &version));
        // tables.forms may be null here, so code that uses it must check first.
        return true;
    });
}

ASBool PluginInit() {
    return win::Guard(kGuard, [&]() -> ASBool {
        LogReadSettings();
        return CreateSigningObjects();
    });
}

// Answers true whatever the release did: the guard's result is dropped, and an exception raised by
// the viewer ends in the empty handler.
ASBool PluginUnload() {
    DURING
    win::Guard(kGuard, [&]() -> ASBool {
        ReleaseSigningObjects();
        return true;
    });
    HANDLER
    END_HANDLER
    return true;
}

ASBool PIHandshake(ASUns32 handshakeVersion, PIHandshakeData* data) {
    if (handshakeVersion != kHandshakeVersion) {
        return false;
    }
    data->extensionName = Atom("ZUL_Sign");
    data->exportHFTs = Wrap(PluginExportHFTs);
    data->importReplaceAndRegister = Wrap(PluginImportReplaceAndRegister);
    data->init = Wrap(PluginInit);
    data->unload = Wrap(PluginUnload);
    return true;
}

ASBool HandshakeCallback(ASUns32 handshakeVersion, PIHandshakeData* data) {
    return win::Guard(kGuard, [&]() -> ASBool {
        if (handshakeVersion != kHandshakeVersion || data == nullptr ||
            data->handshakeVersion != kHandshakeVersion) {
            return false;
        }
        // Must precede PIHandshake, whose Wrap calls pass this id to CreateCallback.
        State().extension = data->extensionId;
        // Fetching the tables before any callback is handed over means the later callbacks can
        // count on them. One missing required table refuses the whole handshake.
        if (!ImportTables()) {
            return false;
        }
        return PIHandshake(handshakeVersion, data);
    });
}

}  // namespace

bool ImportTables() {
    ViewerTables& tables = State().tables;
    tables.core = gCore;
    // Required, in this order; each at the highest version offered, at least 4.0.
    struct Required {
        const char* name;
        const void** table;
    };
    // Shared target for tables that must be present but whose pointers are not kept.
    const void* ignored = nullptr;
    const Required required[] = {
        {"AcroSupport", reinterpret_cast<const void**>(&tables.support)},
        {"Core", &ignored},
        {"Cos", reinterpret_cast<const void**>(&tables.cos)},
        {"PDModel", reinterpret_cast<const void**>(&tables.model)},
        {"PDFEditWrite", &ignored},
        {"PDFEditRead", &ignored},
        {"PDSysFont", reinterpret_cast<const void**>(&tables.sysFont)},
        {"PagePDEContent", reinterpret_cast<const void**>(&tables.pageContent)},
        {"AcroView", reinterpret_cast<const void**>(&tables.view)},
        {"PDSWrite", &ignored},
        {"PDSRead", &ignored},
        {"Win", reinterpret_cast<const void**>(&tables.win)},
    };
    // Stops at the first missing table. Those fetched before it stay set in State().
    for (const Required& entry : required) {
        ASVersion version = 0;
        *entry.table = Import(entry.name, 0x40000, &version);
        if (*entry.table == nullptr) {
            return false;
        }
        if (std::strcmp(entry.name, "AcroView") == 0) {
            tables.viewVersion = version;
        }
    }
    // The results are dropped, so a viewer lacking these still passes.
    for (const char* optional : {"ASExtra", "AcroViewSweetPea", "AcroColorHFT"}) {
        ASVersion version = 0;
        Import(optional, 0x40000, &version);
    }
    return true;
}

}  // namespace qvt::zuladbsn

// The viewer is offered the lower of its own version and kHandshakeVersion. A newer viewer
// therefore gets kHandshakeVersion, while one that is a version behind gets its own number back
// and is then turned away by HandshakeCallback, which accepts only an exact match.
extern "C" __attribute__((visibility("default"))) ASBool PlugInMain(ASUns32 viewerVersion,
                                                                    ASUns32* handshakeVersion,
                                                                    PIHandshakeProc* handshake,
                                                                    PIStartupData* startup) {
    using namespace qvt::zuladbsn;
    // Checked before anything is stored, so a refused start leaves gCore and State() untouched.
    if (startup == nullptr || startup->core == nullptr || handshakeVersion == nullptr ||
        handshake == nullptr) {
        return false;
    }
    gCore = startup->core;
    State().module = startup->module;
    *handshakeVersion = viewerVersion < kHandshakeVersion ? viewerVersion : kHandshakeVersion;
    *handshake = HandshakeCallback;
    return true;
}
