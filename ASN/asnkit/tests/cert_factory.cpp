#include "cert_factory.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace asnkit::test {
namespace {

// Self-signing through `openssl ca`, which is what lets a test choose both validity bounds.
const char* const kCaConfig = R"([ ca ]
default_ca = ca_default
[ ca_default ]
database = index.txt
serial = serial
new_certs_dir = .
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = optional
[ req ]
distinguished_name = dn
[ dn ]
)";

void WriteText(const fs::path& path, const std::string& text) {
    WriteFile(path, text.data(), text.size());
}

}  // namespace

CertFactory::CertFactory() {
    std::string pattern = (fs::temp_directory_path() / "asnkit_certs_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
}

CertFactory::~CertFactory() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string CertFactory::Openssl(const std::string& arguments) {
    std::string out;
    const std::string command =
        "cd '" + dir_.string() + "' && openssl " + arguments + " 2>/dev/null";
    const int rc = RunCommand(command, &out);
    if (rc != 0) ADD_FAILURE() << "openssl failed (" << rc << "): " << arguments;
    return out;
}

fs::path CertFactory::Key(const std::string& type) {
    const fs::path key = dir_ / (type + ".key");
    if (!fs::exists(key)) {
        if (type == "ec")
            Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key");
        else
            Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + type + ".key");
    }
    return key;
}

fs::path CertFactory::Make(const std::string& name, const CertOptions& options) {
    const fs::path key = Key(options.key);
    const std::string config = name + ".cnf";
    const std::string section =
        options.extensions.empty() ? "" : "[ v3 ]\n" + options.extensions + "\n";
    WriteText(dir_ / config, std::string(kCaConfig) + section);
    // A fresh database for each certificate, so serials and subjects may repeat.
    WriteText(dir_ / "index.txt", "");
    WriteText(dir_ / "serial", options.serialHex + "\n");
    Openssl("req -new -config " + config + " -key " + key.filename().string() + " -subj '" +
            options.subject + "' -out " + name + ".csr");
    Openssl("ca -batch -selfsign -config " + config + " -keyfile " + key.filename().string() +
            " -in " + name + ".csr -out " + name + ".pem -startdate " + options.notBefore +
            " -enddate " + options.notAfter + " -md " + options.digest +
            " -preserveDN -notext" + (options.extensions.empty() ? "" : " -extensions v3"));
    Openssl("x509 -in " + name + ".pem -outform DER -out " + name + ".der");
    return dir_ / (name + ".der");
}

Bytes CertFactory::Generate(const std::string& name, const std::string& config) {
    WriteText(dir_ / (name + ".gen"), config);
    Openssl("asn1parse -genconf " + name + ".gen -noout -out " + name + ".der");
    return ReadFile(dir_ / (name + ".der"));
}

std::vector<ParsedElement> CertFactory::Parse(const fs::path& der) {
    const std::string text = Openssl("asn1parse -inform DER -in '" + der.string() + "'");
    // "    4:d=1  hl=4 l= 546 cons: SEQUENCE"
    static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(.*)$)");
    std::vector<ParsedElement> elements;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::smatch m;
        if (!std::regex_match(row, m, line)) continue;
        elements.push_back({std::stoul(m[1]), std::stoi(m[2]), std::stoul(m[3]), std::stoul(m[4]),
                            m[5]});
    }
    return elements;
}

Bytes Slice(const Bytes& der, const ParsedElement& element) {
    const size_t size = element.headerLength + element.length;
    if (element.offset + size > der.size()) return {};
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(element.offset),
                 der.begin() + static_cast<std::ptrdiff_t>(element.offset + size));
}

std::vector<ParsedElement> TbsParts(const std::vector<ParsedElement>& elements) {
    std::vector<ParsedElement> parts;
    int tbsSeen = 0;
    for (const ParsedElement& element : elements) {
        if (element.depth == 1 && ++tbsSeen > 1) break;
        if (element.depth == 2) parts.push_back(element);
    }
    return parts;
}

}  // namespace asnkit::test
