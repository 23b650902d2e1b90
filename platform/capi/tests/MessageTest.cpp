// Signed and hashed messages: what we encode is checked by the openssl command, and what
// the openssl command signs is decoded and verified by us.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::capi::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::B;
using qvt::test::ReadFile;
using qvt::test::TempDir;
using qvt::test::ToHex;
using qvt::test::WriteFile;

// Tests CryptoAPI low-level messages (signed and hashed) in both directions against the openssl
// command. Messages encoded here go through Encode, which checks form and length, and then to
// openssl and, for signed ones, back through DecodeAndVerify; messages from OpensslSign go
// straight to a decoder. The MessageTest fixture supplies what these paths share: one folder of
// generated certificates for the whole process, and for each test a key container holding the
// user's key pair. The parameterised suites run one body over a table of message shapes, while the
// later single tests pin down buffer sizes, handle lifetime and error codes. Helpers that return a
// value report trouble with non-fatal checks and return something empty or zero, so callers assert
// on the result where they depend on it.
constexpr char kSha1[] = "1.3.14.3.2.26";
// Algorithms are named by dotted OID because that is what pszObjId takes; the structures want a
// non-const char pointer, hence the const_cast wherever these constants are used.
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
// Both halves are given together: the certificate encoding and the message encoding share one
// DWORD, and the message and store calls here take the pair.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// HCRYPTMSG is a void pointer, so unique_ptr<void> can own it once it has a deleter of its own.
// unique_ptr does not call the deleter for null, so a failed open needs no special handling.
struct MessageClose {
    void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageClose>;

struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// Flag 0 is a plain close: it does not insist that every certificate context taken from the store
// has been freed already.
struct StoreClose {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// A DER element around bytes (the tests' own, to check the library's encodings against).
Bytes Element(BYTE tag, const Bytes& content) {
    // DER demands the shortest length form. Below 128 the length is one byte; from 128 up it is a
    // count byte with the top bit set, followed by the length in big-endian order without leading
    // zeros.
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<BYTE>(content.size()));
    } else {
        // Each step puts the next higher byte in front, so the result is big-endian. For 300 bytes
        // (0x012C) the loop inserts 2C, then 01 before it, and the header becomes 82 01 2C after
        // the tag.
        Bytes length;
        for (size_t size = content.size(); size != 0; size >>= 8)
            length.insert(length.begin(), BYTE(size));
        out.push_back(static_cast<BYTE>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT content }, for signedData (.2) or
// digestedData (.5).
Bytes WrapContentInfo(BYTE type, const Bytes& bare) {
    // The OID is spelled out in DER: tag 06, length 9, then 1.2.840.113549.1.7 in eight bytes and
    // the type as the ninth. The type must stay below 128 to fit that single byte.
    Bytes inner = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, type};
    const Bytes explicitContent = Element(0xA0, bare);
    inner.insert(inner.end(), explicitContent.begin(), explicitContent.end());
    return Element(0x30, inner);
}

// A parameter of a message, fetched with the size protocol (empty, with a failure, when it
// cannot be).
Bytes Param(HCRYPTMSG message, DWORD param, DWORD index = 0) {
    // The first call, with a null buffer, only asks for the size; the second fills a buffer of
    // that size. ADD_FAILURE is used rather than ASSERT because this function returns a value, so
    // the test goes on with empty bytes.
    DWORD size = 0;
    if (!CryptMsgGetParam(message, param, index, nullptr, &size)) {
        ADD_FAILURE() << "size of parameter " << param << ": " << Code(GetLastError());
        return {};
    }
    // Structures such as CMSG_SIGNER_INFO come back with pointers into this same buffer, so a
    // caller must keep the returned Bytes alive, and not work on a copy, while reading through
    // them. A size of 0, as for the content of a detached message, simply yields empty bytes.
    Bytes value(size);
    if (!CryptMsgGetParam(message, param, index, value.data(), &size)) {
        ADD_FAILURE() << "parameter " << param << ": " << Code(GetLastError());
        return {};
    }
    // The second call may report fewer bytes than the first one asked for. Shrinking a vector does
    // not move its storage, so pointers inside the value stay valid.
    value.resize(size);
    return value;
}

DWORD DwordParam(HCRYPTMSG message, DWORD param) {
    // Stays 0 when the call fails, so the caller's comparison usually fails as well, next to the
    // error code reported here.
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_TRUE(CryptMsgGetParam(message, param, 0, &value, &size)) << Code(GetLastError());
    return value;
}

// A signingTime value (RFC 5652 section 11.3): UTCTime 2025-01-01 12:00:00.
const Bytes kSigningTime = {0x17, 0x0D, '2', '5', '0', '1', '0', '1',
                            '1',  '2',  '0', '0', '0', '0', 'Z'};
constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";

Bytes BlobBytes(const CRYPTOAPI_BLOB& blob) {
    return Bytes(blob.pbData, blob.pbData + blob.cbData);
}

// Content that tells where it is: a run of distinct lines.
Bytes Content(size_t size) {
    // The number in every line makes a lost, repeated or swapped chunk change the bytes, and it
    // lets a run of 100 bytes be found at one place only. The last line is cut to reach the exact
    // size.
    Bytes content;
    for (size_t line = 0; content.size() < size; ++line) {
        const std::string text = "line " + std::to_string(line) + " of the content to sign\n";
        content.insert(content.end(), text.begin(), text.end());
    }
    content.resize(size);
    return content;
}

// Feeds the content in chunks (one final update when chunk is 0 or the content is empty).
void Feed(HCRYPTMSG message, const Bytes& content, size_t chunk = 0) {
    // Empty content needs this branch: the loop below would not run at all, and the message would
    // never get its final update.
    if (chunk == 0 || content.empty()) {
        // ASSERT_TRUE leaves only this function, not the test that called it; a failed update
        // therefore shows up again when the caller fetches a parameter.
        ASSERT_TRUE(
            CryptMsgUpdate(message, content.data(), static_cast<DWORD>(content.size()), TRUE))
            << Code(GetLastError());
        return;
    }
    // The final flag must be set on the last chunk and on no other, since an update after the
    // final one is refused. With 5000 bytes in chunks of 777 there are six full chunks (4662
    // bytes) and a final one of 338.
    for (size_t at = 0; at < content.size(); at += chunk) {
        const size_t size = std::min(chunk, content.size() - at);
        ASSERT_TRUE(CryptMsgUpdate(message, content.data() + at, static_cast<DWORD>(size),
                                   at + size == content.size()))
            << Code(GetLastError());
    }
}

// A message's encoding, in the two forms.
struct Encoded {
    // The complete ContentInfo, read with CMSG_CONTENT_PARAM whatever flags the encoder was opened
    // with.
    Bytes contentInfo;
    // The inner SignedData or DigestedData alone, without the OID and the [0] wrapper. A decoder
    // can't tell its type from the bytes, so it must be told.
    Bytes bare;
};

// Encodes the content (in chunks) and checks what every encoding promises: the content
// parameter is the ContentInfo around the bare form, and the length told in advance is
// exactly that of the form the bare-content flag names.
Encoded Encode(DWORD type, DWORD flags, const void* info, const Bytes& content, size_t chunk) {
    // The length is asked for before any content is seen, from the content size alone. It must be
    // exact and not an upper bound, because it is compared for equality below.
    const DWORD length = CryptMsgCalculateEncodedLength(kEncoding, flags, type, info, nullptr,
                                                        static_cast<DWORD>(content.size()));
    EXPECT_NE(length, 0u) << Code(GetLastError());
    // The inner content type is passed as null here, so a test that wants another one opens its
    // encoder itself.
    Message encoder(CryptMsgOpenToEncode(kEncoding, flags, type, info, nullptr, nullptr));
    EXPECT_NE(encoder, nullptr) << Code(GetLastError());
    if (!encoder) return {};
    Feed(encoder.get(), content, chunk);
    // Both forms are read from one encoder, so they hold the same signature or digest and can be
    // compared byte for byte.
    Encoded encoded{Param(encoder.get(), CMSG_CONTENT_PARAM),
                    Param(encoder.get(), CMSG_BARE_CONTENT_PARAM)};
    // Every type but CMSG_SIGNED is wrapped as digestedData, so this helper fits signed and hashed
    // messages only.
    EXPECT_EQ(encoded.contentInfo, WrapContentInfo(type == CMSG_SIGNED ? 2 : 5, encoded.bare));
    EXPECT_EQ(length, (flags & CMSG_BARE_CONTENT_FLAG) != 0 ? encoded.bare.size()
                                                            : encoded.contentInfo.size());
    return encoded;
}

// Base of all suites here. It owns the certificates and the signing key and has the helpers that
// run openssl or decode a message; the parameterised suites add only their table row.
class MessageTest : public CapiTest {
protected:
    // The certificates are made once for the suites of this file (removed at exit).
    static void SetUpTestSuite() {
        // GoogleTest calls this for each suite that derives from the fixture. folder_ is one
        // static shared by them all, so the first call does the work and the later ones return
        // here.
        if (folder_ != nullptr) return;
        folder_ = std::make_unique<TempDir>("capi_messages");
        // The script is copied into the temporary folder and run there, so the keys and
        // certificates it makes do not end up among the test data.
        qvt::test::CopyData("certificates", folder_->Path());
        const auto made =
            qvt::test::RunTool({"sh", "make.sh"}, qvt::test::ToolOptions().In(folder_->Path()));
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static Bytes File(const std::string& name) { return ReadFile(folder_->Path() / name); }
    static std::string PathOf(const std::string& name) { return (folder_->Path() / name).string(); }

    // The user's key pair in a container of ours (the blob's pair goes into the key
    // exchange slot), and the user's certificate.
    void SetUp() override {
        // The base set-up has to come first. CRYPT_NEWKEYSET then creates the container and fails
        // if one called "signer" exists already, so no test can pick up a key from an earlier one.
        CapiTest::SetUp();
        ASSERT_TRUE(CryptAcquireContext(provider_.Out(), "signer", MS_ENH_RSA_AES_PROV,
                                        PROV_RSA_AES, CRYPT_NEWKEYSET))
            << Code(GetLastError());
        const Bytes blob = File("user.blob");
        // Only the handle goes away at the end of this function. The pair itself stays in the
        // container, where signing finds it through provider_ and the key slot.
        ScopedKey key;
        ASSERT_TRUE(CryptImportKey(provider_, blob.data(), static_cast<DWORD>(blob.size()), 0, 0,
                                   key.Out()))
            << Code(GetLastError());
        user_ = Create("user.der");
        ca_ = Create("ca.der");
        ASSERT_TRUE(user_ && ca_);
    }

    static Context Create(const std::string& name) {
        // The encoded bytes are local and gone on return, so the context must have its own copy. A
        // failed creation gives a null Context, which the caller has to assert on.
        const Bytes der = File(name);
        return Context(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                    static_cast<DWORD>(der.size())));
    }

