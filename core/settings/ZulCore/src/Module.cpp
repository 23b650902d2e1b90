/*
 * Provides the services the module's pages share: the current help topic, access to the settings
 * keys, string resources, error boxes, the test for public-key infrastructure and the list of
 * signing certificates. For help, a page sets the context, and ShowHelp later maps it to a topic
 * number and finds the help file through the registry. The help context is the one piece of state
 * kept between calls. A certificate list belongs to the caller, who gives it back to
 * FreeCertificateList.
 */
#include "Module.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxwin.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "workbench/IVqSign.h"

namespace qvt::zulcore {
namespace {

// One module-wide value; every page and dialog runs on the host's user-interface thread.
HelpContext g_helpContext = kHelpNone;

// What a Sec_Frk read may hold; a longer value counts as unreadable.
constexpr size_t kSecFrkBuffer = 260;
// The security framework of an installation without public-key infrastructure.
constexpr DWORD kNonPkiFramework = 4;

// "OK" only, no icon: one provider's keys could not be listed.
void ShowText(UINT id, UINT type) {
    // The caller chooses buttons and icon through type. With a null caption Windows titles the box
    // "Error".
    const std::string text = LoadText(id);
    ::MessageBox(nullptr, text.c_str(), nullptr, type);
}

}  // namespace

void SetHelpContext(HelpContext context) { g_helpContext = context; }

HelpContext CurrentHelpContext() { return g_helpContext; }

DWORD HelpContextId(HelpContext context) {
    switch (context) {
        case kHelpBasicSettings:
            return 2102;
        case kHelpValidationSettings:
            return 2104;
        case kHelpAdvancedValidation:
            return 2105;
        case kHelpTrustedRoots:
            return 2106;
        case kHelpNone:
            break;
    }
    // kHelpNone and any number outside the enum end here; ShowHelp takes 0 as nothing to open.
    return 0;
}

void ShowHelp() {
    const DWORD context = HelpContextId(CurrentHelpContext());
    if (context == 0) return;
    win::RegKey product;
    std::string folder;
    if (product.Open(HKEY_LOCAL_MACHINE, kMainKey, KEY_READ) == ERROR_SUCCESS) {
        folder = product.ReadString("InstallDirectory").ValueOr(std::string());
    }
    // A key that could not be opened also ends here, since folder is then still empty. MAX_PATH is
    // 260, so 259 characters is the longest folder accepted.
    if (folder.empty() || folder.size() > MAX_PATH - 1) {
        QVT_LOG_ERROR(kLogTag, "No InstallDirectory: no help is opened");
        return;
    }
    // In HtmlHelp's syntax the part after ">" names the window the topic opens in.
    const std::string help = folder + "\\qvt.CHM>$global_show";
    HtmlHelp(nullptr, help.c_str(), HH_HELP_CONTEXT, context);
}

// Answers 0 for one stored number only; every failure to read gives 1, so CreatePages then still
// adds the validation and signature pages.
int CheckNPKI() {
    QVT_LOG_TRACE(kLogTag, "Entered CheckNPKI");
    win::RegKey vendor;
    if (const LONG error = vendor.Open(HKEY_LOCAL_MACHINE, kVendorKey, KEY_READ);
        error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not open the vendor key: %ld", static_cast<long>(error));
        return 1;
    }
    const win::RegValue<std::vector<BYTE>> stored = vendor.ReadData("Sec_Frk");
    if (!stored || stored->size() > kSecFrkBuffer) {
        QVT_LOG_ERROR(kLogTag, "Could not read Sec_Frk: %ld", static_cast<long>(stored.status));
        return 1;
    }
    // The first four bytes as a DWORD, whatever the type; a shorter value is zero-padded.
    BYTE first[sizeof(DWORD)] = {};
    // On little-endian Windows the single byte 04 reads as 4, while the bytes 34 00, the text "4",
    // read as 52 and so answer 1.
    std::memcpy(first, stored->data(), std::min(stored->size(), sizeof first));
    DWORD framework = 0;
    std::memcpy(&framework, first, sizeof framework);
    QVT_LOG_TRACE(kLogTag, "Sec_Frk is %lu", static_cast<unsigned long>(framework));
    return framework == kNonPkiFramework ? 0 : 1;
}

LONG CreateUserKey(const char* subKey, win::RegKey& key) {
    key.Close();
    // "Software" is always there on a user's first log-on; a fresh hive here may lack it.
    win::RegKey software;
    LONG error = software.Create(HKEY_CURRENT_USER, "Software",
                                 KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
    win::RegKey vendor;
    if (error == ERROR_SUCCESS) {
        error = vendor.Create(software.Get(), "Quenda Technologies", KEY_WRITE);
    }
    win::RegKey product;
    if (error == ERROR_SUCCESS) error = product.Create(vendor.Get(), "quenda QVT", KEY_WRITE);
    if (error == ERROR_SUCCESS && subKey != nullptr && *subKey != '\0') {
        win::RegKey below;
        // The registry creates every missing key along a path, so "QVT Validation\CAM" needs just
        // this call.
        error = below.Create(product.Get(), subKey, KEY_WRITE);
        if (error == ERROR_SUCCESS) key = std::move(below);
    } else if (error == ERROR_SUCCESS) {
        key = std::move(product);
    }
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not create the settings key %s: %ld",
                      subKey != nullptr ? subKey : "", static_cast<long>(error));
    }
    return error;
}

std::string LoadText(UINT id) {
    // Button handlers run outside any export, where the host's state may be current; without the
    // switch the id would be looked up in the wrong module.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString text;
    if (!text.LoadString(id)) return {};
    return std::string(static_cast<const char*>(text));
}

