// The CryptoAPI signing provider through its COM interface: files and buffers of the sizes
// around the 256 KiB chunk signed attached, detached and bare and checked by `openssl cms
// -verify` and by VqVerf; a file signed into memory as the caller asked; signers that cannot be
// found; output files that cannot be written whole; digests checked by `openssl cms -digest_verify`
// and HMACs by `openssl dgst -mac HMAC`.
#include "SigningFixture.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace workbench::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::WriteFile;

constexpr HRESULT kSignInvalidArg = static_cast<HRESULT>(0x8004b006);
constexpr HRESULT kSignNotSupported = static_cast<HRESULT>(0x8004b007);
constexpr HRESULT kSignBadInput = static_cast<HRESULT>(0x8004b011);
constexpr HRESULT kSignOutput = static_cast<HRESULT>(0x8004b014);
constexpr HRESULT kSignRename = static_cast<HRESULT>(0x8004b016);
constexpr HRESULT kSignBadCsp = static_cast<HRESULT>(0x8004b002);
constexpr HRESULT kSignNoSigner = static_cast<HRESULT>(0x8004b102);
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr size_t kChunk = 0x40000;

// ---- The table: sizes around the chunk × forms × file and memory ---------------------------

enum class Io { File, Memory };

struct SignCase {
    size_t size;
    Form form;
    Io io;
};

std::string CaseName(const ::testing::TestParamInfo<SignCase>& info) {
    const SignCase& c = info.param;
    return std::string(FormName(c.form)) + (c.io == Io::File ? "File" : "Memory") +
           std::to_string(c.size);
}

std::vector<SignCase> SignCases() {
    std::vector<SignCase> cases;
    for (size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1}) {
        for (Form form : {Form::Attached, Form::Detached, Form::Bare}) {
            for (Io io : {Io::File, Io::Memory}) cases.push_back({size, form, io});
        }
    }
    return cases;
}

class SignTableTest : public SigningTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignTableTest, OpensslVerifiesTheSignature) {
    const SignCase& c = GetParam();
    const Bytes data = Pattern(c.size);
    Bytes signature;
    SignCall call;
    call.form = c.form;
    if (c.io == Io::File) {
        WriteFile(File("data.bin"), data);
        call.in = File("data.bin").string();
        call.out = File("data.p7s").string();
        const HRESULT hr = Sign(call);
        // An empty file has nothing to sign.
        if (c.size == 0) {
            EXPECT_EQ(hr, kSignBadInput);
            EXPECT_FALSE(fs::exists(File("data.p7s")));
            return;
        }
        ASSERT_EQ(hr, S_OK);
        signature = ReadFile(File("data.p7s"));
    } else {
        call.data = &data;
        call.signature = &signature;
        ASSERT_EQ(Sign(call), S_OK);
    }
    ExpectOpensslVerifies(signature, c.form, data);