    fs::path Scratch(const std::string& name) const { return root_ / name; }

    // The signer: the user's certificate with the key in our container.
    CMSG_SIGNER_ENCODE_INFO Signer(const char* hash, DWORD keySpec = AT_KEYEXCHANGE) const {
        // The structure only borrows: pCertInfo points into user_, and the provider handle belongs
        // to provider_. Attributes start at zero from the empty braces, and tests add theirs
        // afterwards.
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = user_->pCertInfo;
        signer.hCryptProv = provider_;
        signer.dwKeySpec = keySpec;
        signer.HashAlgorithm.pszObjId = const_cast<char*>(hash);
        return signer;
    }

    // openssl cms -verify of a ContentInfo (with the detached content when given); the
    // content it recovers.
    std::string OpensslVerify(const Bytes& message, const Bytes* detached,
                              bool addSignerCertificate) {
        // Files are overwritten by each call, so a test may verify several messages in turn under
        // the same names.
        WriteFile(Scratch("message.p7"), message);
        // The option -binary keeps openssl from turning line ends into CR LF. The content has bare
        // LF line ends, so the digest would otherwise be taken over other bytes than the ones we
        // signed.
        std::vector<std::string> arguments = {"cms", "-verify", "-binary", "-inform", "DER"};
        arguments.insert(arguments.end(),
                         {"-in", Scratch("message.p7").string(), "-CAfile", PathOf("ca.pem")});
        arguments.insert(arguments.end(), {"-out", Scratch("verified").string()});
        if (detached != nullptr) {
            WriteFile(Scratch("content"), *detached);
            arguments.insert(arguments.end(), {"-content", Scratch("content").string()});
        }
        // When the message does not carry the signer's certificate, openssl has to be handed it,
        // or it can't find the public key. The CA file alone only serves to check the chain.
        if (addSignerCertificate)
            arguments.insert(arguments.end(), {"-certfile", PathOf("user.pem")});
        RunOpenssl(arguments);
        const Bytes verified = ReadFile(Scratch("verified"));
        return std::string(verified.begin(), verified.end());
    }

