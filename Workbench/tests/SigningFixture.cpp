/*
 * Prepares a registry and COM for the signing providers, then wraps their calls so that a test
 * describes a signature or a verification as a struct and gets the provider's HRESULT back. SetUp
 * has to succeed before Sign is used, because it creates the interface pointers, and TearDown
 * drops them before it closes COM. Sign and Verify pass an absent pointer or an empty file name on
 * as null, which is how the provider learns which source and destination a call uses. Both copy
 * memory output into the caller's bytes and then return the buffer through the provider's own free
 * method.
 */
#include "SigningFixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "win/paths.h"

namespace workbench::test {
namespace {

// The DER of the OIDs of signed data and digested data.
const Bytes kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// Both arrays are whole DER elements, with tag 0x06 and length 9, and differ only in the last
// byte: 2 for signed data, 5 for digested data.
const Bytes kDigestedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};

}  // namespace

const char* FormName(Form form) {
    switch (form) {
        case Form::Attached:
            return "Attached";
        case Form::Detached:
            return "Detached";
        case Form::Bare:
            return "Bare";
    }
    return "?";
}

// The pair is made on the first call and kept until the process ends, so the key held in SetUp and
// the certificate that Sign falls back to belong together.
const Recipient& Signer() {
    static const Recipient signer =
        MakeKeyPair("Signer", "0x5A17C0DE01", "digitalSignature,nonRepudiation");
    return signer;
}

Bytes InContentInfo(const Bytes& bare, bool digested) {
    // Builds SEQUENCE (0x30) { OID, [0] EXPLICIT (0xA0) content }. The OID has to match the kind
    // of content, since a reader picks its parser by it.
    return Wrap(0x30, Concat({digested ? kDigestedDataOid : kSignedDataOid, Wrap(0xA0, bare)}));
}

void SigningTest::SetUp() {
    static qvt::test::RegistryTemplate registrations;
    registrations.Apply([] {
        SetSecurityFramework(1);
        ASSERT_EQ(DllRegisterServer(), S_OK);  // the CryptoAPI catalogue
        ASSERT_EQ(Regsvr(ProviderServers()[1]), 0);
        ASSERT_EQ(Regsvr(ProviderServers()[2]), 0);
    });
    // An ASSERT inside the lambda returns from the lambda only, so a failed registration has to be
    // caught here.
    if (HasFatalFailure()) return;
    HoldKeyPair(Signer(), "signer keys", MS_ENHANCED_PROV, PROV_RSA_FULL);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign, sign_.OutVoid()),
        S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VqVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                               verify_.OutVoid()),
              S_OK);
}

void SigningTest::TearDown() {
    // In-process objects must be released while COM is still initialized, and
    // CoFreeUnusedLibraries can unload only servers without live objects.
    sign_.Reset();
    verify_.Reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
}

qvt::test::ToolResult SigningTest::Openssl(const std::vector<std::string>& arguments) {
    return qvt::test::Openssl(arguments);
}

void SigningTest::FillKeyInfo(const Bytes& certificate, KeyInfo* key) {
    key->certificate = certificate;
    // The blob points into key->certificate and info points at the blob, so the KeyInfo must stay
    // where it is, with its certificate unchanged, for as long as info is in use.
    key->blob = {static_cast<DWORD>(key->certificate.size()), key->certificate.data()};
    key->info = _KEYINFO{};
    // Starts at a value other than the 0x80 that Sign expects afterwards, so that check proves the
    // provider wrote the field.
    key->info.dwKeyUsage = 2;
    key->info.keyCert = &key->blob;
}

