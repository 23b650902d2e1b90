/*
 * Builds the inputs of the policy evaluation tests and stands in for the enforcement core they run
 * against. Certificates come from running openssl on files in a folder the caller names, and their
 * DER is read back into memory. Policies go the other way: statements become a built handle, the
 * handle is encoded, and a signature or placeholder is set before the DER is taken. The DER
 * helpers nest inside one another to form user entries and operand values. TestCore answers the
 * evaluation from fields a test sets beforehand and records calls for it to inspect afterwards.
 * EvalTest registers the servers before a test body runs.
 */
#include "eval_test_support.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Registry.h"
#include "testing/Tool.h"

namespace evaltest {

// Test constants: failing to allocate one ends the program.
// NOLINTBEGIN(cert-err58-cpp)
const std::string kSignOp = Arc("0.0.2.0.1.2");
const std::string kEncryptOp = Arc("0.0.2.0.1.3");
const std::string kTimeStampOp = Arc("0.0.2.0.1.0");
const std::string kValidateOp = Arc("0.0.2.0.1.4");
// The fifth number of the arc tells the groups apart: 1 for the operations above, 0 for the
// logical operators here, 2 for the relations below.
const std::string kAnd = Arc("0.0.2.0.0.0");
const std::string kOr = Arc("0.0.2.0.0.1");
const std::string kNot = Arc("0.0.2.0.0.2");
const std::string kEqual = Arc("0.0.2.0.2.0");
const std::string kLess = Arc("0.0.2.0.2.1");
const std::string kGreater = Arc("0.0.2.0.2.2");
// NOLINTEND(cert-err58-cpp)

Party MakeParty(const fs::path& folder, const std::string& name,
                const std::vector<std::string>& extra) {
    Party party{folder / (name + ".pem"), folder / (name + ".key"), {}};
    std::vector<std::string> arguments{"req",
                                       "-x509",
                                       "-newkey",
                                       "rsa:2048",
                                       "-nodes",
                                       "-days",
                                       "30",
                                       "-subj",
                                       "/CN=" + name,
                                       "-keyout",
                                       party.key.string(),
                                       "-out",
                                       party.certificate.string()};
    // The extra arguments go last, after the fixed ones, so a caller can add options but not
    // remove any.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolResult made = Openssl(arguments);
    // EXPECT records a failure and carries on, because ASSERT cannot be used in a function that
    // returns a value. After a failed run the returned Party may hold paths without files behind
    // them.
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const fs::path der = folder / (name + ".der");
    EXPECT_EQ(Openssl({"x509", "-in", party.certificate.string(), "-outform", "DER", "-out",
                       der.string()})
                  .exitCode,
              0);
    party.der = ReadFile(der);
    return party;
}

Bytes IssuedCertificate(const fs::path& folder, const std::string& issuer,
                        const std::string& subject, int serial,
                        const std::vector<std::string>& extensions) {
    fs::create_directories(folder);
    const fs::path authority = folder / (issuer + ".ca.pem");
    const std::string authorityKey = CachedKey("authority " + issuer).string();
    // The authority's certificate is made once per folder and issuer, so later certificates of
    // that issuer chain to the same file, which a test can put in a store as "<issuer>.ca.pem".
    if (!fs::exists(authority)) {
        OpensslExpectingSuccess({"req", "-x509", "-key", authorityKey, "-days", "30", "-subj",
                                 "/CN=" + issuer, "-out", authority.string()});
    }
    const fs::path request = folder / (subject + ".csr");
    // Subjects share one cached key. Two certificates made here therefore differ in names, serial
    // number, extensions or issuer, but not in their public key.
    OpensslExpectingSuccess({"req", "-new", "-key", CachedKey("subject").string(), "-subj",
                             "/CN=" + subject, "-out", request.string()});
    // The extensions are written to a file of their own, one per line, after a fixed line that
    // marks the certificate as no authority. With "keyUsage = critical, nonRepudiation" the file
    // has two lines.
    std::string lines = "basicConstraints = CA:FALSE\n";
    for (const std::string& line : extensions) lines += line + "\n";
    const fs::path config = folder / (subject + ".ext");
    WriteFile(config, lines);
    const fs::path der = folder / (subject + ".der");
    OpensslExpectingSuccess({"x509", "-req", "-in", request.string(), "-CA", authority.string(),
                             "-CAkey", authorityKey, "-set_serial", std::to_string(serial), "-days",
                             "30", "-extfile", config.string(), "-outform", "DER", "-out",
                             der.string()});
    return ReadFile(der);
}

namespace {

Bytes NameOf(const Bytes& certificate, bool issuer) {
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char* cursor = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), &X509_free);
    if (parsed == nullptr) {
        ADD_FAILURE() << "not a certificate";
        return {};
    }
    ::X509_name_st* name =
        issuer ? X509_get_issuer_name(parsed.get()) : X509_get_subject_name(parsed.get());
    // Starting from null makes i2d_X509_NAME allocate the buffer, which is then released with
    // OPENSSL_free. The name belongs to the parsed certificate, so it is encoded while that is
    // still alive. A negative length on failure is raised to 0 and gives an empty result.
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_NAME(name, &bytes);
    Bytes der(bytes, bytes + std::max(length, 0));
    OPENSSL_free(bytes);
    return der;
}

}  // namespace

