/*
 * Makes RSA recipients with openssl, runs the encryption and decryption providers on in-memory
 * data or files, and takes DER messages apart or joins them. Encryption yields an Envelope of two
 * encoded halves, which the decryption helpers take back as they are and EnvelopedData joins into
 * one message. SetUp must have created the two providers before the fixture's own ones are used,
 * and TearDown releases them before COM closes. Provider parameters hold bare pointers, so the
 * helpers keep local copies of their inputs alive during the call and copy results out before
 * freeing them.
 */
#include "EnvelopeFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/strings.h"

namespace workbench::test {
namespace {

// The recipients' folder, removed when the test program ends.
struct RecipientFolder {
    // The process id keeps test programs that run at the same time out of one another's folders.
    fs::path path =
        fs::temp_directory_path() / ("envelope-recipients-" + std::to_string(::getpid()));
    RecipientFolder() { fs::create_directories(path); }
    ~RecipientFolder() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Made when the program starts, under the temporary folder it was started with (each test
// points TMPDIR into its own system root, which goes with the test).
const RecipientFolder g_recipientFolder;

// The folder object is built during this file's static initialisation, so MakeKeyPair must not be
// called from another file's static initialiser, which may run earlier.
const fs::path& RecipientsPath() { return g_recipientFolder.path; }

}  // namespace

// The name serves both as the certificate's CN and as the stem of the files, so a second call with
// the same name writes over the first one's files.
Recipient MakeKeyPair(const std::string& name, const std::string& serial,
                      const std::string& keyUsage) {
    const fs::path folder = RecipientsPath();
    Recipient made{
        folder / (name + ".key"), folder / (name + ".pem"), folder / (name + ".blob"), {}};
    // The order matters: the first command writes the key and certificate that the other two
    // convert. With -nodes the key is stored unencrypted, so the conversion needs no passphrase.
    // MSBLOB is the form CryptImportKey reads in HoldKeyPair.
    const std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.keyPem.string(), "-out",
         made.certPem.string(), "-days", "30", "-subj", "/O=Quenda Test/CN=" + name, "-set_serial",
         serial, "-addext", "keyUsage=" + keyUsage},
        {"rsa", "-in", made.keyPem.string(), "-outform", "MSBLOB", "-out", made.msblob.string()},
        {"x509", "-in", made.certPem.string(), "-outform", "DER", "-out",
         (folder / (name + ".der")).string()},
    };
    for (const auto& command : commands) {
        // A fatal assertion needs a function returning void, so a failed command is recorded and
        // the loop goes on.
        const qvt::test::ToolResult result = qvt::test::Openssl(command);
        if (result.exitCode != 0) ADD_FAILURE() << qvt::test::Describe(command, result);
    }
    made.certDer = qvt::test::ReadFile(folder / (name + ".der"));
    return made;
}

namespace {

// The key usages allow the RSA key to encrypt content keys as well as data.
Recipient MakeRecipient(const std::string& name, const std::string& serial) {
    return MakeKeyPair(name, serial, "keyEncipherment,dataEncipherment");
}

}  // namespace

// Checks that the tag and first length byte lie in the buffer, but not that the contents do;
// callers compare End() with the size. With fewer than two bytes left, header stays 0, which
// Children takes as the end.
Element ReadElement(const Bytes& der, size_t offset) {
    Element element;
    element.start = offset;
    if (offset + 2 > der.size()) return element;
    element.tag = der[offset];
    size_t length = der[offset + 1];
    size_t header = 2;
    // A set high bit means the low seven bits count the length bytes that follow. For 30 82 01 00,
    // count is 2, the loop builds 0x01 then 0x0100, and the result is header 4, length 256.
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count && offset + 2 + i < der.size(); ++i) {
            length = length << 8 | der[offset + 2 + i];
        }
        header += count;
    }
    element.header = header;
    element.length = length;
    return element;
}

// Copies the children with their own headers, so a result can be passed to Children again. For 30
// 06 02 01 05 02 01 07 the walk starts at 2, takes three bytes, then three more from 5. A
// malformed child ends the walk and leaves a shorter list, not an error.
std::vector<Bytes> Children(const Bytes& der) {
    const Element outer = ReadElement(der, 0);
    std::vector<Bytes> children;
    for (size_t at = outer.header; at < outer.End() && at < der.size();) {
        const Element child = ReadElement(der, at);
        // A header of 0 would leave the offset where it is and loop for ever; an end past the
        // buffer would make the copy below read outside it.
        if (child.header == 0 || child.End() > der.size()) break;
        children.emplace_back(der.begin() + static_cast<ptrdiff_t>(at),
                              der.begin() + static_cast<ptrdiff_t>(child.End()));
        at = child.End();
    }
    return children;
}