    // openssl cms -sign of the content with the user's key.
    Bytes OpensslSign(const Bytes& content, const std::vector<std::string>& options) {
        WriteFile(Scratch("to_sign"), content);
        // openssl leaves the content out of a signature unless it is told -nodetach, so the
        // options passed in decide whether the message is attached. They go last, after the
        // arguments every case shares.
        std::vector<std::string> arguments = {"cms",    "-sign",    "-binary", "-md",
                                              "sha256", "-outform", "DER"};
        arguments.insert(arguments.end(), {"-in", Scratch("to_sign").string(), "-out",
                                           Scratch("signed.p7").string()});
        arguments.insert(arguments.end(),
                         {"-signer", PathOf("user.pem"), "-inkey", PathOf("user.key")});
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunOpenssl(arguments);
        return ReadFile(Scratch("signed.p7"));
    }

    // Decodes a message (with its detached content when given, in chunks) and verifies its
    // first signer with the certificate the message store finds for it; the last error of
    // the verification (0 when it verifies).
    DWORD DecodeAndVerify(const Bytes& message, const Bytes* detached, DWORD type = 0,
                          size_t chunk = 0, Bytes* content = nullptr) {
        // Type 0 lets the decoder read the type from the ContentInfo; a bare message has none, so
        // its caller passes CMSG_SIGNED. The detached flag announces that the content will come in
        // updates of its own.
        Message decoder(CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, type, 0,
                                             nullptr, nullptr));
        EXPECT_NE(decoder, nullptr) << Code(GetLastError());
        if (!decoder) return GetLastError();
        EXPECT_TRUE(
            CryptMsgUpdate(decoder.get(), message.data(), static_cast<DWORD>(message.size()), TRUE))
            << Code(GetLastError());
        // Order matters: the encoded message goes in first, closed by its own final update, and
        // only then the detached content, which ends with a second final update. The chunk size
        // affects nothing but this step.
        if (detached != nullptr) Feed(decoder.get(), *detached, chunk);
        const Bytes signer = Param(decoder.get(), CMSG_SIGNER_CERT_INFO_PARAM);
        if (signer.empty()) return GetLastError();
        // The issuer and serial number that id leads to live in the signer buffer, which must
        // therefore outlive every use of id below.
        const auto* id = reinterpret_cast<const CERT_INFO*>(signer.data());
        // It names the user's certificate: by issuer and serial number, or by subject key
        // identifier (szOID_KEYID_RDN and a zero serial number).
        if (BlobBytes(id->SerialNumber) == Bytes{0}) {
            // A store holding just the user's certificate shows that the key identifier leads to
            // it: the lookup can return that certificate or nothing.
            Store mine(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
            EXPECT_TRUE(CertAddCertificateContextToStore(mine.get(), user_.get(),
                                                         CERT_STORE_ADD_ALWAYS, nullptr));
            Context named(CertGetSubjectCertificateFromStore(mine.get(), kEncoding,
                                                             const_cast<CERT_INFO*>(id)));
            EXPECT_NE(named, nullptr) << Code(GetLastError());
        } else {
            EXPECT_EQ(BlobBytes(id->Issuer), BlobBytes(user_->pCertInfo->Issuer));
            EXPECT_EQ(BlobBytes(id->SerialNumber), BlobBytes(user_->pCertInfo->SerialNumber));
        }
        // The certificate from the message, or the one the caller has.
        Store store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, decoder.get()));
        // The store is built from the decoder's message and the certificate below is taken from
        // the store. Declared in this order, they are released in reverse: certificate, store,
        // message.
        EXPECT_NE(store, nullptr) << Code(GetLastError());
        Context found(store ? CertGetSubjectCertificateFromStore(store.get(), kEncoding,
                                                                 const_cast<CERT_INFO*>(id))
                            : nullptr);
        // A message without certificates gives no match, and the user's own certificate is used
        // instead. The pointer is borrowed from found or user_ and owns nothing.
        PCCERT_CONTEXT certificate = found ? found.get() : user_.get();
        // Read before the signature is checked, so the caller gets the carried content even when
        // verification fails.
        if (content != nullptr) *content = Param(decoder.get(), CMSG_CONTENT_PARAM);
        if (!CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
                             certificate->pCertInfo)) {
            // The error is read while building the return value, before the destructors close the
            // certificate, the store and the message and could overwrite it.
            return GetLastError();
        }
        return 0;
    }

    ScopedProvider provider_;
    Context user_;
    Context ca_;
    // An inline static of the base class is a single object for all derived suites, not one per
    // suite, which is what makes the early return in SetUpTestSuite work.
    static inline std::unique_ptr<TempDir> folder_;
};

// ---- Signed messages we make --------------------------------------------------------------------

