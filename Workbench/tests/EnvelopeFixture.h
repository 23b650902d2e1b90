// The CryptoAPI encryption and decryption providers as their callers drive them: created
// through the component runtime in a fresh system root with the CryptoAPI catalogue, with
// recipients made by the openssl command (an RSA key and a self-signed certificate each),
// whose keys go into the user's key containers and whose certificates go into "MY" with
// the key-provider information that names the container.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ProviderFixture.h"
#include "capi/wincrypt.h"
#include "com/com_ptr.h"
#include "testing/Bytes.h"

namespace workbench::test {

using qvt::test::Bytes;
namespace fs = std::filesystem;

// ---- Result codes of the two provider families ----------------------------------------------

// Encryption (0x8004c0xx).
inline constexpr HRESULT kEncrBadAlgo = static_cast<HRESULT>(0x8004c002);
inline constexpr HRESULT kEncrBadKeyLength = static_cast<HRESULT>(0x8004c003);
inline constexpr HRESULT kEncrBadDataType = static_cast<HRESULT>(0x8004c004);
inline constexpr HRESULT kEncrNotSupported = static_cast<HRESULT>(0x8004c010);
inline constexpr HRESULT kEncrWriteFile = static_cast<HRESULT>(0x8004c016);
inline constexpr HRESULT kEncrCsp = static_cast<HRESULT>(0x8004c020);
inline constexpr HRESULT kEncrCrypto = static_cast<HRESULT>(0x8004c022);
inline constexpr HRESULT kEncrInternal = static_cast<HRESULT>(0x8004c027);
// Decryption (0x8004c8xx).
inline constexpr HRESULT kDecrBadAlgo = static_cast<HRESULT>(0x8004c801);
inline constexpr HRESULT kDecrBadDataType = static_cast<HRESULT>(0x8004c802);
inline constexpr HRESULT kDecrInvalidArg = static_cast<HRESULT>(0x8004c803);
inline constexpr HRESULT kDecrBadData = static_cast<HRESULT>(0x8004c810);
inline constexpr HRESULT kDecrBadPassword = static_cast<HRESULT>(0x8004c816);
inline constexpr HRESULT kDecrNoTokenKey = static_cast<HRESULT>(0x8004c820);
inline constexpr HRESULT kDecrNoPrivateKey = static_cast<HRESULT>(0x8004c822);
inline constexpr HRESULT kDecrBadKeyLength = static_cast<HRESULT>(0x8004c824);
inline constexpr HRESULT kDecrBadParameter = static_cast<HRESULT>(0x8004c825);
inline constexpr HRESULT kDecrInternal = static_cast<HRESULT>(0x8004c82b);
inline constexpr HRESULT kDecrNotSupported = static_cast<HRESULT>(0x8004c82d);

// ---- DER, as far as the tests take messages apart and put them together ------------------

// One element: its tag byte and where its contents are.
struct Element {
    BYTE tag = 0;
    size_t start = 0;   // of the whole element
    size_t header = 0;  // tag and length bytes
    size_t length = 0;  // of the contents
    size_t End() const { return start + header + length; }
};

// The element at `offset` (definite lengths only).
Element ReadElement(const Bytes& der, size_t offset);
// The whole encodings of the children of a constructed element.
std::vector<Bytes> Children(const Bytes& der);
// An element of the tag around the contents.
Bytes Wrap(BYTE tag, const Bytes& contents);
Bytes Concat(const std::vector<Bytes>& parts);

// Bytes of a fixed pattern.
Bytes Pattern(size_t size);

// Spoils the padding of the content's last block, which ends the encoded content
// information, so that every decryption refuses it. In a chained mode (CBC) a byte of the
// block before is flipped, which flips the padding length byte of the last plaintext block;
// in ECB the last block is replaced by the one before it, whose plaintext is content. (A
// byte flipped in the last block itself leaves valid padding about once in 256 keys.)
void SpoilLastBlockPadding(Bytes& encryptedContentInfo, size_t blockSize, bool chained);
// No temporary file of a provider ("Zul...") is left in the user's temporary folder.
void ExpectNoTemporaryFiles();
// Lower-case hexadecimal digits, as `openssl enc -K` and `-iv` take them.
std::string Hex(const Bytes& bytes);
// The lines of `openssl asn1parse` for the content-encryption algorithm's parameters, each
// reduced to "<type> l=<length>[ <value>]".
std::vector<std::string> ParameterShape(const std::string& asn1parse);

// ---- Recipients ----------------------------------------------------------------------------

// A key pair and certificate made by openssl once per test program.
struct Recipient {
    fs::path keyPem;
    fs::path certPem;
    fs::path msblob;  // the private key as a PRIVATEKEYBLOB
    Bytes certDer;
};

// A key pair and a self-signed certificate with the key usages given ("digitalSignature",
// "keyEncipherment,dataEncipherment", ...), made by openssl in the program's folder.
Recipient MakeKeyPair(const std::string& name, const std::string& serial,
                      const std::string& keyUsage);

// Puts the key into a container of the provider and its certificate into "MY", naming the
// container and `namedProvider` (the provider the certificate says; `provider` when null).
void HoldKeyPair(const Recipient& recipient, const char* container, const char* provider,
                 DWORD type, bool exportable = true, const char* namedProvider = nullptr);

// Two recipients: A (serial with the high bit set) and B.
const Recipient& RecipientA();
const Recipient& RecipientB();

class EnvelopeTest : public ProviderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the recipient's key into a container of the provider and its certificate into
    // "MY", naming the container and `namedProvider` (the provider the certificate says).
    void Hold(const Recipient& recipient, const char* container = "recipient keys",
              const char* provider = MS_ENH_RSA_AES_PROV, DWORD type = PROV_RSA_AES,
              bool exportable = true, const char* namedProvider = nullptr);

