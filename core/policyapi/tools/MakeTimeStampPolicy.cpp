// Writes the example policy of share/qvt/examples/timestamp-and-ocsp.sh: a signature policy
// whose signing statement asks for a time stamp before each signature, and whose time-stamp
// statement names the provider "Example TSA" (the settings of
// HKLM "Software\Quenda Technologies\quenda QVT\TimeStamp\Providers\Example TSA", else those
// of the TimeStamp key itself). Policy enforcement takes a policy only with a signature that
// covers it: the policy is signed (CMS, detached, SHA-256) with a key and self-issued
// certificate made for this run, the certificate carried in the signature. A verifier trusts
// a policy only when its signer is one of the user's trusted roots (or validates): the
// certificate is written (PEM) for the example to install as a root. The key is never
// written, so nothing else can be signed under that root.
//
//   MakeTimeStampPolicy OUTPUT SIGNER_CERTIFICATE
//
// Exit status: 0 written; 1 a wrong command line; 2 the library refused a step; 3 a file could
// not be written.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "policyapi/QvtPolicyAPI.h"

namespace {

// The private arc of the operations and relations of policies.
constexpr char kSignOp[] = "1.3.6.1.4.1.32473.0.0.2.0.1.2";
constexpr char kTimeStampOp[] = "1.3.6.1.4.1.32473.0.0.2.0.1.0";
constexpr char kEqual[] = "1.3.6.1.4.1.32473.0.0.2.0.2.0";
constexpr char kAnd[] = "1.3.6.1.4.1.32473.0.0.2.0.0.0";

// Rule types: 0 conditional (the conditionals whose condition holds), 1 pure enforcement.
constexpr int kConditionalRule = 0;
constexpr int kEnforcementRule = 1;

constexpr char kProvider[] = "Example TSA";

// TSDetails ::= CHOICE { providerName [0] EXPLICIT PrintableString, ... } (X.690 §8.14).
std::vector<uint8_t> ProviderDetails(const std::string& name) {
    std::vector<uint8_t> der{0xA0, static_cast<uint8_t>(name.size() + 2), 0x13,
                             static_cast<uint8_t>(name.size())};
    der.insert(der.end(), name.begin(), name.end());
    return der;
}

bool Ok(POLICY_RESULT result, const char* step) {
    if (result == 0) return true;
    std::fprintf(stderr, "MakeTimeStampPolicy: %s failed: 0x%08x\n", step,
                 static_cast<unsigned>(result));
    return false;
}

// The signing statement: one conditional, without a condition, whose action is a time stamp
// performed before the signature.
bool SigningStatement(POLICY_HANDLE* statement) {
    POLICY_HANDLE rule = 0, conditional = 0, action = 0;
    return Ok(POLICY_CreateStmt(0, kSignOp, 0, nullptr, statement), "the signing statement") &&
           Ok(POLICY_CreateRule(*statement, nullptr, nullptr, kConditionalRule, 0, nullptr, &rule),
              "the signing rule") &&
           Ok(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              "the signing conditional") &&
           Ok(POLICY_AddActionOperation(conditional, kTimeStampOp, true, nullptr, &action),
              "the time-stamp action");
}

// The time-stamp statement: the provider and the time-stamp identifier details (tIDType 0,
// no identifier; the container records them with every time stamp), both enforced.
bool TimeStampStatement(POLICY_HANDLE* statement) {
    POLICY_HANDLE rule = 0, conditional = 0, enforce = 0;
    POLICY_HANDLE operands[2] = {0, 0};
    std::vector<uint8_t> provider = ProviderDetails(kProvider);
    // tidDetails [1] EXPLICIT TIDDetails ::= SEQUENCE { tIDType ENUMERATED 0 }
    std::vector<uint8_t> identifier{0xA1, 0x05, 0x30, 0x03, 0x0A, 0x01, 0x00};
    const ZUL_DATA_BLOB values[2] = {{static_cast<uint32_t>(provider.size()), provider.data()},
                                     {static_cast<uint32_t>(identifier.size()), identifier.data()}};
    return Ok(POLICY_CreateStmt(0, kTimeStampOp, 0, nullptr, statement),
              "the time-stamp statement") &&
           Ok(POLICY_CreateRule(*statement, nullptr, nullptr, kEnforcementRule, 0, nullptr, &rule),
              "the time-stamp rule") &&
           Ok(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              "the time-stamp conditional") &&
           Ok(POLICY_CreateOperand(0, kTimeStampOp, kEqual, 1, &values[0], &operands[0]),
              "the provider operand") &&
           Ok(POLICY_CreateOperand(0, kTimeStampOp, kEqual, 1, &values[1], &operands[1]),
              "the identifier operand") &&
           Ok(POLICY_CreateEnforce(conditional, kAnd, operands[0], 2, &operands[1], &enforce),
              "the enforcement");
}

template <class T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo, CMS_ContentInfo_free>>;

// A self-issued certificate for the key, valid for ten years from now.
CertPtr SelfIssued(EVP_PKEY* key) {
    CertPtr cert(X509_new());
    X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    constexpr long kTenYears = 10L * 366 * 24 * 3600;
    if (name == nullptr || X509_set_version(cert.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Example"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Example Policy Signer"),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kTenYears) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1 || X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

// The detached CMS signature of the bytes (RFC 5652 §5), the certificate carried; the
// certificate (PEM) into *certificate.
std::vector<uint8_t> Sign(const std::vector<uint8_t>& data, std::string* certificate) {
    const KeyPtr key(EVP_RSA_gen(2048));
    const CertPtr cert = key ? SelfIssued(key.get()) : nullptr;
    const BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    const BioPtr pem(BIO_new(BIO_s_mem()));
    if (!cert || !in || !pem || PEM_write_bio_X509(pem.get(), cert.get()) != 1) return {};
    char* text = nullptr;
    const long pemSize = BIO_get_mem_data(pem.get(), &text);
    if (pemSize <= 0 || text == nullptr) return {};
    certificate->assign(text, static_cast<size_t>(pemSize));
    const CmsPtr cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL));
    if (!cms ||
        CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), CMS_BINARY) == nullptr ||
        CMS_final(cms.get(), in.get(), nullptr, CMS_DETACHED | CMS_BINARY) != 1) {
        return {};
    }
    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (size <= 0) return {};
    std::vector<uint8_t> der(static_cast<size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_CMS_ContentInfo(cms.get(), &cursor) != size) return {};
    return der;
}

