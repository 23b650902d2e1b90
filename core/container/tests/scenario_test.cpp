// Whole containers as the signing side and the verifying side use them, checked against
// the openssl command: a signature made by `openssl cms -sign` over the to-be-signed value,
// the nesting of an enveloped datum read by `openssl asn1parse`, and a decode-edit-encode
// cycle that leaves earlier signatures valid.
#include <regex>
#include <sstream>

#include "QvtffFixture.h"
#include "testing/Tool.h"

namespace qvtff_test {
namespace {

// The openssl command's exit status, and what it writes.
int Openssl(const std::vector<std::string>& arguments) {
    return qvt::test::Openssl(arguments).exitCode;
}
std::string OpensslOutput(const std::vector<std::string>& arguments) {
    return qvt::test::Openssl(arguments).output;
}

class ScenarioTest : public QvtffTest {
protected:
    void SetUp() override {
        QvtffTest::SetUp();
        key_ = (root_ / "key.pem").string();
        certPem_ = (root_ / "cert.pem").string();
        ASSERT_EQ(Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Signer",
                           "-days", "2", "-keyout", key_, "-out", certPem_}),
                  0);
        ASSERT_EQ(Openssl({"x509", "-in", certPem_, "-outform", "DER", "-out",
                           (root_ / "cert.der").string()}),
                  0);
        certDer_ = ReadFile(root_ / "cert.der");
    }

    // A detached CMS signature over the bytes.
    Bytes Sign(const Bytes& content) {
        const auto in = root_ / "to_sign.der";
        const auto out = root_ / "signature.der";
        WriteFile(in, content);
        EXPECT_EQ(Openssl({"cms", "-sign", "-binary", "-in", in.string(), "-signer", certPem_,
                           "-inkey", key_, "-outform", "DER", "-out", out.string()}),
                  0);
        return ReadFile(out);
    }
    bool Verifies(const Bytes& signature, const Bytes& content) {
        const auto sig = root_ / "check.der";
        const auto data = root_ / "check.bin";
        WriteFile(sig, signature);
        WriteFile(data, content);
        return Openssl({"cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in",
                        sig.string(), "-content", data.string(), "-out", "/dev/null"}) == 0;
    }

    // A signed container made from nothing, as the signing side makes one: the file's name
    // and description, a datum whose value comes from the document's file, a section, and
    // an operation list with the signature over the TBS value.
    Bytes BuildSigned(Bytes* tbsOut) {
        const auto document = root_ / "contract.txt";
        WriteFile(document, B("We agree.\n"));
        const std::string documentPath = document.string();

        const QVT_HANDLE file = Create(QVTOBJ_FILE);
        EXPECT_EQ(SetText(file, QVTFILE_FILENAME_ANSI, "contract.txt"), S_OK);
        EXPECT_EQ(SetText(file, QVTFILE_DESCRIPTION_ANSI, "The contract"), S_OK);
        const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
        EXPECT_EQ(SetText(datum, QVTDATUM_TYPE_ANSI, "text/plain"), S_OK);
        EXPECT_EQ(SetText(datum, QVTDATUM_VALUE_BYTES_FILE, documentPath), S_OK);
        EXPECT_EQ(Set(datum, QVTDATUM_SECTION_ID, {0x00, 0x01}), S_OK);
        EXPECT_EQ(SetText(datum, QVTDATUM_SECTION_DESCRIPTION, "Section 1"), S_OK);

        // The TBS value: the document and a signing time.
        const QVT_HANDLE tbs = Create(QVTOBJ_TBS_VALUE);
        EXPECT_EQ(SetText(tbs, QVTTBS_VALUE_FILE, documentPath), S_OK);
        const QVT_HANDLE signingTime = Create(QVTOBJ_AUTH_ATTR);
        EXPECT_EQ(SetBlobs(signingTime, 0x921, {Cat({{0x17, 0x0D}, B("260101120000Z")})}), S_OK);
        EXPECT_EQ(AddBefore(tbs, QVTTBS_AUTH_ATTRS, 0, {signingTime}), S_OK);
        const Bytes tbsDer = Encode(tbs, QVTOBJ_TBS_VALUE);
        *tbsOut = tbsDer;
        EXPECT_EQ(ff_->ReleaseQVTObject(signingTime), S_OK);
        EXPECT_EQ(ff_->ReleaseQVTObject(tbs), S_OK);

        const QVT_HANDLE op = Create(QVTOBJ_OPERATION);
        EXPECT_EQ(Set(op, QVTOPLIST_OP_SIGNATURE, Sign(tbsDer)), S_OK);
        const QVT_HANDLE list = Create(QVTOBJ_OPERATION_LIST);
        EXPECT_EQ(AddAfter(list, QVTOPLIST_OPERATIONS, 0, {op}), S_OK);
        EXPECT_EQ(AddAfter(datum, QVTDATUM_OPLISTS, 0, {list}), S_OK);
        const QVT_HANDLE data = Create(QVTOBJ_DATA);
        EXPECT_EQ(AddBefore(data, QVTDATA_DATUM, 0, {datum}), S_OK);
        EXPECT_EQ(SetHandle(file, QVTFILE_DATA, data), S_OK);
        EXPECT_EQ(SetBlobs(file, QVTFILE_CERTS, {certDer_}), S_OK);

        const Bytes der = Encode(file, QVTOBJ_FILE);
        for (QVT_HANDLE h : {op, list, datum, data, file})
            EXPECT_EQ(ff_->ReleaseQVTObject(h), S_OK);
        EXPECT_TRUE(std::filesystem::exists(document));
        return der;
    }