HRESULT SigningTest::Sign(const SignCall& call) {
    KeyInfo key;
    FillKeyInfo(call.certificate != nullptr ? *call.certificate : Signer().certDer, &key);
    // The local copy gives the blob a writable pointer while the caller's data stays const.
    Bytes data = call.data != nullptr ? *call.data : Bytes();
    ZUL_DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    SIGN_OPN_PARAMS params{};
    params.pKeyInfo = &key.info;
    params.lpszHashAlg = "2.16.840.1.101.3.4.2.1";
    params.lpszInnerOID = call.innerOid;
    // Attached is the case where both flags are false.
    params.bDetached = call.form == Form::Detached;
    params.bBare = call.form == Form::Bare;
    params.certsToInclude = call.certs;
    params.lpszInFilename = call.in.empty() ? nullptr : call.in.c_str();
    // Depends on the pointer and not on the size: empty data still goes in as a blob of length 0,
    // while null means that the content comes from elsewhere.
    params.pDataToSign = call.data != nullptr ? &in : nullptr;
    params.lpszOutFilename = call.out.empty() ? nullptr : call.out.c_str();
    params.pSignedData = call.signature != nullptr ? &out : nullptr;
    const HRESULT hr = sign_->Sign(&params);
    // Checked before the result is looked at, so a failing call has to set the usage too.
    EXPECT_EQ(key.info.dwKeyUsage, 0x80u);
    if (call.signature != nullptr) {
        // The bytes are copied out before the free call gives up the buffer. If a failed call
        // leaves `out` as it was, the result is empty, and freeing it must still succeed.
        call.signature->assign(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(sign_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    }
    return hr;
}

void SigningTest::ExpectOpensslVerifies(const Bytes& signature, Form form, const Bytes& data) {
    const fs::path sig = File("openssl.p7s");
    const fs::path content = File("openssl.content");
    const fs::path out = File("openssl.out");
    // `openssl cms` reads a ContentInfo, so a bare SignedData is wrapped first. With -noverify the
    // signer's certificate chain is not checked, only the signature and the content.
    qvt::test::WriteFile(sig, form == Form::Bare ? InContentInfo(signature) : signature);
    std::vector<std::string> arguments = {"cms",  "-verify",   "-binary",    "-inform",
                                          "DER",  "-in",       sig.string(), "-noverify",
                                          "-out", out.string()};
    if (form == Form::Detached) {
        qvt::test::WriteFile(content, data);
        arguments.insert(arguments.end(), {"-content", content.string()});
    }
    const qvt::test::ToolResult result = Openssl(arguments);
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
    // openssl writes the content it checked to -out for detached signatures as well, so the
    // comparison serves each form.
    EXPECT_TRUE(qvt::test::ReadFile(out) == data) << "the content openssl read differs";
}

HRESULT SigningTest::Verify(const VerifyCall& call) {
    Bytes signature = call.signature != nullptr ? *call.signature : Bytes();
    Bytes data = call.data != nullptr ? *call.data : Bytes();
    Bytes certificate = call.signerCertificate != nullptr ? *call.signerCertificate : Bytes();
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
    ZUL_DATA_BLOB dataBlob{static_cast<DWORD>(data.size()), data.data()};
    ZUL_DATA_BLOB certificateBlob{static_cast<DWORD>(certificate.size()), certificate.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    VERF_OPN_PARAMS params{};
    params.lpszInDataFilename = call.dataFile.empty() ? nullptr : call.dataFile.c_str();
    params.pDataToVerify = call.data != nullptr ? &dataBlob : nullptr;
    params.lpszSigFilename = call.signatureFile.empty() ? nullptr : call.signatureFile.c_str();
    params.pSignatureBlob = call.signature != nullptr ? &signatureBlob : nullptr;
    params.pdbSignerCert = call.signerCertificate != nullptr ? &certificateBlob : nullptr;
    params.bBare = call.form == Form::Bare;
    params.lpszInnerOID = call.innerOid;
    params.lpszOutFilename = call.outFile.empty() ? nullptr : call.outFile.c_str();
    params.pOutData = call.content != nullptr ? &out : nullptr;
    IVqVerify* verifier = call.verifier != nullptr ? call.verifier : verify_.get();
    // The state of the output file is recorded before the call, so that a failure can be shown
    // neither to create, remove nor change it.
    const bool existed = !call.outFile.empty() && fs::exists(call.outFile);
    const Bytes before = existed ? qvt::test::ReadFile(call.outFile) : Bytes();
    const HRESULT hr = verifier->Verify(&params);
    if (FAILED(hr)) {
        // `out` started as null, so any other value here came from the provider.
        EXPECT_EQ(out.pbData, nullptr) << "a failed verification handed out content";
        if (!call.outFile.empty()) {
            EXPECT_EQ(fs::exists(call.outFile), existed) << "a failed verification wrote content";
            if (existed) {
                EXPECT_TRUE(qvt::test::ReadFile(call.outFile) == before);
            }
        }
    }
    if (call.content != nullptr) {
        call.content->assign(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(verifier->VqVerfFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    }
    return hr;
}

HRESULT SigningTest::WithFileSizeLimit(size_t bytes, const std::function<HRESULT()>& call) {
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ ends the process. It is ignored before the limit drops, and its old
    // handling returns only after the limit is back, so that an oversized write fails with an
    // error instead.
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    // Only the soft limit changes; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const HRESULT hr = call();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::sigaction(SIGXFSZ, &old, nullptr);
    return hr;
}

std::vector<std::string> SigningTest::Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so sorting lets a test compare whole listings.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path SigningTest::TemporaryFolder() {
    char temporary[MAX_PATH + 1] = {};
    EXPECT_NE(GetTempPath(MAX_PATH, temporary), 0u);
    return temporary;
}

}  // namespace workbench::test