// The policy's bytes as POLICY_GetTBSPolicyData or POLICY_EncodePolicy give them.
template <class Call>
bool Bytes(Call call, const char* step, std::vector<uint8_t>* out) {
    uint32_t size = 0;
    const POLICY_RESULT sized = call(&size, nullptr);
    if (sized != POLICY_E_BUFFER_TOO_SMALL)
        return Ok(sized == 0 ? POLICY_E_INVALIDARG : sized, step);
    out->resize(size);
    if (!Ok(call(&size, out->data()), step)) return false;
    out->resize(size);
    return true;
}

// Signs the built policy and encodes it; the signer's certificate (PEM) into *certificate.
bool SignedPolicy(POLICY_HANDLE policy, std::vector<uint8_t>* der, std::string* certificate) {
    std::vector<uint8_t> tbs;
    if (!Bytes(
            [policy](uint32_t* size, uint8_t* data) {
                return POLICY_GetTBSPolicyData(policy, size, data, false);
            },
            "the bytes to sign", &tbs)) {
        return false;
    }
    const std::vector<uint8_t> signature = Sign(tbs, certificate);
    if (signature.empty()) {
        std::fprintf(stderr, "MakeTimeStampPolicy: the policy cannot be signed\n");
        return false;
    }
    return Ok(POLICY_SetSignature(policy, static_cast<uint32_t>(signature.size()),
                                  signature.data()),
              "the signature") &&
           Bytes([policy](uint32_t* size,
                          uint8_t* data) { return POLICY_EncodePolicy(policy, size, data); },
                 "encoding", der);
}

// Writes the bytes to the file; false, with the reason, when it cannot.
bool Write(const char* path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    if (out) return true;
    std::fprintf(stderr, "MakeTimeStampPolicy: %s cannot be written\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakeTimeStampPolicy OUTPUT SIGNER_CERTIFICATE\n");
        return 1;
    }
    POLICY_HANDLE statements[2] = {0, 0};
    if (!SigningStatement(&statements[0]) || !TimeStampStatement(&statements[1])) return 2;
    std::string id = "qvt-example-timestamp";
    std::string description = "Every signature gets a time stamp of the Example TSA";
    QVT_POLICY_INFO info{};
    info.cbPolicyId = static_cast<uint32_t>(id.size());
    info.pbPolicyId = reinterpret_cast<uint8_t*>(id.data());
    info.szPolicyDesc = description.data();
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE policy = 0;
    if (!Ok(POLICY_CreatePolicy(&info, 2, statements, &policy), "the policy")) return 2;
    std::vector<uint8_t> der;
    std::string certificate;
    const bool made = SignedPolicy(policy, &der, &certificate);
    POLICY_Release(policy);
    if (!made) return 2;
    if (!Write(argv[1], reinterpret_cast<const char*>(der.data()), der.size()) ||
        !Write(argv[2], certificate.data(), certificate.size())) {
        return 3;
    }
    return 0;
}