struct SignCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores. The same goes for the names in the other tables.
    const char* name;
    const char* hash;
    bool detached;
    // Opens the encoder with CMSG_BARE_CONTENT_FLAG, which changes the calculated length; both
    // parameters can still be read.
    bool bare;
    bool attributes;   // authenticated (signingTime) and unauthenticated ones of the caller
    bool certificate;  // the signer's certificate goes into the message
};

const SignCase kSignCases[] = {
    {"Attached", kSha256, false, false, false, true},
    {"AttachedSha1", kSha1, false, false, false, true},
    {"AttachedWithAttributes", kSha256, false, false, true, true},
    {"AttachedWithoutCertificate", kSha256, false, false, true, false},
    {"Detached", kSha256, true, false, false, true},
    {"DetachedWithAttributes", kSha1, true, false, true, true},
    {"DetachedWithoutCertificate", kSha256, true, false, false, false},
    {"Bare", kSha256, false, true, false, true},
    {"BareWithAttributes", kSha256, false, true, true, false},
    {"BareDetached", kSha256, true, true, true, true},
};

class SignedMessageTest : public MessageTest, public ::testing::WithParamInterface<SignCase> {};

// Each row is encoded once and then checked twice, by openssl and by our own decoder, so an error
// made alike in our encoding and decoding would still be noticed by openssl.
TEST_P(SignedMessageTest, VerifiesWithOpensslAndWithUs) {
    const SignCase& c = GetParam();
    const Bytes content = Content(5000);

    CMSG_SIGNER_ENCODE_INFO signer = Signer(c.hash);
    // signingTime signed, and an unsigned attribute of our own.
    Bytes time = kSigningTime;
    // An OCTET STRING in DER: tag 04, length 3, then the three letters. Attribute values are
    // handed over already encoded.
    Bytes note = {0x04, 0x03, 'q', 'v', 't'};
    // A chain of borrowed pointers: signer to attribute, attribute to blob, blob to these local
    // bytes. All of them must live until Encode has returned. The bytes are copied from the
    // constant because pbData is not const.
    CRYPT_ATTR_BLOB timeValue{static_cast<DWORD>(time.size()), time.data()};
    CRYPT_ATTR_BLOB noteValue{static_cast<DWORD>(note.size()), note.data()};
    CRYPT_ATTRIBUTE authenticated{const_cast<char*>(kSigningTimeOid), 1, &timeValue};
    CRYPT_ATTRIBUTE unauthenticated{const_cast<char*>("1.3.6.1.4.1.99999.1"), 1, &noteValue};
    if (c.attributes) {
        signer.cAuthAttr = 1;
        signer.rgAuthAttr = &authenticated;
        signer.cUnauthAttr = 1;
        signer.rgUnauthAttr = &unauthenticated;
    }
    CERT_BLOB certificate{user_->cbCertEncoded, user_->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    if (c.certificate) {
        info.cCertEncoded = 1;
        info.rgCertEncoded = &certificate;
    }
    const DWORD flags =
        (c.detached ? CMSG_DETACHED_FLAG : 0) | (c.bare ? CMSG_BARE_CONTENT_FLAG : 0);

    // 5000 bytes go in as five chunks of 1000, the fifth being the final update.
    const auto [contentInfo, bare] = Encode(CMSG_SIGNED, flags, &info, content, 1000);
    ASSERT_FALSE(contentInfo.empty());

    // The bare form is checked once the test has wrapped it into a ContentInfo again.
    const Bytes checked = c.bare ? WrapContentInfo(2, bare) : contentInfo;
    const std::string recovered =
        OpensslVerify(checked, c.detached ? &content : nullptr, !c.certificate);
    // With detached content openssl got the content from us, so comparing it would prove nothing;
    // there the verification itself is the check.
    if (!c.detached) {
        EXPECT_EQ(recovered, std::string(content.begin(), content.end()));
    }

    Bytes carried;
    // The chunk of 777 differs from the 1000 used for signing, so for detached content the digest
    // must not depend on where the updates are cut. For attached content the value has no effect.
    EXPECT_EQ(Code(DecodeAndVerify(c.bare ? bare : contentInfo, c.detached ? &content : nullptr,
                                   c.bare ? CMSG_SIGNED : 0, 777, &carried)),
              Code(0));
    EXPECT_EQ(carried, c.detached ? Bytes() : content);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedMessageTest, ::testing::ValuesIn(kSignCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTest, SignerInfoDescribesOurSignature) {
    CMSG_SIGNER_ENCODE_INFO signer = Signer(kSha256);
    Bytes time = kSigningTime;
    CRYPT_ATTR_BLOB timeValue{static_cast<DWORD>(time.size()), time.data()};
    CRYPT_ATTRIBUTE signingTime{const_cast<char*>(kSigningTimeOid), 1, &timeValue};
    signer.cAuthAttr = 1;
    signer.rgAuthAttr = &signingTime;
    // In order: size, one signer, no certificates, no CRLs. Leaving the certificates out is what
    // makes the certificate count 0 further down.
    CMSG_SIGNED_ENCODE_INFO info{sizeof info, 1, &signer, 0, nullptr, 0, nullptr};
    // Opened directly and not through Encode, because this test needs an inner content type other
    // than plain data.
    Message encoder(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info,
                                         const_cast<char*>("1.2.3.4"), nullptr));
    ASSERT_NE(encoder, nullptr) << Code(GetLastError());
    const Bytes content = B("inner content of another type");
    Feed(encoder.get(), content);
    const Bytes encoded = Param(encoder.get(), CMSG_CONTENT_PARAM);

    Message decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(
        CryptMsgUpdate(decoder.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
    EXPECT_EQ(DwordParam(decoder.get(), CMSG_TYPE_PARAM), CMSG_SIGNED);
    EXPECT_EQ(DwordParam(decoder.get(), CMSG_SIGNER_COUNT_PARAM), 1u);
    EXPECT_EQ(DwordParam(decoder.get(), CMSG_CERT_COUNT_PARAM), 0u);
    const Bytes inner = Param(decoder.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    EXPECT_STREQ(reinterpret_cast<const char*>(inner.data()), "1.2.3.4");
    const Bytes signerInfo = Param(decoder.get(), CMSG_SIGNER_INFO_PARAM);
    // The structure's pointers lead into signerInfo, so that buffer has to stay in scope for all
    // the checks that follow.
    const auto* described = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data());
    EXPECT_EQ(described->dwVersion, 1u);
    EXPECT_STREQ(described->HashAlgorithm.pszObjId, kSha256);
    // The algorithm parameters are an explicit DER NULL (05 00), not left out.
    EXPECT_EQ(ToHex(BlobBytes(described->HashAlgorithm.Parameters)), "05 00");
    EXPECT_STREQ(described->HashEncryptionAlgorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_EQ(described->EncryptedHash.cbData, 128u);  // the 1024-bit key's modulus
    EXPECT_EQ(BlobBytes(described->SerialNumber), BlobBytes(user_->pCertInfo->SerialNumber));
    // contentType and messageDigest come first, then the caller's; they are written in DER
    // order, shorter encodings first here.
    ASSERT_EQ(described->AuthAttrs.cAttr, 3u);
    // The encodings are 20, 30 and 49 bytes long, so they begin 30 12, 30 1C and 30 2F and sort in
    // that order: contentType, signingTime, messageDigest. A digest of another length could change
    // the order.
    EXPECT_STREQ(described->AuthAttrs.rgAttr[0].pszObjId, "1.2.840.113549.1.9.3");
    EXPECT_EQ(ToHex(BlobBytes(described->AuthAttrs.rgAttr[0].rgValue[0])), "06 03 2A 03 04");
    EXPECT_STREQ(described->AuthAttrs.rgAttr[1].pszObjId, kSigningTimeOid);
    EXPECT_EQ(BlobBytes(described->AuthAttrs.rgAttr[1].rgValue[0]), kSigningTime);
    EXPECT_STREQ(described->AuthAttrs.rgAttr[2].pszObjId, "1.2.840.113549.1.9.4");
    EXPECT_EQ(described->UnauthAttrs.cAttr, 0u);
    // The message does not carry the certificate: the caller's verifies it.
    EXPECT_TRUE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, user_->pCertInfo))
        << Code(GetLastError());
    EXPECT_EQ(Param(decoder.get(), CMSG_CONTENT_PARAM), content);
    const Bytes computed = Param(decoder.get(), CMSG_COMPUTED_HASH_PARAM);
    // A SHA-256 digest has 32 bytes.
    EXPECT_EQ(computed.size(), 32u);

    // openssl agrees, and gives the content back.
    EXPECT_EQ(OpensslVerify(encoded, nullptr, true), std::string(content.begin(), content.end()));
}

TEST_F(MessageTest, SignedAttributesAreThereOnlyWhenAskedFor) {
    CMSG_SIGNER_ENCODE_INFO signer = Signer(kSha1);
    CMSG_SIGNED_ENCODE_INFO info{sizeof info, 1, &signer, 0, nullptr, 0, nullptr};
    // Without the flag and without attributes from the caller, none are written and the signature
    // covers the content's digest directly. With the flag the encoder adds contentType and
    // messageDigest by itself, hence 2. Both kinds must verify.
    for (const DWORD flags : {DWORD{0}, CMSG_AUTHENTICATED_ATTRIBUTES_FLAG}) {
        const Encoded encoded = Encode(CMSG_SIGNED, flags, &info, B("data"), 0);
        Message decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(CryptMsgUpdate(decoder.get(), encoded.contentInfo.data(),
                                   static_cast<DWORD>(encoded.contentInfo.size()), TRUE));
        const Bytes signerInfo = Param(decoder.get(), CMSG_SIGNER_INFO_PARAM);
        ASSERT_FALSE(signerInfo.empty());
        EXPECT_EQ(reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data())->AuthAttrs.cAttr,
                  flags != 0 ? 2u : 0u);
        EXPECT_TRUE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, user_->pCertInfo))
            << Code(GetLastError());
    }
}

