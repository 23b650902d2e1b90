// CLDAPClient against slapd on loopback (compared with what ldapsearch answers) and against
// the tests' scripted responder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "CLDAPClient.h"
#include "Directory.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace ldapfind::test {
namespace {

// The attributes the search dialog asks for.
const char* const kAttributes[] = {"userCertificate",
                                   "userSmimeCertificate",
                                   "userCertificate;binary",
                                   "userSmimeCertificate;binary",
                                   "userCert",
                                   "userCert;binary",
                                   "CN",
                                   nullptr};

int ConnectPlain(CLDAPClient& client) {
    return client.Connect("127.0.0.1", Directory().server->Port(), false);
}

// Connects and sets the query but does not search, so each test chooses whether Search, SearchNB
// or the first reading call does that. When the connection fails its code is returned and nothing
// is set.
int Prepared(CLDAPClient& client, const char* base, const char* filter) {
    const int connected = ConnectPlain(client);
    if (connected != CLDAPClient::kSuccess) return connected;
    client.SetBaseDN(base);
    client.SetFilter(filter);
    client.AddAttribute(kAttributes);
    return CLDAPClient::kSuccess;
}

// One row of the table: run gets a client that has not connected yet and returns the code to
// compare. Directory() is called only inside the functions, so building the table does not start
// slapd.
struct CodeCase {
    const char* name;
    std::function<int(CLDAPClient&)> run;
    int expected;
};

// GoogleTest finds this by argument lookup and shows the case's name in its output; without it the
// struct would be printed as raw bytes.
void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

class ClientCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ClientCodeTest, Answers) {
    CLDAPClient client;
    EXPECT_EQ(GetParam().run(client), GetParam().expected);
}

