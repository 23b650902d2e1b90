// Content run through the software token by RunContentOnToken: every cipher the providers
// use, with sizes around the end of a piece (1 MiB, and 4096 bytes), gives exactly what
// `openssl enc` gives with the same key and IV (PKCS #5 padding for every block cipher, also
// DES-CBC and AES-ECB, which the token runs without it) and decrypts back; memory and files
// alike. Damaged padding and content that is not whole blocks leave no output at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "softtoken/cryptoki.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "token/PKCS11DriverList.h"
#include "token/ScopedSession.h"
#include "token/TokenContent.h"

namespace token::test {

using qvt::test::RegisterVendors;
using qvt::test::SoftTokenVendor;

namespace {

using qvt::test::Bytes;
using qvt::token::ContentDirection;
using qvt::token::ContentResult;
using qvt::token::CPKCS11Driver;

// One row of the test table. Sizes are in bytes, and an ivBytes of 0 marks a cipher that takes no
// IV.
struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    size_t keyBytes;
    size_t ivBytes;
    const char* opensslCipher;
    bool legacy;  // in OpenSSL's legacy provider
};

// The key size has to agree with the openssl name: 16 bytes for aes-128, 32 for aes-256, 24 for
// the three keys of des-ede3.
const CipherCase kCiphers[] = {
    {"AesEcb", CKM_AES_ECB, CKK_AES, 16, 0, "-aes-128-ecb", false},
    {"AesCbcPad", CKM_AES_CBC_PAD, CKK_AES, 32, 16, "-aes-256-cbc", false},
    {"DesCbc", CKM_DES_CBC, CKK_DES, 8, 8, "-des-cbc", true},
    {"Des3CbcPad", CKM_DES3_CBC_PAD, CKK_DES3, 24, 8, "-des-ede3-cbc", false},
};

// Hexadecimal digits without separators, as `openssl enc -K` takes them.
std::string Hex(const Bytes& bytes) {
    std::string text = qvt::test::ToHex(bytes);
    std::erase(text, ' ');
    return text;
}

// The i / 253 term breaks the period of 256 that i * 13 alone would have: byte 0 is 0 and byte 256
// is 1, not 0 again. Blocks or pieces that are swapped or repeated therefore show up in a
// comparison.
Bytes Pattern(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 253);
    return data;
}

