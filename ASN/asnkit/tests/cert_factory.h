// Certificates, names and signatures made by the real `openssl` command at test time, in a
// private folder that lives as long as the factory.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace asnkit::test {

struct CertOptions {
    std::string subject = "/CN=Test User";  // openssl's -subj form
    std::string serialHex = "01";           // the serial as openssl's hex serial file holds it
    std::string notBefore = "20300101000000Z";
    std::string notAfter = "20300102000000Z";
    std::string key = "rsa";  // "rsa" (1024 bits) or "ec" (P-256)
    std::string digest = "sha256";
    // Lines of the certificate's extension section; empty makes a version 1 certificate.
    std::string extensions;
};

// One element of a DER encoding as `openssl asn1parse` shows it.
struct ParsedElement {
    size_t offset = 0;
    int depth = 0;
    size_t headerLength = 0;
    size_t length = 0;
    std::string description;  // the rest of the line ("prim: OBJECT :...", "cons: SEQUENCE")
};

class CertFactory {
public:
    CertFactory() = default;
    CertFactory(const CertFactory&) = delete;
    CertFactory& operator=(const CertFactory&) = delete;

    const std::filesystem::path& Dir() const { return folder_.Path(); }

    // A self-signed certificate "<name>.der" (also "<name>.pem", key "<name>.key"). The key
    // is made once per key type and shared.
    std::filesystem::path Make(const std::string& name, const CertOptions& options);

    // Runs `openssl <arguments>` in the factory's folder; its standard output.
    std::string Openssl(const std::vector<std::string>& arguments);

    // DER made by `openssl asn1parse -genconf` from a generator configuration.
    Bytes Generate(const std::string& name, const std::string& config);

    // The elements of a DER file, in order.
    std::vector<ParsedElement> Parse(const std::filesystem::path& der);

private:
    std::filesystem::path Key(const std::string& type);
    qvt::test::TempDir folder_{"asnkit_certs"};
    const std::filesystem::path dir_ = folder_.Path();
};

// The bytes of `element` (header included) inside `der`.
Bytes Slice(const Bytes& der, const ParsedElement& element);
// The children at depth 2 of the first depth-1 element: the parts of a tbsCertificate.
std::vector<ParsedElement> TbsParts(const std::vector<ParsedElement>& elements);

}  // namespace asnkit::test
