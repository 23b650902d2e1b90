// Certificate names and matching of the Entrust profile manager: the serial-number text and
// the DN text by which it identifies certificates, the matching of a DER certificate against
// a DER subject name or a DER IssuerAndSerialNumber, and the copy of collected certificates
// into an exported certificate list. All ASN.1 work goes through asnkit.
//
// Serial-number text: the content octets of the serial number's INTEGER (a leading zero
// octet included), two lowercase hexadecimal digits each. DN text: the RDNs of a Name from the
// last encoded to the first, joined with ", "; the pairs of one RDN in encoded order, joined
// with " + "; each pair "label=value", the value the attribute value's content octets as
// text, nothing escaped. The labels are this module's strings 13 to 26 and 29; a type
// outside the table is labelled with its dotted OID.
//
// The Entrust toolkit stand-in makes its issuer and serial texts with the same functions, so
// the identities stored from the toolkit and those made here from a certificate agree.
//
// Threading: no state of its own; asnkit serialises its calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "workbench/ProviderRecords.h"

namespace asnkit::schema::InformationFramework {
struct Name;
}

namespace qvt::entprofile {

// Out of memory, as the profile manager's exports report it (a negative 32-bit code).
inline constexpr long ENT_E_OUTOFMEMORY = static_cast<int32_t>(0x83FF0504u);

// The certificates a search collected: each one's DER bytes.
using CertBuffer = std::vector<BYTE>;
using CertBufferList = std::vector<CertBuffer>;

// What CertMatches compares a certificate with.
enum class MatchMode { SubjectName, IssuerAndSerial };

// The serial-number, issuer and subject texts of a DER certificate: 1 when the subject and
// issuer texts are both non-empty, otherwise 0 with all three texts empty.
int GetSrNoNIssuerName(DWORD cbCert, const BYTE* pbCert, std::string& serial, std::string& issuer,
                       std::string& subject);
// The serial-number text of the serial-number field of a decoded certificate; empty when
// its octets cannot be read.
std::string SerialToHex(::qbuf* serialNumber);
// The DER of the certificate's subject name in new memory of the C heap (released with
// free): 1, or 0 with nothing allocated.
int GetSubjectNameDER(const ZUL_DATA_BLOB* cert, ZUL_DATA_BLOB* subject);
// The DN text of a decoded Name; empty for none.
std::string NameToString(const asnkit::schema::InformationFramework::Name* name);
// The label of an attribute type given as dotted text, and its string id (0 outside the table).
std::string AttributeLabel(const std::string& oid);
UINT AttributeLabelId(const std::string& oid);
// 1 when the DER certificate has exactly the given DER subject name, or the issuer and
// serial number of the given DER IssuerAndSerialNumber; 0 otherwise, also for anything that
// does not decode.
int CertMatches(MatchMode mode, const ZUL_DATA_BLOB* pattern, const ZUL_DATA_BLOB* cert);
// Copies the certificates into `out` (arrays of the C heap, released with free): 0, or
// ENT_E_OUTOFMEMORY with `out` untouched. An empty collection leaves `out` as it is.
long PopulateCertList(const CertBufferList& certs, st_VQ_DATA_BLOB_LIST* out);

// The issuer's DN text and the serial-number text of a DER certificate, each as
// GetSrNoNIssuerName makes it but without its condition on the subject: false, with both
// texts empty, when the certificate does not decode.
bool GetIssuerAndSerialTexts(DWORD cbCert, const BYTE* pbCert, std::string& serial,
                             std::string& issuer);

}  // namespace qvt::entprofile