class TokenContentTest : public ::testing::TestWithParam<CipherCase> {
protected:
    // The order matters: the vendor is registered before the list is built, the list yields the
    // driver, and the session and key need the driver. Each ASSERT stops the set-up before a later
    // step can use something that is missing.
    void SetUp() override {
        RegisterVendors({SoftTokenVendor()});
        list_ = std::make_unique<qvt::token::CPKCS11DriverList>();  // scans the registration
        ASSERT_EQ(list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, 2, driver_), CKR_OK);
        session_ = std::make_unique<qvt::token::ScopedSession>(*driver_, 2);
        ASSERT_EQ(session_->Opened(), CKR_OK);
        const CipherCase& c = GetParam();
        // Skipping three bytes makes the key start with 39 (3 * 13), so it is not simply the
        // beginning of the plain data, which starts with 0.
        keyValue_ = Pattern(c.keyBytes + 3);
        keyValue_.erase(keyValue_.begin(), keyValue_.begin() + 3);
        iv_ = Bytes(c.ivBytes, 0x42);
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE type = c.keyType;
        CK_BBOOL yes = CK_TRUE;
        // CKA_TOKEN is not given and defaults to false in PKCS #11, so the key is a session object
        // and goes away with the session.
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                     {CKA_KEY_TYPE, &type, sizeof type},
                                     {CKA_VALUE, keyValue_.data(), keyValue_.size()},
                                     {CKA_ENCRYPT, &yes, sizeof yes},
                                     {CKA_DECRYPT, &yes, sizeof yes}};
        ASSERT_EQ(driver_->C_CreateObject(session_->Get(), attributes, 5, &key_), CKR_OK);
    }
    void TearDown() override {
        // The session was opened on *driver_, so it has to go before the driver does.
        session_.reset();
        driver_.reset();
    }

    // The mechanism points into iv_ and does not own the bytes, so it is usable only while the
    // fixture is alive. A cipher without an IV gets a null parameter of length 0.
    CK_MECHANISM Mechanism() {
        return CK_MECHANISM{GetParam().mechanism, iv_.empty() ? nullptr : iv_.data(), iv_.size()};
    }

    // Runs content from memory to memory; the null names in source and target stand where
    // FilesInAndOut passes file names. Every call also checks that a failed run leaves the blob
    // null.
    ContentResult Run(ContentDirection direction, const Bytes& input, Bytes* output) {
        ZUL_DATA_BLOB blob{0, nullptr};
        CK_MECHANISM mechanism = Mechanism();
        const ContentResult result = qvt::token::RunContentOnToken(
            *driver_, session_->Get(), direction, mechanism, key_,
            qvt::envelope::ContentSource{nullptr, input}, {nullptr, &blob});
        if (!result.Succeeded()) {
            EXPECT_EQ(blob.pbData, nullptr) << "a failed run handed out output";
        }
        // After a failed run this is an empty range, so output loses whatever it held before. The
        // blob comes from malloc and is freed here once copied.
        output->assign(blob.pbData, blob.pbData + blob.cbData);
        std::free(blob.pbData);
        return result;
    }

    // What openssl makes of `plain` with the key and IV.
    Bytes OpensslEncrypt(const Bytes& plain) {
        const CipherCase& c = GetParam();
        qvt::test::WriteFile(folder_.Path() / "plain", plain);
        std::vector<std::string> command = {"enc",  c.opensslCipher,
                                            "-K",   Hex(keyValue_),
                                            "-in",  (folder_.Path() / "plain").string(),
                                            "-out", (folder_.Path() / "sealed").string()};
        // The option is given only for ciphers that have an IV; AES-ECB runs without it.
        if (!iv_.empty()) {
            command.push_back("-iv");
            command.push_back(Hex(iv_));
        }
        if (c.legacy) {
            // Naming a provider stops OpenSSL from loading the default one by itself, so the
            // default has to be named along with legacy.
            for (const char* p : {"-provider", "legacy", "-provider", "default"}) {
                command.push_back(p);
            }
        }
        const auto result = qvt::test::Openssl(command);
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(command, result);
        return qvt::test::ReadFile(folder_.Path() / "sealed");
    }

    // Members are destroyed in reverse order, so root_ outlasts the list, driver and session
    // declared after it.
    qvt::test::SystemRoot root_;
    qvt::test::TempDir folder_{"content"};
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<CPKCS11Driver> driver_;
    std::unique_ptr<qvt::token::ScopedSession> session_;
    Bytes keyValue_;
    Bytes iv_;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

TEST_P(TokenContentTest, EncryptsAsOpensslDoesAndDecryptsBack) {
    constexpr size_t kPiece = qvt::token::kTokenContentPiece;
    // Size 0 must still give one full block of padding. 4096 is a multiple of both block sizes and
    // so gains a whole block, while 4095 gains one byte. 3 * 4096 + 8 is 12296: whole blocks for
    // DES, but half a block over for AES. The last three sizes lie just before, at and after the
    // end of a piece.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{3 * 4096 + 8}, kPiece - 1, kPiece, kPiece + 17}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        Bytes sealed;
        ASSERT_TRUE(Run(ContentDirection::Encrypt, plain, &sealed).Succeeded());
        // Compared as hexadecimal text, so a failure shows the differing bytes.
        EXPECT_EQ(qvt::test::ToHex(sealed), qvt::test::ToHex(OpensslEncrypt(plain)));
        Bytes opened;
        ASSERT_TRUE(Run(ContentDirection::Decrypt, sealed, &opened).Succeeded());
        EXPECT_TRUE(opened == plain);
    }
}

