// Credential files of the system's own kind for tests (CredentialFiles.h).
#include "CredentialFiles.h"

#include <gtest/gtest.h>

#include "testing/Files.h"
#include "testing/Tool.h"
#include "vqeid/vqeid.h"

namespace kqwbutil::test {

// Runs openssl to make the certificate and the DER forms, then has vqeid assemble the file. A
// failed ASSERT returns from this function only, so a caller that goes on must check
// HasFatalFailure first: certificateDer and file may not have been written.
void MakeCredentialFile(const std::filesystem::path& folder, const std::string& name,
                        const std::u16string& password,
                        const std::vector<CredentialElement>& elements,
                        std::vector<unsigned char>* certificateDer, std::string* file) {
    const auto key = (folder / (name + ".key")).string();
    const auto certificate = (folder / (name + ".crt")).string();
    // The program's cached key of the name: each call makes its own certificate and file.
    std::filesystem::copy_file(qvt::test::CachedKey("credential file " + name), key,
                               std::filesystem::copy_options::overwrite_existing);
    // The order matters: req writes the self-signed certificate that x509 then converts to DER.
    // The key is converted to unencrypted PKCS #8 DER. For the name "a" the results are a.crt.der
    // and a.key.der.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"req", "-x509", "-key", key, "-out", certificate, "-subj",
                                   "/CN=" + name, "-days", "2", "-addext",
                                   "keyUsage=digitalSignature,keyEncipherment"},
          {"x509", "-in", certificate, "-outform", "DER", "-out", certificate + ".der"},
          {"pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER", "-out", key + ".der"}}) {
        const auto result = qvt::test::Openssl(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    *certificateDer = qvt::test::ReadFile(certificate + ".der");
    *file = (folder / (name + ".eid")).string();
    const H_EID_OBJECT credential = VQEID_CreateEIDObject(password.c_str(), file->c_str());
    ASSERT_NE(credential, 0u);
    // The certificate and key go in with encrypted 0; the test's elements follow with their own
    // flags.
    std::vector<CredentialElement> all = {{EID_CERTIFICATE, *certificateDer, 0},
                                          {EID_SHROUDED_KEY, qvt::test::ReadFile(key + ".der"), 0}};
    all.insert(all.end(), elements.begin(), elements.end());
    // Every element gets this same id, the requested ones included, which ties the key to its
    // certificate.
    std::string id = "1";
    std::string friendlyName = name;
    // By non-const reference, since the blob points straight into the element's own bytes.
    for (CredentialElement& element : all) {
        eid_data_blob data{static_cast<uint32_t>(element.bytes.size()), element.bytes.data()};
        ElementDetails details{element.type, id.data(), friendlyName.data(), element.encrypted,
                               &data};
        ASSERT_EQ(VQEID_AddElement(credential, details), EID_S_OK);
    }
    ASSERT_EQ(VQEID_GetEIDObject(credential, nullptr), EID_S_OK);
    VQEID_FreeEIDObject(credential);
}

}  // namespace kqwbutil::test