    // A file in the test's folder.
    fs::path File(const std::string& name) const { return root_ / name; }

    // Runs openssl, failing the test when it fails; its output.
    std::string Openssl(const std::vector<std::string>& arguments);

    // Encrypt into memory for the recipients' certificates; the two halves.
    struct Envelope {
        Bytes encryptedContentInfo;
        Bytes recipientInfos;
    };
    HRESULT EncryptToMemory(const Bytes& data, const char* oid, DWORD keyLength,
                            const std::vector<const Recipient*>& recipients, Envelope* envelope,
                            const char* provider = MS_ENH_RSA_AES_PROV, LONG type = PROV_RSA_AES) {
        return EncryptToMemoryWith(encrypt_.get(), data, oid, keyLength, recipients, envelope,
                                   provider, type);
    }
    HRESULT DecryptToMemory(const Envelope& envelope, Bytes* data) {
        return DecryptToMemoryWith(decrypt_.get(), envelope, data);
    }
    // The same through another encryption or decryption provider.
    HRESULT EncryptToMemoryWith(IVqEncrypt* encrypt, const Bytes& data, const char* oid,
                                DWORD keyLength, const std::vector<const Recipient*>& recipients,
                                Envelope* envelope, const char* provider = MS_ENH_RSA_AES_PROV,
                                LONG type = PROV_RSA_AES);
    HRESULT DecryptToMemoryWith(IVqDecrypt* decrypt, const Envelope& envelope, Bytes* data);
    // The same file to file: the data (or the EncryptedContentInfo) written to a file of the
    // test's folder, the provider's output file read back. A failed decryption makes no
    // output file.
    HRESULT EncryptFileWith(IVqEncrypt* encrypt, const Bytes& data, const char* oid,
                            DWORD keyLength, const std::vector<const Recipient*>& recipients,
                            Envelope* envelope, const char* provider = MS_ENH_RSA_AES_PROV,
                            LONG type = PROV_RSA_AES);
    HRESULT DecryptFileWith(IVqDecrypt* decrypt, const Envelope& envelope, Bytes* data);

    // Decrypts the envelope, staged in a file, into an output file that is new or was there
    // before, expecting the failure `expected`: the old file stays as it was, no new one is
    // made, and no partial file is left beside it.
    void ExpectNoFileFromFailedDecryption(IVqDecrypt* decrypt, const Envelope& envelope,
                                          HRESULT expected);

    // ContentInfo { envelopedData, [0] EnvelopedData { version 0, RecipientInfos,
    // EncryptedContentInfo } }: the two halves as one message.
    static Bytes EnvelopedData(const Envelope& envelope);
    // The two halves of such a message; false when it is not one.
    static bool SplitEnvelopedData(const Bytes& der, Envelope* envelope);

    qvt::com::ComPtr<IVqEncrypt> encrypt_;
    qvt::com::ComPtr<IVqDecrypt> decrypt_;
};

}  // namespace workbench::test
