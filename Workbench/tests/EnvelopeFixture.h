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
                            const char* provider = MS_ENH_RSA_AES_PROV, LONG type = PROV_RSA_AES);
    HRESULT DecryptToMemory(const Envelope& envelope, Bytes* data);

    qvt::com::ComPtr<IVqEncrypt> encrypt_;
    qvt::com::ComPtr<IVqDecrypt> decrypt_;
};

}  // namespace workbench::test
