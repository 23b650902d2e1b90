// A signer of the CryptoAPI family for tests of signing (CapiSigner.h).
#include "testing/CapiSigner.h"

#include <gtest/gtest.h>

#include <vector>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/strings.h"

namespace qvt::test {

// Writes signer.pem and signer.key into `folder`, self-signed or issued by an authority made
// beside them, then hands the folder to InstallCapiSigner, which reads the files back by those
// names. A failing openssl command marks the test as failed but does not stop the steps after it.
CapiSigner MakeCapiSigner(const std::filesystem::path& folder, const char* container, bool issued) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path certPem = folder / "signer.pem";
    const std::filesystem::path key = folder / "signer.key";
    const std::string subject = "/O=QVT Tests/CN=Policy Signer";
    const std::string usage = "keyUsage=digitalSignature,nonRepudiation";
    const auto copyOptions = std::filesystem::copy_options::overwrite_existing;
    // The cached key is named after the container, so the same container gets the same key
    // throughout the program and different containers get different keys. It is copied because the
    // cached file is shared, and overwriting lets a folder be used again.
    std::filesystem::copy_file(CachedKey(std::string("signer ") + container), key, copyOptions);
    std::vector<std::vector<std::string>> commands;
    if (issued) {
        const std::string ca = (folder / "ca.pem").string();
        const std::filesystem::path caKey = folder / "ca.key";
        const std::string request = (folder / "signer.csr").string();
        std::filesystem::copy_file(CachedKey("signer authority"), caKey, copyOptions);
        // The order matters: the last command signs the request of the second with the authority
        // of the first. The key usage is asked for in the request, and without "copyall" the x509
        // command would leave it out of the certificate.
        commands = {
            {"req", "-x509", "-key", caKey.string(), "-out", ca, "-days", "30", "-subj",
             "/O=QVT Tests/CN=Signer Authority"},
            {"req", "-new", "-key", key.string(), "-out", request, "-subj", subject, "-addext",
             usage},
            {"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey.string(), "-CAcreateserial",
             "-days", "30", "-copy_extensions", "copyall", "-out", certPem.string()},
        };
    } else {
        commands = {{"req", "-x509", "-key", key.string(), "-out", certPem.string(), "-days", "30",
                     "-subj", subject, "-addext", usage}};
    }
    for (const auto& command : commands) {
        const auto result = Openssl(command);
        EXPECT_EQ(result.exitCode, 0) << Describe(command, result);
    }
    return InstallCapiSigner(folder, container);
}

// Needs signer.pem and signer.key in `folder`. It puts the key into a new container and the
// certificate into the "MY" store, then links the two, so that code which finds the certificate
// can reach its private key.
CapiSigner InstallCapiSigner(const std::filesystem::path& folder, const char* container) {
    CapiSigner made{folder / "signer.pem", {}};
    const std::filesystem::path key = folder / "signer.key";
    const std::filesystem::path blob = folder / "signer.blob";
    const std::filesystem::path der = folder / "signer.der";
    // CryptImportKey takes the key as a Microsoft key blob and the store takes the certificate as
    // DER, so both PEM files are converted first.
    const std::vector<std::vector<std::string>> commands = {
        {"rsa", "-in", key.string(), "-outform", "MSBLOB", "-out", blob.string()},
        {"x509", "-in", made.certPem.string(), "-outform", "DER", "-out", der.string()}};
    for (const auto& command : commands) {
        const auto result = Openssl(command);
        EXPECT_EQ(result.exitCode, 0) << Describe(command, result);
    }
    const auto certificate = ReadFile(der);
    made.certDer.assign(certificate.begin(), certificate.end());

    qvt::capi::ProviderHandle context;
    // CRYPT_NEWKEYSET creates the container and fails if it already exists, so a container name
    // can be installed only once in the same system root.
    EXPECT_TRUE(CryptAcquireContext(context.Out(), container, kCapiProvider, PROV_RSA_FULL,
                                    CRYPT_NEWKEYSET));
    const auto keyBlob = ReadFile(blob);
    qvt::capi::KeyHandle imported;
    EXPECT_TRUE(CryptImportKey(context.Get(), keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0,
                               0, imported.Out()));
    const qvt::capi::StoreHandle my(CertOpenSystemStore(0, "MY"));
    PCCERT_CONTEXT stored = nullptr;
    // CERT_STORE_ADD_NEW refuses a certificate that the store already has. The context returned in
    // `stored` is the store's own entry, which is what the property below has to be set on.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(my.Get(), X509_ASN_ENCODING, certificate.data(),
                                                 static_cast<DWORD>(certificate.size()),
                                                 CERT_STORE_ADD_NEW, &stored));
    const qvt::capi::CertificateHandle owner(stored);
    // The property structure takes pointers to writable wide strings, so both names are kept in
    // local variables that live until the call is over.
    std::u16string containerName = qvt::win::Utf8ToUtf16(container);
    std::u16string providerName = qvt::win::Utf8ToUtf16(kCapiProvider);
    CRYPT_KEY_PROV_INFO info{
        containerName.data(), providerName.data(), PROV_RSA_FULL, 0, 0, nullptr, AT_KEYEXCHANGE};
    EXPECT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    return made;
}

// Replacing an existing entry lets a test install the same authority repeatedly. No context is
// asked for, so there is none to release.
void InstallCapiAuthority(std::span<const uint8_t> certificate) {
    const qvt::capi::StoreHandle authorities(CertOpenSystemStore(0, "CA"));
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        authorities.Get(), X509_ASN_ENCODING, certificate.data(),
        static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
}

}  // namespace qvt::test
