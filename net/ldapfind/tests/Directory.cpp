/*
 * Sets up the two LDAP servers the tests talk to, and a second opinion on what the first one
 * holds. Directory() has openssl make certificates, puts them into the entries of one slapd and
 * keeps all of it for the life of the program; LdapSearch asks that slapd through the ldapsearch
 * tool and parses the LDIF, so a client's results can be compared with those of another program.
 * ScriptedResponder encodes its answers by hand with the Tlv helpers and serves connections one
 * after another on its own thread. That thread and the test share the final code and the sent flag
 * under a mutex, while an atomic flag ends the loops.
 */
#include "Directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "testing/Files.h"
#include "testing/Tool.h"

namespace ldapfind::test {

namespace {

using qvt::test::DirectoryEntry;
using qvt::test::TextValue;

// A self-signed certificate (DER) for a name and an e-mail address.
Bytes MakeCertificate(const std::filesystem::path& folder, const std::string& name,
                      const std::string& subject) {
    // Both file names come from name, so two certificates in one folder need different names or
    // the later one overwrites the earlier. A client test also opens bob.der in this folder by
    // name.
    const std::string key = (folder / (name + ".key")).string();
    const std::string cert = (folder / (name + ".der")).string();
    // With -nodes the key gets no passphrase, so openssl does not stop to ask for one. Two days of
    // validity are enough because each run of the test program makes its certificates anew.
    const qvt::test::ToolResult made = qvt::test::Openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-outform", "DER", "-out", cert, "-days", "2", "-subj", subject});
    // An exception here leaves the static in Directory() uninitialised, so the next test that
    // calls it starts over with a new folder instead of using a half-made directory.
    if (made.exitCode != 0) throw std::runtime_error("openssl req: " + made.errors);
    return qvt::test::ReadFile(cert);
}

// The sn value is constant because the inetOrgPerson class requires one. An empty mail adds no
// attribute at all, as for cn=Reader and cn=Dave Hidden.
DirectoryEntry Person(const std::string& dn, std::vector<std::string> names,
                      const std::string& mail) {
    DirectoryEntry entry{dn, {"inetOrgPerson"}, {}};
    for (const std::string& name : names) entry.values.push_back(TextValue("cn", name));
    entry.values.push_back(TextValue("sn", "Person"));
    if (!mail.empty()) entry.values.push_back(TextValue("mail", mail));
    return entry;
}

TestDirectory MakeDirectory() {
    TestDirectory made;
    made.folder = std::make_unique<qvt::test::TempDir>("ldapfind_pki");
    const std::filesystem::path folder = made.folder->Path();
    made.alice =
        MakeCertificate(folder, "alice", "/CN=Alice Example/emailAddress=alice@example.com");
    // Same name and address as the first certificate but another key and an added O, so a test can
    // tell from the bytes which of Alice's two attributes a value came from.
    made.aliceSmime = MakeCertificate(folder, "alice2",
                                      "/CN=Alice Example/O=Mail/emailAddress=alice@example.com");
    made.bob = MakeCertificate(folder, "bob", "/CN=Bob Example/emailAddress=bob@example.com");
    made.dave = MakeCertificate(folder, "dave", "/CN=Dave Hidden/O=Staff");
    made.broken = qvt::test::B("this is not a certificate");

    qvt::test::DirectoryOptions options;
    // Parents are listed before their children, o=Test before the people and ou=Staff before Dave,
    // since an LDAP entry can only be added under an existing one.
    options.entries.push_back({"o=Test", {"organization"}, {TextValue("o", "Test")}});
    DirectoryEntry alice =
        Person("cn=Alice Example,o=Test", {"Alice Example", "Example Person"}, "alice@example.com");
    alice.values.push_back({"userCertificate;binary", made.alice});
    // slapd takes the binary transfer option only for certificate syntaxes (RFC 4522 §2).
    alice.values.push_back({"userSMIMECertificate", made.aliceSmime});
    options.entries.push_back(alice);
    DirectoryEntry bob =
        Person("cn=Bob Example,o=Test", {"Bob Example", "Example Person"}, "bob@example.com");
    bob.values.push_back({"userCertificate;binary", made.bob});
    options.entries.push_back(bob);
    // Bobby shares the prefix "Bob" with Bob, so a search for (cn=Bob*) matches two people of whom
    // only one has a certificate that decodes.
    DirectoryEntry bobby = Person("cn=Bobby Broken,o=Test", {"Bobby Broken"}, "bobby@example.org");
    bobby.values.push_back({"userCertificate;binary", made.broken});
    options.entries.push_back(bobby);
    DirectoryEntry reader = Person("cn=Reader,o=Test", {"Reader"}, "");
    reader.values.push_back(TextValue("userPassword", TestDirectory::kReaderPassword));
    options.entries.push_back(reader);
    options.entries.push_back(
        {"ou=Staff,o=Test", {"organizationalUnit"}, {TextValue("ou", "Staff")}});
    DirectoryEntry dave = Person("cn=Dave Hidden,ou=Staff,o=Test", {"Dave Hidden"}, "");
    dave.values.push_back({"userCertificate;binary", made.dave});
    options.entries.push_back(dave);
    // slapd applies the first "to" clause that matches an entry, so the rule for the staff subtree
    // has to stand before the general one. Read access includes the right to authenticate, which
    // is how the second rule lets cn=Reader bind with its userPassword.
    options.access = {"to dn.subtree=\"ou=Staff,o=Test\" by users read by * none",
                      "to * by * read"};
    // An anonymous (objectClass=*) finds five entries (o=Test, Alice, Bob, Bobby and Reader) and
    // runs into this limit, while the searches by name match two people at most and stay below it.
    options.sizeLimit = 3;
    options.tls = true;
    made.server = std::make_unique<qvt::test::LoopbackDirectory>(options);
    return made;
}

// Each character adds six bits, and whenever eight or more are waiting the oldest eight leave as a
// byte. "QUI=" gives 16, 20 and 8, which is 010000 010100 001000: the bytes 0x41 and 0x42, with
// the last two bits dropped.
Bytes Base64(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = kAlphabet.find(c);
        // Skips the padding and also the space that follows "::" in an LDIF line.
        if (value == std::string::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

// ---- BER of the responder (RFC 4511 §4, X.690 definite lengths) --------------------------------

Bytes Tlv(uint8_t tag, const Bytes& content) {
    const size_t size = content.size();
    Bytes out;
    out.reserve(size + 4);
    out.push_back(tag);
    // Content below 128 bytes gets one length byte, below 256 the byte 0x81 and one more, above
    // that 0x82 and two: 300 bytes (0x12C) are written as 82 01 2C. Two bytes reach 65535, the
    // longest content this can encode.
    if (size >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(size >> 8));
    } else if (size >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The id is written as a single byte, so it has to lie between 0 and 127; 128 would become 0x80,
// which BER reads as a negative INTEGER.
Bytes Message(int id, const Bytes& operation) {
    return Tlv(0x30, Concat({Tlv(0x02, {static_cast<uint8_t>(id)}), operation}));
}

// The two empty strings are the matched DN and the diagnostic message, which LDAP requires even
// when there is nothing to say. Tag 0x61 with code 0 gives 61 07 0A 01 00 04 00 04 00.
Bytes ResultDone(uint8_t tag, int code) {
    return Tlv(tag,
               Concat({Tlv(0x0A, {static_cast<uint8_t>(code)}), Tlv(0x04, {}), Tlv(0x04, {})}));
}

bool SendAll(int connection, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the whole test program.
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReadExactly(int connection, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(connection, buffer + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// One LDAP message: its id and the tag of its operation; false when the peer went away.
bool ReadMessage(int connection, int* id, uint8_t* operation) {
    uint8_t head[2];
    if (!ReadExactly(connection, head, 2)) return false;
    size_t length = head[1];
    if ((head[1] & 0x80) != 0) {
        uint8_t digits[4];
        // In the long form the low seven bits count the length bytes that follow, so 82 01 2C
        // means 300. A count of zero is the indefinite form, which LDAP does not use, and more
        // than four would not fit into digits.
        const size_t count = head[1] & 0x7F;
        if (count == 0 || count > 4 || !ReadExactly(connection, digits, count)) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | digits[i];
    }
    Bytes content(length);
    if (!ReadExactly(connection, content.data(), length)) return false;
    // INTEGER messageID, then the operation.
    if (content.size() < 3 || content[0] != 0x02 || content[1] > 4) return false;
    int value = 0;
    for (uint8_t i = 0; i < content[1]; ++i) value = (value << 8) | content[2 + i];
    *id = value;
    const size_t at = 2u + content[1];
    *operation = at < content.size() ? content[at] : 0;
    return true;
}

// Waits until the connection has something to read or the stop flag is set.
bool Readable(int connection, const std::atomic<bool>& stopping) {
    while (!stopping) {
        // Waiting in slices of 20 ms lets the loop notice the stop flag soon after it is set,
        // although nothing wakes the poll.
        pollfd watch{connection, POLLIN, 0};
        if (poll(&watch, 1, 20) > 0) return true;
    }
    return false;
}

}  // namespace

const TestDirectory& Directory() {
    static const TestDirectory directory = MakeDirectory();
    return directory;
}

std::vector<LdifEntry> LdapSearch(const std::string& filter,
                                  const std::vector<std::string>& attributes) {
    // No bind DN is given, so -x makes the search anonymous. -LLL leaves out comments and the
    // version line, and ldif-wrap=no keeps each value on one line: the parser below skips lines
    // without a colon and would lose the rest of a folded value.
    std::vector<std::string> argv{"ldapsearch",
                                  "-x",
                                  "-LLL",
                                  "-o",
                                  "ldif-wrap=no",
                                  "-H",
                                  "ldap://127.0.0.1:" + std::to_string(Directory().server->Port()),
                                  "-b",
                                  TestDirectory::kBase,
                                  filter};
    argv.insert(argv.end(), attributes.begin(), attributes.end());
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    // ldapsearch exits with the LDAP result code, so a filter that exceeds the size limit of three
    // throws here too instead of giving a shortened list.
    if (result.exitCode != 0) throw std::runtime_error(qvt::test::Describe(argv, result));
    std::vector<LdifEntry> entries;
    std::istringstream lines(result.output);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            inEntry = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // The DN line only opens the entry and is not kept, so an entry without any requested
        // attribute still counts as an empty one.
        if (!inEntry) {
            entries.emplace_back();  // the "dn:" line
            inEntry = true;
            continue;
        }
        if (line.compare(colon, 2, "::") == 0) {
            entries.back().emplace_back(name, Base64(line.substr(colon + 2)));
        } else {
            const std::string value = line.substr(colon + 1 + (line[colon + 1] == ' ' ? 1 : 0));
            entries.back().emplace_back(name, qvt::test::B(value));
        }
    }
    return entries;
}

ScriptedResponder::ScriptedResponder(std::vector<Entry> entries, int finalCode)
    : entries_(std::move(entries)), finalCode_(finalCode) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("the responder cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the listener at once.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedResponder::~ScriptedResponder() {
    // The flag comes first so that Serve leaves its loops, and the listener is closed only after
    // the join, since until then the thread may still be polling it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void ScriptedResponder::WaitUntilEntriesSent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return sent_; });
}

void ScriptedResponder::Finish(int code) {
    std::lock_guard lock(mutex_);
    // No notification is needed: Serve looks at the code again in each round of its loop, about
    // every 20 ms.
    finalCode_ = code;
}

void ScriptedResponder::Serve() {
    while (Readable(listener_, stopping_)) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        int id = 0;
        uint8_t operation = 0;
        int searchId = -1;
        bool done = false;
        while (!stopping_) {
            // Checked before each wait for input, so the end of the search goes out in the round
            // after its entries, or shortly after Finish. The code is copied under the lock and
            // sent without it, which keeps Finish from waiting on the network.
            if (searchId >= 0 && !done) {
                int code = -1;
                {
                    std::lock_guard lock(mutex_);
                    code = finalCode_;
                }
                if (code >= 0) {
                    SendAll(connection, Message(searchId, ResultDone(0x65, code)));
                    done = true;
                }
            }
            pollfd watch{connection, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) continue;
            if (!ReadMessage(connection, &id, &operation)) break;
            if (operation == 0x60) {  // BindRequest
                SendAll(connection, Message(id, ResultDone(0x61, 0)));
            } else if (operation == 0x63 && searchId < 0) {  // SearchRequest
                // From here on further searches on this connection are read and ignored, because
                // searchId is no longer negative.
                searchId = id;
                for (const Entry& entry : entries_) {
                    const Bytes attribute =
                        Tlv(0x30, Concat({Tlv(0x04, qvt::test::B(entry.attribute)),
                                          Tlv(0x31, Tlv(0x04, entry.value))}));
                    SendAll(connection,
                            Message(id, Tlv(0x64, Concat({Tlv(0x04, qvt::test::B(entry.dn)),
                                                          Tlv(0x30, attribute)}))));
                }
                std::lock_guard lock(mutex_);
                // Set only after the last entry has been handed to the socket, and never cleared:
                // WaitUntilEntriesSent returns at once after the first search.
                sent_ = true;
                changed_.notify_all();
            } else if (operation == 0x42) {  // UnbindRequest
                break;
            }
        }
        close(connection);
    }
}

}  // namespace ldapfind::test