// Writes the length in the shortest form, as DER demands: 5 bytes of contents get the single
// length byte 05.
Bytes Wrap(BYTE tag, const Bytes& contents) {
    Bytes out{tag};
    const size_t length = contents.size();
    if (length < 0x80) {
        out.push_back(static_cast<BYTE>(length));
    } else {
        // Digits are taken from the low end and put in front, giving big-endian order. For 300, 2C
        // goes in first and 01 before it, so the length reads 82 01 2C.
        Bytes digits;
        for (size_t rest = length; rest != 0; rest >>= 8) digits.insert(digits.begin(), BYTE(rest));
        out.push_back(static_cast<BYTE>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

namespace {

// This is a whole element, tag and length included, so EnvelopedData joins it without Wrap. The
// casts are needed where char is signed: braces reject constants above 0x7F as narrowing.
const char kEnvelopedDataOid[] = {0x06,
                                  0x09,
                                  0x2A,
                                  static_cast<char>(0x86),
                                  0x48,
                                  static_cast<char>(0x86),
                                  static_cast<char>(0xF7),
                                  0x0D,
                                  0x01,
                                  0x07,
                                  0x03};

}  // namespace

// The factor 7 alone would repeat after 256 bytes; the i / 251 term shifts the sequence by one
// every 251 bytes. Byte 0 is 0, for example, while byte 256 is 1792 + 1, which is 1 modulo 256.
Bytes Pattern(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
    return data;
}

// The size check counts the header bytes too, so callers must supply content that encrypts to at
// least two blocks; otherwise the change would fall on the encoding's header.
void SpoilLastBlockPadding(Bytes& encryptedContentInfo, size_t blockSize, bool chained) {
    ASSERT_GE(encryptedContentInfo.size(), 2 * blockSize);
    const auto lastBlock = encryptedContentInfo.end() - static_cast<std::ptrdiff_t>(blockSize);
    // CBC XORs the previous ciphertext block into the decrypted one, so this flip reaches the last
    // plaintext byte unchanged: padding length 0x10 becomes 0x4A, and 0x01 becomes 0x5B, both
    // longer than a block.
    if (chained) {
        *(lastBlock - 1) ^= 0x5A;  // padding lengths 1..16 become 0x4A or more
    } else {
        // ECB decrypts blocks independently, so the last one now yields the content block before
        // it. That content must not itself end like valid padding.
        std::copy(lastBlock - static_cast<std::ptrdiff_t>(blockSize), lastBlock, lastBlock);
    }
}

// Writes the high half of the byte first, so 0xAF becomes "af".
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The lines of `openssl asn1parse` for the content-encryption algorithm's parameters, each
// reduced to "<type> l=<length>[ <value>]": what follows the algorithm's OID at depth 2 and
// deeper, up to the encrypted content.
std::vector<std::string> ParameterShape(const std::string& asn1parse) {
    // "   15:d=2  hl=2 l=   9 prim: OBJECT            :aes-128-cbc"
    static const std::regex kLine(
        R"(d=(\d+) +hl=\d+ +l= *(\d+) (?:prim|cons): (\S+(?: \S+)?) *(?::(\S*))?)");
    // The depths fit an EncryptedContentInfo parsed on its own: the content type's OID is at depth
    // 1, the algorithm's at depth 2. Inside a whole message they would be deeper.
    std::vector<std::string> shape;
    std::istringstream lines(asn1parse);
    bool afterAlgorithm = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, kLine)) continue;
        const int depth = std::stoi(m[1]);
        const std::string type = m[3];
        // Just the first OID at depth 2 is the algorithm; a later one belongs to the parameters
        // and is kept.
        if (depth == 2 && type == "OBJECT" && !afterAlgorithm) {
            afterAlgorithm = true;
            continue;
        }
        if (!afterAlgorithm) continue;
        // The encrypted content is a sibling of the algorithm's sequence, at depth 1, so a
        // shallower line ends the parameters.
        if (depth < 2) break;
        // Appended step by step: g++ 12 warns falsely on a chain of + with a literal.
        std::string entry = type;
        entry += " l=";
        entry += m[2].str();
        // Integers keep their value, as in "INTEGER l=1 3A". Others, such as an IV, are reduced to
        // "OCTET STRING l=16", so messages with different IVs still compare equal.
        if (type == "INTEGER") {
            entry += ' ';
            entry += m[4].str();
        }
        shape.push_back(entry);
    }
    return shape;
}

