// The object codec exports by type code: which operations accept each code, the special
// conversions (serial numbers, primitives, times) and the edge cases of the exports.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "asn1rt/runtime.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/InformationFramework.h"
#include "asnkit_schema/PKCS8.h"
#include "asnkit_schema/QVTFFModule.h"
#include "test_support.h"

namespace asnkit::test {
namespace {

namespace ce = schema::CertificateExtensions;
namespace ifw = schema::InformationFramework;
namespace ff = schema::QVTFFModule;
namespace fs = std::filesystem;

// The tests here drive the exported object codec: DER goes in through AU_DecodeObject, comes back
// as a C value, is written again by AU_EncodeObject and compared as hex, and the value is then
// given to AU_ReleaseObject under its type code. A parameterised suite runs this path for the rows
// of kCodes, and the TEST_F cases after it look at single conversions, argument checks, failure
// codes, file input and output, and ownership. The fixture gives a directory, root_, in which
// input files are written and temporary files are counted. Encoded buffers belong to the caller
// and are held in AuPtr, so an ASSERT that returns early does not leak them.
class ObjectCodecTest : public TempDirTest {};

// Bits for CodeCase::accepts: encode, decode and release. They are tested one by one with &, so E
// | D | R is 7, D | R is 6 for a code that cannot encode, and R alone is 4 for a code that can
// only release.
constexpr uint8_t E = 1, D = 2, R = 4;

// One row of the table test. The accepts bits choose both the expected results and the way the
// value is obtained, so a row whose bits change may also need a type.
struct CodeCase {
    // Need not be unique: 0x0902 has two rows, one for a time with an offset and one for a time in
    // UTC.
    uint32_t code;
    // Becomes the test's name after cleaning, so it has to differ between rows even where the code
    // is the same.
    const char* name;
    uint8_t accepts;
    // Has to be in the exact form the encoder writes, because the output is compared byte for
    // byte. Rows that do not decode still pass these bytes to the decoder, to see them refused.
    const char* der;  // a value of the type; decoding and re-encoding give it back
    // For a code that does not decode: the type whose table makes the value here.
    const asn1codec::TypeDesc* type = nullptr;
};

// Every code of the table. Certificates, CRLs and the CMS, OCSP, time-stamp and PKCS #12
// messages are also covered by the corpora made with openssl; the system's own records by
// their own tests.
const CodeCase kCodes[] = {
    {0x0102, "AlgoId", E | D | R, "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"},
    {0x0103, "SubPKeyInfo", E | D | R,
     "30 14 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 03 00 AB CD"},
    {0x0105, "CertSNo", E | D | R, "02 02 00 8F"},
    {0x0201, "SignedDataCI", E | D | R,
     "30 23 06 09 2A 86 48 86 F7 0D 01 07 02 A0 16 30 14 02 01 01 31 00 30 0B 06 09 2A "
     "86 48 86 F7 0D 01 07 01 31 00"},
    {0x0202, "SignedData", E | D | R,
     "30 14 02 01 01 31 00 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 31 00"},
    {0x0203, "EnvelopedDataCI", E | D | R,
     "30 32 06 09 2A 86 48 86 F7 0D 01 07 03 A0 25 30 23 02 01 00 31 00 30 1C 06 09 2A "
     "86 48 86 F7 0D 01 07 01 30 0B 06 09 60 86 48 01 65 03 04 01 02 80 02 AB CD"},
    {0x0204, "EnvelopedData", E | D | R,
     "30 23 02 01 00 31 00 30 1C 06 09 2A 86 48 86 F7 0D 01 07 01 30 0B 06 09 60 86 48 "
     "01 65 03 04 01 02 80 02 AB CD"},
    {0x0205, "SignedAttributes", E | D | R,
     "31 1A 30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 "
     "01"},
    {0x0206, "UnsignedAttributes", E | D | R,
     "31 1A 30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 "
     "01"},
    {0x0207, "RecipientInfos", E | D | R,
     "31 2C 30 2A 02 01 00 30 12 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62 02 01 05 "
     "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 02 AB CD"},
    {0x0208, "EncryptedContentInfo", E | D | R,
     "30 1C 06 09 2A 86 48 86 F7 0D 01 07 01 30 0B 06 09 60 86 48 01 65 03 04 01 02 80 "
     "02 AB CD"},
    {0x0209, "IssuerAndSerialNumber", E | D | R,
     "30 12 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62 02 01 05"},
    {0x020A, "SignerInfo", E | D | R,
     "30 37 02 01 01 30 12 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62 02 01 05 30 0B "
     "06 09 60 86 48 01 65 03 04 02 01 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 "
     "02 AB CD"},
    {0x020B, "DigestedDataCI", E | D | R,
     "30 30 06 09 2A 86 48 86 F7 0D 01 07 05 A0 23 30 21 02 01 00 30 0B 06 09 60 86 48 "
     "01 65 03 04 02 01 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 04 02 AB CD"},
    {0x020C, "DigestedData", E | D | R,
     "30 21 02 01 00 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 0B 06 09 2A 86 48 86 F7 "
     "0D 01 07 01 04 02 AB CD"},
    {0x020D, "ContentInfo", E | D | R,
     "30 14 06 09 2A 86 48 86 F7 0D 01 07 01 A0 07 04 05 61 62 63 64 65"},
    {0x020E, "EncryptedData", E | D | R,
     "30 21 02 01 00 30 1C 06 09 2A 86 48 86 F7 0D 01 07 01 30 0B 06 09 60 86 48 01 65 "
     "03 04 01 02 80 02 AB CD"},
    {0x0301, "CRLDistPoints", E | D | R,
     "30 12 30 10 A0 0E A0 0C 86 0A 68 74 74 70 3A 2F 2F 61 2F 63"},
    {0x0302, "GeneralName", E | D | R, "82 0B 65 78 61 6D 70 6C 65 2E 63 6F 6D"},
    {0x0303, "SubjectAltName", E | D | R, "30 0D 82 0B 65 78 61 6D 70 6C 65 2E 63 6F 6D"},
    {0x0304, "KeyUsage", D | R, "03 02 05 A0"},
    {0x0305, "PrivateKeyUsagePeriod", D | R,
     "30 11 80 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A"},
    {0x0306, "CertPolicySet", D | R, "30 05 06 03 2A 03 04"},
    {0x0307, "AuthorityKeyIdentifier", D | R, "30 06 80 04 01 02 03 04"},
    {0x0308, "BasicConstraints", D | R, "30 06 01 01 FF 02 01 00"},
    {0x0309, "CertificatePolicies", D | R, "30 07 30 05 06 03 2A 03 04"},
    {0x030A, "ExtendedKeyUsage", D | R, "30 0A 06 08 2B 06 01 05 05 07 03 01"},
    {0x030B, "AuthorityInfoAccessSyntax", D | R,
     "30 18 30 16 06 08 2B 06 01 05 05 07 30 01 86 0A 68 74 74 70 3A 2F 2F 61 2F 63"},
    {0x030D, "PolicyMappings", D | R, "30 0C 30 0A 06 03 2A 03 04 06 03 2A 03 05"},
    {0x030E, "PolicyConstraints", D | R, "30 03 80 01 00"},
    {0x030F, "SkipCerts", D | R, "02 01 03"},
    {0x0401, "AttrTypeVal", E | D | R, "30 09 06 03 55 04 03 0C 02 61 62"},
    {0x0402, "Name", E | D | R, "30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62"},
    {0x0403, "Attribute", E | D | R, "30 0B 06 03 55 04 03 31 04 0C 02 61 62"},
    {0x0501, "RSAPrivateKey", E | D | R,
     "30 1C 02 01 00 02 02 00 C5 02 01 03 02 01 07 02 01 0B 02 01 0D 02 01 05 02 01 01 02 01 "
     "02"},
    {0x0502, "RSAPublicKey", E | D | R, "30 09 02 02 00 C5 02 03 01 00 01"},
    {0x0601, "RC2CBCParameter", E | D | R, "30 0D 02 01 3A 04 08 01 02 03 04 05 06 07 08"},
    {0x0702, "OCTET STRING", E | D | R, "04 03 61 62 63"},
    {0x070F, "integer", E | D | R, "02 01 05"},
    {0x0710, "OBJECT IDENTIFIER", E | D, "06 03 2A 03 04"},
    {0x0801, "SignDetails", E | D | R, "BF 28 05 13 03 61 62 63"},
    {0x0802, "EncrDetails", E | D | R, "BF 2A 04 02 02 00 80"},
    {0x0803, "VerfResults", E | D | R, "30 06 02 01 00 02 01 05"},
    {0x0804, "PolicyBundle", E | D | R,
     "30 1A 30 08 30 06 04 01 61 04 01 01 30 00 30 00 A1 0A 30 08 30 06 04 01 62 04 01 02"},
    {0x0805, "TSDetails", E | D | R, "A1 09 30 07 04 02 AB CD 0A 01 01"},
    {0x0806, "TIDDetails", E | D | R, "30 03 0A 01 00"},
    {0x0901, "UTCTime", E | D | R, "17 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A"},
    {0x0902, "GeneralizedTime", E | D | R,
     "18 13 31 39 39 39 31 32 33 31 32 33 35 39 35 39 2B 30 31 30 30"},
    {0x0902, "GeneralizedTime in UTC", E | D | R,
     "18 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A"},
    {0x0A01, "QVTFile", E | D | R, "30 03 0A 01 02"},
    {0x0A02, "QVTData", E | D | R, "30 07 30 05 0A 01 02 30 00"},
    {0x0A03, "QVTDatum", E | D | R, "30 05 0A 01 02 30 00"},
    {0x0A04, "QVTTBSValue", E | D | R, "30 05 04 01 61 30 00"},
    {0x0A05, "QVTSignature", E | D | R,
     "30 15 A0 0F 30 0D 30 0B 06 03 55 04 03 31 04 0C 02 61 62 04 02 AB CD"},
    {0x0A06, "QVTValue", E | D | R, "A1 03 04 01 61"},
    {0x0A07, "QVTAttribute", R, "30 0B 06 03 55 04 03 31 04 0C 02 61 62", ff::QVTAttribute_desc},
    {0x0A08, "QVTUnauthAttrs", R, "30 0D 30 0B 06 03 55 04 03 31 04 0C 02 61 62",
     ff::QVTUnauthAttrs_desc},
    {0x0A09, "QVTAuthAttrs", R, "30 0D 30 0B 06 03 55 04 03 31 04 0C 02 61 62",
     ff::QVTAuthAttrs_desc},
    {0x0A0A, "QVTOperation", R, "30 0A 06 03 2A 03 04 04 03 61 62 63", ff::QVTOperation_desc},
    {0x0A0B, "QVTCertStatus", E | D | R, "A1 04 04 02 AB CD"},
    {0x0A0C, "QVTCert", E | D | R, "04 02 AB CD"},
    {0x0A0D, "QVTCertStatusList", E | D | R, "30 06 A1 04 04 02 AB CD"},
    {0x0A0E, "QVTCertList", R, "30 04 04 02 AB CD", ff::QVTCertList_desc},
    {0x0A0F, "QVTOperationList", R, "30 0E 30 0C 30 0A 06 03 2A 03 04 04 03 61 62 63",
     ff::QVTOperationList_desc},
    {0x0A10, "QVTOperationLists", R, "30 10 30 0E 30 0C 30 0A 06 03 2A 03 04 04 03 61 62 63",
     ff::QVTOperationLists_desc},
    {0x0A11, "QVTOperations", R, "30 0C 30 0A 06 03 2A 03 04 04 03 61 62 63",
     ff::QVTOperations_desc},
    {0x0A12, "QVTAppAuthAttr", E | D, "30 0A A0 05 06 03 2A 03 04 04 01 61",
     ff::QVTAppAuthAttr_desc},
    {0x0A13, "TSTokenInfo", E | D | R, "30 0F 04 01 61 30 0A 13 01 61 30 03 0A 01 00 04 00"},
    {0x0B01, "ResponseBytes", E | D | R, "30 0F 06 09 2B 06 01 05 05 07 30 01 01 04 02 AB CD"},
    {0x0B02, "BasicOCSPResponse", E | D | R,
     "30 2E 30 19 A2 04 04 02 AB CD 18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A "
     "30 00 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 02 00 AB"},
    {0x0B03, "OCSPResponse", E | D | R, "30 03 0A 01 01"},
    {0x0B04, "ResponseData", E | D | R,
     "30 19 A2 04 04 02 AB CD 18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A 30 00"},
    {0x0B05, "OCSPRequest", E | D | R, "30 04 30 02 30 00"},
    {0x0B06, "TBSRequest", E | D | R, "30 02 30 00"},
    {0x0B07, "Signature", E | D | R,
     "30 13 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 02 00 AB"},
    {0x0C00, "ValDetails", E | D | R, "A1 03 01 01 FF"},
    {0x0C02, "ValMechanisms", E | D | R, "30 05 30 03 0A 01 01"},
    {0x0C03, "ValMechType", E | D | R, "0A 01 02"},
    {0x0C04, "ValMechanism", E | D | R, "30 03 0A 01 01"},
    {0x0C05, "Servers", E | D | R, "30 05 30 03 16 01 61"},
    {0x0C06, "IssuerAndServerURL", E | D | R, "A0 07 30 05 A4 03 02 01 50"},
    {0x0C07, "Users", E | D | R, "30 05 A0 03 04 01 61"},
    {0x0E00, "PrivateKeyInfo", E | D | R,
     "30 16 02 01 00 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 04 04 01 02 03 04"},
    {0x0E01, "EncryptedPrivateKeyInfo", E | D | R,
     "30 13 30 0B 06 09 2A 86 48 86 F7 0D 01 05 0D 04 04 01 02 03 04"},
    {0x0F00, "AuthAttrsRecord", R, "05 00"},
    {0x1000, "TimeStampReq", E | D | R,
     "30 16 02 01 01 30 11 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 02 AB CD"},
    {0x1001, "TimeStampResp", E | D | R, "30 05 30 03 02 01 02"},
    {0x1002, "TSTInfo", E | D | R,
     "30 2F 02 01 01 06 03 2A 03 04 30 11 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 02 "
     "AB CD 02 01 05 18 0F 32 30 32 34 30 31 30 31 30 30 30 30 30 30 5A"},
    {0x1102, "DigestInfo", E | D | R, "30 11 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 02 AB CD"},
    {0x1201, "TBSData", E | D | R,
     "30 1D A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 04 04 02 AB CD A2 06 30 04 "
     "04 02 01 02"},
    {0x2000, "SigningCertificate", E | D | R, "30 08 30 06 30 04 04 02 AB CD"},
    {0x3000, "AuthenticatedSafe", E | D | R,
     "30 16 30 14 06 09 2A 86 48 86 F7 0D 01 07 01 A0 07 04 05 61 62 63 64 65"},
    {0x3001, "SafeContents", E | D | R,
     "30 14 30 12 06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 05 A0 03 04 01 61"},
    {0x3002, "PFX", E | D | R,
     "30 19 02 01 03 30 14 06 09 2A 86 48 86 F7 0D 01 07 01 A0 07 04 05 61 62 63 64 65"},
    {0x3003, "SafeBag", E | D | R, "30 12 06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 05 A0 03 04 01 61"},
    {0x3004, "KeyBag", E | D | R,
     "30 16 02 01 00 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 04 04 01 02 03 04"},
    {0x3005, "PKCS8ShroudedKeyBag", E | D | R,
     "30 13 30 0B 06 09 2A 86 48 86 F7 0D 01 05 0D 04 04 01 02 03 04"},
    {0x3006, "CertBag", E | D | R, "30 12 06 0A 2A 86 48 86 F7 0D 01 09 16 01 A0 04 04 02 AB CD"},
    {0x3007, "CRLBag", E | D | R, "30 12 06 0A 2A 86 48 86 F7 0D 01 09 17 01 A0 04 04 02 AB CD"},
    {0x3008, "SecretBag", E | D | R,
     "30 13 06 0B 2B 06 01 04 01 81 FD 59 00 07 03 A0 04 04 02 AB CD"},
    {0x3009, "PKCS12PbeParams", E | D | R, "30 0E 04 08 01 02 03 04 05 06 07 08 02 02 07 D0"},
};

// Joins the fixture with the row as parameter, so each row runs as a test of its own with a fresh
// fixture object.
class CodeTableTest : public ObjectCodecTest, public ::testing::WithParamInterface<CodeCase> {};

// Takes one row through decode, encode and release, and expects AU_ERR_NOT_SUPPORTED wherever its
// bit is clear. With D set the value comes from the decoder. With D clear it comes from the row's
// type, or from a local record if there is no type. QVTAttribute, for example, has R alone:
// decoding is refused, the value is built from QVTAttribute_desc, encoding is refused and release
// succeeds.
TEST_P(CodeTableTest, OperationsAcceptTheirCodes) {
    const CodeCase& c = GetParam();
    const Bytes der = Hex(c.der);
    void* value = nullptr;
    int rc =
        AU_DecodeObject(c.code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value);
    // Fatal, because the steps below rely on knowing whether the decoder has made the value.
    ASSERT_EQ(rc, (c.accepts & D) ? AU_SUCCESS : AU_ERR_NOT_SUPPORTED);
    int32_t record[8] = {};  // a caller's own record, for the code that releases nothing
    // The record lives on the stack, so this row passes only if releasing its code leaves the
    // memory itself alone.
    if (!(c.accepts & D) && c.type == nullptr) {
        value = record;
    } else if (!(c.accepts & D)) {
        // A refused decode has to leave the pointer null. It is checked here, before the schema
        // decoder fills the same variable.
        EXPECT_EQ(value, nullptr);
        // Does by hand what the export refuses to do for this code: the bytes are parsed into an
        // element tree, and the row's type description turns the tree into a value. The tree is
        // freed straight afterwards, so the value must not depend on it when it is encoded or
        // released.
        asn1rt::PE* pe = asn1rt::str2pe(der.data(), static_cast<int32_t>(der.size()));
        ASSERT_EQ(asn1codec::asn_decode_value(c.type, pe, 1, &value), 0);
        asn1rt::pe_free(pe);
    }
    ASSERT_NE(value, nullptr);

    uint32_t len = 0;
    unsigned char* out = nullptr;
    // Called for rows without E as well. Their value is a real one, so the refusal is down to the
    // code and not to a missing argument.
    rc = AU_EncodeObject(c.code, value, &len, &out, nullptr);
    AuPtr<unsigned char> owned(out);
    if (c.accepts & E) {
        ASSERT_EQ(rc, AU_SUCCESS);
        // Compared as hex text, so that a mismatch prints both encodings in a readable form.
        EXPECT_EQ(ToHex(out, len), ToHex(der));
    } else {
        EXPECT_EQ(rc, AU_ERR_NOT_SUPPORTED);
        // A refused call must not hand out a buffer that the caller would then have to free.
        EXPECT_EQ(out, nullptr);
    }

    if (c.accepts & R) {
        // This also frees the value for the rows that have one on the heap, so nothing may use it
        // after this line.
        EXPECT_EQ(AU_ReleaseObject(c.code, value), AU_SUCCESS);
    } else {
        // The refusal must leave the value intact, because it is freed by another route just
        // below. With a type that route is asn_free_value, as for QVTAppAuthAttr. Without one it
        // is AU_oidFree, which suits only an OBJECT IDENTIFIER, so a new row with R clear needs a
        // type unless its value is an OID.
        EXPECT_EQ(AU_ReleaseObject(c.code, value), AU_ERR_NOT_SUPPORTED);
        if (c.type != nullptr)
            EXPECT_EQ(asn1codec::asn_free_value(c.type, value), 0);
        else
            EXPECT_EQ(AU_oidFree(static_cast<OID*>(value)), AU_SUCCESS);  // the OID code
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and wants each name
// once. Other characters are replaced, so "OCTET STRING" becomes OCTET_STRING and "GeneralizedTime
// in UTC" becomes GeneralizedTime_in_UTC.
INSTANTIATE_TEST_SUITE_P(Codes, CodeTableTest, ::testing::ValuesIn(kCodes), [](const auto& info) {
    std::string name = info.param.name;
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Tries codes that sit in gaps or just past the end of a group, such as 0x030C between 0x030B and
// 0x030D, or 0x0807 after 0x0806. 0x10101 and 0xFFFFFFFF have bits above the low sixteen: a lookup
// that cut the code to 16 bits would take 0x10101 for 0x0101. A code added to the library must be
// taken out of this list.
TEST_F(ObjectCodecTest, CodesOutsideTheTableAreRefusedByEveryExport) {
    // A well-formed OCTET STRING, so the refusal cannot come from unreadable input.
    const Bytes der = Hex("04 03 61 62 63");
    for (uint32_t code :
         {0x0000u, 0x0100u, 0x0108u, 0x0200u, 0x020Fu, 0x030Cu,  0x0404u,    0x0701u,
          0x0704u, 0x0800u, 0x0807u, 0x0903u, 0x0A00u, 0x0A14u,  0x0B00u,    0x0B08u,
          0x0C01u, 0x0C08u, 0x0D00u, 0x0E02u, 0x0F01u, 0x1003u,  0x1101u,    0x1103u,
          0x1200u, 0x1202u, 0x2001u, 0x2100u, 0x300Au, 0x10101u, 0xFFFFFFFFu}) {
        // Adds the code to failure messages, since all the codes share one test body.
        SCOPED_TRACE(code);
        void* value = nullptr;
        EXPECT_EQ(AU_DecodeObject(code, 5, der.data(), nullptr, &value), AU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(value, nullptr);
        uint32_t len = 0;
        unsigned char* out = nullptr;
        // Only its address is used. It gives the encoder and the release a pointer that is not
        // null, so that the code is the one thing left to refuse.
        int dummy = 0;
        EXPECT_EQ(AU_EncodeObject(code, &dummy, &len, &out, nullptr), AU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(AU_ReleaseObject(code, &dummy), AU_ERR_NOT_SUPPORTED);
        // The code is checked even when there is nothing to release. For a code that can release,
        // such as AUT_X509_Cert, a null value gives AU_SUCCESS instead.
        EXPECT_EQ(AU_ReleaseObject(code, nullptr), AU_ERR_NOT_SUPPORTED);
    }
}

// The value is the one the OCTET STRING code makes, so it is decoded and released under that code
// and only the encoding uses the IA5String one. The contents stay the same and the tag changes
// from 04 to 16 (universal 22).
TEST_F(ObjectCodecTest, IA5StringIsEncodeOnly) {
    const Bytes der = Hex("04 03 61 62 63");
    void* qb = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_PRIM_OCTET_STRING, 5, der.data(), nullptr, &qb), AU_SUCCESS);
    uint32_t len = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_PRIM_IA5String, qb, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(out);
    EXPECT_EQ(ToHex(out, len), "16 03 61 62 63");
    void* value = nullptr;
    // Feeds the code its own output, which shows that the refusal does not depend on the bytes.
    EXPECT_EQ(AU_DecodeObject(AUT_PRIM_IA5String, len, out, nullptr, &value), AU_ERR_NOT_SUPPORTED);
    // This refusal must not free the buffer, because the next line releases the same pointer under
    // the code that decoded it.
    EXPECT_EQ(AU_ReleaseObject(AUT_PRIM_IA5String, qb), AU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(AU_ReleaseObject(AUT_PRIM_OCTET_STRING, qb), AU_SUCCESS);
}

// Serial numbers, octet strings, integers and identifiers are read from any element's
// contents, whatever its tag; certificates and the other table types check the tag.
TEST_F(ObjectCodecTest, PrimitiveCodesIgnoreTheTag) {
    // Each row holds an element with a foreign or constructed tag and the plain universal form it
    // comes back in. The third row is a constructed string of two pieces, "ab" and "cd", which are
    // joined into one primitive string of four bytes. In the last row 88 37 is 8 * 128 + 55 =
    // 1079, the first two arcs 2.999 packed as 80 + 999.
    struct Case {
        uint32_t code;
        const char* der;
        const char* reencoded;
    } cases[] = {
        {AUT_X509_CertSNo, "84 02 00 8F", "02 02 00 8F"},
        {AUT_PRIM_OCTET_STRING, "0C 02 68 69", "04 02 68 69"},
        {AUT_PRIM_OCTET_STRING, "24 08 04 02 61 62 04 02 63 64", "04 04 61 62 63 64"},
        {AUT_PRIM_INT32, "0A 02 FF 7F", "02 02 FF 7F"},
        {AUT_PRIM_OBJECT_IDENTIFIER, "80 02 88 37", "06 02 88 37"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = Hex(c.der);
        void* value = nullptr;
        ASSERT_EQ(
            AU_DecodeObject(c.code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value),
            AU_SUCCESS);
        uint32_t len = 0;
        unsigned char* out = nullptr;
        ASSERT_EQ(AU_EncodeObject(c.code, value, &len, &out, nullptr), AU_SUCCESS);
        AuPtr<unsigned char> owned(out);
        EXPECT_EQ(ToHex(out, len), c.reencoded);
        // The OBJECT IDENTIFIER code has no release of its own, so its value goes back through
        // AU_oidFree.
        if (c.code == AUT_PRIM_OBJECT_IDENTIFIER)
            AU_oidFree(static_cast<OID*>(value));
        else
            EXPECT_EQ(AU_ReleaseObject(c.code, value), AU_SUCCESS);
    }
    // The contents of a valid Attribute under a SET tag (31) in place of SEQUENCE (30). Only the
    // tag is wrong, so the decoding error shows that it is checked.
    const Bytes wrongTag = Hex("31 0B 06 03 55 04 03 31 04 0C 02 61 62");
    void* value = nullptr;
    EXPECT_EQ(AU_DecodeObject(AUT_X501_Attribute, 13, wrongTag.data(), nullptr, &value),
              AU_ERR_DECODE);
    EXPECT_EQ(value, nullptr);
}

TEST_F(ObjectCodecTest, IntegerCodeReadsOneToFourBytesAndEncodesAnInteger) {
    // The contents are read as two's complement and sign-extended, so the single byte 80 is -128.
    // The five-byte row is 2147483648, one more than an int32_t can hold, and so reads as -1. The
    // last two rows are an integer without contents and a constructed element.
    struct Case {
        const char* der;
        int32_t value;
    } cases[] = {
        {"02 01 05", 5},
        {"02 01 80", -128},
        {"02 04 7F FF FF FF", 0x7FFFFFFF},
        {"02 04 80 00 00 00", INT32_MIN},
        // Contents the integer conversion refuses read as -1, with success.
        {"02 05 00 80 00 00 00", -1},
        {"02 00", -1},
        {"30 03 02 01 05", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = Hex(c.der);
        void* value = nullptr;
        ASSERT_EQ(AU_DecodeObject(AUT_PRIM_INT32, static_cast<uint32_t>(der.size()), der.data(),
                                  nullptr, &value),
                  AU_SUCCESS);
        // Even the refused contents give an allocated integer, which the caller must release like
        // any other.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*static_cast<int32_t*>(value), c.value);
        EXPECT_EQ(AU_ReleaseObject(AUT_PRIM_INT32, value), AU_SUCCESS);
    }
    // Encoded as a universal INTEGER (tag 2) in its shortest form.
    for (auto [number, expected] : {std::pair<int32_t, const char*>{0, "02 01 00"},
                                    {128, "02 02 00 80"},
                                    {-129, "02 02 FF 7F"},
                                    {INT32_MIN, "02 04 80 00 00 00"}}) {
        // The leading byte is kept only where the sign needs it: 128 is 00 80, because 80 alone
        // would read as -128, and -129 is FF 7F, because 7F alone would read as 127.
        uint32_t len = 0;
        unsigned char* out = nullptr;
        ASSERT_EQ(AU_EncodeObject(AUT_PRIM_INT32, &number, &len, &out, nullptr), AU_SUCCESS);
        AuPtr<unsigned char> owned(out);
        EXPECT_EQ(ToHex(out, len), expected);
    }
}

TEST_F(ObjectCodecTest, TimeCodesConvertRecordsAndText) {
    // The flags say which parts the record carries. With both set the text has seconds and a zone,
    // here written as Z, and decoding such a text gives the same two flags.
    UTCtime t{2007, 6, 19, 14, 5, 9, 0, 0, AU_UT_ZONE | AU_UT_SEC};
    uint32_t len = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_TIME_UTCTime, &t, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> utc(out);
    // Skips the tag and a length of one byte. The texts are 13 and 15 characters, well under the
    // 128 at which a length needs more bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 2, len - 2), "070619140509Z");
    EXPECT_EQ(out[0], 0x17);
    // Reuses out and len. The first buffer is already held by utc, and from here on len is the
    // length of the GeneralizedTime element, 17, which the tag check further down uses.
    ASSERT_EQ(AU_EncodeObject(AUT_TIME_GeneralizedTime, &t, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> gen(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 2, len - 2), "20070619140509Z");
    EXPECT_EQ(out[0], 0x18);

    // Decoding gives the library's shared record: the next conversion replaces it, and
    // releasing it leaves it alone.
    void* first = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_TIME_UTCTime, 15,
                              Hex("17 0D 39 39 31 32 33 31 32 33 35 39 35 39 5A").data(), nullptr,
                              &first),
              AU_SUCCESS);
    auto* rec = static_cast<UTCtime*>(first);
    // The two-digit year 99 is read as 1999, while 07 below is read as 2007.
    EXPECT_EQ(rec->year, 1999);
    EXPECT_EQ(rec->flags, AU_UT_ZONE | AU_UT_SEC);
    EXPECT_EQ(AU_ReleaseObject(AUT_TIME_UTCTime, first), AU_SUCCESS);
    // Reading after the release is valid only because the record is shared and not freed. Code
    // that needs the time past the next conversion has to copy it.
    EXPECT_EQ(rec->year, 1999);
    void* second = nullptr;
    // 15 is the size of the UTCTime element, two bytes of header and 13 of text. It is written out
    // because len has moved on to the other buffer.
    ASSERT_EQ(AU_DecodeObject(AUT_TIME_UTCTime, 15, utc.get(), nullptr, &second), AU_SUCCESS);
    EXPECT_EQ(second, first);
    // Read through the old pointer: the first result has changed under its holder.
    EXPECT_EQ(rec->year, 2007);

    // The tag is checked, and text that does not parse gives 1.
    void* value = nullptr;
    // A GeneralizedTime element given to the UTCTime code.
    EXPECT_EQ(AU_DecodeObject(AUT_TIME_UTCTime, len, gen.get(), nullptr, &value), AU_ERR_DECODE);
    // The right tag with a text that stops after the month. The result differs from that of a
    // wrong tag, so the two failures can be told apart.
    const Bytes bad = Hex("17 04 39 39 31 32");
    EXPECT_EQ(AU_DecodeObject(AUT_TIME_UTCTime, 6, bad.data(), nullptr, &value), AU_ERR_ENCODE);
    EXPECT_EQ(value, nullptr);
}

// An absent cA reads as 0 and an absent path length as -1. The -1 keeps "no limit given" apart
// from a limit of 0, which is a real value in the first row. The last row shows that the two
// members are filled independently.
TEST_F(ObjectCodecTest, BasicConstraintsDefaults) {
    struct Case {
        const char* der;
        char cA;
        int32_t pathLen;
    } cases[] = {
        {"30 06 01 01 FF 02 01 00", 1, 0},
        {"30 00", 0, -1},
        {"30 03 01 01 FF", 1, -1},
        {"30 03 02 01 07", 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = Hex(c.der);
        void* value = nullptr;
        ASSERT_EQ(AU_DecodeObject(AUT_X509_EXT_BasicConstraints, static_cast<uint32_t>(der.size()),
                                  der.data(), nullptr, &value),
                  AU_SUCCESS);
        auto* bc = static_cast<ce::BasicConstraints*>(value);
        // The encoded TRUE is the byte FF, but the member holds 1.
        EXPECT_EQ(bc->cA, c.cA);
        EXPECT_EQ(bc->pathLenConstraint, c.pathLen);
        EXPECT_EQ(AU_ReleaseObject(AUT_X509_EXT_BasicConstraints, value), AU_SUCCESS);
    }
}

// The value is the element itself and not a schema structure. Of the contents 05 A0, the first
// byte says that five bits of the last byte are unused, which leaves 8 - 5 = 3 bits. A0 is 1010
// 0000, so bits 0 and 2 are set and bit 1 is clear, counting from the most significant bit.
TEST_F(ObjectCodecTest, KeyUsageDecodesToTheBitString) {
    const Bytes der = Hex("03 02 05 A0");
    void* value = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_X509_EXT_KeyUsage, 4, der.data(), nullptr, &value), AU_SUCCESS);
    auto* pe = static_cast<asn1rt::PE*>(value);
    // The count of a bit string is in bits, not bytes.
    EXPECT_EQ(pe->count, 3);
    EXPECT_EQ(asn1rt::bit_test(pe, 0), 1);
    EXPECT_EQ(asn1rt::bit_test(pe, 1), 0);
    EXPECT_EQ(asn1rt::bit_test(pe, 2), 1);
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_EXT_KeyUsage, value), AU_SUCCESS);
}

TEST_F(ObjectCodecTest, DecodingFailures) {
    // Two results stand for failure, depending on the code: certificates, CRLs and names give
    // AU_ERR_DECODE, while the certification path, the RC2 parameters and the identifier give
    // AU_ERR_ENCODE. The second RC2 row has the number but lacks the octet string after it. In 06
    // 01 86 the high bit of 86 announces another byte that never comes, and 30 05 02 01 promises
    // five bytes and has two.
    struct Case {
        uint32_t code;
        const char* der;
        int result;
    } cases[] = {
        {AUT_X509_Cert, "30 03 02 01 05", AU_ERR_DECODE},
        {AUT_X509_CertLst, "30 03 02 01 05", AU_ERR_DECODE},
        {AUT_X501_Name, "30 03 02 01 05", AU_ERR_DECODE},
        {AUT_X509_CertPath, "30 03 02 01 05", AU_ERR_ENCODE},
        {AUT_RC2_RC2CBCParameter, "02 01 05", AU_ERR_ENCODE},
        {AUT_RC2_RC2CBCParameter, "30 03 02 01 3A", AU_ERR_ENCODE},
        // The own conversions give 1 when they produce nothing: an identifier whose last arc
        // is cut.
        {AUT_PRIM_OBJECT_IDENTIFIER, "06 01 86", AU_ERR_ENCODE},
        {AUT_X509_Cert, "30 05 02 01", AU_ERR_DECODE},  // not readable BER
        {AUT_X509_Cert, "", AU_ERR_DECODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.code << ": " << c.der);
        const Bytes der = Hex(c.der);
        // Starts out non-null, so the check below proves that a failed call clears the pointer and
        // does not merely leave it alone.
        void* value = reinterpret_cast<void*>(1);
        EXPECT_EQ(
            AU_DecodeObject(c.code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value),
            c.result);
        EXPECT_EQ(value, nullptr);
    }
    void* value = nullptr;
    // Neither data nor a file name is given, and that counts as unreadable input. A missing place
    // for the result, in the next call, is an invalid parameter.
    EXPECT_EQ(AU_DecodeObject(AUT_X509_Cert, 5, nullptr, nullptr, &value), AU_ERR_DECODE);
    EXPECT_EQ(AU_DecodeObject(AUT_X509_Cert, 5, Hex("30 03 02 01 05").data(), nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    // A file that cannot be opened gives the same result as bytes that cannot be parsed.
    EXPECT_EQ(AU_DecodeObject(AUT_X509_Cert, 0, nullptr, (root_ / "missing.der").c_str(), &value),
              AU_ERR_DECODE);
}

TEST_F(ObjectCodecTest, EncodingArgumentsAndFailures) {
    const int32_t number = 5;
    uint32_t len = 0;
    unsigned char* out = nullptr;
    // The caller has to ask for a buffer or for a file. With neither there is nowhere to put the
    // result.
    EXPECT_EQ(AU_EncodeObject(AUT_PRIM_INT32, &number, &len, nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    // A buffer without its length would be of no use to the caller, so the length is required
    // here. It may be left out when the output goes to a file.
    EXPECT_EQ(AU_EncodeObject(AUT_PRIM_INT32, &number, nullptr, &out, nullptr),
              AU_ERR_INVALID_PARAM);
    // The pointer leads to a plain integer and not to the element this code works with, so the
    // code has to be refused before the value is looked at.
    EXPECT_EQ(AU_EncodeObject(AUT_X509_EXT_KeyUsage, &number, &len, &out, nullptr),
              AU_ERR_NOT_SUPPORTED);
    // A missing mandatory value fails the encoding and hands nothing out.
    for (uint32_t code : {AUT_X509_Cert, AUT_X501_Name, AUT_PRIM_OCTET_STRING, AUT_PRIM_INT32,
                          AUT_PRIM_OBJECT_IDENTIFIER, AUT_TIME_UTCTime}) {
        // The codes cover values built from schema tables as well as the library's own
        // conversions, and a null value has to fail in the same way for both.
        SCOPED_TRACE(code);
        EXPECT_EQ(AU_EncodeObject(code, nullptr, &len, &out, nullptr), AU_ERR_ENCODE);
        EXPECT_EQ(out, nullptr);
    }
    // Releasing or freeing null succeeds, so cleanup code need not test its pointers first.
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_Cert, nullptr), AU_SUCCESS);
    EXPECT_EQ(AU_Free(nullptr), AU_SUCCESS);
}

TEST_F(ObjectCodecTest, DecodingReadsTheFileAndKeepsIt) {
    // A Name of 15 bytes followed by two stray ones. Decoding takes the first element and ignores
    // what comes after it.
    const Bytes der = Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62 FF FF");
    const auto file = root_ / "name.der";
    WriteFile(file, der);
    void* value = nullptr;
    // With no data pointer the input is read from the named file, and the length argument is 0.
    ASSERT_EQ(AU_DecodeObject(AUT_X501_Name, 0, nullptr, file.c_str(), &value), AU_SUCCESS);
    EXPECT_TRUE(fs::exists(file));
    uint32_t len = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_X501_Name, value, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(out);
    // The stray FF FF must not come back, so the output is compared with the input less its last
    // two bytes.
    EXPECT_EQ(ToHex(out, len), ToHex(Bytes(der.begin(), der.end() - 2)));
    EXPECT_EQ(AU_ReleaseObject(AUT_X501_Name, value), AU_SUCCESS);
}

// A decoded value's ANY members are the value's own: one taken out of it stays good after
// the value, and everything the decoding read it from, is released.
TEST_F(ObjectCodecTest, AnyMemberTakenOutOfAValueOutlivesIt) {
    const Bytes der = Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62");
    void* value = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_X501_Name, static_cast<uint32_t>(der.size()), der.data(), nullptr,
                              &value),
              AU_SUCCESS);
    auto* name = static_cast<ifw::Name*>(value);
    // The choice is checked before rdnSeq is used, because it tells which member of the Name is
    // filled.
    ASSERT_EQ(name->choice, ifw::Name::alt_rdnSeq);
    // Each link is checked before the next is followed: the list of RDNs, the first RDN in it, and
    // that RDN's first attribute.
    ASSERT_TRUE(name->rdnSeq != nullptr && name->rdnSeq->element != nullptr &&
                name->rdnSeq->element->element != nullptr);
    ifw::AttrTypeVal* attribute = name->rdnSeq->element->element;
    auto* taken = reinterpret_cast<::PE*>(attribute->value);
    // Hands the element over to the test. Left in place, it would be freed with the value and then
    // a second time by AU_peFree at the end.
    attribute->value = nullptr;
    EXPECT_EQ(AU_ReleaseObject(AUT_X501_Name, value), AU_SUCCESS);

    uint32_t len = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(AU_pe2str(AUT_PRIM_ELEMENT, taken, &len, &bytes, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(bytes);
    // The element comes back with its own tag and length, here a UTF8String holding "ab".
    EXPECT_EQ(ToHex(bytes, len), "0C 02 61 62");
    // Once taken out, the element is the test's to free.
    EXPECT_EQ(AU_peFree(taken), AU_SUCCESS);
}

// Contents above 64 KiB stay in temporary files from the reader to the writer, and those
// files go when the value is released.
TEST_F(ObjectCodecTest, LargeOctetStringsTravelThroughFiles) {
    const Bytes contents = SomeBytes(100000, 3);
    // 83 announces three length bytes, and 01 86 A0 is 100000, so the file is 5 + 100000 bytes
    // long.
    Bytes der = Hex("04 83 01 86 A0");
    der.insert(der.end(), contents.begin(), contents.end());
    const auto input = root_ / "large.der";
    WriteFile(input, der);

    void* value = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_PRIM_OCTET_STRING, 0, nullptr, input.c_str(), &value),
              AU_SUCCESS);
    // The decoded buffer refers to a file and not to memory, which is what the rest of this test
    // depends on.
    EXPECT_TRUE(asn1rt::qb_is_file(static_cast<asn1rt::qbuf*>(value)));
    char* path = nullptr;
    uint32_t size = 0;
    // Asks for a file by passing the path pointer and no buffer. The size returned is that of the
    // whole element, header included.
    ASSERT_EQ(AU_EncodeObject(AUT_PRIM_OCTET_STRING, value, &size, nullptr, &path), AU_SUCCESS);
    AuPtr<char> owned(path);
    EXPECT_EQ(size, der.size());
    // Compared inside EXPECT_TRUE, so a failure does not print 100005 bytes.
    EXPECT_TRUE(ReadFile(path) == der);
    // The owner above frees only the path text. The file is the caller's to delete, and left
    // behind it could be counted as a leftover below.
    fs::remove(path);
    uint32_t len = 0;
    unsigned char* out = nullptr;
    // A second encoding of the same value: reading the contents from their file for the first one
    // must not have used them up.
    ASSERT_EQ(AU_EncodeObject(AUT_PRIM_OCTET_STRING, value, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> bytes(out);
    EXPECT_TRUE(Bytes(out, out + len) == der);
    EXPECT_EQ(AU_ReleaseObject(AUT_PRIM_OCTET_STRING, value), AU_SUCCESS);

    // Counted only after the release, since the value's own file may exist until then. The prefix
    // Zul marks the library's temporary files.
    int zulFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.path().filename().string().rfind("Zul", 0) == 0) ++zulFiles;
    EXPECT_EQ(zulFiles, 0);
    // The caller's input file is not a temporary one and has to survive the release.
    EXPECT_TRUE(fs::exists(input));
}

// The key bytes go unchanged into the OCTET STRING of a version 0 PrivateKeyInfo with the RSA
// algorithm identifier. For the 11-byte key the outer length is 3 for the version, 13 for the
// algorithm and 13 for the wrapped key: 29, or 1D.
TEST_F(ObjectCodecTest, EncodePrivateKeyWrapsTheKeyInPkcs8) {
    const Bytes key = Hex("30 09 02 02 00 C5 02 03 01 00 01");
    AU_BLOB in{static_cast<uint32_t>(key.size()), const_cast<unsigned char*>(key.data())};
    AU_BLOB out{};
    ASSERT_EQ(AU_EncodePrivateKey(&in, &out), AU_SUCCESS);
    AuPtr<unsigned char> owned(out.pbData);
    EXPECT_EQ(ToHex(out.pbData, out.cbData),
              "30 1D 02 01 00 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 04 0B " + ToHex(key));

    // A key of more than 127 bytes takes long-form lengths.
    Bytes big = SomeBytes(300, 7);
    AU_BLOB bigIn{static_cast<uint32_t>(big.size()), big.data()};
    ASSERT_EQ(AU_EncodePrivateKey(&bigIn, &out), AU_SUCCESS);
    AuPtr<unsigned char> bigOwned(out.pbData);
    // The first 24 bytes are everything before the key. The wrapped length 01 2C is 300, and the
    // outer one is 3 + 13 + 4 + 300 = 320, or 01 40. With the outer header of four bytes the total
    // is 324.
    EXPECT_EQ(ToHex(out.pbData, 24),
              "30 82 01 40 02 01 00 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 04 82 01 2C");
    EXPECT_EQ(out.cbData, 324u);

    EXPECT_EQ(AU_EncodePrivateKey(nullptr, &out), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_EncodePrivateKey(&in, nullptr), AU_ERR_INVALID_PARAM);
    // Claims three bytes but has no data, which must be refused before anything is copied.
    AU_BLOB none{3, nullptr};
    EXPECT_EQ(AU_EncodePrivateKey(&none, &out), AU_ERR_INVALID_PARAM);
}

// Copying needs a code that can both encode and decode. BasicConstraints decodes but does not
// encode, so the copy is refused although the value itself is good.
TEST_F(ObjectCodecTest, DeepCopyNeedsBothDirections) {
    const Bytes der = Hex("30 06 01 01 FF 02 01 00");
    void* value = nullptr;
    ASSERT_EQ(AU_DecodeObject(AUT_X509_EXT_BasicConstraints, 8, der.data(), nullptr, &value),
              AU_SUCCESS);
    // Starts out non-null to show that the refusal clears it.
    void* copy = reinterpret_cast<void*>(1);
    EXPECT_EQ(AU_DeepCopy(AUT_X509_EXT_BasicConstraints, value, &copy), AU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(copy, nullptr);
    // The missing destination is reported ahead of the unsupported code, so the arguments are
    // checked first.
    EXPECT_EQ(AU_DeepCopy(AUT_X509_EXT_BasicConstraints, value, nullptr), AU_ERR_INVALID_PARAM);
    // The refused copies leave the source with its owner, who still has to release it.
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_EXT_BasicConstraints, value), AU_SUCCESS);
}

}  // namespace
}  // namespace asnkit::test