void ShowInternalError(CWnd* owner, const char* caption) {
    const std::string text = LoadText(IDS_INTERNAL_ERROR);
    ::MessageBox(owner != nullptr ? owner->GetSafeHwnd() : nullptr, text.c_str(), caption,
                 MB_OK | MB_ICONERROR);
}

// Walks the providers and the keys of each, collecting certificate copies in a local vector. The
// caller's array is allocated only after both loops, so running out of memory returns an empty
// list rather than a partial one.
HRESULT GetAllSigningCertsForAllCSPs(st_VQ_DATA_BLOB_LIST* list) {
    QVT_LOG_TRACE(kLogTag, "Entered GetAllSigningCertsForAllCSPs");
    if (list == nullptr) return E_POINTER;
    // Overwrites what the list held without freeing it. Being emptied first, the list can go to
    // FreeCertificateList after any of the returns below.
    list->dwSizeOfList = 0;
    list->pListOfBlob = nullptr;
    // Declared before the interface pointer, so it is destroyed after it and the release still
    // happens inside the apartment.
    const com::Apartment apartment;
    if (!apartment.Initialised()) {
        QVT_LOG_TRACE(kLogTag, "COM could not be initialised");
        ShowText(IDS_INTERNAL_ERROR, MB_OK | MB_ICONERROR);
    }
    com::ComPtr<IVqSign> signing;
    const HRESULT created = CoCreateInstance(
        CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
        IID_IVqSign, signing.OutVoid());
    if (FAILED(created)) {
        QVT_LOG_TRACE(kLogTag, "VqSign could not be created: 0x%08X",
                      static_cast<unsigned>(created));
        ShowText(IDS_INTERNAL_ERROR, MB_OK | MB_ICONERROR);
        return created;
    }
    CSPINFO_ARR providers{};
    const HRESULT enumerated = signing->EnumCSPs(&providers);
    if (FAILED(enumerated)) {
        QVT_LOG_TRACE(kLogTag, "EnumCSPs failed: 0x%08X", static_cast<unsigned>(enumerated));
        ShowText(IDS_ENUM_CSPS_FAILED, MB_OK | MB_ICONERROR);
        return enumerated;
    }
    HRESULT result = enumerated;
    std::vector<ZUL_DATA_BLOB> found;
    bool complete = true;
    for (DWORD p = 0; p < providers.nCSPs && complete; ++p) {
        KEYINFO_ARR keys{};
        const HRESULT listed = signing->EnumCSPKeys(&providers.pCSPs[p], &keys);
        if (FAILED(listed)) {
            QVT_LOG_TRACE(kLogTag, "EnumCSPKeys failed for %s: 0x%08X",
                          providers.pCSPs[p].cspName != nullptr ? providers.pCSPs[p].cspName : "",
                          static_cast<unsigned>(listed));
            ShowText(IDS_NO_SIGNING_CERTS, MB_OK);
            // The first failure stays the answer: a later provider's success must not hide it.
            if (SUCCEEDED(result)) result = listed;
            continue;
        }
        for (DWORD k = 0; k < keys.nKeys && complete; ++k) {
            const ZUL_DATA_BLOB* certificate = keys.pKeys[k].keyCert;
            if (certificate == nullptr || certificate->pbData == nullptr) continue;
            // A copy is needed because the provider's own records are freed right after the key
            // loop.
            ZUL_DATA_BLOB copy{certificate->cbData,
                               static_cast<BYTE*>(std::malloc(certificate->cbData))};
            if (copy.pbData == nullptr) {
                // The break leaves the key loop only, so this provider's keys are still freed
                // below; the flag then stops the provider loop.
                complete = false;
                break;
            }
            std::memcpy(copy.pbData, certificate->pbData, certificate->cbData);
            found.push_back(copy);
        }
        signing->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
    }
    signing->VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
    if (!found.empty() && complete) {
        list->pListOfBlob =
            static_cast<ZUL_DATA_BLOB*>(std::malloc(found.size() * sizeof(ZUL_DATA_BLOB)));
        complete = list->pListOfBlob != nullptr;
    }
    if (!complete) {
        // The array pointer is null on every way here, so only the copied blobs need freeing.
        for (ZUL_DATA_BLOB& blob : found) std::free(blob.pbData);
        QVT_LOG_ERROR(kLogTag, "Out of memory for the signing certificates");
        return E_OUTOFMEMORY;
    }
    // Copies the records, not the bytes they point to: from here the blobs belong to the caller's
    // list. When nothing was found the array stays null and the size 0.
    if (!found.empty())
        std::memcpy(list->pListOfBlob, found.data(), found.size() * sizeof found[0]);
    list->dwSizeOfList = static_cast<DWORD>(found.size());
    QVT_LOG_TRACE(kLogTag, "Exiting GetAllSigningCertsForAllCSPs: %lu certificates, 0x%08X",
                  static_cast<unsigned long>(list->dwSizeOfList), static_cast<unsigned>(result));
    return result;
}

void FreeCertificateList(st_VQ_DATA_BLOB_LIST* list) {
    if (list == nullptr) return;
    // The blobs go first because their pointers live in the array. The reset at the end makes a
    // second call harmless.
    for (DWORD i = 0; i < list->dwSizeOfList; ++i) std::free(list->pListOfBlob[i].pbData);
    std::free(list->pListOfBlob);
    list->dwSizeOfList = 0;
    list->pListOfBlob = nullptr;
}

}  // namespace qvt::zulcore