void ExpectNoTemporaryFiles() {
    char folder[MAX_PATH + 1] = {};
    // Zero means the call failed; stopping here avoids listing an empty path.
    ASSERT_NE(GetTempPath(MAX_PATH, folder), 0u);
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Searching backwards from position 0 can match at the start alone, so 0 means the name
        // begins with the prefix.
        EXPECT_NE(entry.path().filename().string().rfind("Zul", 0), 0u) << entry.path();
    }
}

void EnvelopeTest::ExpectNoFileFromFailedDecryption(IVqDecrypt* decrypt, const Envelope& envelope,
                                                    HRESULT expected) {
    qvt::test::WriteFile(File("sealed.p7"), envelope.encryptedContentInfo);
    const std::string sealed = File("sealed.p7").string();
    // The blob takes a non-const pointer, so it points at a copy and the caller's envelope stays
    // as it was.
    Bytes recipientInfos = envelope.recipientInfos;
    ZUL_DATA_BLOB recipients{static_cast<DWORD>(recipientInfos.size()), recipientInfos.data()};
    for (bool existed : {false, true}) {
        const fs::path output = File(existed ? "kept.bin" : "new.bin");
        if (existed) qvt::test::WriteFile(output, std::string("earlier contents"));
        const std::string name = output.string();
        DECR_OPN_PARAMS params{sealed.c_str(), nullptr, &recipients, name.c_str(), nullptr};
        EXPECT_EQ(decrypt->Decrypt(&params), expected);
        if (existed) {
            EXPECT_EQ(qvt::test::ReadText(output), "earlier contents");
        } else {
            EXPECT_FALSE(fs::exists(output));
        }
        // The dots on both sides tell a partial file named after the output from the output
        // itself: "kept.bin" does not contain ".kept.bin.".
        for (const auto& entry : fs::directory_iterator(root_)) {
            EXPECT_EQ(entry.path().filename().string().find(".new.bin."), std::string::npos)
                << entry.path();
            EXPECT_EQ(entry.path().filename().string().find(".kept.bin."), std::string::npos)
                << entry.path();
        }
        ExpectNoTemporaryFiles();
    }
}

// The halves go in unchanged, so they must be complete elements. The 02 01 00 before them is the
// version, and 0xA0 is the explicit [0] tag around the inner sequence.
Bytes EnvelopeTest::EnvelopedData(const Envelope& envelope) {
    const Bytes enveloped = Wrap(0x30, Concat({Bytes{0x02, 0x01, 0x00}, envelope.recipientInfos,
                                               envelope.encryptedContentInfo}));
    return Wrap(0x30, Concat({Bytes(std::begin(kEnvelopedDataOid), std::end(kEnvelopedDataOid)),
                              Wrap(0xA0, enveloped)}));
}

// Goes by the number of children at each level, 2, 1 and 3; tags and the OID are not compared. A
// message with optional fields has more than three and gives false. The envelope is written on
// success alone.
bool EnvelopeTest::SplitEnvelopedData(const Bytes& der, Envelope* envelope) {
    // ContentInfo { OID, [0] { SEQUENCE { version, RecipientInfos, EncryptedContentInfo } } }.
    const std::vector<Bytes> contentInfo = Children(der);
    if (contentInfo.size() != 2) return false;
    const std::vector<Bytes> explicitContent = Children(contentInfo[1]);
    if (explicitContent.size() != 1) return false;
    const std::vector<Bytes> fields = Children(explicitContent[0]);
    if (fields.size() != 3) return false;
    *envelope = Envelope{fields[2], fields[1]};
    return true;
}

// Made on the first call and then shared, as generating an RSA key is slow. The serial's first
// byte, F1, has its high bit set, so DER puts 00 before it and the five bytes take six.
const Recipient& RecipientA() {
    static const Recipient recipient = MakeRecipient("Recipient A", "0xF1E2D3C4B5");
    return recipient;
}

const Recipient& RecipientB() {
    static const Recipient recipient = MakeRecipient("Recipient B", "0x0102030405");
    return recipient;
}

