// The CryptoAPI signing and verification providers as their callers drive them: created
// through the component runtime in a fresh system root with the CryptoAPI catalogue, with a
// signer made by the openssl command whose key goes into a container of the user and whose
// certificate goes into "MY", and openssl as the peer that verifies and signs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "EnvelopeFixture.h"

namespace workbench::test {

// How a signature carries its content.
enum class Form {
    Attached,  // a ContentInfo with the content
    Detached,  // a ContentInfo without it
    Bare,      // a SignedData alone, with the content
};
const char* FormName(Form form);

// The signer: digitalSignature and nonRepudiation.
const Recipient& Signer();

// A bare SignedData or DigestedData put back into its ContentInfo.
Bytes InContentInfo(const Bytes& bare, bool digested = false);

class SigningTest : public ProviderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path File(const std::string& name) const { return root_ / name; }
    // Runs openssl; its result (the test decides what a failure means).
    static qvt::test::ToolResult Openssl(const std::vector<std::string>& arguments);

    // The signer's key information as EnumCSPKeys gives it (its certificate is `certificate`).
    struct KeyInfo {
        Bytes certificate;
        ZUL_DATA_BLOB blob{};
        _KEYINFO info{};
    };
    static void FillKeyInfo(const Bytes& certificate, KeyInfo* key);

    // Signs with SHA-256 and the signer's certificate in the signature. File to file when
    // `in` and `out` are given, memory to memory when `data` and `signature` are; a file into
    // memory with `in` and `signature`.
    struct SignCall {
        Form form = Form::Attached;
        const char* innerOid = nullptr;
        eCertsToInclude certs = ADD_USER_CERT;
        const Bytes* certificate = nullptr;  // the signer's when null
        std::string in;
        std::string out;
        const Bytes* data = nullptr;
        Bytes* signature = nullptr;
    };
    HRESULT Sign(const SignCall& call);
    // Signs `data` from memory into memory, attached.
    HRESULT SignAttached(const Bytes& data, Bytes* signature) {
        SignCall call;
        call.data = &data;
        call.signature = signature;
        return Sign(call);
    }

    // `openssl cms -verify -binary` of a signature of the form (a bare one put back into its
    // ContentInfo) over `data`: whether it verified, and the content it gave for attached
    // forms equals `data`.
    void ExpectOpensslVerifies(const Bytes& signature, Form form, const Bytes& data);

    // Verifies with `verifier` (VqVerf when null): the signature from `signatureFile` or
    // `signature`; detached data from `dataFile` or `data` (attached without either); the
    // content of an attached signature into `outFile` or `content`. A failed call must hand
    // out no content.
    struct VerifyCall {
        IVqVerify* verifier = nullptr;
        Form form = Form::Attached;  // Bare: the signature is a SignedData alone
        const char* innerOid = nullptr;
        const Bytes* signerCertificate = nullptr;
        std::string signatureFile;
        const Bytes* signature = nullptr;
        std::string dataFile;
        const Bytes* data = nullptr;
        std::string outFile;
        Bytes* content = nullptr;
    };
    HRESULT Verify(const VerifyCall& call);

    // Runs `call` with the process's file size limit at `bytes`, so that every write past it
    // comes up short (SIGXFSZ ignored meanwhile); its result.
    static HRESULT WithFileSizeLimit(size_t bytes, const std::function<HRESULT()>& call);
    // The names in a folder, sorted; and the user's temporary folder.
    static std::vector<std::string> Entries(const fs::path& folder);
    static fs::path TemporaryFolder();

    qvt::com::ComPtr<IVqSign> sign_;
    qvt::com::ComPtr<IVqVerify> verify_;
};

}  // namespace workbench::test
