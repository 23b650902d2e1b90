/*
 * Makes signing identities with the openssl command and drives the credential exports through
 * handles that their wrapper frees. Keys and certificates start as files in the test's folder,
 * become an Identity, go as Items through Credential::Add into the element table, and come out of
 * Write as bytes that Open can turn into an object again. Read and Write copy what the library
 * hands out and give it back at once, so their callers hold no library memory. SetUp's system root
 * has to stand before a test makes a credential, because the object opens the component runtime.
 */
#include "CredentialFixture.h"

#include "testing/Registry.h"
#include "testing/TokenTestSupport.h"

namespace vqeid::test {

void CredentialTest::SetUp() {
    root_.emplace();
    qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
    for (const char* server : {KQENCR_SERVER, KQDECR_SERVER, KQSIGN_SERVER}) {
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a
        // server missing.
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
}

void CredentialTest::TearDown() { root_.reset(); }

qvt::test::ToolResult CredentialTest::Openssl(std::vector<std::string> arguments,
                                              bool mustSucceed) {
    const auto options = qvt::test::ToolOptions().In(Folder());
    return mustSucceed ? qvt::test::OpensslExpectingSuccess(std::move(arguments), options)
                       : qvt::test::Openssl(std::move(arguments), options);
}

const Identity& CredentialTest::MakeIdentity(const std::string& name) {
    for (const auto& [known, identity] : identities_) {
        if (known == name) return identity;
    }
    Identity identity;
    identity.keyPem = Folder() / (name + ".key.pem");
    identity.certificatePem = Folder() / (name + ".crt.pem");
    // With -nodes the key is left unencrypted, so the conversions below need no passphrase.
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", identity.keyPem.string(), "-out", identity.certificatePem.string(), "-subj",
             "/CN=" + name, "-days", "2"});
    const auto keyDer = Folder() / (name + ".key.der");
    const auto certificateDer = Folder() / (name + ".crt.der");
    // The library takes and returns the key as a plain PrivateKeyInfo, so tests can compare what
    // Read gives with these bytes directly.
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", identity.keyPem.string(), "-outform", "DER",
             "-out", keyDer.string()});
    Openssl({"x509", "-in", identity.certificatePem.string(), "-outform", "DER", "-out",
             certificateDer.string()});
    identity.key = qvt::test::ReadFile(keyDer);
    identity.certificate = qvt::test::ReadFile(certificateDer);
    identities_.emplace_back(name, std::move(identity));
    return identities_.back().second;
}

Bytes CredentialTest::WriteCredential(const std::vector<Item>& items, const char16_t* password,
                                      bool mac) {
    Credential credential(VQEID_CreateEIDObject(password, nullptr));
    EXPECT_NE(credential.get(), 0u);
    // EXPECT and not ASSERT, since a fatal assertion cannot leave a function that returns a value.
    for (const Item& item : items) EXPECT_EQ(credential.Add(item), EID_S_OK) << item.type;
    VQEID_SetMACFlag(credential.get(), mac ? 1 : 0);
    Bytes bytes;
    EXPECT_EQ(credential.Write(&bytes), EID_S_OK);
    return bytes;
}

EID_RESULT Credential::Add(const Item& item) {
    // The blob and the details take writable pointers, so they point at local copies that live
    // until the call returns. An Item without bytes goes in as size 0 with a null pointer.
    Bytes copy = item.bytes;
    eid_data_blob data{static_cast<uint32_t>(copy.size()), copy.empty() ? nullptr : copy.data()};
    std::string name = item.name;
    std::string id = item.localKeyId;
    ElementDetails details{item.type, id.data(), name.data(), item.encrypted ? 1 : 0, &data};
    return VQEID_AddElement(handle_, details);
}

EID_RESULT Credential::Delete(uint32_t type) {
    ElementDetails details{type, nullptr, nullptr, 0, nullptr};
    return VQEID_DeleteElement(handle_, details);
}

EID_RESULT Credential::Read(uint32_t type, Bytes* bytes, bool* encrypted) {
    ElementDetails details{type, nullptr, nullptr, 0, nullptr};
    const EID_RESULT result = VQEID_GetElementData(handle_, &details);
    // On failure the caller's bytes and flag stay as they were, which lets tests check that
    // nothing came out.
    if (result == EID_S_OK) {
        bytes->assign(details.pData->pbData, details.pData->pbData + details.pData->cbData);
        if (encrypted != nullptr) *encrypted = details.bEncrypted != 0;
        VQEID_FreeElementData(handle_, details.pData);
    }
    return result;
}

EID_RESULT Credential::Write(Bytes* bytes) {
    eid_data_blob* blob = nullptr;
    const EID_RESULT result = VQEID_GetEIDObject(handle_, &blob);
    // When an output file is set the blob stays null, and success then leaves the bytes untouched.
    if (result == EID_S_OK && blob != nullptr) {
        bytes->assign(blob->pbData, blob->pbData + blob->cbData);
        VQEID_FreeElementData(handle_, blob);
    }
    return result;
}

// The credential passed in must still be empty: Out exposes its handle, and the call writes over
// whatever is there.
EID_RESULT Open(const Bytes& bytes, const char16_t* password, bool verify, Credential* credential) {
    Bytes copy = bytes;
    eid_data_blob blob{static_cast<uint32_t>(copy.size()), copy.empty() ? nullptr : copy.data()};
    return verify ? VQEID_VerifyEIDObject(&blob, nullptr, password, credential->Out())
                  : VQEID_RetrieveEIDObject(&blob, nullptr, password, credential->Out());
}

}  // namespace vqeid::test