    // VqVerf verifies it too, from the same kind of input, and gives back the content.
    VerifyCall verify;
    verify.form = c.form;
    Bytes content;
    if (c.io == Io::File) {
        verify.signatureFile = File("data.p7s").string();
        if (c.form == Form::Detached) {
            verify.dataFile = File("data.bin").string();
        } else {
            verify.outFile = File("content.out").string();
        }
    } else {
        verify.signature = &signature;
        if (c.form == Form::Detached) {
            verify.data = &data;
        } else {
            verify.content = &content;
        }
    }
    ASSERT_EQ(Verify(verify), S_OK);
    if (c.form != Form::Detached) {
        EXPECT_TRUE((c.io == Io::File ? ReadFile(File("content.out")) : content) == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SignTableTest, ::testing::ValuesIn(SignCases()), CaseName);

// ---- A file into memory --------------------------------------------------------------------

// The caller's form and inner content type hold for a file signed into memory, below and
// above the chunk.
TEST_F(SigningTest, FileIntoMemoryIsSignedAsAsked) {
    for (size_t size : {size_t{10}, kChunk + 10}) {
        for (Form form : {Form::Attached, Form::Detached, Form::Bare}) {
            SCOPED_TRACE(std::string(FormName(form)) + " " + std::to_string(size));
            const Bytes data = Pattern(size);
            WriteFile(File("data.bin"), data);
            Bytes signature;
            SignCall call;
            call.form = form;
            call.in = File("data.bin").string();
            call.signature = &signature;
            ASSERT_EQ(Sign(call), S_OK);
            ExpectOpensslVerifies(signature, form, data);
        }
    }
    // The inner content type is the one asked for.
    const Bytes data = Pattern(100);
    WriteFile(File("data.bin"), data);
    Bytes signature;
    SignCall call;
    call.innerOid = "1.2.840.113549.1.7.5";
    call.in = File("data.bin").string();
    call.signature = &signature;
    ASSERT_EQ(Sign(call), S_OK);
    WriteFile(File("inner.p7s"), signature);
    const auto parsed =
        Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", File("inner.p7s").string()});
    EXPECT_NE(parsed.output.find("eContentType: pkcs7-digestData"), std::string::npos)
        << parsed.output;
}

// ---- Signers that cannot be found ----------------------------------------------------------

// A certificate that is not in "MY", or whose key container is gone, signs nothing: the
// result is the missing-signer code and the output has no signer openssl could check.
TEST_F(SigningTest, SignerWithoutCertificateOrKeyIsAFailure) {
    const Recipient& stranger = RecipientA();  // never put into "MY"
    const Bytes data = Pattern(100);
    for (Io io : {Io::File, Io::Memory}) {
        SCOPED_TRACE(io == Io::File ? "file" : "memory");
        Bytes signature;
        SignCall call;
        call.certificate = &stranger.certDer;
        if (io == Io::File) {
            WriteFile(File("data.bin"), data);
            call.in = File("data.bin").string();
            call.out = File("data.p7s").string();
        } else {
            call.data = &data;
            call.signature = &signature;
        }
        EXPECT_EQ(Sign(call), kSignNoSigner);
        if (io == Io::File) signature = ReadFile(File("data.p7s"));
        WriteFile(File("unsigned.p7s"), signature);
        const auto printed = Openssl(
            {"cms", "-cmsout", "-print", "-inform", "DER", "-in", File("unsigned.p7s").string()});
        EXPECT_EQ(printed.exitCode, 0) << printed.errors;
        EXPECT_NE(printed.output.find("signerInfos:\n      <EMPTY>"), std::string::npos)
            << printed.output;
        const auto verified = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                       File("unsigned.p7s").string(), "-noverify"});
        EXPECT_NE(verified.exitCode, 0) << "a SignedData without signers verified";
    }

    // The certificate is in "MY" but its container is deleted.
    HCRYPTPROV gone = 0;
    ASSERT_TRUE(CryptAcquireContext(&gone, "signer keys", MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_DELETEKEYSET));
    Bytes signature;
    SignCall call;
    call.data = &data;
    call.signature = &signature;
    EXPECT_EQ(Sign(call), kSignNoSigner);
}