void AddToStore(const char* store, const fs::path& pem) {
    // Only the last extension is replaced: "Issuer A.ca.pem" gives "Issuer A.ca.store.der", which
    // does not overwrite the "<name>.der" files written above.
    const fs::path der = fs::path(pem).replace_extension(".store.der");
    OpensslExpectingSuccess({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    const Bytes bytes = ReadFile(der);
    const qvt::capi::StoreHandle opened(CertOpenSystemStore(0, store));
    ASSERT_TRUE(opened);
    // CERT_STORE_ADD_NEW refuses a certificate the store already holds, so adding the same one
    // twice fails the test.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(opened.Get(), X509_ASN_ENCODING, bytes.data(),
                                                 static_cast<DWORD>(bytes.size()),
                                                 CERT_STORE_ADD_NEW, nullptr));
}

Bytes IssuerNameOf(const Bytes& certificate) { return NameOf(certificate, true); }
Bytes SubjectNameOf(const Bytes& certificate) { return NameOf(certificate, false); }

Bytes WildcardUser(const Bytes& issuerName, const Bytes& subjectName, const Bytes& extensions) {
    // The optional members are appended in ascending tag order and left out altogether when empty,
    // so an absent subject is not encoded as an empty name.
    Bytes members = Ctx(0, issuerName);
    if (!subjectName.empty()) members = Cat({members, Ctx(2, subjectName)});
    if (!extensions.empty()) members = Cat({members, Ctx(3, extensions)});
    return Ctx(1, Tlv(0x30, members));
}

Bytes SpecificUser(const Bytes& certificate) { return Ctx(0, Oct(certificate)); }

Bytes EncodeWithSignature(const Bytes& tbs, const Bytes& signature) {
    return Seq({tbs, Oct(signature)});
}

Bytes SignPolicy(POLICY_HANDLE built, const Party& signer, const fs::path& folder) {
    // The bytes to sign are taken before a signature is set. The -binary option below keeps
    // openssl from converting line endings, which would make the digest differ from that of these
    // bytes.
    const Bytes tbs = TbsBytes(built, false);
    const fs::path data = folder / "tbs.der", signature = folder / "policy.sig";
    WriteFile(data, tbs);
    const ToolResult signing =
        Openssl({"cms", "-sign", "-binary", "-md", "sha1", "-in", data.string(), "-signer",
                 signer.certificate.string(), "-inkey", signer.key.string(), "-outform", "DER",
                 "-out", signature.string()});
    EXPECT_EQ(signing.exitCode, 0) << signing.errors;
    const Bytes value = ReadFile(signature);
    EXPECT_EQ(POLICY_SetSignature(built, static_cast<uint32_t>(value.size()), value.data()), 0);
    Bytes encoded = Encoded(built);
    // The handle is used up here and the caller must not use it again; the encoding was copied out
    // first.
    EXPECT_EQ(POLICY_Release(built), 0);
    return encoded;
}

