// Decoding and re-encoding what the real `openssl` command makes, at test time so that
// nothing in the corpus expires: self-signed and CA-issued certificates with many
// extensions, version 1 certificates, CRLs with entry extensions, RSA keys in PKCS #1,
// SubjectPublicKeyInfo and PKCS #8 form (plain and encrypted).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asn1rt/runtime.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/InformationFramework.h"
#include "test_support.h"

namespace asnkit::test {
namespace {

namespace fs = std::filesystem;
namespace af = schema::AuthenticationFramework;
namespace ce = schema::CertificateExtensions;
namespace inf = schema::InformationFramework;

// These tests run files made by the openssl command through the object codec and compare the
// results with the original bytes or with known field values. Decode and Encode wrap the exports,
// and Flatten, Dotted and ToText turn decoded members into something that can be compared. A
// parameterised suite checks that the files in kCorpus survive a round trip, and the other tests
// walk the decoded structures, write to files, make copies, use several threads and hand a result
// back to openssl. Pointers taken from a decoded certificate or CRL belong to it, so the outer
// value is released last.
constexpr char kObjectCorpus[] = "object_corpus";
using ObjectCorpusTest = CorpusTest<kObjectCorpus>;

// Decodes, or fails the test.
void* Decode(uint32_t code, const Bytes& der) {
    // Stays null if the decoding fails. GoogleTest's ASSERT macros work only in functions
    // returning void, so the failure is recorded with EXPECT and callers have to check the pointer
    // before following it.
    void* value = nullptr;
    EXPECT_EQ(AU_DecodeObject(code, static_cast<uint32_t>(der.size()), der.data(), nullptr, &value),
              AU_SUCCESS);
    return value;
}

// Copies the encoded bytes into a vector, so the library's buffer can be freed on return. A failed
// encoding records a test failure and gives an empty vector, which keeps the comparison in the
// caller well defined.
Bytes Encode(uint32_t code, const void* value) {
    uint32_t len = 0;
    unsigned char* out = nullptr;
    EXPECT_EQ(AU_EncodeObject(code, value, &len, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(out);
    return out == nullptr ? Bytes{} : Bytes(out, out + len);
}

// Gathers a buffer into one block and copies it out. The length is returned separately, so zero
// bytes inside the contents, as in the serial number 00 8F, are kept. The block is released with
// std::free and not with AU_Free.
Bytes Flatten(asn1rt::qbuf* qb) {
    uint32_t len = 0;
    char* text = asn1rt::qb2buf(qb, &len);
    Bytes out(text, text + len);
    std::free(text);
    return out;
}

// Returns a std::string, so the dotted text is copied and stays usable when another identifier is
// converted.
std::string Dotted(const asn1rt::OID* oid) { return asn1rt::sprintoid(oid); }

// For contents known to be text. Built from both ends of the vector, so a zero byte would not cut
// it short.
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A corpus file and the type code it is decoded, encoded and released under.
struct CorpusFile {
    const char* file;
    uint32_t code;
};

// A row needs a code that supports all three operations, and a file name that is unique up to its
// first dot, because that part becomes the test's name.
const CorpusFile kCorpus[] = {
    {"root.der", AUT_X509_Cert},
    {"inter.der", AUT_X509_Cert},
    {"ee.der", AUT_X509_Cert},
    {"v1.der", AUT_X509_Cert},
    {"v1self.der", AUT_X509_Cert},
    {"crl.der", AUT_X509_CertLst},
    {"crl_utc.der", AUT_X509_CertLst},
    {"rsa_private.der", AUT_PKCS_1_RSAPrivateKey},
    {"rsa_public.der", AUT_PKCS_1_RSAPublicKey},
    {"spki.der", AUT_X509_SubPKeyInfo},
    {"pkcs8.der", AUT_PKCS_8_PrivateKeyInfo},
    {"pkcs8_encrypted.der", AUT_PKCS_8_EncryptedPrivateKeyInfo},
};

// Joins the corpus fixture, which gives access to the files, with one row of kCorpus.
class CorpusRoundTripTest : public ObjectCorpusTest,
                            public ::testing::WithParamInterface<CorpusFile> {};

// An exact match shows that nothing is lost or normalised on the way: absent optional members stay
// absent, and elements kept undecoded come back as they were.
TEST_P(CorpusRoundTripTest, ReencodesByteForByte) {
    const Bytes der = File(GetParam().file);
    // An unreadable corpus file ends the test here, so it is not mistaken for a decoding error.
    ASSERT_FALSE(der.empty());
    void* value = Decode(GetParam().code, der);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(ToHex(Encode(GetParam().code, value)), ToHex(der));
    EXPECT_EQ(AU_ReleaseObject(GetParam().code, value), AU_SUCCESS);
}

// Test names may not contain a dot, so the extension is cut off: crl_utc.der becomes crl_utc.
INSTANTIATE_TEST_SUITE_P(Openssl, CorpusRoundTripTest, ::testing::ValuesIn(kCorpus),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(ObjectCorpusTest, CertificateFieldsAndVersions) {
    // X.509 counts versions from zero, so 2 stands for version 3, and a version 1 certificate
    // leaves the field out. Serials are kept as bytes because they can exceed any integer type,
    // like the nine bytes of inter.der. The leading 00 there, and in 00 8F, keeps the number
    // positive.
    struct Case {
        const char* file;
        int32_t version;  // -1: absent
        const char* serial;
    } cases[] = {
        {"root.der", 2, "01"},
        {"inter.der", 2, "00 F1 E2 D3 C4 B5 A6 97 88"},
        {"ee.der", 2, "00 8F"},
        {"v1.der", -1, "05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto* cert = static_cast<af::Cert*>(Decode(AUT_X509_Cert, File(c.file)));
        ASSERT_NE(cert, nullptr);
        const af::ToSgnCert* tbs = cert->toBeSigned;
        // Optional members are null when absent. Version 1 certificates have no extensions either,
        // so both pointers are checked.
        if (c.version < 0) {
            EXPECT_EQ(tbs->version, nullptr);
            EXPECT_EQ(tbs->extensions, nullptr);
        } else {
            // Fatal, because the next line dereferences the pointer.
            ASSERT_NE(tbs->version, nullptr);
            EXPECT_EQ(*tbs->version, c.version);
        }
        EXPECT_EQ(ToHex(Flatten(tbs->serialNumber)), c.serial);
        // The signature algorithm, sha256WithRSAEncryption, appears both inside the signed part
        // and next to the signature, and X.509 requires the two to agree.
        EXPECT_EQ(Dotted(tbs->signature->algorithm), "1.2.840.113549.1.1.11");
        EXPECT_EQ(tbs->validity->notBefore->choice, af::Time::alt_utcTime);
        EXPECT_EQ(Dotted(cert->sIGNATURE->algorithmIdentifier->algorithm), "1.2.840.113549.1.1.11");
        // The length of a bit string is in bits: 1024 is a signature of 128 bytes.
        EXPECT_EQ(cert->sIGNATURE->encrypted->count, 1024);
        EXPECT_EQ(AU_ReleaseObject(AUT_X509_Cert, cert), AU_SUCCESS);
    }
}

TEST_F(ObjectCorpusTest, NameValuesStayUndecoded) {
    auto* cert = static_cast<af::Cert*>(Decode(AUT_X509_Cert, File("ee.der")));
    ASSERT_NE(cert, nullptr);
    // Points into the certificate, so the certificate is released only after the subject has been
    // encoded.
    const inf::Name* subject = cert->toBeSigned->subject;
    ASSERT_EQ(subject->choice, inf::Name::alt_rdnSeq);
    std::vector<std::string> types;
    // Follows the list of RDNs and takes the first attribute of each.
    for (const inf::RDNSeq* rdn = subject->rdnSeq; rdn != nullptr; rdn = rdn->next) {
        const inf::AttrTypeVal* atv = rdn->element->element;
        // The value is still an element with its own tag. Of the universal tags expected below, 19
        // is PrintableString, 12 is UTF8String and 22 is IA5String, so the string type chosen in
        // the certificate stays visible.
        types.push_back(Dotted(atv->type) + ":" + std::to_string(atv->value->tag));
    }
    EXPECT_EQ(types,
              (std::vector<std::string>{"2.5.4.6:19", "2.5.4.8:12", "2.5.4.7:12", "2.5.4.10:12",
                                        "2.5.4.3:12", "1.2.840.113549.1.9.1:22"}));
    // The subject alone encodes as a Name.
    const Bytes name = Encode(AUT_X501_Name, subject);
    // The second decoding shows that the subject's encoding is complete without the certificate
    // around it.
    void* again = Decode(AUT_X501_Name, name);
    EXPECT_EQ(ToHex(Encode(AUT_X501_Name, again)), ToHex(name));
    AU_ReleaseObject(AUT_X501_Name, again);
    AU_ReleaseObject(AUT_X509_Cert, cert);
}

// Each extension of the certificates decodes with its code; those that encode come back
// byte for byte.
TEST_F(ObjectCorpusTest, ExtensionsDecodeWithTheirCodes) {
    const std::map<std::string, uint32_t> codes = {
        {"2.5.29.35", AUT_X509_EXT_AuthorityKeyIdentifier},
        {"2.5.29.17", AUT_X509_EXT_SubjectAltName},
        {"2.5.29.19", AUT_X509_EXT_BasicConstraints},
        {"2.5.29.15", AUT_X509_EXT_KeyUsage},
        {"2.5.29.32", AUT_X509_EXT_CertificatePolicies},
        {"2.5.29.31", AUT_X509_EXT_CRLDistPoints},
        {"2.5.29.36", AUT_X509_EXT_PolicyConstraints},
        {"2.5.29.37", AUT_X509_EXT_ExtendedKeyUsage},
        {"2.5.29.33", AUT_X509_EXT_PolicyMappings},
        {"1.3.6.1.5.5.7.1.1", AUT_X509_EXT_AuthorityInfoAccessSyntax},
        {"2.5.29.14", AUT_PRIM_OCTET_STRING},
    };
    std::map<std::string, int> seen;
    for (const char* file : {"root.der", "inter.der", "ee.der"}) {
        SCOPED_TRACE(file);
        auto* cert = static_cast<af::Cert*>(Decode(AUT_X509_Cert, File(file)));
        ASSERT_NE(cert, nullptr);
        for (const af::Extensions* e = cert->toBeSigned->extensions; e != nullptr; e = e->next) {
            const std::string oid = Dotted(e->element->extnId);
            seen[oid]++;
            auto it = codes.find(oid);
            if (it == codes.end()) continue;  // name constraints: no code of their own
            SCOPED_TRACE(oid);
            // The extension value is an OCTET STRING whose contents are themselves DER. Flattening
            // it leaves just the inner encoding, which is what the extension's code expects.
            const Bytes raw = Flatten(e->element->extnValue);
            void* value = Decode(it->second, raw);
            ASSERT_NE(value, nullptr);
            // Codes such as those for KeyUsage and BasicConstraints only decode and release, so
            // calling Encode for them would fail the test.
            if (it->second == AUT_X509_EXT_SubjectAltName ||
                it->second == AUT_X509_EXT_CRLDistPoints) {
                EXPECT_EQ(ToHex(Encode(it->second, value)), ToHex(raw));
            }
            EXPECT_EQ(AU_ReleaseObject(it->second, value), AU_SUCCESS);
        }
        AU_ReleaseObject(AUT_X509_Cert, cert);
    }
    // Guards against a corpus that has lost some of its extensions: without this check the loop
    // above would skip them and still pass.
    for (const char* oid : {"2.5.29.30", "2.5.29.36", "2.5.29.33", "2.5.29.17", "2.5.29.37",
                            "2.5.29.31", "1.3.6.1.5.5.7.1.1", "2.5.29.32"})
        EXPECT_GT(seen[oid], 0) << oid;
}

TEST_F(ObjectCorpusTest, SubjectAltNameForms) {
    auto* cert = static_cast<af::Cert*>(Decode(AUT_X509_Cert, File("ee.der")));
    ASSERT_NE(cert, nullptr);
    // Walks the extensions to the subject alternative name, and ends on null if there is none.
    const af::Extensions* e = cert->toBeSigned->extensions;
    while (e != nullptr && Dotted(e->element->extnId) != "2.5.29.17") e = e->next;
    ASSERT_NE(e, nullptr);
    // Decoded from a copy of the extension's bytes, so it is a value of its own and is released
    // apart from the certificate.
    auto* san = static_cast<ce::SubjectAltName*>(
        Decode(AUT_X509_EXT_SubjectAltName, Flatten(e->element->extnValue)));
    ASSERT_NE(san, nullptr);
    std::vector<std::string> names;
    for (const ce::GeneralNames* n = san; n != nullptr; n = n->next) {
        const ce::GeneralName* g = n->element;
        // Only the member named by the choice is read, and each form is turned into a labelled
        // line of text.
        switch (g->choice) {
            case ce::GeneralName::alt_dNSName:
                names.push_back("dns " + ToText(Flatten(g->dNSName)));
                break;
            case ce::GeneralName::alt_rfc822Name:
                names.push_back("email " + ToText(Flatten(g->rfc822Name)));
                break;
            case ce::GeneralName::alt_uniformResourceIdentifier:
                names.push_back("uri " + ToText(Flatten(g->uniformResourceIdentifier)));
                break;
            case ce::GeneralName::alt_iPAddress:
                names.push_back("ip " + ToHex(Flatten(g->iPAddress)));
                break;
            case ce::GeneralName::alt_otherName:
                // The value of an otherName depends on its type_id and is kept as an element, so
                // only its tag is reported. 12 is UTF8String.
                names.push_back("other " + Dotted(g->otherName->type_id) + " " +
                                std::to_string(g->otherName->value->tag));
                break;
            case ce::GeneralName::alt_directoryName:
                names.push_back("dir " + std::to_string(g->directoryName->choice));
                break;
            case ce::GeneralName::alt_registeredID:
                names.push_back("rid " + Dotted(g->registeredID));
                break;
            default:
                // A form not handled above gets a line that the expected list does not have, so it
                // fails the comparison and is not lost.
                names.push_back("other choice " + std::to_string(g->choice));
        }
    }
    // Makes the comparison independent of the order of the names in the certificate. The expected
    // list has to be kept in the same sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"dir 1", "dns example.com", "dns www.example.com",
                                        "email someone@example.com",
                                        "ip 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01",
                                        "ip C0 A8 01 0A", "other 1.3.6.1.4.1.311.20.2.3 12",
                                        "rid 1.2.3.4.5", "uri https://www.example.com/path"}));
    AU_ReleaseObject(AUT_X509_EXT_SubjectAltName, san);
    AU_ReleaseObject(AUT_X509_Cert, cert);
}

TEST_F(ObjectCorpusTest, CrlEntriesAndTheirExtensions) {
    auto* crl = static_cast<af::CertLst*>(Decode(AUT_X509_CertLst, File("crl.der")));
    ASSERT_NE(crl, nullptr);
    const af::ToSgnCertLst* tbs = crl->toBeSigned;
    ASSERT_NE(tbs->version, nullptr);
    // Counted from zero, so 1 stands for version 2, the version that can carry extensions.
    EXPECT_EQ(*tbs->version, 1);
    std::vector<std::string> entries;
    // Builds one line for each revoked entry: the serial, the date, and then the identifiers of
    // its extensions in list order.
    for (auto* r = tbs->revokedCertificates; r != nullptr; r = r->next) {
        std::string line = ToHex(Flatten(r->element->userCertificate));
        line += ' ';
        line += ToText(Flatten(r->element->revocationDate));
        // An entry without extensions has a null list here and adds nothing, as the line for
        // serial 0D shows.
        for (auto* x = r->element->crlEntryExtensions; x != nullptr; x = x->next) {
            line += ' ';
            line += Dotted(x->element->extnId);
        }
        entries.push_back(line);
    }
    EXPECT_EQ(entries,
              (std::vector<std::string>{"0A 240101000000Z 2.5.29.21 2.5.29.24",
                                        "0B 240102000000Z 2.5.29.21 2.5.29.23",
                                        "0C 240103000000Z 2.5.29.21", "0D 240104000000Z"}));
    ASSERT_NE(tbs->crlExtensions, nullptr);
    AU_ReleaseObject(AUT_X509_CertLst, crl);
}

// Revoked entries carry their dates as UTCTime only: the same CRL with a GeneralizedTime
// revocation date, which openssl reads, does not decode.
TEST_F(ObjectCorpusTest, GeneralizedTimeRevocationDatesDoNotDecode) {
    // Reading the file with openssl first shows that it is a well-formed CRL, so the refusal below
    // comes from the codec and not from a damaged file.
    const ToolResult printed = Openssl(
        {"crl", "-inform", "DER", "-noout", "-text", "-in", (Corpus() / "crl_gen.der").string()});
    ASSERT_EQ(printed.exitCode, 0);
    const std::string& text = printed.output;
    // Dates from 2050 on do not fit UTCTime's two-digit year and are written as GeneralizedTime,
    // so this year shows that the file has the date the test needs.
    EXPECT_NE(text.find("2051"), std::string::npos) << text;
    const Bytes gen = File("crl_gen.der");
    // Starts out non-null, so the check after the call shows that a failure clears it.
    void* value = reinterpret_cast<void*>(1);
    EXPECT_EQ(AU_DecodeObject(AUT_X509_CertLst, static_cast<uint32_t>(gen.size()), gen.data(),
                              nullptr, &value),
              AU_ERR_DECODE);
    EXPECT_EQ(value, nullptr);
    // The counterpart with UTCTime dates must decode, which ties the refusal to the form of the
    // date.
    value = Decode(AUT_X509_CertLst, File("crl_utc.der"));
    EXPECT_NE(value, nullptr);
    AU_ReleaseObject(AUT_X509_CertLst, value);
}

TEST_F(ObjectCorpusTest, EncodingToAFileGivesTheSameBytes) {
    const Bytes der = File("ee.der");
    void* cert = Decode(AUT_X509_Cert, der);
    ASSERT_NE(cert, nullptr);
    char* path = nullptr;
    uint32_t size = 0;
    // Passed together with the path to show that a request for a file leaves the buffer pointer
    // alone.
    unsigned char* untouched = nullptr;
    ASSERT_EQ(AU_EncodeObject(AUT_X509_Cert, cert, &size, &untouched, &path), AU_SUCCESS);
    AuPtr<char> owned(path);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(untouched, nullptr);
    const fs::path file(path);
    // rfind from position 0 tests for a prefix: the file name begins with Zul, and the full path
    // begins with the test's own directory.
    EXPECT_EQ(file.filename().string().rfind("Zul", 0), 0u) << path;
    EXPECT_EQ(std::string(path).rfind(root_.string(), 0), 0u) << path;
    EXPECT_EQ(size, der.size());
    EXPECT_EQ(ToHex(ReadFile(file)), ToHex(der));
    // The caller has to delete the file, since the owner of path frees only the text.
    fs::remove(file);
    // Without an out length the file is still written.
    ASSERT_EQ(AU_EncodeObject(AUT_X509_Cert, cert, nullptr, nullptr, &path), AU_SUCCESS);
    // The second call has put a new string in path. The first one is still held by owned, so each
    // is freed once.
    AuPtr<char> second(path);
    EXPECT_EQ(ToHex(ReadFile(path)), ToHex(der));
    fs::remove(path);
    AU_ReleaseObject(AUT_X509_Cert, cert);
}

TEST_F(ObjectCorpusTest, DeepCopyIsSeparate) {
    const Bytes der = File("inter.der");
    void* cert = Decode(AUT_X509_Cert, der);
    ASSERT_NE(cert, nullptr);
    void* copy = nullptr;
    ASSERT_EQ(AU_DeepCopy(AUT_X509_Cert, cert, &copy), AU_SUCCESS);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, cert);
    // A different outer pointer would not rule out shared members, so a nested one is compared
    // too.
    EXPECT_NE(static_cast<af::Cert*>(copy)->toBeSigned, static_cast<af::Cert*>(cert)->toBeSigned);
    // The original goes first on purpose: if the copy shared any part with it, the encoding on the
    // next line would read freed memory.
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_Cert, cert), AU_SUCCESS);
    EXPECT_EQ(ToHex(Encode(AUT_X509_Cert, copy)), ToHex(der));
    EXPECT_EQ(AU_ReleaseObject(AUT_X509_Cert, copy), AU_SUCCESS);
}