// A certificate of "MY" whose key container holds another key pair than the one the
// certificate names signs nothing, in memory or into a file: no one could verify what it
// made. Such a signature used to be made and reported as done.
TEST_F(SigningTest, AKeyThatIsNotTheCertificatesSignsNothing) {
    const fs::path folder = File("mismatched");
    fs::create_directories(folder);
    Recipient mismatched{{}, folder / "signer.pem", RecipientB().msblob, {}};
    const std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-key", qvt::test::CachedKey("mismatched").string(), "-out",
         mismatched.certPem.string(), "-days", "30", "-subj", "/O=Quenda Test/CN=Mismatched",
         "-addext", "keyUsage=digitalSignature,nonRepudiation"},
        {"x509", "-in", mismatched.certPem.string(), "-outform", "DER", "-out",
         (folder / "signer.der").string()},
    };
    for (const auto& command : commands) ASSERT_EQ(Openssl(command).exitCode, 0);
    mismatched.certDer = ReadFile(folder / "signer.der");
    HoldKeyPair(mismatched, "mismatched keys", MS_ENHANCED_PROV, PROV_RSA_FULL);

    const Bytes data = Pattern(100);
    WriteFile(File("data.bin"), data);
    for (Io io : {Io::File, Io::Memory}) {
        SCOPED_TRACE(io == Io::File ? "file" : "memory");
        Bytes signature;
        SignCall call;
        call.certificate = &mismatched.certDer;
        if (io == Io::File) {
            call.in = File("data.bin").string();
            call.out = File("mismatched.p7s").string();
        } else {
            call.data = &data;
            call.signature = &signature;
        }
        EXPECT_EQ(Sign(call), static_cast<HRESULT>(0x8004b027));  // "General failure."
        EXPECT_TRUE(signature.empty());
        EXPECT_FALSE(fs::exists(File("mismatched.p7s")));
    }
}

// A certificate of "MY" that has the given certificate's issuer and serial number but another
// key (an earlier certificate of a signer made again under the same names) does not sign in its
// place: the given certificate's own key signs.
TEST_F(SigningTest, TheGivenCertificatesKeySignsWhenAnotherSharesItsIssuerAndSerial) {
    const fs::path folder = File("twin");
    fs::create_directories(folder);
    Recipient twin{folder / "signer.key", folder / "signer.pem", folder / "signer.blob", {}};
    const std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", twin.keyPem.string(), "-out",
         twin.certPem.string(), "-days", "30", "-subj", "/O=Quenda Test/CN=Signer", "-set_serial",
         "0x5A17C0DE01", "-addext", "keyUsage=digitalSignature,nonRepudiation"},
        {"rsa", "-in", twin.keyPem.string(), "-outform", "MSBLOB", "-out", twin.msblob.string()},
        {"x509", "-in", twin.certPem.string(), "-outform", "DER", "-out",
         (folder / "signer.der").string()},
    };
    for (const auto& command : commands) ASSERT_EQ(Openssl(command).exitCode, 0);
    twin.certDer = ReadFile(folder / "signer.der");
    // The signer of the fixture went into "MY" first.
    HoldKeyPair(twin, "twin keys", MS_ENHANCED_PROV, PROV_RSA_FULL);

    const Bytes data = Pattern(100);
    Bytes signature;
    SignCall call;
    call.certificate = &twin.certDer;
    call.data = &data;
    call.signature = &signature;
    ASSERT_EQ(Sign(call), S_OK);
    WriteFile(File("twin.p7s"), signature);
    // Checked against the given certificate alone.
    const auto verified = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   File("twin.p7s").string(), "-certfile", twin.certPem.string(),
                                   "-nointern", "-noverify", "-out", File("twin.out").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
}

TEST_F(SigningTest, CertificateChainIsRefused) {
    const Bytes data = Pattern(10);
    WriteFile(File("data.bin"), data);
    Bytes signature;
    SignCall memory;
    memory.certs = ADD_CERT_CHAIN;
    memory.data = &data;
    memory.signature = &signature;
    EXPECT_EQ(Sign(memory), kSignInvalidArg);
    EXPECT_TRUE(signature.empty());
    SignCall file;
    file.certs = ADD_CERT_CHAIN;
    file.in = File("data.bin").string();
    file.out = File("data.p7s").string();
    EXPECT_EQ(Sign(file), kSignInvalidArg);
    EXPECT_FALSE(fs::exists(File("data.p7s")));
}

// ---- Output files that cannot be written whole ---------------------------------------------