    std::string key_;
    std::string certPem_;
    Bytes certDer_;
};

TEST_F(ScenarioTest, BuildsEncodesDecodesAndFindsEveryValue) {
    Bytes tbs;
    const Bytes container = BuildSigned(&tbs);
    WriteFile(root_ / "signed.qvt", container);
    EXPECT_EQ(Openssl({"asn1parse", "-inform", "DER", "-in", (root_ / "signed.qvt").string()}), 0);

    const QVT_HANDLE file = Decode(QVTOBJ_FILE, container);
    EXPECT_EQ(Get(file, QVTFILE_FILENAME), B("contract.txt"));
    EXPECT_EQ(Get(file, QVTFILE_DESCRIPTION), B("The contract"));
    DWORD type = QVTFILE_CERTS;
    EXPECT_EQ(GetBlobs(file, type), std::vector<Bytes>{certDer_});

    const QVT_HANDLE data = GetHandle(file, QVTFILE_DATA);
    QVT_HANDLE datum = 0;
    ASSERT_EQ(Next(data, QVTDATA_DATUM, 0, datum), S_OK);
    ASSERT_NE(datum, 0u);
    EXPECT_EQ(Get(datum, QVTDATUM_TYPE), B("text/plain"));
    type = QVTDATUM_VALUE;
    Bytes value;
    ASSERT_EQ(Get(datum, type, value), S_OK);
    EXPECT_EQ(type, QVTDATUM_VALUE_BYTES);
    EXPECT_EQ(value, B("We agree.\n"));
    EXPECT_EQ(Get(datum, QVTDATUM_SECTION_ID), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Get(datum, QVTDATUM_SECTION_DESCRIPTION), Cat({B("Section 1"), {0}}));

    QVT_HANDLE list = 0;
    ASSERT_EQ(Next(datum, QVTDATUM_OPLISTS, 0, list), S_OK);
    QVT_HANDLE op = 0;
    ASSERT_EQ(Next(list, QVTOPLIST_OP_SIGNATURE, 0, op), S_OK);
    ASSERT_NE(op, 0u);
    type = QVTOP_VALUE;
    Bytes signature;
    ASSERT_EQ(Get(op, type, signature), S_OK);
    EXPECT_EQ(type, QVTOPLIST_OP_SIGNATURE);
    EXPECT_TRUE(Verifies(signature, tbs));
    EXPECT_FALSE(Verifies(signature, Cat({tbs, {0}})));
    // One operation list, one datum.
    QVT_HANDLE none = 0;
    EXPECT_EQ(Next(datum, QVTDATUM_OPLISTS, list, none, true), S_OK);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(Next(data, QVTDATA_DATUM, datum, none), S_OK);
    EXPECT_EQ(none, 0u);

    // What was read encodes back to the same bytes.
    EXPECT_EQ(Encode(file, QVTOBJ_FILE), container);
    for (QVT_HANDLE h : {op, datum, data, file}) EXPECT_EQ(ff_->ReleaseQVTObject(h), S_OK);
}

TEST_F(ScenarioTest, EditingLeavesUntouchedPartsAndSignaturesAsTheyWere) {
    Bytes tbs;
    const Bytes original = BuildSigned(&tbs);
    const QVT_HANDLE file = Decode(QVTOBJ_FILE, original);
    const QVT_HANDLE data = GetHandle(file, QVTFILE_DATA);
    QVT_HANDLE signedDatum = 0;
    ASSERT_EQ(Next(data, QVTDATA_DATUM, 0, signedDatum), S_OK);
    const Bytes signedPart = Encode(signedDatum, QVTOBJ_DATUM);
    ASSERT_TRUE(Contains(original, signedPart));

    // A second signer's datum after the first, a new description, one more certificate.
    const QVT_HANDLE second = Datum("second");
    ASSERT_EQ(Set(second, QVTDATUM_VALUE_BYTES, B("more")), S_OK);
    ASSERT_EQ(AddAfter(data, QVTDATA_DATUM, signedDatum, {second}), S_OK);
    ASSERT_EQ(SetText(file, QVTFILE_DESCRIPTION_ANSI, "The contract, countersigned"), S_OK);
    ASSERT_EQ(SetBlobs(file, QVTFILE_CERTS, {certDer_, {0x30, 0x00}}), S_OK);
    const Bytes edited = Encode(file, QVTOBJ_FILE);
    EXPECT_NE(edited, original);
    EXPECT_TRUE(Contains(edited, signedPart));
    EXPECT_TRUE(Contains(edited, certDer_));

    // The first signature, read from the edited container, still verifies.
    const QVT_HANDLE again = Decode(QVTOBJ_FILE, edited);
    const QVT_HANDLE againData = GetHandle(again, QVTFILE_DATA);
    QVT_HANDLE first = 0;
    ASSERT_EQ(Next(againData, QVTDATA_DATUM, 0, first), S_OK);
    EXPECT_EQ(Encode(first, QVTOBJ_DATUM), signedPart);
    QVT_HANDLE list = 0, op = 0;
    ASSERT_EQ(Next(first, QVTDATUM_OPLISTS, 0, list), S_OK);
    ASSERT_EQ(Next(list, QVTOPLIST_OPERATIONS, 0, op), S_OK);
    EXPECT_TRUE(Verifies(Get(op, QVTOP_VALUE), tbs));
    // Releasing member handles after encoding changes nothing in a second encoding.
    for (QVT_HANDLE h : {op, list, first, againData}) EXPECT_EQ(ff_->ReleaseQVTObject(h), S_OK);
    EXPECT_EQ(Encode(again, QVTOBJ_FILE), edited);
}

