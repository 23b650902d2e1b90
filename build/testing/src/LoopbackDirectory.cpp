#include "testing/LoopbackDirectory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "testing/Tool.h"

namespace qvt::test {

namespace {

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";
// The trailing slash is needed, because the schema's name is appended directly.
constexpr char kSchemas[] = "/etc/ldap/schema/";
constexpr char kModules[] = "/usr/lib/ldap";

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that was free a moment ago.
uint16_t FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then writes back into address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (probe >= 0) close(probe);
        throw std::runtime_error("no free port");
    }
    close(probe);
    return ntohs(address.sin_port);
}

// Only tells whether a TCP connection can be made; no LDAP or TLS data is exchanged. The
// constructor polls with it until the daemon listens.
bool Accepts(uint16_t port) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool connected =
        connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
}

void Run(const std::vector<std::string>& argv) {
    const ToolResult result = RunTool(argv);
    if (result.exitCode != 0) throw std::runtime_error(Describe(argv, result));
}

void RunOpenssl(const std::vector<std::string>& arguments) {
    const ToolResult result = Openssl(arguments);
    if (result.exitCode != 0) {
        // The program's name is put in front for the error text only, as Openssl takes just the
        // arguments.
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        throw std::runtime_error(Describe(argv, result));
    }
}

// A CA and, issued by it, a server certificate for 127.0.0.1 and localhost.
void MakeTlsFiles(const std::filesystem::path& folder) {
    const std::string ca = (folder / "ca.pem").string();
    const std::string caKey = (folder / "ca.key").string();
    const std::string key = (folder / "server.key").string();
    const std::string request = (folder / "server.csr").string();
    const std::string cert = (folder / "server.pem").string();
    const std::string extensions = (folder / "server.ext").string();
    WriteFile(extensions, std::string_view("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                           "extendedKeyUsage=serverAuth\n"));
    // The steps build on each other: the authority's key and certificate first, then the server's
    // key and request, then the signature over that request. -nodes leaves the keys without a
    // passphrase, so that slapd can load them with nobody there to type one.
    RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", caKey, "-out", ca, "-days", "2", "-subj",
                "/CN=Loopback Directory Test CA"});
    RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                key, "-out", request, "-subj", "/CN=127.0.0.1"});
    // The names and the key usage come from the extensions file, since the request itself carries
    // only a subject.
    RunOpenssl({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
                "-out", cert, "-days", "2", "-extfile", extensions});
}

}  // namespace

DirectoryValue TextValue(std::string attribute, std::string_view text) {
    return {std::move(attribute), Bytes(text.begin(), text.end())};
}

DirectoryEntry CrlEntry(std::string dn, std::string cn, const Bytes& crl) {
    // The ;binary option asks for the value to be transferred in its encoded form, so crl is
    // passed on as raw bytes.
    return {std::move(dn),
            {"cRLDistributionPoint"},
            {TextValue("cn", cn), {"certificateRevocationList;binary", crl}}};
}

LoopbackDirectory::LoopbackDirectory(const DirectoryOptions& options) {
    // The first entry's name becomes the database suffix below, so there must be one, and the
    // other entries must lie beneath it.
    if (options.entries.empty()) throw std::runtime_error("a directory needs an entry");
    const std::filesystem::path folder = folder_.Path();
    std::filesystem::create_directories(folder / "db");
    const std::filesystem::path pidFile = folder / "slapd.pid";
    const std::filesystem::path config = folder / "slapd.conf";
    if (options.tls) MakeTlsFiles(folder);
    {
        std::ofstream out(config);
        for (const char* schema : {"core", "cosine", "inetorgperson"}) {
            out << "include " << kSchemas << schema << ".schema\n";
        }
        out << "pidfile " << pidFile.string() << "\n"
            << "modulepath " << kModules << "\n"
            << "moduleload back_mdb\n";
        // Directives before the database line are global, so this limit must be written here. Zero
        // leaves slapd's own default in force.
        if (options.sizeLimit > 0) out << "sizelimit " << options.sizeLimit << "\n";
        if (options.tls) {
            out << "TLSCACertificateFile " << CaFile().string() << "\n"
                << "TLSCertificateFile " << (folder / "server.pem").string() << "\n"
                << "TLSCertificateKeyFile " << (folder / "server.key").string() << "\n";
        }
        // The lines from here on belong to this database. The access rules are tried in order and
        // the first that matches decides, so the rule for userPassword comes before those of the
        // options. maxsize is in bytes, here 10 MiB.
        out << "database mdb\n"
            << "suffix \"" << options.entries.front().dn << "\"\n"
            << "directory " << (folder / "db").string() << "\n"
            << "maxsize 10485760\n"
            << "access to attrs=userPassword by anonymous auth by * none\n";
        for (const std::string& rule : options.access) out << "access " << rule << "\n";
    }
    const std::filesystem::path ldif = folder / "entries.ldif";
    {
        std::ofstream out(ldif);
        // The number runs on across all entries; starting again for each one would overwrite value
        // files that slapadd has yet to read.
        size_t file = 0;
        for (const DirectoryEntry& entry : options.entries) {
            out << "dn: " << entry.dn << "\n";
            for (const std::string& objectClass : entry.objectClasses) {
                out << "objectClass: " << objectClass << "\n";
            }
            // Every value goes through a file, so that any bytes pass unchanged.
            for (const DirectoryValue& value : entry.values) {
                const std::filesystem::path path = folder / ("value" + std::to_string(file++));
                WriteFile(path, value.value);
                // In LDIF, ":<" takes the value from the file that the URL names.
                out << value.attribute << ":< file://" << path.string() << "\n";
            }
            // A blank line ends an LDIF record.
            out << "\n";
        }
    }
    // Both streams were closed at the end of their blocks, so slapadd reads complete files. It
    // fills the database before slapd opens it.
    Run({kSlapadd, "-f", config.string(), "-l", ldif.string()});
    port_ = FreePort();
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
    if (options.tls) {
        // The first probe's socket is closed by now, so the kernel may hand out the same port
        // again.
        do {
            tlsPort_ = FreePort();
        } while (tlsPort_ == port_);
        urls += " ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
    }
    // slapd puts itself in the background, so this call returns while the daemon goes on running.
    Run({kSlapd, "-f", config.string(), "-h", urls});
    // slapd leaves its process identifier behind and then starts to listen.
    for (int tries = 0;
         tries < 400 && (pid_ == 0 || !Accepts(port_) || (tlsPort_ != 0 && !Accepts(tlsPort_)));
         ++tries) {
        // The pid file may not exist yet, so it is opened afresh on each try. With 25 ms between
        // them, 400 tries wait about 10 seconds.
        std::ifstream in(pidFile);
        if (pid_ == 0 && in) in >> pid_;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ == 0 || !Accepts(port_)) {
        // The destructor does not run after a throw from the constructor, so a daemon that did
        // start is stopped here.
        if (pid_ > 0) kill(pid_, SIGTERM);
        throw std::runtime_error("slapd did not start");
    }
}

LoopbackDirectory::~LoopbackDirectory() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Signal 0 only asks whether the process still exists; the daemon is no child of this process,
    // so waitpid cannot be used. Members are destroyed after this body, so the wait, about 10
    // seconds at most, lets slapd finish with its files before folder_ goes away.
    for (int tries = 0; tries < 400 && kill(pid_, 0) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace qvt::test