TEST_P(TokenContentTest, FilesInAndOut) {
    // 10000 bytes are two stretches of 4096 and a rest of 1808. They are whole blocks for both
    // block sizes, so the encrypted file is one block longer than the plain one.
    const Bytes plain = Pattern(10000);
    const auto in = folder_.Path() / "in.bin";
    // OpensslEncrypt writes to "plain" and "sealed" in the same folder, so the files here need
    // other names to avoid being overwritten before the comparison.
    const auto sealed = folder_.Path() / "sealed.bin";
    const auto out = folder_.Path() / "out.bin";
    qvt::test::WriteFile(in, plain);
    const std::string inName = in.string(), sealedName = sealed.string(), outName = out.string();
    CK_MECHANISM mechanism = Mechanism();
    ASSERT_TRUE(qvt::token::RunContentOnToken(*driver_, session_->Get(), ContentDirection::Encrypt,
                                              mechanism, key_, {inName.c_str(), {}},
                                              {sealedName.c_str(), nullptr})
                    .Succeeded());
    EXPECT_TRUE(qvt::test::ReadFile(sealed) == OpensslEncrypt(plain));
    ASSERT_TRUE(qvt::token::RunContentOnToken(*driver_, session_->Get(), ContentDirection::Decrypt,
                                              mechanism, key_, {sealedName.c_str(), {}},
                                              {outName.c_str(), nullptr})
                    .Succeeded());
    EXPECT_TRUE(qvt::test::ReadFile(out) == plain);
}

// The last block damaged, or a block cut off: nothing comes out, and a file that was there
// stays as it was.
TEST_P(TokenContentTest, DamagedContentLeavesNoOutput) {
    // 5000 bytes become 5008 with every cipher here: AES adds 8 bytes of padding to a half-filled
    // block, DES a whole block of 8.
    const Bytes plain = Pattern(5000);
    Bytes sealed;
    ASSERT_TRUE(Run(ContentDirection::Encrypt, plain, &sealed).Succeeded());
    Bytes damaged = sealed;
    // Changing one encrypted byte scrambles the whole last block when it is decrypted, and with it
    // the padding. Key, IV and data are fixed, so the outcome is the same on each run.
    damaged.back() ^= 0x5A;
    // Leaves 5005 bytes, which is not a whole number of blocks of 8 or 16.
    Bytes cut(sealed.begin(), sealed.end() - 3);
    for (const Bytes* bad : {&damaged, &cut}) {
        Bytes opened;
        const ContentResult result = Run(ContentDirection::Decrypt, *bad, &opened);
        // Either code is accepted for either kind of damage; the test does not fix which one the
        // token picks.
        EXPECT_TRUE(result.token == CKR_ENCRYPTED_DATA_INVALID ||
                    result.token == CKR_ENCRYPTED_DATA_LEN_RANGE)
            << std::hex << result.token;
        EXPECT_TRUE(opened.empty());

        const auto out = folder_.Path() / "kept.bin";
        // The target exists beforehand, so the last check can tell an untouched file from one that
        // was emptied, replaced or removed.
        qvt::test::WriteFile(out, Bytes{'o', 'l', 'd'});
        const std::string outName = out.string();
        CK_MECHANISM mechanism = Mechanism();
        EXPECT_FALSE(qvt::token::RunContentOnToken(*driver_, session_->Get(),
                                                   ContentDirection::Decrypt, mechanism, key_,
                                                   {nullptr, *bad}, {outName.c_str(), nullptr})
                         .Succeeded());
        EXPECT_TRUE(qvt::test::ReadFile(out) == (Bytes{'o', 'l', 'd'}));
    }
}

// Each row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Ciphers, TokenContentTest, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace token::test
