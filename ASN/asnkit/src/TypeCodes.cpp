// The table of type codes. A row names the schema type of a code, the operations that
// accept it and how it converts; codes missing here give "unknown type code" (10) from
// every export.
#include "TypeCodes.h"

#include <algorithm>
#include <array>

#include "asnkit/asnkit.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/ExtendedSecurityServices.h"
#include "asnkit_schema/InformationFramework.h"
#include "asnkit_schema/OCSP.h"
#include "asnkit_schema/PKCS1.h"
#include "asnkit_schema/PKCS12.h"
#include "asnkit_schema/PKCS7.h"
#include "asnkit_schema/PKCS8.h"
#include "asnkit_schema/PKIXTSP.h"
#include "asnkit_schema/QVTEncrDetails.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/QVTPolicyBundle.h"
#include "asnkit_schema/QVTPolicyModule.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "asnkit_schema/QVTTBSData.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "asnkit_schema/QVTValDetails.h"
#include "asnkit_schema/RC2Parameters.h"
#include "asnkit_schema/UniversalTypes.h"

namespace asnkit {
namespace {

namespace af = schema::AuthenticationFramework;
namespace ce = schema::CertificateExtensions;
namespace cms = schema::CryptographicMessageSyntax;
namespace ess = schema::ExtendedSecurityServices;
namespace inf = schema::InformationFramework;
namespace ocsp = schema::OCSP;
namespace p1 = schema::PKCS1;
namespace p7 = schema::PKCS7;
namespace p12 = schema::PKCS12;
namespace p8 = schema::PKCS8;
namespace pol = schema::QVTPolicyModule;
namespace qff = schema::QVTFFModule;
namespace rc2 = schema::RC2Parameters;
namespace tsp = schema::PKIXTSP;
namespace ut = schema::UniversalTypes;
namespace bundle = schema::QVTPolicyBundle;
namespace encr = schema::QVTEncrDetails;
namespace sign = schema::QVTSignDetails;
namespace tbs = schema::QVTTBSData;
namespace tsd = schema::QVTTSDetails;
namespace val = schema::QVTValDetails;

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

// A CMS content inside a ContentInfo whose content type is `contentType`.
constexpr TypeCode Wrapped(uint32_t code, const asn1codec::TypeDesc* type,
                           const char* contentType) {
    return {code, type, EDR, Conversion::ContentInfo, true, AU_ERR_DECODE, contentType};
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
    // CMS. Encrypted content information goes to files under the plain writer, so that
    // its strings and sets stay as the value built them.
    Wrapped(AUT_PKCS_7_SignedDataCI, cms::SignedData_desc, "1.2.840.113549.1.7.2"),
    Row(AUT_PKCS_7_SignedData, cms::SignedData_desc, EDR),
    Wrapped(AUT_PKCS_7_EnvelopedDataCI, cms::EnvelopedData_desc, "1.2.840.113549.1.7.3"),
    Row(AUT_PKCS_7_EnvelopedData, cms::EnvelopedData_desc, EDR),
    Row(AUT_PKCS_7_SignedAttributes, cms::SignedAttributes_desc, EDR),
    Row(AUT_PKCS_7_UnsignedAttributes, cms::UnsignedAttributes_desc, EDR),
    Row(AUT_PKCS_7_RecipientInfos, cms::RecipientInfos_desc, EDR),
    {AUT_PKCS_7_EncryptedContentInfo, cms::EncryptedContentInfo_desc, EDR, Conversion::Table, true,
     AU_ERR_DECODE, nullptr, true},
    Row(AUT_PKCS_7_IssuerAndSerialNumber, cms::IssuerAndSerialNumber_desc, EDR),
    Row(AUT_PKCS_7_SignerInfo, cms::SignerInfo_desc, EDR),
    Wrapped(AUT_PKCS_7_DigestedDataCI, cms::DigestedData_desc, "1.2.840.113549.1.7.5"),
    Row(AUT_PKCS_7_DigestedData, cms::DigestedData_desc, EDR),
    Row(AUT_PKCS_7_ContentInfo, cms::ContentInfo_desc, EDR),
    Row(AUT_PKCS_7_EncryptedData, cms::EncryptedData_desc, EDR),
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
    // Primitives. The octet string, integer and identifier are read from any element; a
    // conversion that produces nothing gives 1, like the other own conversions.
    Row(AUT_PRIM_OCTET_STRING, nullptr, EDR, Conversion::OctetString, false, AU_ERR_ENCODE),
    Row(AUT_PRIM_IA5String, ut::IA5String_desc, E),
    Row(AUT_PRIM_INT32, nullptr, EDR, Conversion::Integer, false, AU_ERR_ENCODE),
    Row(AUT_PRIM_OBJECT_IDENTIFIER, nullptr, ED, Conversion::ObjectIdentifier, false,
        AU_ERR_ENCODE),
    // The system's detail records.
    Row(AUT_DETAILS_SignDetails, sign::SignDetails_desc, EDR),
    Row(AUT_DETAILS_EncrDetails, encr::EncrDetails_desc, EDR),
    Row(AUT_DETAILS_VerfResults, sign::VerfResults_desc, EDR),
    Row(AUT_DETAILS_PolicyBundle, bundle::PolicyBundle_desc, EDR),
    Row(AUT_DETAILS_TSDetails, tsd::TSDetails_desc, EDR),
    Row(AUT_DETAILS_TIDDetails, tsd::TIDDetails_desc, EDR),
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
    // OCSP.
    Row(AUT_OCSP_ResponseBytes, ocsp::ResponseBytes_desc, EDR),
    Row(AUT_OCSP_BasicOCSPResponse, ocsp::BasicOCSPResponse_desc, EDR),
    Row(AUT_OCSP_OCSPResponse, ocsp::OCSPResponse_desc, EDR),
    Row(AUT_OCSP_ResponseData, ocsp::ResponseData_desc, EDR),
    Row(AUT_OCSP_OCSPRequest, ocsp::OCSPRequest_desc, EDR),
    Row(AUT_OCSP_TBSRequest, ocsp::TBSRequest_desc, EDR),
    Row(AUT_OCSP_Signature, ocsp::Signature_desc, EDR),
    // Validation settings; the server certificates are the policy module's users.
    Row(AUT_VAL_ValDetails, val::ValDetails_desc, EDR),
    Row(AUT_VAL_ValMechanisms, val::ValMechanisms_desc, EDR),
    Row(AUT_VAL_ValMechType, val::ValMechType_desc, EDR),
    Row(AUT_VAL_ValMechanism, val::ValMechanism_desc, EDR),
    Row(AUT_VAL_Servers, val::Servers_desc, EDR),
    Row(AUT_VAL_IssuerAndServerURL, val::IssuerAndServerURL_desc, EDR),
    Row(AUT_VAL_Users, pol::Users_desc, EDR),
    // PKCS #8 private keys.
    Row(AUT_PKCS_8_PrivateKeyInfo, p8::PrivateKeyInfo_desc, EDR),
    Row(AUT_PKCS_8_EncryptedPrivateKeyInfo, p8::EncryptedPrivateKeyInfo_desc, EDR),
    // The signed-attribute record of the signature helpers: its fields are plain
    // allocations that the caller releases, so releasing it by code does nothing.
    Row(AUT_AUTH_ATTRS, nullptr, R, Conversion::NoValue),
    // Time-stamping.
    Row(AUT_TSP_TimeStampReq, tsp::TimeStampReq_desc, EDR),
    Row(AUT_TSP_TimeStampResp, tsp::TimeStampResp_desc, EDR),
    Row(AUT_TSP_TSTInfo, tsp::TSTInfo_desc, EDR),
    Row(AUT_DIGEST_DigestInfo, p7::DigestInfo_desc, EDR),
    Row(AUT_WEBFORM_TBSData, tbs::TBSData_desc, EDR),
    Row(AUT_ESS_SigningCertificate, ess::SigningCertificate_desc, EDR),
    // PKCS #12.
    Row(AUT_PKCS_12_AuthenticatedSafe, p12::AuthenticatedSafe_desc, EDR),
    Row(AUT_PKCS_12_SafeContents, p12::SafeContents_desc, EDR),
    Row(AUT_PKCS_12_PFX, p12::PFX_desc, EDR),
    Row(AUT_PKCS_12_SafeBag, p12::SafeBag_desc, EDR),
    Row(AUT_PKCS_12_KeyBag, p12::KeyBag_desc, EDR),
    Row(AUT_PKCS_12_PKCS8ShroudedKeyBag, p12::PKCS8ShroudedKeyBag_desc, EDR),
    Row(AUT_PKCS_12_CertBag, p12::CertBag_desc, EDR),
    Row(AUT_PKCS_12_CRLBag, p12::CRLBag_desc, EDR),
    Row(AUT_PKCS_12_SecretBag, p12::SecretBag_desc, EDR),
    Row(AUT_PKCS_12_PKCS12PbeParams, p12::PKCS12PbeParams_desc, EDR),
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