const CodeCase kCodeCases[] = {
    {"SearchBeforeConnect", [](CLDAPClient& c) { return c.Search(); }, CLDAPClient::kNotConnected},
    {"SearchNBBeforeConnect", [](CLDAPClient& c) { return c.SearchNB(); },
     CLDAPClient::kNotConnected},
    {"ReadingWithoutConnectionFailsItsSearch",
     [](CLDAPClient& c) {
         // GetEntryCount makes the missing search itself. Without a connection that search fails,
         // and the caller gets the code for a failed search on demand, not kNotConnected as from
         // Search.
         int count = -1;
         return c.GetEntryCount(&count);
     },
     CLDAPClient::kSearchOnDemandFailed},
    {"PollWithoutASearch",
     [](CLDAPClient& c) {
         // Connected but never searched: nothing is running, which counts as complete, so a
         // polling loop ends at once.
         ConnectPlain(c);
         return c.PollSearch();
     },
     CLDAPClient::kSearchComplete},
    {"PollWithoutAConnection", [](CLDAPClient& c) { return c.PollSearch(); },
     CLDAPClient::kSearchComplete},
    {"DisconnectWhenNotConnected", [](CLDAPClient& c) { return c.Disconnect(); },
     CLDAPClient::kSuccess},
    {"ConnectRefused",
     [](CLDAPClient& c) {
         // A bound socket that does not listen: the connection is refused.
         const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         socklen_t length = sizeof address;
         bind(socketFd, reinterpret_cast<sockaddr*>(&address), length);
         // Port 0 let the kernel choose a free port, which is read back here. The socket stays
         // open until Connect has returned, so no other program can start listening on that port
         // in the meantime.
         getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
         const int code = c.Connect("127.0.0.1", ntohs(address.sin_port), false);
         close(socketFd);
         return code;
     },
     CLDAPClient::kFailure},
    {"EntryIndexEqualToTheCount",
     [](CLDAPClient& c) {
         Prepared(c, TestDirectory::kBase, "(cn=Example*)");
         int count = 0;
         int slots = 0;
         // Two entries have the valid indexes 0 and 1, so count itself is the first index past the
         // end. Checking the count first makes sure that this boundary is the one tried.
         if (c.GetEntryCount(&count) != CLDAPClient::kSuccess || count != 2) return -1;
         return c.GetAttributeCount(count, &slots);
     },
     CLDAPClient::kFailure},
    {"NegativeEntryIndex",
     [](CLDAPClient& c) {
         Prepared(c, TestDirectory::kBase, "(cn=Example*)");
         int slots = 0;
         return c.GetAttributeCount(-1, &slots);
     },
     CLDAPClient::kFailure},
    {"SizeLimit",
     [](CLDAPClient& c) {
         // Five entries are visible to an anonymous client and the server stops at three.
         Prepared(c, TestDirectory::kBase, "(objectClass=*)");
         return c.Search();
     },
     CLDAPClient::kLimitExceeded},
    {"BaseThatDoesNotExist",
     [](CLDAPClient& c) {
         Prepared(c, "ou=Missing,o=Test", "(cn=*)");
         return c.Search();
     },
     CLDAPClient::kNoSuchObject},
    {"MatchingNothing",
     [](CLDAPClient& c) {
         // A filter that matches nothing is a successful search with no entries; kNoSuchObject is
         // kept for a base that does not exist, as in the case before.
         Prepared(c, TestDirectory::kBase, "(cn=Nobody*)");
         return c.Search();
     },
     CLDAPClient::kSuccess},
    {"WrongPassword",
     [](CLDAPClient& c) {
         ConnectPlain(c);
         return c.Bind(TestDirectory::kReader, "wrong");
     },
     CLDAPClient::kFailure},
    {"RightPassword",
     [](CLDAPClient& c) {
         ConnectPlain(c);
         return c.Bind(TestDirectory::kReader, TestDirectory::kReaderPassword);
     },
     CLDAPClient::kSuccess},
    {"BindWithoutPassword",
     [](CLDAPClient& c) {
         // LDAP treats a DN without a password as an unauthenticated bind, which proves no
         // identity, so the client has to report it as a failure.
         ConnectPlain(c);
         return c.Bind(TestDirectory::kReader, nullptr);
     },
     CLDAPClient::kFailure},
    {"TlsWithTheTestCa",
     [](CLDAPClient& c) {
         // libldap takes its CA file from this variable. It has to be set before Connect, where
         // the handshake takes place, and ScopedEnv keeps it set only for this case.
         const qvt::test::ScopedEnv ca("LDAPTLS_CACERT", Directory().server->CaFile().string());
         if (c.Connect("127.0.0.1", Directory().server->TlsPort(), true) != 0) return -1;
         c.SetBaseDN(TestDirectory::kBase);
         // The full name matches Bob alone, where (cn=Bob*) would also match Bobby, so one entry
         // read over TLS shows that the encrypted connection carries a search and its results too.
         c.SetFilter("(cn=Bob Example)");
         c.AddAttribute(kAttributes);
         int count = 0;
         const int read = c.GetEntryCount(&count);
         return read == CLDAPClient::kSuccess && count == 1 ? 0 : -1;
     },
     CLDAPClient::kSuccess},
    {"TlsWithAnUnknownCa",
     [](CLDAPClient& c) {
         // Trusting only an unrelated certificate: the server's chain does not verify.
         const std::filesystem::path other = Directory().folder->Path() / "bob.pem";
         qvt::test::WriteFile(other, std::string_view{});
         // The CA file has to be PEM, so Bob's DER certificate is converted first. It is
         // self-signed and did not issue the server's certificate.
         const qvt::test::ToolResult pem = qvt::test::Openssl(
             {"x509", "-inform", "DER", "-in", (Directory().folder->Path() / "bob.der").string(),
              "-out", other.string()});
         if (pem.exitCode != 0) return -1;
         const qvt::test::ScopedEnv ca("LDAPTLS_CACERT", other.string());
         return c.Connect("127.0.0.1", Directory().server->TlsPort(), true);
     },
     CLDAPClient::kFailure},
};