void EnvelopeTest::SetUp() {
    static qvt::test::RegistryTemplate registrations;
    // The framework value comes first because the servers registered after it are gated. Indexes 3
    // and 4 are VqEncr and VqDecr in the ProviderServers table.
    registrations.Apply([] {
        SetSecurityFramework(1);
        ASSERT_EQ(DllRegisterServer(), S_OK);  // the CryptoAPI catalogue
        ASSERT_EQ(Regsvr(ProviderServers()[3]), 0);
        ASSERT_EQ(Regsvr(ProviderServers()[4]), 0);
    });
    // A fatal assertion leaves just the lambda, so SetUp has to stop by itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VqEncrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt,
                               encrypt_.OutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VqDecrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                               decrypt_.OutVoid()),
              S_OK);
}

// The pointers are released first, while COM is still running and so that the servers' libraries
// can count as unused.
void EnvelopeTest::TearDown() {
    encrypt_.Reset();
    decrypt_.Reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
}

void EnvelopeTest::Hold(const Recipient& recipient, const char* container, const char* provider,
                        DWORD type, bool exportable, const char* namedProvider) {
    HoldKeyPair(recipient, container, provider, type, exportable, namedProvider);
}

// Imports the key, stores the certificate, then links the two by a property. A failed assertion
// leaves this function alone, so the caller runs on unless it checks.
void HoldKeyPair(const Recipient& recipient, const char* container, const char* provider,
                 DWORD type, bool exportable, const char* namedProvider) {
    HCRYPTPROV context = 0;
    // CRYPT_NEWKEYSET fails when the container exists, so a second key needs another container
    // name.
    ASSERT_TRUE(CryptAcquireContext(&context, container, provider, type, CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
    const Bytes blob = qvt::test::ReadFile(recipient.msblob);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(context, blob.data(), static_cast<DWORD>(blob.size()), 0,
                               exportable ? CRYPT_EXPORTABLE : 0, &key))
        << std::hex << GetLastError();
    // This frees the handle; the imported key stays in the container.
    CryptDestroyKey(key);
    CryptReleaseContext(context, 0);

    HCERTSTORE my = CertOpenSystemStore(0, "MY");
    ASSERT_NE(my, nullptr);
    PCCERT_CONTEXT stored = nullptr;
    // CERT_STORE_ADD_NEW fails if the certificate is already in the store, so a recipient can be
    // held once per store.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, recipient.certDer.data(),
                                                 static_cast<DWORD>(recipient.certDer.size()),
                                                 CERT_STORE_ADD_NEW, &stored));
    std::u16string containerName = qvt::win::Utf8ToUtf16(container);
    std::u16string providerName =
        qvt::win::Utf8ToUtf16(namedProvider != nullptr ? namedProvider : provider);
    CRYPT_KEY_PROV_INFO info{containerName.data(), providerName.data(), type, 0, 0, nullptr,
                             AT_KEYEXCHANGE};
    // Not fatal, so that the context and store below are still released.
    EXPECT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CertFreeCertificateContext(stored);
    CertCloseStore(my, 0);
}

std::string EnvelopeTest::Openssl(const std::vector<std::string>& arguments) {
    const qvt::test::ToolResult result = qvt::test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
    return result.output;
}

HRESULT EnvelopeTest::EncryptToMemoryWith(IVqEncrypt* encrypt, const Bytes& data, const char* oid,
                                          DWORD keyLength,
                                          const std::vector<const Recipient*>& recipients,
                                          Envelope* envelope, const char* provider, LONG type) {
    std::vector<ZUL_DATA_BLOB> certificates;
    for (const Recipient* recipient : recipients) {
        // The blobs point into the recipients' own certificates without copying; the cast is there
        // because the field is not const.
        certificates.push_back({static_cast<DWORD>(recipient->certDer.size()),
                                const_cast<BYTE*>(recipient->certDer.data())});
    }
    std::string providerName = provider;
    CSPINFO csp{providerName.data(), type};
    Bytes input = data;
    ZUL_DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    ZUL_DATA_BLOB recipientBlob{0, nullptr};
    ENCR_OPN_PARAMS params{nullptr,
                           &in,
                           &csp,
                           oid,
                           keyLength,
                           static_cast<DWORD>(certificates.size()),
                           certificates.data(),
                           nullptr,
                           &out,
                           &recipientBlob};
    const HRESULT hr = encrypt->Encrypt(&params);
    // The blobs start as null with size 0, so if a failed call leaves them alone these ranges are
    // empty.
    envelope->encryptedContentInfo.assign(out.pbData, out.pbData + out.cbData);
    envelope->recipientInfos.assign(recipientBlob.pbData,
                                    recipientBlob.pbData + recipientBlob.cbData);
    // The provider's buffers go back through its own free method, after the copies above and also
    // when Encrypt failed.
    EXPECT_EQ(encrypt->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    EXPECT_EQ(encrypt->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipientBlob)), S_OK);
    return hr;
}