POLICY_HANDLE BuildPolicy(std::vector<POLICY_HANDLE> statements) {
    uint8_t id[] = {'E', '-', '1'};
    QVT_POLICY_INFO info{};
    info.cbPolicyId = sizeof id;
    info.pbPolicyId = id;
    info.szPolicyDesc = const_cast<char*>("Evaluation policy");
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE policy = 0;
    EXPECT_EQ(
        POLICY_CreatePolicy(&info, static_cast<int>(statements.size()), statements.data(), &policy),
        0);
    return policy;
}

qvt::polenf::PolicyHandle ReadUnsigned(std::vector<POLICY_HANDLE> statements) {
    POLICY_HANDLE built = BuildPolicy(std::move(statements));
    // An empty SEQUENCE: well-formed DER that fills the signature's place without signing
    // anything.
    const uint8_t placeholder[] = {0x30, 0x00};
    EXPECT_EQ(POLICY_SetSignature(built, sizeof placeholder, placeholder), 0);
    const Bytes der = Encoded(built);
    POLICY_Release(built);
    POLICY_HANDLE read = 0;
    EXPECT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &read), 0);
    return qvt::polenf::PolicyHandle(read);
}

Bytes Alt(int tag, const Bytes& inner) {
    // Tags from 31 up take the high-tag-number form.
    if (tag < 31) return Ctx(tag, inner);
    // 0xBF marks a context-specific, constructed tag whose number follows. Tlv writes that number
    // as if it were its own tag byte, which is right for 31 to 127, where one byte is enough. Tag
    // 42 around the integer 256 gives BF 2A 04 02 02 01 00.
    return Cat({Bytes{0xBF}, Tlv(static_cast<uint8_t>(tag), inner)});
}

POLICY_HANDLE MakeOperand(const std::string& type, const Bytes& value,
                          const std::string& relation) {
    // The blob points into the caller's value without copying it. An empty value is passed as a
    // count of 0 and a null pointer, giving an operand without values and not one with an empty
    // value.
    ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()), const_cast<uint8_t*>(value.data())};
    POLICY_HANDLE operand = 0;
    EXPECT_EQ(POLICY_CreateOperand(0, type.c_str(), relation.c_str(), value.empty() ? 0 : 1,
                                   value.empty() ? nullptr : &blob, &operand),
              0);
    return operand;
}

Bytes SignProvider(const std::string& name) { return Alt(40, Printable(name)); }
Bytes SignPreText(const std::string& text) { return Alt(43, Printable(text)); }
Bytes EncrKeyLength(int bits) { return Alt(42, Int(bits)); }

HRESULT TestCore::GetOpDetails(CQVTPERequest&, QVT_OP_INFO& record, BYTE bUseCaller) {
    // Recorded before the test's function runs, so a call that ends in an error is still seen,
    // with the operation type as it was on entry.
    detailsCalls.push_back({record.eOpType, bUseCaller});
    return details ? details(record) : S_OK;
}

qvt::facades::CUnionSign* TestCore::SigningFacade() {
    if (!signer_) {
        auto made = std::make_unique<qvt::facades::CUnionSign>();
        if (FAILED(made->CreateInstances())) return nullptr;
        // Kept only once CreateInstances has succeeded, so a failed attempt returns null and the
        // next call tries again. The pointer stays owned by this object.
        signer_ = std::move(made);
    }
    return signer_.get();
}

qvt::polenf::CQVTFFOpns& TestCore::FFOpns() {
    if (!ffOpns_) ffOpns_ = std::make_unique<qvt::polenf::CQVTFFOpns>();
    return *ffOpns_;
}

HRESULT TestCore::PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest&) {
    ++validations;
    // The verdict travels through the caller's status structure, which must be set, while the call
    // itself succeeds. A test chooses the verdict with validationStatus.
    record.ValCert().pStatus->dwStatus = validationStatus;
    return S_OK;
}

INT_PTR TestCore::ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                             const std::string& certificateLine, BYTE bSpecifyOK) {
    dialogs.push_back({text, title, certificateLine, bSpecifyOK});
    return dialogAnswer;
}

void EvalTest::SetUp() {
    // The base fixture is set up first. An ASSERT that fails in SetUp keeps the test body from
    // running, so a test does not start with a server left unregistered.
    ScriptedTest::SetUp();
    ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
    for (const char* server : {QVTFF_SERVER, VQWBUTIL_SERVER, VQSIGN_SERVER, VQVERF_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
}

}  // namespace evaltest