TEST_F(MessageTest, DetachedContentOfSeveralMebibytesIsSignedInChunks) {
    // Fed in chunks of 0x40000 (262144) bytes this makes 20 full chunks and a final one of 123, so
    // the last update is a short one.
    const Bytes content = Content(5 * 1024 * 1024 + 123);
    CMSG_SIGNER_ENCODE_INFO signer = Signer(kSha256);
    CERT_BLOB certificate{user_->cbCertEncoded, user_->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{sizeof info, 1, &signer, 1, &certificate, 0, nullptr};
    Message encoder(
        CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, nullptr));
    ASSERT_NE(encoder, nullptr) << Code(GetLastError());
    Feed(encoder.get(), content, 0x40000);
    const Bytes signature = Param(encoder.get(), CMSG_CONTENT_PARAM);
    EXPECT_LT(signature.size(), 4096u);  // the content is not in it

    OpensslVerify(signature, &content, false);
    EXPECT_EQ(Code(DecodeAndVerify(signature, &content, 0, 0x40000)), Code(0));
    Bytes changed = content;
    // Offset 3 MiB is the first byte of the thirteenth chunk, well inside the stream. The message
    // has no signed attributes, so there is no stored digest to compare with and the change shows
    // up as a bad signature.
    changed[3 * 1024 * 1024] ^= 1;
    EXPECT_EQ(Code(DecodeAndVerify(signature, &changed, 0, 0x40000)), Code(NTE_BAD_SIGNATURE));
}

// ---- Signed messages openssl makes --------------------------------------------------------------

// openssl writes streamed messages (indefinite lengths, the content in a constructed OCTET
// STRING) with their content always, so there is no detached streamed case.
struct OpensslCase {
    const char* name;
    bool detached;
    std::vector<std::string> options;
    // Depends on signed attributes. With them, the content's digest is compared with the
    // messageDigest attribute first and gives CRYPT_E_HASH_VALUE; with -noattr only the signature
    // itself can fail, giving NTE_BAD_SIGNATURE.
    DWORD flippedError;  // after one content byte is changed
};