HRESULT EnvelopeTest::EncryptFileWith(IVqEncrypt* encrypt, const Bytes& data, const char* oid,
                                      DWORD keyLength,
                                      const std::vector<const Recipient*>& recipients,
                                      Envelope* envelope, const char* provider, LONG type) {
    std::vector<ZUL_DATA_BLOB> certificates;
    for (const Recipient* recipient : recipients) {
        certificates.push_back({static_cast<DWORD>(recipient->certDer.size()),
                                const_cast<BYTE*>(recipient->certDer.data())});
    }
    std::string providerName = provider;
    CSPINFO csp{providerName.data(), type};
    qvt::test::WriteFile(File("plain-in.bin"), data);
    const std::string input = File("plain-in.bin").string();
    const std::string output = File("sealed-out.p7").string();
    ZUL_DATA_BLOB recipientBlob{0, nullptr};
    ENCR_OPN_PARAMS params{input.c_str(),
                           nullptr,
                           &csp,
                           oid,
                           keyLength,
                           static_cast<DWORD>(certificates.size()),
                           certificates.data(),
                           output.c_str(),
                           nullptr,
                           &recipientBlob};
    const HRESULT hr = encrypt->Encrypt(&params);
    // The output is read after success alone, since a failed call may have left no file.
    envelope->encryptedContentInfo =
        SUCCEEDED(hr) ? qvt::test::ReadFile(File("sealed-out.p7")) : Bytes();
    envelope->recipientInfos.assign(recipientBlob.pbData,
                                    recipientBlob.pbData + recipientBlob.cbData);
    EXPECT_EQ(encrypt->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipientBlob)), S_OK);
    return hr;
}

HRESULT EnvelopeTest::DecryptFileWith(IVqDecrypt* decrypt, const Envelope& envelope, Bytes* data) {
    qvt::test::WriteFile(File("sealed-in.p7"), envelope.encryptedContentInfo);
    const std::string input = File("sealed-in.p7").string();
    const fs::path output = File("plain-out.bin");
    // Removes an earlier call's output, so that a file found after a failure must come from this
    // call.
    fs::remove(output);
    const std::string outputName = output.string();
    Bytes recipients = envelope.recipientInfos;
    ZUL_DATA_BLOB recipientBlob{static_cast<DWORD>(recipients.size()), recipients.data()};
    DECR_OPN_PARAMS params{input.c_str(), nullptr, &recipientBlob, outputName.c_str(), nullptr};
    const HRESULT hr = decrypt->Decrypt(&params);
    if (SUCCEEDED(hr)) {
        *data = qvt::test::ReadFile(output);
    } else {
        data->clear();
        EXPECT_FALSE(fs::exists(output)) << "a failed decryption made its output file";
    }
    return hr;
}

HRESULT EnvelopeTest::DecryptToMemoryWith(IVqDecrypt* decrypt, const Envelope& envelope,
                                          Bytes* data) {
    Bytes encrypted = envelope.encryptedContentInfo;
    Bytes recipients = envelope.recipientInfos;
    ZUL_DATA_BLOB in{static_cast<DWORD>(encrypted.size()), encrypted.data()};
    ZUL_DATA_BLOB recipientBlob{static_cast<DWORD>(recipients.size()), recipients.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    DECR_OPN_PARAMS params{nullptr, &in, &recipientBlob, nullptr, &out};
    const HRESULT hr = decrypt->Decrypt(&params);
    data->assign(out.pbData, out.pbData + out.cbData);
    // On failure the output blob must still be null and empty, so that no partly decrypted data
    // reaches the caller.
    if (FAILED(hr)) {
        EXPECT_EQ(out.pbData, nullptr) << "a failed decryption handed out plaintext";
        EXPECT_EQ(out.cbData, 0u);
    }
    EXPECT_EQ(decrypt->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    return hr;
}

}  // namespace workbench::test