// The names become part of the test names, so they must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Client, ClientCodeTest, testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the client reads of each entry, slot by slot.
LdifEntry ReadEntry(CLDAPClient& client, int entry) {
    // Reading an entry takes three calls in this order: the number of slots, the length of each
    // name and value, then the contents, copied into buffers that the caller has sized by those
    // lengths.
    int slots = -1;
    EXPECT_EQ(client.GetAttributeCount(entry, &slots), CLDAPClient::kSuccess);
    std::vector<int> nameLengths(slots, -1);
    std::vector<int> valueLengths(slots, -1);
    EXPECT_EQ(client.GetValueLengths(entry, nameLengths.data(), valueLengths.data()),
              CLDAPClient::kSuccess);
    std::vector<std::string> names(slots);
    std::vector<Bytes> values(slots);
    std::vector<char*> namePointers;
    std::vector<unsigned char*> valuePointers;
    for (int i = 0; i < slots; ++i) {
        // Each buffer is one byte longer than the reported length and filled with 0x7F. For a name
        // the extra byte must become the NUL: "cn" has length 2 and needs three bytes. For a value
        // it is a guard that must still hold 0x7F afterwards.
        names[i].assign(nameLengths[i] + 1, '\x7F');
        values[i].assign(valueLengths[i] + 1, 0x7F);
        // The pointers are taken after assign, which may move the buffer, and stay valid because
        // names and values no longer grow.
        namePointers.push_back(names[i].data());
        valuePointers.push_back(values[i].data());
    }
    EXPECT_EQ(client.GetValues(entry, namePointers.data(), valuePointers.data()),
              CLDAPClient::kSuccess);
    LdifEntry read;
    for (int i = 0; i < slots; ++i) {
        EXPECT_EQ(names[i].back(), '\0') << "slot " << i << ": the name ends with its NUL";
        EXPECT_EQ(values[i].back(), 0x7F) << "slot " << i << ": nothing beyond the value";
        // Drops the extra byte, NUL or guard, so that what remains can be compared with the output
        // of ldapsearch.
        names[i].pop_back();
        values[i].pop_back();
        read.emplace_back(names[i], values[i]);
    }
    return read;
}

// Reading without a search makes it; counts, name lengths, value lengths and values are
// those ldapsearch answers for the same filter and attributes.
TEST(ClientReadTest, ValuesAreThoseOfLdapsearch) {
    // The filters cover entries with one and two certificates, a value that is not a certificate
    // (Bobby's, which the client must pass on as it is) and a search without results, where only
    // the count is compared.
    for (const char* filter : {"(cn=Example*)", "(cn=Bob*)", "(cn=Nobody*)"}) {
        SCOPED_TRACE(filter);
        // The same attributes in the same order as kAttributes. The comparison below is by
        // position, so the client must also keep the order in which the server sends the values.
        const std::vector<LdifEntry> expected = LdapSearch(
            filter, {"userCertificate", "userSmimeCertificate", "userCertificate;binary",
                     "userSmimeCertificate;binary", "userCert", "userCert;binary", "CN"});
        CLDAPClient client;
        ASSERT_EQ(Prepared(client, TestDirectory::kBase, filter), CLDAPClient::kSuccess);
        int count = -1;
        ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
        ASSERT_EQ(count, static_cast<int>(expected.size()));
        for (int entry = 0; entry < count; ++entry) {
            EXPECT_EQ(ReadEntry(client, entry), expected[entry]) << "entry " << entry;
        }
    }
}

// The certificates arrive unchanged (what the dialog lists and hands to its caller).
TEST(ClientReadTest, CertificateBytesArriveUnchanged) {
    CLDAPClient client;
    ASSERT_EQ(Prepared(client, TestDirectory::kBase, "(cn=Alice Example)"), CLDAPClient::kSuccess);
    ASSERT_EQ(client.Search(), CLDAPClient::kSuccess);
    const LdifEntry entry = ReadEntry(client, 0);
    std::vector<Bytes> certificates;
    for (const auto& [name, value] : entry) {
        // The request says "CN" but the name comes back as "cn", so the lower case spelling is the
        // one to leave out. What remains are the certificates, userCertificate first.
        if (name != "cn") certificates.push_back(value);
    }
    EXPECT_EQ(certificates, (std::vector<Bytes>{Directory().alice, Directory().aliceSmime}));
}

// A new base, filter or attribute list makes the reading operations search again.
TEST(ClientReadTest, ChangingTheFilterSearchesAgain) {
    CLDAPClient client;
    ASSERT_EQ(Prepared(client, TestDirectory::kBase, "(cn=Example*)"), CLDAPClient::kSuccess);
    int count = -1;
    ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
    EXPECT_EQ(count, 2);
    // Setting the filter makes the earlier result stale, so the next GetEntryCount asks the server
    // again and gives 1 instead of the old 2.
    client.SetFilter("(cn=Bobby*)");
    ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
    EXPECT_EQ(count, 1);
}

// Only users read the staff subtree.
TEST(ClientReadTest, BoundUserReadsWhatAnonymousDoesNot) {
    for (const bool bound : {false, true}) {
        CLDAPClient client;
        ASSERT_EQ(Prepared(client, TestDirectory::kBase, "(cn=Dave*)"), CLDAPClient::kSuccess);
        if (bound) {
            // The bind has to come before GetEntryCount, because that call makes the search and
            // the server decides by the identity held at that moment. Unbound, the search succeeds
            // with no entries and reports no error.
            ASSERT_EQ(client.Bind(TestDirectory::kReader, TestDirectory::kReaderPassword),
                      CLDAPClient::kSuccess);
        }
        int count = -1;
        ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
        EXPECT_EQ(count, bound ? 1 : 0);
    }
}

