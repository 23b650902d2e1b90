// What ZulCore's pages share: the module's log tag and help context, the test for an
// installation without public-key infrastructure, the main configuration key, the module's
// texts and the list of all signing certificates.
#pragma once

#include <string>

#include "win/reg_key.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

class CWnd;

namespace qvt::zulcore {

inline constexpr char kLogTag[] = "ZULCORE";

// HKEY_CURRENT_USER: the user's settings; HKEY_LOCAL_MACHINE: InstallDirectory.
inline constexpr char kMainKey[] = "Software\\Quenda Technologies\\quenda QVT";
// HKEY_LOCAL_MACHINE: Sec_Frk.
inline constexpr char kVendorKey[] = "Software\\Quenda Technologies";

// The help topic HelpDisplay opens: set by the page or dialog shown last that has one.
enum HelpContext : int {
    kHelpNone = 0,
    kHelpBasicSettings = 1,
    kHelpValidationSettings = 2,
    kHelpAdvancedValidation = 3,
    kHelpTrustedRoots = 4,
};
void SetHelpContext(HelpContext context);
HelpContext CurrentHelpContext();
// The HTML Help context id of a help context; 0 for none.
DWORD HelpContextId(HelpContext context);
// Opens the help topic of the current help context in the installation's help file
// (nothing without a context or an InstallDirectory).
void ShowHelp();

// 0 on an installation without public-key infrastructure (HKLM Sec_Frk is 4), 1 otherwise,
// also when Sec_Frk cannot be read.
int CheckNPKI();

// Opens, creating what is missing, HKEY_CURRENT_USER's main key (subKey empty) or a key
// below it, for writing: "Software" with read, create-subkey and set-value rights, then the
// vendor's and the product's keys with write rights, then the subkey path in one step.
// ERROR_SUCCESS, or the first step's error (nothing is held then).
LONG CreateUserKey(const char* subKey, win::RegKey& key);

// A text of the module's string table ("" when it has none of that id).
std::string LoadText(UINT id);
// "Internal error." with the error icon (and the caption given, if any): a save that failed.
void ShowInternalError(CWnd* owner, const char* caption = nullptr);

// Copies of the certificates of all signing keys of all providers that the CryptoAPI
// signing provider knows, providers in their enumeration order, keys in each provider's.
// The list must come empty; its array and every blob are malloc'd, for the caller to free
// (FreeCertificateList). The answer is S_OK, or the first failure: the provider's creation,
// the enumeration of providers, or the first provider whose keys could not be enumerated
// (the certificates of the other providers are in the list all the same). Failures are told
// with message boxes.
HRESULT GetAllSigningCertsForAllCSPs(st_VQ_DATA_BLOB_LIST* list);
void FreeCertificateList(st_VQ_DATA_BLOB_LIST* list);

}  // namespace qvt::zulcore
