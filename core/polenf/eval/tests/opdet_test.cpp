// The operation-details decoder: condition checks, enforcement writers, validation
// mechanisms and digested-data comparison, over values decoded by asnkit from DER written
// here.
#include <gtest/gtest.h>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/QVTEncrDetails.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "asnkit_schema/QVTValDetails.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "eval_test_support.h"

namespace evaltest {
namespace {

using namespace qvt::polenf;
namespace sgd = asnkit::schema::QVTSignDetails;
namespace end = asnkit::schema::QVTEncrDetails;
namespace vd = asnkit::schema::QVTValDetails;
namespace tsd = asnkit::schema::QVTTSDetails;
using qvt::com::Bstr;

template <class T, uint32_t Code>
asnkit::Decoded<T, Code> Decode(const Bytes& der) {
    asnkit::Decoded<T, Code> value;
    EXPECT_EQ(asnkit::DecodeInto({der.data(), der.size()}, nullptr, &value), AU_SUCCESS);
    return value;
}
using SignValue = asnkit::Decoded<sgd::SignDetails, AUT_DETAILS_SignDetails>;
using EncrValue = asnkit::Decoded<end::EncrDetails, AUT_DETAILS_EncrDetails>;
using ValValue = asnkit::Decoded<vd::ValDetails, AUT_VAL_ValDetails>;

Bytes Md5Algorithm() { return Seq({Oid("1.2.840.113549.2.5"), Tlv(0x05, {})}); }

TEST(CheckSignCondition, ComparesTheRecordWithTheValueByRelation) {
    CQVTOpDet opDet(nullptr);
    QVT_OP_SIGN withFields;
    withFields.bstrProvName = Bstr::FromUtf8("Quenda Provider");
    withFields.bstrHashAlgo = Bstr::FromUtf8("1.2.840.113549.2.5");
    const QVT_OP_SIGN empty;
    const struct {
        const char* name;
        const QVT_OP_SIGN* record;
        Bytes value;
        LONG relation;
        HRESULT expected;
    } cases[] = {
        {"same provider", &withFields, SignProvider("Quenda Provider"), kRelationEqual, S_OK},
        {"other provider", &withFields, SignProvider("Other"), kRelationEqual, QVTPE_S_FALSE},
        {"provider, relation less", &withFields, SignProvider("Quenda Provider"), kRelationLess,
         QVTPE_S_FALSE},
        {"provider the record lacks", &empty, SignProvider("Quenda Provider"), kRelationEqual,
         QVTPE_S_FALSE},
        {"same hash", &withFields, Alt(41, Md5Algorithm()), kRelationEqual, S_OK},
        {"other hash", &withFields, Alt(41, Seq({Oid("1.3.14.3.2.26")})), kRelationEqual,
         QVTPE_S_FALSE},
        // Without a container: "signed by any" holds exactly when it asks for none.
        {"signed by any TRUE, no container", &withFields, Alt(60, Bool(true)), kRelationEqual,
         QVTPE_S_FALSE},
        {"signed by any FALSE, no container", &withFields, Alt(60, Bool(false)), kRelationEqual,
         S_OK},
        {"pre-text is no condition", &withFields, SignPreText("x"), kRelationEqual, QVTPE_S_FALSE},
    };
    for (const auto& c : cases) {
        const SignValue value = Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(c.value);
        EXPECT_EQ(opDet.CheckSignCondition(0, c.record, value.get(), c.relation), c.expected)
            << c.name;
    }
    EXPECT_EQ(opDet.CheckSignCondition(0, nullptr, nullptr, 0), QVTPE_E_INVALIDARG);
    EXPECT_EQ(opDet.CheckSignCondition(0, &empty, nullptr, 0), S_OK);
}

TEST(CheckEncrCondition, KeyLengthRelationsAndRecipients) {
    CQVTOpDet opDet(nullptr);
    QVT_OP_ENCRYPT record;
    record.nKeyLength = 128;
    record.pbstrRecipientCerts.push_back(Bstr::FromBytes("CERT-A", 6));
    record.pbstrRecipientCerts.push_back(Bstr::FromBytes("CERT-B", 6));
    const auto recipient = [](const std::string& der) { return Alt(30, Ctx(0, Oct(der))); };
    const struct {
        Bytes value;
        LONG relation;
        HRESULT expected;
    } cases[] = {
        {EncrKeyLength(256), kRelationLess, S_OK},
        {EncrKeyLength(256), kRelationGreater, QVTPE_S_FALSE},
        {EncrKeyLength(64), kRelationGreater, S_OK},
        {EncrKeyLength(64), kRelationLess, QVTPE_S_FALSE},
        {EncrKeyLength(128), kRelationEqual, S_OK},
        {EncrKeyLength(128), kRelationLess, QVTPE_S_FALSE},
        {recipient("CERT-B"), kRelationEqual, S_OK},
        {recipient("CERT-C"), kRelationEqual, QVTPE_S_FALSE},
        {recipient("CERT-B"), kRelationGreater, QVTPE_S_FALSE},
        // Without a container: "encrypted" holds exactly when it asks for no encryption.
        {Alt(40, Bool(false)), kRelationEqual, S_OK},
        {Alt(40, Bool(true)), kRelationEqual, QVTPE_S_FALSE},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const EncrValue value = Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(cases[i].value);
        EXPECT_EQ(opDet.CheckEncrCondition(0, &record, value.get(), cases[i].relation),
                  cases[i].expected)
            << "case " << i;
    }
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

using namespace qvt::polenf;

// A signer (signing details [42]) and a recipient (encryption details [30]) are matched by
// every form of user entry: the very certificate, or a wildcard of an issuer (any serial
// number) narrowed by the subject and extensions it gives. Only the very certificate matched.
// The recipient's issuer is one of the user's trusted roots (see the next test).
TEST_F(EvalTest, EveryFormOfUserMatchesSignersAndRecipients) {
    const qvt::test::TempDir folder("opdet_users");
    const Bytes first = IssuedCertificate(folder.Path(), "Issuer A", "Ann", 11,
                                          {"keyUsage = critical, nonRepudiation"});
    const Bytes second = IssuedCertificate(folder.Path(), "Issuer A", "Bob", 12);
    const Bytes stranger = IssuedCertificate(folder.Path(), "Issuer B", "Carl", 11);
    const Bytes issuerA = IssuerNameOf(first);
    AddToStore("ROOT", folder.Path() / "Issuer A.ca.pem");
    // Extensions ::= SEQUENCE OF Extension { extnID, critical TRUE, extnValue }: key usage
    // with only nonRepudiation (bit 1), as openssl writes it.
    const Bytes nonRepudiation =
        Seq({Seq({Oid("2.5.29.15"), Bool(true), Oct(Bytes{0x03, 0x02, 0x06, 0x40})})});
    const struct {
        const char* name;
        Bytes user;
        const Bytes* certificate;
        bool matches;
    } cases[] = {
        {"specific, the same", SpecificUser(first), &first, true},
        {"specific, another of the issuer", SpecificUser(first), &second, false},
        {"issuer, its first signer", WildcardUser(issuerA), &first, true},
        {"issuer, its second signer", WildcardUser(issuerA), &second, true},
        {"issuer, another issuer's signer", WildcardUser(issuerA), &stranger, false},
        {"issuer and subject, that subject", WildcardUser(issuerA, SubjectNameOf(first)), &first,
         true},
        {"issuer and subject, another subject", WildcardUser(issuerA, SubjectNameOf(first)),
         &second, false},
        {"issuer and extension, carried", WildcardUser(issuerA, {}, nonRepudiation), &first, true},
        {"issuer and extension, not carried", WildcardUser(issuerA, {}, nonRepudiation), &second,
         false},
    };
    CQVTOpDet opDet(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HRESULT expected = c.matches ? S_OK : QVTPE_S_FALSE;
        QVT_OP_SIGN sign;
        sign.bstrCert = Bstr::FromBytes(c.certificate->data(), c.certificate->size());
        const SignValue signer = Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(Alt(42, c.user));
        EXPECT_EQ(opDet.CheckSignCondition(0, &sign, signer.get(), kRelationEqual), expected);
        QVT_OP_ENCRYPT encrypt;
        encrypt.pbstrRecipientCerts.push_back(Bstr::FromBytes(stranger.data(), stranger.size()));
        encrypt.pbstrRecipientCerts.push_back(
            Bstr::FromBytes(c.certificate->data(), c.certificate->size()));
        const EncrValue recipient =
            Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(Alt(30, c.user));
        // The stranger is a recipient too: "issuer B" would match it, "issuer A" does not.
        EXPECT_EQ(opDet.CheckEncrCondition(0, &encrypt, recipient.get(), kRelationEqual), expected);
    }
}

// At encryption the recipient's certificate is at hand: an issuer rule matches only a
// recipient whose certificate validates up to a trusted issuer of that name, never one of a
// look-alike authority of the same name nor a self-issued certificate of that name, which
// anyone can make. A signer's rule is judged by name here (its signature is validated when it
// is verified). Both used to match a recipient by the issuer's name alone.
TEST_F(EvalTest, AnIssuerRuleForRecipientsNeedsATrustedIssuer) {
    const fs::path pki = folder_ / "pki";
    const Bytes ann = IssuedCertificate(pki, "Other Root", "Ann", 3);
    AddToStore("ROOT", pki / "Other Root.ca.pem");
    // An authority of the same name with a key of its own, and its certificate.
    const fs::path lookAlike = pki / "look-alike";
    fs::create_directories(lookAlike);
    const std::string lookAlikeKey = qvt::test::CachedKey("look-alike authority").string();
    OpensslExpectingSuccess({"req", "-x509", "-key", lookAlikeKey, "-days", "30", "-subj",
                             "/CN=Other Root", "-out", (lookAlike / "ca.pem").string()});
    OpensslExpectingSuccess({"req", "-new", "-key", qvt::test::CachedKey("subject").string(),
                             "-subj", "/CN=Mallory", "-out", (lookAlike / "m.csr").string()});
    OpensslExpectingSuccess({"x509", "-req", "-in", (lookAlike / "m.csr").string(), "-CA",
                             (lookAlike / "ca.pem").string(), "-CAkey", lookAlikeKey, "-set_serial",
                             "3", "-days", "30", "-outform", "DER", "-out",
                             (lookAlike / "m.der").string()});
    const Bytes mallory = ReadFile(lookAlike / "m.der");
    // A certificate that names itself "Other Root".
    OpensslExpectingSuccess({"req", "-x509", "-key", qvt::test::CachedKey("self").string(), "-days",
                             "30", "-subj", "/CN=Other Root", "-outform", "DER", "-out",
                             (pki / "self.der").string()});
    const Bytes self = ReadFile(pki / "self.der");
    const Bytes rule = WildcardUser(IssuerNameOf(ann));
    const struct {
        const char* name;
        const Bytes* certificate;
        bool recipientMatches;
    } cases[] = {
        {"issued by the trusted root", &ann, true},
        {"issued by a look-alike of its name", &mallory, false},
        {"self-issued under its name", &self, false},
    };
    CQVTOpDet opDet(&core_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVT_OP_ENCRYPT encrypt;
        encrypt.pbstrRecipientCerts.push_back(
            Bstr::FromBytes(c.certificate->data(), c.certificate->size()));
        const EncrValue recipient =
            Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(Alt(30, rule));
        EXPECT_EQ(opDet.CheckEncrCondition(0, &encrypt, recipient.get(), kRelationEqual),
                  c.recipientMatches ? S_OK : QVTPE_S_FALSE);
    }
}

TEST(ApplyDetails, WritersChangeOnlyWhatTheAlternativeCarries) {
    CQVTOpDet opDet(nullptr);
    QVT_OP_SIGN sign;
    // A bitmap without bytes changes neither the bitmap nor its kind.
    const SignValue noBytes =
        Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(Alt(45, Seq({Enum(2)})));
    ASSERT_EQ(opDet.ApplySignDetails(&sign, noBytes.get()), S_OK);
    EXPECT_EQ(sign.bstrBitmap.get(), nullptr);
    EXPECT_FALSE(sign.pnBitmapKind.has_value());
    const SignValue withBytes =
        Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(Alt(45, Seq({Enum(3), Oct("BM..")})));
    ASSERT_EQ(opDet.ApplySignDetails(&sign, withBytes.get()), S_OK);
    EXPECT_EQ(sign.bstrBitmap.Bytes(), "BM..");
    EXPECT_EQ(sign.pnBitmapKind, 3);
    const SignValue reasons = Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(
        Alt(46, Seq({Printable("Approved"), Printable("Reviewed")})));
    ASSERT_EQ(opDet.ApplySignDetails(&sign, reasons.get()), S_OK);
    EXPECT_EQ(sign.ppszReasons, (std::vector<std::string>{"Approved", "Reviewed"}));
    const SignValue hash =
        Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(Alt(41, Md5Algorithm()));
    ASSERT_EQ(opDet.ApplySignDetails(&sign, hash.get()), S_OK);
    EXPECT_EQ(sign.bstrHashAlgo.Utf8(), "1.2.840.113549.2.5");

    // The enumerated on-line type: never stays never, always becomes 1, "when required" 2.
    const struct {
        Bytes value;
        LONG onLine;
    } onLine[] = {{Alt(0, Enum(0)), 0},
                  {Alt(0, Enum(1)), 2},
                  {Alt(0, Enum(2)), 1},
                  {Alt(0, Bool(true)), 1},
                  {Alt(0, Bool(false)), 0}};
    PolicySignerTrust trustedSigner(true, [] { return true; });  // an authority
    for (const auto& c : onLine) {
        QVT_OP_VALCERT validation;
        ValValue value = Decode<vd::ValDetails, AUT_VAL_ValDetails>(c.value);
        ASSERT_EQ(opDet.ApplyValDetails(&validation, value.get(), &trustedSigner), S_OK);
        EXPECT_EQ(validation.pnOnLine, c.onLine);
    }
    // A mechanism list moves into the record; the value is released without it.
    QVT_OP_VALCERT validation;
    ValValue mechanisms = Decode<vd::ValDetails, AUT_VAL_ValDetails>(Alt(3, Seq({Seq({Enum(0)})})));
    ASSERT_EQ(opDet.ApplyValDetails(&validation, mechanisms.get(), &trustedSigner), S_OK);
    EXPECT_NE(validation.pValMechanisms, nullptr);
    EXPECT_EQ(mechanisms->valMechanismList, nullptr);

    // Trusted certificates and the warning.
    QVT_OP_VALCERT trusted;
    ValValue certificates = Decode<vd::ValDetails, AUT_VAL_ValDetails>(
        Ctx(4, Seq({Ctx(0, Oct("ROOT-1")), Ctx(0, Oct("ROOT-2"))})));
    ASSERT_EQ(opDet.ApplyValDetails(&trusted, certificates.get(), &trustedSigner), S_OK);
    EXPECT_EQ(trusted.pTrustedCerts, (std::vector<Bytes>{B("ROOT-1"), B("ROOT-2")}));
    ValValue warning = Decode<vd::ValDetails, AUT_VAL_ValDetails>(
        Ctx(5, Seq({Bool(true), Ctx(0, Printable("Going online"))})));
    ASSERT_EQ(opDet.ApplyValDetails(&trusted, warning.get(), &trustedSigner), S_OK);
    EXPECT_EQ(trusted.pbShowWarning, 1);
    EXPECT_EQ(trusted.szWarningText, "Going online");

    // Recipients accumulate; the key length is taken as it is.
    QVT_OP_ENCRYPT encrypt;
    for (const char* certificate : {"CERT-A", "CERT-B"}) {
        const EncrValue recipient = Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(
            Alt(30, Ctx(0, Oct(std::string(certificate)))));
        ASSERT_EQ(opDet.ApplyEncrDetails(&encrypt, recipient.get()), S_OK);
    }
    ASSERT_EQ(encrypt.nRecipients(), 2u);
    EXPECT_EQ(encrypt.pbstrRecipientCerts[1].Bytes(), "CERT-B");
    const EncrValue keyLength =
        Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(EncrKeyLength(192));
    ASSERT_EQ(opDet.ApplyEncrDetails(&encrypt, keyLength.get()), S_OK);
    EXPECT_EQ(encrypt.nKeyLength, 192);

    // The time-stamp details: the identifier details are kept as their DER.
    QVT_OP_TIMESTAMP timeStamp;
    const Bytes identifier = Seq({Oct("digest"), Enum(1)});
    for (const Bytes& der :
         {Ctx(0, Printable("Quenda TSA")), Ctx(1, identifier), Ctx(2, Oct("template"))}) {
        const auto value = Decode<tsd::TSDetails, AUT_DETAILS_TSDetails>(der);
        ASSERT_EQ(opDet.ApplyTSDetails(&timeStamp, value.get()), S_OK);
    }
    EXPECT_EQ(timeStamp.szProviderName, "Quenda TSA");
    EXPECT_EQ(timeStamp.nTIDType, 1);
    EXPECT_EQ(timeStamp.TIDDetails, identifier);
    EXPECT_EQ(timeStamp.TemplateData, B("template"));
    EXPECT_EQ(opDet.ApplyTSDetails(&timeStamp, nullptr), E_INVALIDARG);
}

// Anyone with a certificate that validates could otherwise sign a policy naming a CA of their
// own and have every verifier trust its signers: only a signer among the user's trusted roots
// may widen trust.
TEST(ApplyDetails, WhatValidationTrustsIsTakenOnlyFromAnAuthority) {
    CQVTOpDet opDet(nullptr);
    const Bytes onLine = Alt(0, Enum(2));
    const Bytes provider = Alt(2, Printable("Their Provider"));
    const Bytes mechanisms = Alt(3, Seq({Seq({Enum(0)})}));
    const Bytes certificates = Ctx(4, Seq({Ctx(0, Oct("ROOT-1"))}));
    int checks = 0;
    PolicySignerTrust known(false);
    PolicySignerTrust validatesBad(PolicySignerTrust::Check([&] {
        ++checks;
        return false;
    }));
    PolicySignerTrust validatesGood(PolicySignerTrust::Check([&] {
        ++checks;
        return true;
    }));
    PolicySignerTrust validatedAsRead(true);
    int authorityChecks = 0;
    PolicySignerTrust root(true, PolicySignerTrust::Check([&] {
                               ++authorityChecks;
                               return true;
                           }));
    PolicySignerTrust validatesNotARoot(PolicySignerTrust::Check([] { return true; }),
                                        PolicySignerTrust::Check([] { return false; }));
    const struct {
        const char* name;
        PolicySignerTrust* trust;
        bool applied;
    } rows[] = {
        {"SignerNobodyLookedAt", nullptr, false},
        {"SignerFoundUntrustedAsThePolicyWasRead", &known, false},
        {"SignerThatDoesNotValidate", &validatesBad, false},
        {"SignerThatValidates", &validatesGood, false},
        {"SignerFoundTrustedAsThePolicyWasRead", &validatedAsRead, false},
        {"SignerThatValidatesButIsNoRoot", &validatesNotARoot, false},
        {"SignerAmongTheTrustedRoots", &root, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QVT_OP_VALCERT validation;
        for (const Bytes* alternative : {&onLine, &provider, &mechanisms, &certificates}) {
            ValValue value = Decode<vd::ValDetails, AUT_VAL_ValDetails>(*alternative);
            ASSERT_EQ(opDet.ApplyValDetails(&validation, value.get(), row.trust), S_OK);
        }
        // What the policy requires applies whoever signed it.
        EXPECT_EQ(validation.pnOnLine, 1);
        EXPECT_EQ(validation.bstrValProvider.get() != nullptr, row.applied);
        EXPECT_EQ(validation.pValMechanisms != nullptr, row.applied);
        EXPECT_EQ(validation.pTrustedCerts.empty(), !row.applied);
        // What was not used is said.
        EXPECT_EQ(validation.bPolicyTrustNotUsed, row.applied ? 0 : 1);
    }
    // The roots were looked at once, however many alternatives asked, and no signer was
    // validated only to learn whether it is a root.
    EXPECT_EQ(authorityChecks, 1);
    EXPECT_EQ(checks, 0);

    // Trust never rests on itself: a policy met while a signer is being validated is not
    // trusted then, and is decided on its own later.
    PolicySignerTrust inner(PolicySignerTrust::Check([] { return true; }));
    PolicySignerTrust outer(PolicySignerTrust::Check([&] { return inner.Trusted(); }));
    EXPECT_FALSE(outer.Trusted());
    EXPECT_TRUE(inner.Trusted());
}

Bytes IssuerName() { return Seq({Tlv(0x31, Seq({Oid("2.5.4.3"), Printable("Quenda CA")}))}); }

TEST(ValMechanism, ACamServerEntryBecomesAServerRecord) {
    const Bytes cam = Seq({
        Enum(2),
        Seq({Ctx(
            0, Seq({Ctx(0, IssuerName()), Ctx(1, Tlv(0x16, B("http://cam.example/"))),
                    Ctx(2, Seq({Ctx(0, Oct("SERVER-CERT"))})), Ctx(3, Tlv(0x16, B("cam.example"))),
                    Ctx(4, Int(3001)), Ctx(5, Tlv(0x16, B("agency-7")))}))}),
    });
    const auto list = Decode<vd::ValMechanisms, AUT_VAL_ValMechanisms>(Seq({cam}));
    st_VQ_VAL_MECHANISM* mechanisms = nullptr;
    LONG count = 0;
    ASSERT_EQ(CQVTOpDet::GetValMechanismsFromPolicy(&mechanisms, &count, list.get()), S_OK);
    ASSERT_EQ(count, 1);
    const st_VQ_VAL_MECHANISM& mechanism = mechanisms[0];
    EXPECT_EQ(mechanism.valMechanism, VQ_CAM);
    ASSERT_NE(mechanism.servers, nullptr);
    ASSERT_EQ(mechanism.servers->sizeOfList, 1);
    const st_VQ_SERVER& server = mechanism.servers->serverList[0];
    EXPECT_EQ(Bytes(server.IssuerDN.pbData, server.IssuerDN.pbData + server.IssuerDN.cbData),
              IssuerName());
    EXPECT_STREQ(server.lpszServerURL, "http://cam.example/");
    EXPECT_STREQ(server.lpszServerName, "cam.example");
    ASSERT_NE(server.portNo, nullptr);
    EXPECT_EQ(*server.portNo, 3001);
    EXPECT_STREQ(server.userId, "agency-7");
    ASSERT_EQ(server.serverCerts.dwSizeOfList, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(server.serverCerts.pListOfBlob[0].pbData),
                          server.serverCerts.pListOfBlob[0].cbData),
              "SERVER-CERT");
    EXPECT_EQ(server.signOCSPRequest, nullptr);
    CQVTOpDet::FreeValMechanisms(mechanisms, count);

    // An unknown mechanism type refuses the whole list.
    const auto unknown =
        Decode<vd::ValMechanisms, AUT_VAL_ValMechanisms>(Seq({Seq({Enum(0)}), Seq({Enum(3)})}));
    EXPECT_EQ(CQVTOpDet::GetValMechanismsFromPolicy(&mechanisms, &count, unknown.get()),
              QVTPE_E_INVALIDARG);
    EXPECT_EQ(mechanisms, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(EvalTest, CompareDigestedDataLooksAtTheDigests) {
    const auto digested = [&](const std::string& content) {
        const fs::path in = folder_ / "content.bin", out = folder_ / "digested.der";
        WriteFile(in, B(content));
        const ToolResult made = Openssl({"cms", "-digest_create", "-md", "md5", "-binary", "-in",
                                         in.string(), "-outform", "DER", "-out", out.string()});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return ReadFile(out);
    };
    Bytes first = digested("policy signature"), again = digested("policy signature"),
          other = digested("another signature");
    ZUL_DATA_BLOB a{static_cast<DWORD>(first.size()), first.data()};
    ZUL_DATA_BLOB b{static_cast<DWORD>(again.size()), again.data()};
    ZUL_DATA_BLOB c{static_cast<DWORD>(other.size()), other.data()};
    ZUL_DATA_BLOB none{};
    bool equal = false;
    ASSERT_EQ(CQVTOpDet::CompareDigestedData(&a, &b, &equal), S_OK);
    EXPECT_TRUE(equal);
    ASSERT_EQ(CQVTOpDet::CompareDigestedData(&a, &c, &equal), S_OK);
    EXPECT_FALSE(equal);
    ASSERT_EQ(CQVTOpDet::CompareDigestedData(&a, &none, &equal), S_OK);
    EXPECT_FALSE(equal);
    ASSERT_EQ(CQVTOpDet::CompareDigestedData(nullptr, &none, &equal), S_OK);
    EXPECT_TRUE(equal);
    Bytes garbage = B("not digested data");
    ZUL_DATA_BLOB g{static_cast<DWORD>(garbage.size()), garbage.data()};
    EXPECT_EQ(CQVTOpDet::CompareDigestedData(&a, &g, &equal), QVTPE_E_DECODING);
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

using namespace qvt::polenf;

// A container without operations: "signed by any" and "encrypted" are answered by searching
// it, only under the relation "equal"; "signed by" a certificate finds no signature.
TEST_F(EvalTest, ConditionsOnTheContainerSearchIt) {
    CQVTOpDet opDet(&core_);
    IQVTFileMgmt* files = core_.FFOpns().FileMgmt();
    ASSERT_NE(files, nullptr);
    QVT_HANDLE file = 0;
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    const QVT_OP_SIGN sign;
    const QVT_OP_ENCRYPT encrypt;
    const auto signCase = [&](const Bytes& der, LONG relation) {
        const auto value = Decode<sgd::SignDetails, AUT_DETAILS_SignDetails>(der);
        return opDet.CheckSignCondition(file, &sign, value.get(), relation);
    };
    const auto encrCase = [&](const Bytes& der, LONG relation) {
        const auto value = Decode<end::EncrDetails, AUT_DETAILS_EncrDetails>(der);
        return opDet.CheckEncrCondition(file, &encrypt, value.get(), relation);
    };
    EXPECT_EQ(signCase(Alt(60, Bool(false)), kRelationEqual), S_OK);
    EXPECT_EQ(signCase(Alt(60, Bool(true)), kRelationEqual), QVTPE_S_FALSE);
    EXPECT_EQ(signCase(Alt(60, Bool(false)), kRelationLess), QVTPE_S_FALSE);
    EXPECT_EQ(signCase(Alt(61, Ctx(0, Oct("CERT"))), kRelationEqual), QVTPE_S_FALSE);
    EXPECT_EQ(encrCase(Alt(40, Bool(false)), kRelationEqual), S_OK);
    EXPECT_EQ(encrCase(Alt(40, Bool(true)), kRelationEqual), QVTPE_S_FALSE);
    EXPECT_EQ(encrCase(Alt(41, Ctx(0, Oct("CERT"))), kRelationEqual), QVTPE_S_FALSE);
    EXPECT_EQ(files->ReleaseQVTObject(file), S_OK);
}

// The certificate lists of certificate validation (the trusted certificates, a server's
// certificates in a mechanism) take every form of user: the very certificate, or, for a
// wildcard, the certificates of the user's trusted-root and CA stores that it describes, in
// the stores' order. What other stores hold (the address book) is never trusted so. A wildcard
// that the stores answer with nothing adds nothing. Only the leading very certificates were
// taken.
TEST_F(EvalTest, CertificateListsOfValidationTakeEveryFormOfUser) {
    const fs::path pki = folder_ / "pki";
    const Bytes subCa = IssuedCertificate(pki, "Issuer A", "A Sub CA", 2);
    const Bytes ann = IssuedCertificate(pki, "Issuer A", "Ann", 3);
    const Bytes otherSubCa = IssuedCertificate(pki, "Issuer B", "B Sub CA", 2);
    const Bytes unheard = IssuedCertificate(pki, "Issuer C", "Carl", 2);
    const fs::path rootDer = pki / "Issuer A.der";
    OpensslExpectingSuccess({"x509", "-in", (pki / "Issuer A.ca.pem").string(), "-outform", "DER",
                             "-out", rootDer.string()});
    const Bytes root = ReadFile(rootDer);
    const struct {
        const char* store;
        const Bytes* certificate;
    } held[] = {{"ROOT", &root}, {"CA", &subCa}, {"CA", &otherSubCa}, {"AddressBook", &ann}};
    for (const auto& h : held) {
        const qvt::capi::StoreHandle store(CertOpenSystemStore(0, h.store));
        ASSERT_TRUE(store);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            store.Get(), X509_ASN_ENCODING, h.certificate->data(),
            static_cast<DWORD>(h.certificate->size()), CERT_STORE_ADD_NEW, nullptr));
    }
    const Bytes issuerA = WildcardUser(IssuerNameOf(ann));
    const struct {
        const char* name;
        std::vector<Bytes> users;
        std::vector<Bytes> expected;
    } cases[] = {
        {"the issuer's", {issuerA}, {root, subCa}},
        {"a certificate, then the issuer's",
         {SpecificUser(otherSubCa), issuerA},
         {otherSubCa, root, subCa}},
        {"the issuer's and its sub CA's subject",
         {WildcardUser(IssuerNameOf(ann), SubjectNameOf(subCa))},
         {subCa}},
        {"an issuer the stores do not know, then a certificate",
         {WildcardUser(IssuerNameOf(unheard)), SpecificUser(unheard)},
         {unheard}},
    };
    CQVTOpDet opDet(&core_);
    PolicySignerTrust trustedSigner(true, [] { return true; });  // an authority
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes users;
        for (const Bytes& user : c.users) users = Cat({users, user});
        QVT_OP_VALCERT validation;
        ValValue trusted = Decode<vd::ValDetails, AUT_VAL_ValDetails>(Ctx(4, Tlv(0x30, users)));
        ASSERT_EQ(opDet.ApplyValDetails(&validation, trusted.get(), &trustedSigner), S_OK);
        EXPECT_EQ(validation.pTrustedCerts, c.expected);

        // An OCSP responder's entry of the first form: { serverURL, serverCerts }.
        const auto list = Decode<vd::ValMechanisms, AUT_VAL_ValMechanisms>(Seq({Seq(
            {Enum(0), Seq({Seq({Tlv(0x16, B("http://ocsp.example/")), Tlv(0x30, users)})})})}));
        st_VQ_VAL_MECHANISM* mechanisms = nullptr;
        LONG count = 0;
        ASSERT_EQ(CQVTOpDet::GetValMechanismsFromPolicy(&mechanisms, &count, list.get()), S_OK);
        ASSERT_EQ(count, 1);
        const st_VQ_SERVER& server = mechanisms[0].servers->serverList[0];
        std::vector<Bytes> serverCerts;
        for (DWORD i = 0; i < server.serverCerts.dwSizeOfList; ++i) {
            const ZUL_DATA_BLOB& blob = server.serverCerts.pListOfBlob[i];
            serverCerts.emplace_back(blob.pbData, blob.pbData + blob.cbData);
        }
        EXPECT_EQ(serverCerts, c.expected);
        CQVTOpDet::FreeValMechanisms(mechanisms, count);
    }
}

}  // namespace
}  // namespace evaltest