// Detached rows leave -nodetach out, and their flag must agree with that, because it decides
// whether the decoder is given the content. The -keyid row is the one that reaches the key
// identifier branch of DecodeAndVerify.
const OpensslCase kOpensslCases[] = {
    {"Attached", false, {"-nodetach"}, CRYPT_E_HASH_VALUE},
    {"AttachedNoAttributes", false, {"-nodetach", "-noattr"}, NTE_BAD_SIGNATURE},
    {"AttachedStreamed", false, {"-nodetach", "-stream"}, CRYPT_E_HASH_VALUE},
    {"Detached", true, {}, CRYPT_E_HASH_VALUE},
    {"DetachedNoAttributes", true, {"-noattr"}, NTE_BAD_SIGNATURE},
    {"WithoutCertificate", false, {"-nodetach", "-nocerts"}, CRYPT_E_HASH_VALUE},
    {"SignerByKeyIdentifier", false, {"-nodetach", "-keyid"}, CRYPT_E_HASH_VALUE},
};

class OpensslMessageTest : public MessageTest, public ::testing::WithParamInterface<OpensslCase> {};

TEST_P(OpensslMessageTest, DecodesAndVerifiesUntilAByteChanges) {
    const OpensslCase& c = GetParam();
    const Bytes content = Content(3000);
    const Bytes message = OpensslSign(content, c.options);
    Bytes carried;
    // 3000 bytes of detached content arrive as five chunks of 512 and a final one of 440.
    EXPECT_EQ(Code(DecodeAndVerify(message, c.detached ? &content : nullptr, 0, 512, &carried)),
              Code(0));
    EXPECT_EQ(carried, c.detached ? Bytes() : content);

    // One content byte changed: in the detached content, or inside the message.
    Bytes changedContent = content;
    Bytes changedMessage = message;
    if (c.detached) {
        changedContent[1500] ^= 0x20;
    } else {
        // The 100 bytes cover at least two whole numbered lines, so they match the content and
        // nothing else in the message. They must lie in one piece there; the assertion below
        // catches the case where they do not. Changing a content byte leaves all DER lengths
        // intact, so the message still decodes and only verification can fail.
        const auto at = std::search(changedMessage.begin(), changedMessage.end(),
                                    content.begin() + 1400, content.begin() + 1500);
        ASSERT_NE(at, changedMessage.end());
        *at ^= 0x20;
    }
    EXPECT_EQ(Code(DecodeAndVerify(changedMessage, c.detached ? &changedContent : nullptr)),
              Code(c.flippedError));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpensslMessageTest, ::testing::ValuesIn(kOpensslCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTest, InnerContentTypeOfOpensslMessage) {
    const Bytes content = B("not plain data");
    const Bytes message =
        OpensslSign(content, {"-nodetach", "-econtent_type", "1.3.6.1.4.1.99999.7"});
    Message decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(
        CryptMsgUpdate(decoder.get(), message.data(), static_cast<DWORD>(message.size()), TRUE));
    const Bytes inner = Param(decoder.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    // The parameter counts its terminating zero: 19 characters and the zero make 20. The explicit
    // length keeps that zero in the string_view, which would otherwise end before it.
    EXPECT_EQ(inner, B(std::string_view("1.3.6.1.4.1.99999.7\0", 20)));
    EXPECT_TRUE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, user_->pCertInfo))
        << Code(GetLastError());
    EXPECT_EQ(Param(decoder.get(), CMSG_CONTENT_PARAM), content);
}

// A certificate that names the signer (its issuer and serial number) but holds another key.
TEST_F(MessageTest, AnotherKeyUnderTheSignersNameDoesNotVerify) {
    const Context impostor = Create("impostor.der");
    ASSERT_TRUE(impostor);
    // A shallow copy: issuer and serial number still point into user_, and the key replaced below
    // points into impostor, so both contexts must outlive it. Because the names match, the signer
    // is found and the check gets as far as the signature.
    CERT_INFO forged = *user_->pCertInfo;
    forged.SubjectPublicKeyInfo = impostor->pCertInfo->SubjectPublicKeyInfo;
    // With and without signed attributes, since the signature covers different bytes in the two
    // cases. The content is untouched, so the digest matches and both must end in
    // NTE_BAD_SIGNATURE.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-nodetach"},
          std::vector<std::string>{"-nodetach", "-noattr"}}) {
        const Bytes message = OpensslSign(B("content"), options);
        Message decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(CryptMsgUpdate(decoder.get(), message.data(),
                                   static_cast<DWORD>(message.size()), TRUE));
        EXPECT_FALSE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, &forged));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_SIGNATURE));
        // The same decoder is asked again with the right key: a failed check must not spoil the
        // message for a later one.
        EXPECT_TRUE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, user_->pCertInfo))
            << Code(GetLastError());
    }
}

// ---- Hashed messages ----------------------------------------------------------------------------

struct HashCase {
    const char* name;
    const char* hash;
    bool detached;
    bool bare;
};

const HashCase kHashCases[] = {
    {"Attached", kSha1, false, false},     {"AttachedSha256", kSha256, false, false},
    {"Detached", kSha256, true, false},    {"Bare", kSha1, false, true},
    {"BareDetached", kSha256, true, true},
};

class HashedMessageTest : public MessageTest, public ::testing::WithParamInterface<HashCase> {};

