/*
 * Drives the openssl command to make keys, self-signed certificates and other DER for tests, and
 * reads DER back as a list of elements. Commands run inside the one folder dir_, so files pass
 * from step to step by bare name: key, request, PEM certificate, DER. Make and Generate both write
 * "<name>.der", so using a name twice overwrites the earlier result. Parse feeds Slice and
 * TbsParts, which pick bytes and fields by the offsets and depths it recorded.
 */
#include "cert_factory.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace asnkit::test {
std::string CertFactory::Openssl(const std::vector<std::string>& arguments) {
    const ToolResult result = qvt::test::Openssl(arguments, ToolOptions().In(dir_));
    // The failure is non-fatal: the caller still gets the output and goes on, so later steps may
    // fail as well.
    if (result.exitCode != 0) ADD_FAILURE() << Describe(arguments, result);
    return result.output;
}

fs::path CertFactory::Key(const std::string& type) {
    const fs::path key = dir_ / (type + ".key");
    // Any type but "ec" gives an RSA key, stored under its own type name.
    if (!fs::exists(key)) {
        if (type == "ec")
            Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     "ec.key"});
        else
            Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                     type + ".key"});
    }
    return key;
}

fs::path CertFactory::Make(const std::string& name, const CertOptions& options) {
    const fs::path key = Key(options.key);
    const std::string config = name + ".cnf";
    const std::string section =
        options.extensions.empty() ? "" : "[ v3 ]\n" + options.extensions + "\n";
    // The configuration of `openssl ca`, which is what lets a test choose both validity bounds.
    WriteFile(dir_ / config, ReadText(qvt::test::DataPath("ca.cnf")) + section);
    // A fresh database for each certificate, so serials and subjects may repeat.
    WriteFile(dir_ / "index.txt", "");
    WriteFile(dir_ / "serial", options.serialHex + "\n");
    Openssl({"req", "-new", "-config", config, "-key", key.filename().string(), "-subj",
             options.subject, "-out", name + ".csr"});
    // -selfsign needs the key that signed the request, so both commands take the same file.
    // -preserveDN keeps the subject's attributes in the request's order instead of the policy's.
    std::vector<std::string> sign = {"ca",
                                     "-batch",
                                     "-selfsign",
                                     "-config",
                                     config,
                                     "-keyfile",
                                     key.filename().string(),
                                     "-in",
                                     name + ".csr",
                                     "-out",
                                     name + ".pem",
                                     "-startdate",
                                     options.notBefore,
                                     "-enddate",
                                     options.notAfter,
                                     "-md",
                                     options.digest,
                                     "-preserveDN",
                                     "-notext"};
    if (!options.extensions.empty()) sign.insert(sign.end(), {"-extensions", "v3"});
    Openssl(sign);
    Openssl({"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
    return dir_ / (name + ".der");
}

Bytes CertFactory::Generate(const std::string& name, const std::string& config) {
    WriteFile(dir_ / (name + ".gen"), config);
    Openssl({"asn1parse", "-genconf", name + ".gen", "-noout", "-out", name + ".der"});
    return ReadFile(dir_ / (name + ".der"));
}

std::vector<ParsedElement> CertFactory::Parse(const fs::path& der) {
    const std::string text = Openssl({"asn1parse", "-inform", "DER", "-in", der.string()});
    // "    4:d=1  hl=4 l= 546 cons: SEQUENCE"
    static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(.*)$)");
    std::vector<ParsedElement> elements;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::smatch m;
        // The sample row above gives offset 4, depth 1, header 4, length 546 and "cons: SEQUENCE";
        // rows of another form are skipped.
        if (!std::regex_match(row, m, line)) continue;
        elements.push_back(
            {std::stoul(m[1]), std::stoi(m[2]), std::stoul(m[3]), std::stoul(m[4]), m[5]});
    }
    return elements;
}

Bytes Slice(const Bytes& der, const ParsedElement& element) {
    const size_t size = element.headerLength + element.length;
    // An element that would run past the end gives no bytes. With offset 4, header 4 and length
    // 546, der must hold at least 554.
    if (element.offset + size > der.size()) return {};
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(element.offset),
                 der.begin() + static_cast<std::ptrdiff_t>(element.offset + size));
}

std::vector<ParsedElement> TbsParts(const std::vector<ParsedElement>& elements) {
    std::vector<ParsedElement> parts;
    int tbsSeen = 0;
    for (const ParsedElement& element : elements) {
        // The second depth-1 element, in a certificate the signature algorithm, ends the walk
        // before its own depth-2 children can be taken for parts of the tbsCertificate.
        if (element.depth == 1 && ++tbsSeen > 1) break;
        if (element.depth == 2) parts.push_back(element);
    }
    return parts;
}

}  // namespace asnkit::test
