/*
 * Runs a private slapd for the lifetime of one object. The constructor writes the configuration
 * and an LDIF file, loads the entries with slapadd, starts slapd on a free loopback port and polls
 * until it has both a process identifier and an accepted connection. The destructor uses that
 * identifier to end the process. Setup failures surface as exceptions, with a failed tool's output
 * described by Run.
 */
#include "LoopbackDirectory.h"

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

namespace qvt::vtk::test {

namespace {

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";
constexpr char kSchema[] = "/etc/ldap/schema/core.schema";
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
    // Port 0 lets the system choose a port, which getsockname then reads back.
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
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    if (result.exitCode != 0) throw std::runtime_error(qvt::test::Describe(argv, result));
}

}  // namespace

LoopbackDirectory::LoopbackDirectory(const std::vector<DirectoryEntry>& entries) {
    // The first entry's dn becomes the database suffix below, so an empty list cannot be served.
    if (entries.empty()) throw std::runtime_error("a directory needs an entry");
    const std::filesystem::path folder = folder_.Path();
    std::filesystem::create_directories(folder / "db");
    const std::filesystem::path pidFile = folder / "slapd.pid";
    const std::filesystem::path config = folder / "slapd.conf";
    {
        // The block closes the stream, so the whole configuration is on disk before slapadd reads
        // it.
        std::ofstream out(config);
        out << "include " << kSchema << "\n"
            << "pidfile " << pidFile.string() << "\n"
            << "modulepath " << kModules << "\n"
            << "moduleload back_mdb\n"
            << "database mdb\n"
            << "suffix \"" << entries.front().dn << "\"\n"
            << "directory " << (folder / "db").string() << "\n"
            << "maxsize 10485760\n"
            << "access to * by * read\n";
    }
    const std::filesystem::path ldif = folder / "entries.ldif";
    {
        std::ofstream out(ldif);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::filesystem::path crl = folder / ("crl" + std::to_string(i) + ".der");
            qvt::test::WriteFile(crl, entries[i].crl);
            // In LDIF ":<" takes the value from the URL that follows, which keeps binary DER out
            // of the text, and the blank line ends the entry.
            out << "dn: " << entries[i].dn << "\n"
                << "objectClass: cRLDistributionPoint\n"
                << "cn: " << entries[i].cn << "\n"
                << "certificateRevocationList;binary:< file://" << crl.string() << "\n\n";
        }
    }
    // The database is filled offline, before slapd opens it.
    Run({kSlapadd, "-f", config.string(), "-l", ldif.string()});
    port_ = FreePort();
    // Without a debug option slapd detaches and its first process exits, so Run returns while the
    // server goes on; its identifier is then known only from the pid file.
    Run({kSlapd, "-f", config.string(), "-h", "ldap://127.0.0.1:" + std::to_string(port_) + "/"});
    // slapd leaves its process identifier behind and then starts to listen.
    for (int tries = 0; tries < 400 && (pid_ == 0 || !Accepts(port_)); ++tries) {
        std::ifstream in(pidFile);
        // Reading a file that is still empty leaves pid_ at 0, so the next round tries again. The
        // 400 rounds of 25 ms sleep for 10 seconds at most.
        if (pid_ == 0 && in) in >> pid_;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ == 0 || !Accepts(port_)) {
        // The destructor does not run for an object whose constructor throws, so a started slapd
        // is ended here.
        if (pid_ > 0) kill(pid_, SIGTERM);
        throw std::runtime_error("slapd did not start");
    }
}

LoopbackDirectory::~LoopbackDirectory() {
    // kill with 0 or a negative number would signal a whole group of processes.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Signal 0 only asks whether the process exists. The wait, again up to about 10 seconds, comes
    // before folder_ is destroyed, which follows this body.
    for (int tries = 0; tries < 400 && kill(pid_, 0) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace qvt::vtk::test