TEST_P(HashedMessageTest, ChecksWithOpenssl) {
    const HashCase& c = GetParam();
    const Bytes content = Content(10000);
    // In order: size, no provider, the algorithm with empty parameters, no extra hash data. A
    // digest needs no key, so the fixture's container is not involved.
    CMSG_HASHED_ENCODE_INFO info{sizeof info, 0, {const_cast<char*>(c.hash), {}}, nullptr};
    const DWORD flags =
        (c.detached ? CMSG_DETACHED_FLAG : 0) | (c.bare ? CMSG_BARE_CONTENT_FLAG : 0);
    // 10000 bytes go in as 4096, 4096 and a final 1808.
    const auto [contentInfo, bare] = Encode(CMSG_HASHED, flags, &info, content, 4096);
    ASSERT_FALSE(contentInfo.empty());

    WriteFile(Scratch("digested.p7"), c.bare ? WrapContentInfo(5, bare) : contentInfo);
    // Written for every row, but openssl reads it only when -content names it, which is the
    // detached case.
    WriteFile(Scratch("content"), content);
    std::vector<std::string> arguments = {"cms", "-digest_verify", "-binary", "-inform", "DER"};
    arguments.insert(arguments.end(),
                     {"-in", Scratch("digested.p7").string(), "-out", Scratch("out").string()});
    if (c.detached) {
        arguments.insert(arguments.end(), {"-content", Scratch("content").string()});
    }
    RunOpenssl(arguments);
    if (!c.detached) {
        EXPECT_EQ(ReadFile(Scratch("out")), content);
    }

    // Another content does not check.
    Bytes changed = content;
    // The last byte is changed, so this also shows that the digest reaches to the very end of the
    // content.
    changed[9999] ^= 1;
    WriteFile(Scratch("content"), changed);
    // An attached message carries its own copy of the content, so changing the file would make no
    // difference to it. The arguments name the same path, so rewriting the file is enough. Openssl
    // is called directly here because a non-zero exit code is the expected outcome.
    if (c.detached) {
        EXPECT_NE(qvt::test::Openssl(arguments).exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HashedMessageTest, ::testing::ValuesIn(kHashCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The size protocol --------------------------------------------------------------------------

TEST_F(MessageTest, ParametersFollowTheSizeProtocol) {
    CMSG_HASHED_ENCODE_INFO info{sizeof info, 0, {const_cast<char*>(kSha1), {}}, nullptr};
    const Bytes content = Content(300);
    const DWORD bareLength =
        CryptMsgCalculateEncodedLength(kEncoding, CMSG_BARE_CONTENT_FLAG, CMSG_HASHED, &info,
                                       nullptr, static_cast<DWORD>(content.size()));
    const DWORD fullLength = CryptMsgCalculateEncodedLength(
        kEncoding, 0, CMSG_HASHED, &info, nullptr, static_cast<DWORD>(content.size()));
    // The wrapper adds 19 bytes here: 11 for the OID and 4 each for the [0] and SEQUENCE headers,
    // whose lengths lie above 255 and take two bytes.
    ASSERT_LT(bareLength, fullLength);
    Message encoder(CryptMsgOpenToEncode(kEncoding, CMSG_BARE_CONTENT_FLAG, CMSG_HASHED, &info,
                                         nullptr, nullptr));
    Feed(encoder.get(), content);

    // A null buffer gives the size.
    DWORD size = 0;
    ASSERT_TRUE(CryptMsgGetParam(encoder.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    // The encoder was opened with the bare flag, yet CMSG_CONTENT_PARAM still means the whole
    // ContentInfo. The flag moves only the calculated length, so a buffer sized by it suits
    // CMSG_BARE_CONTENT_PARAM.
    EXPECT_EQ(size, fullLength);
    // A buffer of the bare length is short for the ContentInfo: ERROR_MORE_DATA and the
    // length to fetch again with.
    Bytes buffer(bareLength);
    // On input size is the capacity of the buffer, on output the length needed or written, so it
    // has to be set again before each new buffer.
    size = bareLength;
    EXPECT_FALSE(CryptMsgGetParam(encoder.get(), CMSG_CONTENT_PARAM, 0, buffer.data(), &size));
    EXPECT_EQ(Code(GetLastError()), Code(ERROR_MORE_DATA));
    EXPECT_EQ(size, fullLength);
    buffer.resize(size);
    ASSERT_TRUE(CryptMsgGetParam(encoder.get(), CMSG_CONTENT_PARAM, 0, buffer.data(), &size));
    // The bare form fits the calculated length.
    Bytes bare(bareLength);
    size = bareLength;
    ASSERT_TRUE(CryptMsgGetParam(encoder.get(), CMSG_BARE_CONTENT_PARAM, 0, bare.data(), &size));
    EXPECT_EQ(size, bareLength);
    EXPECT_EQ(buffer, WrapContentInfo(5, bare));

    // A DWORD parameter with a short buffer.
    BYTE small[2];
    size = sizeof small;
    // Fixed-size values obey the same rule as encoded ones: two bytes are too few for a DWORD, and
    // size comes back as 4.
    EXPECT_FALSE(CryptMsgGetParam(encoder.get(), CMSG_TYPE_PARAM, 0, small, &size));
    EXPECT_EQ(Code(GetLastError()), Code(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof(DWORD));
}

// ---- Errors -------------------------------------------------------------------------------------

TEST_F(MessageTest, BadHandlesAreRefused) {
    // A non-null value that no open call here returned. The calls have to recognise it as unknown
    // without reading memory through it.
    HCRYPTMSG bogus = reinterpret_cast<HCRYPTMSG>(uintptr_t{0x7FFFFFF0});
    BYTE data[4] = {};
    DWORD size = sizeof data;
    for (HCRYPTMSG handle : {HCRYPTMSG{}, bogus}) {
        EXPECT_FALSE(CryptMsgUpdate(handle, data, sizeof data, TRUE));
        EXPECT_EQ(Code(GetLastError()), Code(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CryptMsgGetParam(handle, CMSG_TYPE_PARAM, 0, data, &size));
        EXPECT_EQ(Code(GetLastError()), Code(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CryptMsgControl(handle, 0, CMSG_CTRL_VERIFY_SIGNATURE, user_->pCertInfo));
        EXPECT_EQ(Code(GetLastError()), Code(ERROR_INVALID_HANDLE));
        EXPECT_EQ(CryptMsgDuplicate(handle), nullptr);
        EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, handle), nullptr);
    }
    EXPECT_FALSE(CryptMsgClose(bogus));
    EXPECT_EQ(Code(GetLastError()), Code(ERROR_INVALID_HANDLE));
    // Closing null succeeds, unlike the other calls above, which refuse a null handle.
    EXPECT_TRUE(CryptMsgClose(nullptr));
    // A closed message is gone, and a duplicate outlives the handle it came from.
    HCRYPTMSG message = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    // Raw handles on purpose: the test closes them itself, and a Message would close them a second
    // time.
    HCRYPTMSG duplicate = CryptMsgDuplicate(message);
    ASSERT_NE(duplicate, nullptr);
    ASSERT_TRUE(CryptMsgClose(message));
    // The second close must fail although the duplicate still keeps the message alive, so each
    // handle has to be tracked by itself; one shared handle value with a count would not do.
    EXPECT_FALSE(CryptMsgClose(message));
    const Bytes encoded = OpensslSign(B("x"), {"-nodetach"});
    // The duplicate was taken before any update, and it can still take the whole message after the
    // first handle is closed.
    EXPECT_TRUE(
        CryptMsgUpdate(duplicate, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
    EXPECT_TRUE(CryptMsgClose(duplicate));
}

TEST_F(MessageTest, KeySpecWithoutKeyCannotBeMeasuredOrSigned) {
    // The imported pair is in the exchange slot: the signature slot is empty.
    CMSG_SIGNER_ENCODE_INFO signer = Signer(kSha256, AT_SIGNATURE);
    CMSG_SIGNED_ENCODE_INFO info{sizeof info, 1, &signer, 0, nullptr, 0, nullptr};
    // The length of a signature follows from the key's modulus, so even the calculation needs the
    // key and fails with the same code as opening the encoder.
    EXPECT_EQ(CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, &info, nullptr, 10), 0u);
    EXPECT_EQ(Code(GetLastError()), Code(NTE_NO_KEY));
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info, nullptr, nullptr), nullptr);
    EXPECT_EQ(Code(GetLastError()), Code(NTE_NO_KEY));
    // info points at signer, so changing the field here takes effect without building info again.
    // A key slot of 0 is not replaced by a default; it counts as having no key.
    signer.dwKeySpec = 0;
    EXPECT_EQ(CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, &info, nullptr, 10), 0u);
    EXPECT_EQ(Code(GetLastError()), Code(NTE_NO_KEY));
    // The retry callers make with the exchange slot succeeds.
    signer.dwKeySpec = AT_KEYEXCHANGE;
    EXPECT_NE(CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, &info, nullptr, 10), 0u);
}

TEST_F(MessageTest, MisuseIsRefusedWithItsCode) {
    CMSG_HASHED_ENCODE_INFO hashed{sizeof hashed, 0, {const_cast<char*>(kSha1), {}}, nullptr};
    // All zero: it is refused because a stream is given at all, not because of what it holds.
    CMSG_STREAM_INFO stream{};
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_HASHED, &hashed, nullptr, &stream), nullptr);
    EXPECT_EQ(Code(GetLastError()), Code(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &stream), nullptr);
    EXPECT_EQ(Code(GetLastError()), Code(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_ENVELOPED, &hashed, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_INVALID_MSG_TYPE));
    // The unknown algorithm is reported when the encoder is opened, before any content is fed.
    CMSG_HASHED_ENCODE_INFO unknown{
        sizeof unknown, 0, {const_cast<char*>("1.2.3.4.5"), {}}, nullptr};
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_HASHED, &unknown, nullptr, nullptr), nullptr);
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_UNKNOWN_ALGO));

    // The content before the final update; an update after it.
    Message encoder(CryptMsgOpenToEncode(kEncoding, 0, CMSG_HASHED, &hashed, nullptr, nullptr));
    const BYTE data[] = {1, 2, 3};
    // Not final, so the digest is still open and even the size of the content can't be told yet.
    ASSERT_TRUE(CryptMsgUpdate(encoder.get(), data, sizeof data, FALSE));
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(encoder.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_MSG_ERROR));
    ASSERT_TRUE(CryptMsgUpdate(encoder.get(), data, sizeof data, TRUE));
    // Refused although it is marked final too: the first final update closes the message for good.
    EXPECT_FALSE(CryptMsgUpdate(encoder.get(), data, sizeof data, TRUE));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_MSG_ERROR));

    // Decoding: what is not a message; a signer that is not there; an index past the end.
    Message garbage(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // The bytes begin with 01, the tag of a BOOLEAN, where a ContentInfo must begin with the
    // SEQUENCE tag 30.
    EXPECT_FALSE(CryptMsgUpdate(garbage.get(), data, sizeof data, TRUE));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_ASN1_BADTAG));
    const Bytes encoded = OpensslSign(B("content"), {"-nodetach"});
    Message decoder(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // A decoder that has not been given a message has no content to report, just like an encoder
    // before its final update.
    EXPECT_FALSE(CryptMsgGetParam(decoder.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_MSG_ERROR));
    ASSERT_TRUE(
        CryptMsgUpdate(decoder.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
    // The content is inside this message, so nothing may follow the final update. Only a decoder
    // opened with CMSG_DETACHED_FLAG goes on to take content after it.
    EXPECT_FALSE(CryptMsgUpdate(decoder.get(), data, sizeof data, TRUE));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_MSG_ERROR));
    // The CA's issuer and serial number do not match the signer's, so the call stops before any
    // signature check. That is a different code from the one for a matching name with the wrong
    // key.
    EXPECT_FALSE(CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, ca_->pCertInfo));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_SIGNER_NOT_FOUND));
    // The message has one signer, so 0 is the only valid index, and even a size query is refused
    // for 1.
    EXPECT_FALSE(CryptMsgGetParam(decoder.get(), CMSG_SIGNER_INFO_PARAM, 1, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_INVALID_INDEX));
    EXPECT_FALSE(CryptMsgControl(decoder.get(), 0, 99, user_->pCertInfo));
    EXPECT_EQ(Code(GetLastError()), Code(CRYPT_E_CONTROL_TYPE));
}

}  // namespace
}  // namespace qvt::capi::test