TEST_F(ObjectCorpusTest, CertificationPathAndSignedPart) {
    // CertPath: the user's certificate and, optionally, pairs of CA certificates.
    const Bytes ee = File("ee.der");
    const Bytes inter = File("inter.der");
    // Writes a tag, 82 and a length of two bytes. That fits contents of 256 to 65535 bytes, and
    // for shorter ones DER wants a shorter length, so the comparison with the encoder's output
    // would fail.
    auto header = [](uint8_t tag, size_t len) {
        return Bytes{tag, 0x82, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    };
    // The path is built from the inside out, because each header needs the length of what it
    // encloses: a certificate under context tag 0, the pair around it, the list of pairs, and last
    // the whole path with the user's certificate in front.
    Bytes pair = header(0xA0, inter.size());
    pair.insert(pair.end(), inter.begin(), inter.end());
    Bytes pairSeq = header(0x30, pair.size());
    pairSeq.insert(pairSeq.end(), pair.begin(), pair.end());
    Bytes pairs = header(0x30, pairSeq.size());
    pairs.insert(pairs.end(), pairSeq.begin(), pairSeq.end());
    Bytes path = header(0x30, ee.size() + pairs.size());
    path.insert(path.end(), ee.begin(), ee.end());
    path.insert(path.end(), pairs.begin(), pairs.end());
    void* value = Decode(AUT_X509_CertPath, path);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(ToHex(Encode(AUT_X509_CertPath, value)), ToHex(path));
    AU_ReleaseObject(AUT_X509_CertPath, value);

    // The signed part of a certificate alone.
    auto* cert = static_cast<af::Cert*>(Decode(AUT_X509_Cert, ee));
    ASSERT_NE(cert, nullptr);
    // Encodes a part that still belongs to the certificate, so the certificate is released only at
    // the end.
    const Bytes tbs = Encode(AUT_X509_ToSgnCert, cert->toBeSigned);
    ASSERT_GT(tbs.size(), 4u);
    // The signed part is the first member of the certificate, right after a header of four bytes:
    // 30, 82 and two bytes of length.
    EXPECT_EQ(ToHex(tbs), ToHex(Bytes(ee.begin() + 4, ee.begin() + 4 + tbs.size())));
    void* again = Decode(AUT_X509_ToSgnCert, tbs);
    EXPECT_EQ(ToHex(Encode(AUT_X509_ToSgnCert, again)), ToHex(tbs));
    AU_ReleaseObject(AUT_X509_ToSgnCert, again);
    AU_ReleaseObject(AUT_X509_Cert, cert);
}

// The exports serialise on the library lock: threads coding certificates at once each get
// their own exact results.
TEST_F(ObjectCorpusTest, ThreadsCodeCertificatesAtOnce) {
    // Both files are read before the threads start. Afterwards the threads only read these
    // vectors, so they need no lock.
    const Bytes ee = File("ee.der");
    const Bytes crl = File("crl.der");
    // Each thread writes only its own element, which needs no lock because separate ints do not
    // race.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference and has to live until the threads are joined.
        threads.emplace_back([&, t] {
            // Odd threads work on the CRL and even ones on the certificate, so two types are in
            // use at once and a mixed-up result would not match.
            const uint32_t code = t % 2 ? AUT_X509_CertLst : AUT_X509_Cert;
            const Bytes& der = t % 2 ? crl : ee;
            for (int i = 0; i < 40; ++i) {
                void* value = nullptr;
                if (AU_DecodeObject(code, static_cast<uint32_t>(der.size()), der.data(), nullptr,
                                    &value) != AU_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                uint32_t len = 0;
                unsigned char* out = nullptr;
                // The bytes are compared only if the encoding succeeded. Otherwise out is still
                // null, which AU_Free below accepts.
                if (AU_EncodeObject(code, value, &len, &out, nullptr) != AU_SUCCESS ||
                    Bytes(out, out + len) != der)
                    ++failures[t];
                AU_Free(out);
                AU_ReleaseObject(code, value);
            }
        });
    }
    // Joining comes before the counts are read and before the captured locals go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

// The PKCS #8 wrapping of an RSA key is read back by openssl as the same key.
TEST_F(ObjectCorpusTest, EncodePrivateKeyIsReadByOpenssl) {
    const Bytes key = File("rsa_private.der");
    // The blob's data pointer is not const, hence the cast. The key stays owned by the vector,
    // which has to outlive the call.
    AU_BLOB in{static_cast<uint32_t>(key.size()), const_cast<unsigned char*>(key.data())};
    AU_BLOB out{};
    ASSERT_EQ(AU_EncodePrivateKey(&in, &out), AU_SUCCESS);
    AuPtr<unsigned char> owned(out.pbData);
    const fs::path p8 = root_ / "wrapped.der";
    const fs::path back = root_ / "back.der";
    WriteFile(p8, out.pbData, out.cbData);
    // With -traditional openssl takes the key out of its PKCS #8 wrapping and writes it in the
    // older RSA form, the same form as rsa_private.der, so the two files can be compared byte for
    // byte.
    ASSERT_EQ(Openssl({"pkey", "-inform", "DER", "-in", p8.string(), "-traditional", "-outform",
                       "DER", "-out", back.string()})
                  .exitCode,
              0);
    EXPECT_EQ(ToHex(ReadFile(back)), ToHex(key));
}

}  // namespace
}  // namespace asnkit::test