// ---- The asynchronous search ----------------------------------------------------------------

std::vector<ScriptedResponder::Entry> TwoEntries() {
    // The two values differ, so a test can tell by its bytes which entry it has read.
    return {{"cn=One,o=Test", "userCertificate;binary", Directory().bob},
            {"cn=Two,o=Test", "userCertificate;binary", Directory().dave}};
}

int StartSearch(CLDAPClient& client, uint16_t port) {
    const int connected = client.Connect("127.0.0.1", port, false);
    if (connected != CLDAPClient::kSuccess) return connected;
    client.SetBaseDN("o=Test");
    client.SetFilter("(cn=*)");
    client.AddAttribute(kAttributes);
    // Success here means only that the request was sent; the result comes through PollSearch. The
    // base and filter do not matter to the responder, which answers any first search with its own
    // entries.
    return client.SearchNB();
}

// A search that has not ended polls as running, then as complete once its end arrives.
TEST(ClientAsyncTest, PollRunsUntilTheEndArrives) {
    ScriptedResponder responder(TwoEntries(), -1);
    CLDAPClient client;
    ASSERT_EQ(StartSearch(client, responder.Port()), CLDAPClient::kSuccess);
    // After this the entries are on their way but no end is, so the poll below has to answer that
    // the search is running, however the threads are scheduled.
    responder.WaitUntilEntriesSent();
    EXPECT_EQ(client.PollSearch(), CLDAPClient::kSearchRunning);
    responder.Finish(0);
    int poll = CLDAPClient::kSearchRunning;
    while (poll == CLDAPClient::kSearchRunning) poll = client.PollSearch();
    EXPECT_EQ(poll, CLDAPClient::kSearchComplete);
    EXPECT_EQ(client.GetLastErrorCode(), CLDAPClient::kSuccess);
    int count = -1;
    ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
    EXPECT_EQ(count, 2);
}

// Stopping a stalled search keeps the entries received so far.
TEST(ClientAsyncTest, StopKeepsTheEntriesReceived) {
    ScriptedResponder responder(TwoEntries(), -1);
    CLDAPClient client;
    ASSERT_EQ(StartSearch(client, responder.Port()), CLDAPClient::kSuccess);
    responder.WaitUntilEntriesSent();
    ASSERT_EQ(client.PollSearch(), CLDAPClient::kSearchRunning);
    // The responder never sends an end in this test, so the search can finish only through
    // StopSearch, and stopping must not leave an error behind.
    EXPECT_EQ(client.StopSearch(), CLDAPClient::kSuccess);
    EXPECT_EQ(client.GetLastErrorCode(), CLDAPClient::kSuccess);
    int count = -1;
    ASSERT_EQ(client.GetEntryCount(&count), CLDAPClient::kSuccess);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ReadEntry(client, 1), (LdifEntry{{"userCertificate;binary", Directory().dave}}));
}

// The server's final code reaches the client's last error, synchronous or not.
TEST(ClientAsyncTest, ServerUnwilling) {
    {
        // 53 is LDAP's code for "unwilling to perform". As it is given from the start, the
        // responder sends the end right after the entries and Finish is not needed.
        ScriptedResponder responder(TwoEntries(), 53);
        CLDAPClient client;
        ASSERT_EQ(StartSearch(client, responder.Port()), CLDAPClient::kSuccess);
        int poll = CLDAPClient::kSearchRunning;
        while (poll == CLDAPClient::kSearchRunning) poll = client.PollSearch();
        EXPECT_EQ(client.GetLastErrorCode(), CLDAPClient::kUnwilling);
        EXPECT_EQ(client.GetErrorString(), "Server is unwilling to perform");
    }
    {
        ScriptedResponder responder(TwoEntries(), 53);
        CLDAPClient client;
        ASSERT_EQ(client.Connect("127.0.0.1", responder.Port(), false), CLDAPClient::kSuccess);
        client.SetFilter("(cn=*)");
        // The synchronous call waits for the end itself and returns the server's code directly,
        // where the polling loop above has to ask GetLastErrorCode.
        EXPECT_EQ(client.Search(), CLDAPClient::kUnwilling);
    }
}

}  // namespace
}  // namespace ldapfind::test