// With the process's file size limit below the signature's size, every write of the output
// comes up short: the call fails and the output file that was there stays as it was.
TEST_F(SigningTest, ShortWriteFailsAndLeavesTheOldOutput) {
    struct Case {
        size_t size;
        HRESULT expected;
    };
    for (const Case c : {Case{50000, kSignOutput}, Case{kChunk + 1, kSignRename}}) {
        SCOPED_TRACE(c.size);
        WriteFile(File("data.bin"), Pattern(c.size));
        WriteFile(File("data.p7s"), std::string_view("the old signature"));
        SignCall call;
        call.in = File("data.bin").string();
        call.out = File("data.p7s").string();
        const HRESULT hr = WithFileSizeLimit(c.size / 2, [&] { return Sign(call); });
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(qvt::test::ReadText(File("data.p7s")), "the old signature");
        size_t left = 0;
        for (const auto& entry : fs::directory_iterator(root_)) {
            left += entry.path().filename().string().find("data.p7s") != std::string::npos;
        }
        EXPECT_EQ(left, 1u) << "a partial output was left beside the old one";
    }
}

// ---- Digests and HMACs ---------------------------------------------------------------------

// Our digested data, attached and bare from a buffer and detached from a file, is what
// `openssl cms -digest_verify` accepts.
TEST_F(SigningTest, DigestedDataPassesOpensslDigestVerify) {
    const Bytes data = Pattern(5000);
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        Bytes in = data;
        ZUL_DATA_BLOB blob{static_cast<DWORD>(in.size()), in.data()};
        ZUL_DATA_BLOB out{0, nullptr};
        ASSERT_EQ(sign_->hashData(kSha1, FALSE, bare, &blob, &out), S_OK);
        const Bytes digested(out.pbData, out.pbData + out.cbData);
        EXPECT_EQ(sign_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
        WriteFile(File("digest.p7"), bare ? InContentInfo(digested, true) : digested);
        const auto verified =
            Openssl({"cms", "-digest_verify", "-binary", "-inform", "DER", "-in",
                     File("digest.p7").string(), "-out", File("digest.out").string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.errors;
        EXPECT_TRUE(ReadFile(File("digest.out")) == data);
    }
    WriteFile(File("data.bin"), data);
    const std::string name = File("data.bin").string();
    ZUL_DATA_BLOB out{0, nullptr};
    ASSERT_EQ(sign_->HashFileData(kSha1, TRUE, FALSE, name.c_str(), &out), S_OK);
    WriteFile(File("digest.p7"), Bytes(out.pbData, out.pbData + out.cbData));
    EXPECT_EQ(sign_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    const auto verified = Openssl({"cms", "-digest_verify", "-binary", "-inform", "DER", "-in",
                                   File("digest.p7").string(), "-content", name});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
}

// HmacData of a buffer and of a file above the chunk equals `openssl dgst -sha1 -mac HMAC`,
// in a fresh profile that has no default key container, and makes none.
TEST_F(SigningTest, HmacEqualsOpensslDgst) {
    HCRYPTPROV defaults = 0;
    ASSERT_FALSE(CryptAcquireContext(&defaults, nullptr, nullptr, PROV_RSA_FULL, 0));
    const Bytes key = {0x0b, 0x0e, 0x11, 0x14, 0x17, 0x1a, 0x1d, 0x20,
                       0x23, 0x26, 0x29, 0x2c, 0x2f, 0x32, 0x35, 0x38};
    // PLAINTEXTKEYBLOB: BLOBHEADER {8, 2, 0, CALG_RC2}, the key's length, the key.
    Bytes keyBlob = {0x08, 0x02, 0x00, 0x00, 0x02, 0x66, 0x00, 0x00, static_cast<BYTE>(key.size()),
                     0x00, 0x00, 0x00};
    keyBlob.insert(keyBlob.end(), key.begin(), key.end());
    std::string hexKey;
    for (BYTE b : key) {
        static const char digits[] = "0123456789abcdef";
        hexKey += digits[b >> 4];
        hexKey += digits[b & 15];
    }
    const Bytes data = Pattern(kChunk * 2 + 3);
    WriteFile(File("data.bin"), data);
    const auto dgst = Openssl({"dgst", "-sha1", "-mac", "HMAC", "-macopt", "hexkey:" + hexKey, "-r",
                               File("data.bin").string()});
    ASSERT_EQ(dgst.exitCode, 0) << dgst.errors;
    const std::string expected = dgst.output.substr(0, 40);

    ZUL_DATA_BLOB keyIn{static_cast<DWORD>(keyBlob.size()), keyBlob.data()};
    Bytes in = data;
    ZUL_DATA_BLOB dataIn{static_cast<DWORD>(in.size()), in.data()};
    const std::string name = File("data.bin").string();
    for (const bool fromFile : {false, true}) {
        ZUL_DATA_BLOB mac{0, nullptr};
        ASSERT_EQ(sign_->HmacData(kSha1, &keyIn, fromFile ? nullptr : &dataIn,
                                  fromFile ? name.c_str() : nullptr, &mac),
                  S_OK);
        std::string hex;
        for (DWORD i = 0; i < mac.cbData; ++i) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[mac.pbData[i] >> 4];
            hex += digits[mac.pbData[i] & 15];
        }
        EXPECT_EQ(hex, expected) << (fromFile ? "file" : "buffer");
        EXPECT_EQ(sign_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&mac)), S_OK);
    }
    EXPECT_FALSE(CryptAcquireContext(&defaults, nullptr, nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

// ---- Enumerations and the rest of the interface --------------------------------------------

TEST_F(SigningTest, EnumeratesProvidersKeysAndHashes) {
    CSPINFO_ARR providers{};
    ASSERT_EQ(sign_->EnumCSPs(&providers), S_OK);
    EXPECT_GT(providers.nCSPs, 0u);
    EXPECT_EQ(sign_->VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers)), S_OK);

    std::string enhanced = MS_ENHANCED_PROV;
    CSPINFO csp{enhanced.data(), PROV_RSA_FULL};
    KEYINFO_ARR keys{};
    ASSERT_EQ(sign_->EnumCSPKeys(&csp, &keys), S_OK);
    ASSERT_EQ(keys.nKeys, 1u);
    EXPECT_STREQ(keys.pKeys[0].keyContainer, "signer keys");
    EXPECT_EQ(keys.pKeys[0].lKeyExpired, 0);
    EXPECT_TRUE(Bytes(keys.pKeys[0].keyCert->pbData,
                      keys.pKeys[0].keyCert->pbData + keys.pKeys[0].keyCert->cbData) ==
                Signer().certDer);
    EXPECT_EQ(sign_->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys)), S_OK);

    HASHINFO_ARR hashes{};
    ASSERT_EQ(sign_->EnumHashAlgs(nullptr, &csp, &hashes), S_OK);
    bool sha1 = false;
    for (DWORD i = 0; i < hashes.nHashAlgs; ++i) {
        sha1 = sha1 || std::string(hashes.pHashAlgs[i].hashData) == kSha1;
    }
    EXPECT_TRUE(sha1);
    EXPECT_EQ(sign_->VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&hashes)), S_OK);

    std::string unknown = "No Such Provider";
    CSPINFO missing{unknown.data(), PROV_RSA_FULL};
    EXPECT_EQ(sign_->EnumHashAlgs(nullptr, &missing, &hashes), kSignBadCsp);
    EXPECT_EQ(hashes.nHashAlgs, 0u);
    BYTE byte = 0;
    EXPECT_EQ(sign_->VqSignFree(eASNEncodedCert, reinterpret_cast<LPSTR>(&byte)), kSignInvalidArg);
    EXPECT_EQ(sign_->DoPasswordBasedMac(kSha1, nullptr, nullptr, 1, nullptr, nullptr),
              kSignNotSupported);
    EXPECT_EQ(sign_->SetSilentMode(1), kSignNotSupported);
}

}  // namespace
}  // namespace workbench::test
