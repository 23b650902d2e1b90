// The recipient choice of VqWBUtil: the address book's chosen persons turned into recipient
// certificates, and the thumbprint lookups it is built from.
#pragma once

#include <string>

#include "capi/wincrypt.h"
#include "workbench/ProviderRecords.h"

namespace vqwbutil {

// A string-table text of this module.
std::string LoadText(UINT id);
// text with its first "%s" replaced by argument (no other formatting).
std::string FillIn(std::string text, const std::string& argument);

// The certificate with this SHA-1 thumbprint (hexadecimal, either case) in the user's
// "AddressBook" store, else in "MY"; null when neither has it.
PCCERT_CONTEXT AddfnWABThumbprintToCertContext(const std::string& thumbprint);
// Fills entry from the certificate of a thumbprint: S_OK, 0x83ff0410 when the certificate's
// key usage lacks key encipherment (the entry is filled all the same), or a failure code
// when there is no such certificate (the entry untouched).
HRESULT AddfngetCertFromWABThumbPrint(const std::string& thumbprint, ENCKEYINFO& entry);
// The subject's display name and the certificate's description; empty when the
// certificate is not found or the text cannot be made.
std::string AddfnGetWABBestName(const std::string& thumbprint);
std::string AddfnGetWABCertString(const std::string& thumbprint);

// EnumAddrBookKeyCerts of the utility: the address book's recipient dialog, then one
// certificate per chosen person (picked by the user when a person has several).
HRESULT ChooseRecipientCertificates(ENCKEYINFO_ARR* keys);

}  // namespace vqwbutil