// The lines of `openssl asn1parse`: depth and what the element is.
std::vector<std::string> Structure(const std::string& parsed) {
    std::vector<std::string> lines;
    const std::regex line(
        R"(d=\s*(\d+)\s+hl=\s*\d+\s+l=\s*\d+\s+(?:prim|cons):\s+([^:\n]*?)\s*(?::|\n|$))");
    for (std::sregex_iterator it(parsed.begin(), parsed.end(), line), end; it != end; ++it) {
        lines.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return lines;
}

TEST_F(ScenarioTest, EnvelopingWrapsTheDatumWithItsSignatures) {
    const QVT_HANDLE file = Create(QVTOBJ_FILE);
    const QVT_HANDLE datum = Datum("T");
    ASSERT_EQ(Set(datum, QVTDATUM_VALUE_BYTES, B("v")), S_OK);
    for (int signer = 0; signer < 2; ++signer) {
        const QVT_HANDLE op = Create(QVTOBJ_OPERATION);
        ASSERT_EQ(Set(op, QVTOPLIST_OP_SIGNATURE, {0x30, 0x03, 0x02, 0x01, 0x05}), S_OK);
        const QVT_HANDLE list = Create(QVTOBJ_OPERATION_LIST);
        ASSERT_EQ(AddAfter(list, QVTOPLIST_OPERATIONS, 0, {op}), S_OK);
        ASSERT_EQ(AddAfter(datum, QVTDATUM_OPLISTS, 0, {list}), S_OK);
    }
    const QVT_HANDLE data = Create(QVTOBJ_DATA);
    ASSERT_EQ(AddAfter(data, QVTDATA_DATUM, 0, {datum}), S_OK);
    ASSERT_EQ(SetHandle(file, QVTFILE_DATA, data), S_OK);

    ASSERT_EQ(ff_->EnvelopQVTObject(datum), S_OK);
    DWORD version = 0;
    EXPECT_EQ(ff_->GetQVTObjectVersion(datum, &version), S_OK);
    EXPECT_EQ(version, 2u);
    QVT_HANDLE none = 0;
    EXPECT_EQ(Next(datum, QVTDATUM_OPLISTS, 0, none), QVT_E_VALUE_NOT_SET);

    WriteFile(root_ / "enveloped.qvt", Encode(file, QVTOBJ_FILE));
    const std::vector<std::string> operationList = {"8 SEQUENCE", "9 SEQUENCE",  "10 SEQUENCE",
                                                    "11 OBJECT",  "11 SEQUENCE", "12 INTEGER"};
    std::vector<std::string> expected = {
        "0 SEQUENCE",    // the file
        "1 ENUMERATED",  //   version 2
        "1 cont [ 3 ]",  //   data
        "2 SEQUENCE",
        "3 SEQUENCE",  //     the wrapping datum
        "4 ENUMERATED",
        "4 cont [ 4 ]",  //       its value: a nested list of datums
        "5 SEQUENCE",
        "6 SEQUENCE",  //         the old datum
        "7 ENUMERATED",
        "7 cont [ 22 ]",  //           its type
        "8 PRINTABLESTRING",
        "7 cont [ 1 ]",  //           its value
        "8 OCTET STRING",
        "7 SEQUENCE",  //           its two operation lists
    };
    expected.insert(expected.end(), operationList.begin(), operationList.end());
    expected.insert(expected.end(), operationList.begin(), operationList.end());
    expected.push_back("4 SEQUENCE");  //       the wrapping datum's operation lists: none
    EXPECT_EQ(Structure(OpensslOutput(
                  {"asn1parse", "-inform", "DER", "-in", (root_ / "enveloped.qvt").string()})),
              expected);
    EXPECT_EQ(ff_->ReleaseQVTObject(file), S_OK);
}

}  // namespace
}  // namespace qvtff_test
