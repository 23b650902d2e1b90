// The table of type codes. A row names the schema type of a code, the operations that
// accept it and how it converts; codes missing here give "unknown type code" (10) from
// every export.
#include "TypeCodes.h"

#include <algorithm>
#include <array>

#include "asnkit/asnkit.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/InformationFramework.h"
#include "asnkit_schema/PKCS1.h"
#include "asnkit_schema/PKCS8.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/RC2Parameters.h"
#include "asnkit_schema/UniversalTypes.h"

namespace asnkit {
namespace {

namespace af = schema::AuthenticationFramework;
namespace ce = schema::CertificateExtensions;
namespace inf = schema::InformationFramework;
namespace p1 = schema::PKCS1;
namespace p8 = schema::PKCS8;
namespace qff = schema::QVTFFModule;
namespace rc2 = schema::RC2Parameters;
namespace ut = schema::UniversalTypes;

constexpr uint8_t EDR = kEncode | kDecode | kRelease;
constexpr uint8_t DR = kDecode | kRelease;
constexpr uint8_t ED = kEncode | kDecode;
constexpr uint8_t E = kEncode;
constexpr uint8_t R = kRelease;

constexpr TypeCode Row(uint32_t code, const asn1codec::TypeDesc* type, uint8_t accepts,
                       Conversion conversion = Conversion::Table, bool checkTag = true,
                       int decodeFailure = AU_ERR_DECODE) {
    return {code, type, accepts, conversion, checkTag, decodeFailure};
}

// Sorted by code.
constexpr auto kTypeCodes = std::to_array<TypeCode>({
    // X.509 authentication framework. A serial number is the INTEGER's contents, read from
    // any element; a certification path that does not decode gives 1, not 2.
    Row(AUT_X509_Cert, af::Cert_desc, EDR),
    Row(AUT_X509_AlgoId, af::AlgoId_desc, EDR),
    Row(AUT_X509_SubPKeyInfo, af::SubPKeyInfo_desc, EDR),
    Row(AUT_X509_CertLst, af::CertLst_desc, EDR),
    Row(AUT_X509_CertSNo, af::CertSNo_desc, EDR, Conversion::Table, false),
    Row(AUT_X509_CertPath, af::CertPath_desc, EDR, Conversion::Table, true, AU_ERR_ENCODE),
    Row(AUT_X509_ToSgnCert, af::ToSgnCert_desc, EDR),
    // Certificate extensions: most are read only.
    Row(AUT_X509_EXT_CRLDistPoints, ce::CRLDistPoints_desc, EDR),
    Row(AUT_X509_EXT_GeneralName, ce::GeneralName_desc, EDR),
    Row(AUT_X509_EXT_SubjectAltName, ce::SubjectAltName_desc, EDR),
    Row(AUT_X509_EXT_KeyUsage, ce::KeyUsage_desc, DR),
    Row(AUT_X509_EXT_PrivateKeyUsagePeriod, ce::PrivateKeyUsagePeriod_desc, DR),
    Row(AUT_X509_EXT_CertPolicySet, ce::CertPolicySet_desc, DR),
    Row(AUT_X509_EXT_AuthorityKeyIdentifier, ce::AuthorityKeyIdentifier_desc, DR),
    Row(AUT_X509_EXT_BasicConstraints, ce::BasicConstraints_desc, DR),
    Row(AUT_X509_EXT_CertificatePolicies, ce::CertificatePolicies_desc, DR),
    Row(AUT_X509_EXT_ExtendedKeyUsage, ce::ExtendedKeyUsage_desc, DR),
    Row(AUT_X509_EXT_AuthorityInfoAccessSyntax, ce::AuthorityInfoAccessSyntax_desc, DR),
    Row(AUT_X509_EXT_PolicyMappings, ce::PolicyMappings_desc, DR),
    Row(AUT_X509_EXT_PolicyConstraints, ce::PolicyConstraints_desc, DR),
    Row(AUT_X509_EXT_SkipCerts, ce::SkipCerts_desc, DR),
    // The remaining extension types that the extension lookup decodes: releasing only.
    Row(AUT_X509_EXT_IssuerAltName, ce::IssuerAltName_desc, R),
    Row(AUT_X509_EXT_CRLNumber, ce::CRLNumber_desc, R),
    Row(AUT_X509_EXT_SubjectKeyIdentifier, ce::SubjectKeyIdentifier_desc, R),
    Row(AUT_X509_EXT_CRLReason, ce::CRLReason_desc, R),
    Row(AUT_X509_EXT_HoldInstruction, ce::HoldInstruction_desc, R),
    Row(AUT_X509_EXT_IssuingDistPointSyntax, ce::IssuingDistPointSyntax_desc, R),
    Row(AUT_X509_EXT_NameConstraints, ce::NameConstraints_desc, R),
    Row(AUT_X509_EXT_SubjectDirectoryAttributes, ce::SubjectDirectoryAttributes_desc, R),
    Row(AUT_X509_EXT_CPSuri, ce::CPSuri_desc, R),
    Row(AUT_X509_EXT_UserNotice, ce::UserNotice_desc, R),
    // Names.
    Row(AUT_X501_AttrTypeVal, inf::AttrTypeVal_desc, EDR),
    Row(AUT_X501_Name, inf::Name_desc, EDR),
    Row(AUT_X501_Attribute, inf::Attribute_desc, EDR),
    // RSA keys.
    Row(AUT_PKCS_1_RSAPrivateKey, p1::RSAPrivateKey_desc, EDR),
    Row(AUT_PKCS_1_RSAPublicKey, p1::RSAPublicKey_desc, EDR),
    // RC2 parameters: a failed decoding gives 1.
    Row(AUT_RC2_RC2CBCParameter, rc2::RC2CBCParameter_desc, EDR, Conversion::Table, true,
        AU_ERR_ENCODE),
    // Primitives. The octet string, integer and identifier are read from any element.
    Row(AUT_PRIM_OCTET_STRING, nullptr, EDR, Conversion::OctetString, false),
    Row(AUT_PRIM_IA5String, ut::IA5String_desc, E),
    Row(AUT_PRIM_INT32, nullptr, EDR, Conversion::Integer, false),
    Row(AUT_PRIM_OBJECT_IDENTIFIER, nullptr, ED, Conversion::ObjectIdentifier, false),
    // Times: the value is a UTCtime record.
    Row(AUT_TIME_UTCTime, ut::UTCTime_desc, EDR, Conversion::UTCTime),
    Row(AUT_TIME_GeneralizedTime, ut::GeneralizedTime_desc, EDR, Conversion::GeneralizedTime),
    // The container module. Lists, attributes and operations are released only; an
    // application attribute is encoded and decoded but not released by code.
    Row(AUT_QVTFF_QVTFile, qff::QVTFile_desc, EDR),
    Row(AUT_QVTFF_QVTData, qff::QVTData_desc, EDR),
    Row(AUT_QVTFF_QVTDatum, qff::QVTDatum_desc, EDR),
    Row(AUT_QVTFF_QVTTBSValue, qff::QVTTBSValue_desc, EDR),
    Row(AUT_QVTFF_QVTSignature, qff::QVTSignature_desc, EDR),
    Row(AUT_QVTFF_QVTValue, qff::QVTValue_desc, EDR),
    Row(AUT_QVTFF_QVTAttribute, qff::QVTAttribute_desc, kRelease),
    Row(AUT_QVTFF_QVTUnauthAttrs, qff::QVTUnauthAttrs_desc, kRelease),
    Row(AUT_QVTFF_QVTAuthAttrs, qff::QVTAuthAttrs_desc, kRelease),
    Row(AUT_QVTFF_QVTOperation, qff::QVTOperation_desc, kRelease),
    Row(AUT_QVTFF_QVTCertStatus, qff::QVTCertStatus_desc, EDR),
    Row(AUT_QVTFF_QVTCert, qff::QVTCert_desc, EDR),
    Row(AUT_QVTFF_QVTCertStatusList, qff::QVTCertStatusList_desc, EDR),
    Row(AUT_QVTFF_QVTCertList, qff::QVTCertList_desc, kRelease),
    Row(AUT_QVTFF_QVTOperationList, qff::QVTOperationList_desc, kRelease),
    Row(AUT_QVTFF_QVTOperationLists, qff::QVTOperationLists_desc, kRelease),
    Row(AUT_QVTFF_QVTOperations, qff::QVTOperations_desc, kRelease),
    Row(AUT_QVTFF_QVTAppAuthAttr, qff::QVTAppAuthAttr_desc, ED),
    Row(AUT_QVTFF_TSTokenInfo, qff::TSTokenInfo_desc, EDR),
    // PKCS #8 private keys.
    Row(AUT_PKCS_8_PrivateKeyInfo, p8::PrivateKeyInfo_desc, EDR),
    Row(AUT_PKCS_8_EncryptedPrivateKeyInfo, p8::EncryptedPrivateKeyInfo_desc, EDR),
});

constexpr bool SortedByCode() {
    for (size_t i = 1; i < kTypeCodes.size(); ++i)
        if (kTypeCodes[i - 1].code >= kTypeCodes[i].code) return false;
    return true;
}
static_assert(SortedByCode(), "the type code table must be sorted by code, without repeats");

}  // namespace

const TypeCode* FindTypeCode(uint32_t code) {
    auto it = std::lower_bound(kTypeCodes.begin(), kTypeCodes.end(), code,
                               [](const TypeCode& row, uint32_t c) { return row.code < c; });
    if (it == kTypeCodes.end() || it->code != code) return nullptr;
    return &*it;
}

}  // namespace asnkit
