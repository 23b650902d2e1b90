// The certificate viewer of the signing control: a modal property sheet over one chain
// (General, Details, Certification Path), the display rows of a certificate's extensions,
// and the status classification its pages share.
//
// Texts come from the resources of the module that holds the viewer (the signing control);
// callers inside that module run with its resource handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asnkit/asnkit.h"
#include "win/types.h"

namespace qvt::certview {

// One row of the Details page: a field name and its value text.
struct ExtensionRow {
    std::string field;
    std::string value;
};
using ExtensionRows = std::vector<ExtensionRow>;

// Releases each text and each extension of the record through AU_Free and clears it.
void FreeCertInfo(AU_CERT_INFO* info);

// One certificate of the chain as the pages show it. The record is owned and released with
// the entry; the rows are built by the Details page the first time it starts.
struct CertViewEntry {
    CertViewEntry() = default;
    ~CertViewEntry() { FreeCertInfo(&info); }
    CertViewEntry(CertViewEntry&& other) noexcept;
    CertViewEntry& operator=(CertViewEntry&& other) noexcept;
    CertViewEntry(const CertViewEntry&) = delete;
    CertViewEntry& operator=(const CertViewEntry&) = delete;

    AU_CERT_INFO info{};
    ExtensionRows nonCritical;
    ExtensionRows critical;
    std::string thumbprint;  // empty when none
};

// What one viewer shows; entry 0 is the end-entity certificate, the last the root.
struct CertViewInputs {
    std::vector<CertViewEntry> entries;
    std::vector<DWORD> statuses;
    std::vector<std::vector<BYTE>> certificates;  // the DER of each
    bool privateKey = false;  // the signer holds the end-entity certificate's key
    std::string notBefore;    // of the end-entity certificate, as its record has them
    std::string notAfter;
};

// Runs the viewer ("Certificate", no owner, General first) until it is closed.
void RunCertificateViewer(CertViewInputs& inputs);

// ---- Extension rows --------------------------------------------------------------------------
// Appends one row per extension of the record that yields a value, critical ones to
// `critical`: 1, or 0 for a null record.
int getExtensions(const AU_CERT_INFO* info, ExtensionRows* nonCritical, ExtensionRows* critical);
// Appends (field, value): 1, or 0 when either is null.
int AddExtensionsToList(ExtensionRows* rows, const char* field, const char* value);
// Two upper-case hex digits a byte, a blank after every second byte, no blank at either end
// (30 03 01 01 FF: "3003 0101 FF").
std::string FormatHexPairs(const unsigned char* bytes, size_t length);
// The parts CN, T, OU, O, E, STREET, L, P, PostalCode, C that are set, trimmed, ", " between.
std::string FormatRDNInfo(const AU_RDN_INFO& info);

// ---- Status --------------------------------------------------------------------------------
bool IsCertExpired(DWORD status);
bool IsCertUntrusted(DWORD status);
bool IsCertRevoked(DWORD status);
bool IsCertRevocationUnknown(DWORD status);
bool IsCertStatusOK(DWORD status);
// The string id of the status text, and the text.
UINT CertStatusTextId(DWORD status);
std::string GetCertStatusText(DWORD status);

// "Monday, January 5 2004, 10:20:30" as "1/5/2004" (month 13 for an unknown month name).
std::string FormatCertDate(std::string_view validity);
// The first name value of a multi-line labelled name ("CN = Test User\r\n..." gives
// "Test User"); the issuer's form trims leading blanks after the cut.
std::string ShortSubjectName(const char* subject);
std::string ShortIssuerName(const char* issuer);

// The path of the help file in the installation folder `directory`, whatever the letter
// case of its name there ("qvt.CHM" when no such file is found).
std::string HelpFileIn(const std::string& directory);

}  // namespace qvt::certview
