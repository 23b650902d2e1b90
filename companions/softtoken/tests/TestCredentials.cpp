/*
 * Makes a throwaway RSA credential with the openssl tool: key, self-signed certificate, public key
 * and PKCS#12 file, plus the certificate's DER bytes and the key's numbers. The steps build on
 * each other's files, so their order matters. Any failing step throws std::runtime_error.
 */
#include "TestCredentials.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "testing/Files.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

void Run(const std::vector<std::string>& arguments) {
    const auto result = qvt::test::Openssl(arguments);
    if (result.exitCode != 0) {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        throw std::runtime_error(qvt::test::Describe(argv, result));
    }
}

// Gives the number as big-endian bytes without leading zeros: 65537 becomes the three bytes 01 00
// 01. The BIGNUM is allocated by OpenSSL and freed here.
std::vector<uint8_t> Number(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) throw std::runtime_error("no RSA number");
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

}  // namespace

// File names derive from `name`, so two credentials in one folder need different names or the
// later overwrites the earlier.
TestCredential MakeTestCredential(const std::filesystem::path& folder, const std::string& password,
                                  const std::string& name,
                                  const std::vector<std::string>& certificateOptions) {
    TestCredential c;
    c.key = folder / (name + "-key.pem");
    c.publicKey = folder / (name + "-pub.pem");
    c.certificate = folder / (name + "-cert.pem");
    c.file = folder / (name + ".p12");
    const auto der = folder / (name + "-cert.der");
    std::filesystem::copy_file(qvt::test::CachedKey("token credential " + name), c.key,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> request{"req", "-x509", "-key", c.key.string()};
    request.insert(request.end(), {"-out", c.certificate.string()});
    request.insert(request.end(), {"-subj", "/CN=Token test " + name, "-days", "30"});
    // The caller's options come last, after the fixed subject and 30-day lifetime.
    request.insert(request.end(), certificateOptions.begin(), certificateOptions.end());
    Run(request);
    Run({"pkey", "-in", c.key.string(), "-pubout", "-out", c.publicKey.string()});
    Run({"x509", "-in", c.certificate.string(), "-outform", "DER", "-out", der.string()});
    // -legacy selects the older PKCS#12 encryption algorithms in place of OpenSSL 3's defaults.
    Run({"pkcs12", "-export", "-legacy", "-inkey", c.key.string(), "-in", c.certificate.string(),
         "-out", c.file.string(), "-passout", "pass:" + password});
    c.certificateDer = qvt::test::ReadFile(der);
    FILE* in = std::fopen(c.publicKey.c_str(), "r");
    if (in == nullptr) throw std::runtime_error("no public key file");
    EVP_PKEY* key = PEM_read_PUBKEY(in, nullptr, nullptr, nullptr);
    // Closed before the null check, so the file is released on both paths.
    std::fclose(in);
    if (key == nullptr) throw std::runtime_error("the public key does not read");
    c.modulus = Number(key, OSSL_PKEY_PARAM_RSA_N);
    c.exponent = Number(key, OSSL_PKEY_PARAM_RSA_E);
    EVP_PKEY_free(key);
    return c;
}

}  // namespace softtoken::test
