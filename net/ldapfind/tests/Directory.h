// What the ldapfind tests share: one slapd on loopback (with ldaps, a size limit of three
// entries, a user that can bind and a subtree only users can read) holding people with
// certificates made by the openssl command, and a scripted LDAP responder for answers a real
// server does not give on demand (a search that stalls, "unwilling to perform").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/Bytes.h"
#include "testing/LoopbackDirectory.h"

namespace ldapfind::test {

using qvt::test::Bytes;

// The people (DN, certificate values):
//   cn=Alice Example,o=Test    cn also "Example Person"; userCertificate;binary (alice) and
//                              userSMIMECertificate (alice's second certificate)
//   cn=Bob Example,o=Test      cn also "Example Person"; userCertificate;binary (bob)
//   cn=Bobby Broken,o=Test     userCertificate;binary that is not a certificate
//   cn=Dave Hidden,ou=Staff,o=Test   userCertificate;binary (dave); users only
//   cn=Reader,o=Test           binds with kReaderPassword
struct TestDirectory {
    static constexpr char kBase[] = "o=Test";
    static constexpr char kReader[] = "cn=Reader,o=Test";
    static constexpr char kReaderPassword[] = "reader secret";

    std::unique_ptr<qvt::test::TempDir> folder;
    Bytes alice;
    Bytes aliceSmime;
    Bytes bob;
    Bytes dave;
    Bytes broken;
    std::unique_ptr<qvt::test::LoopbackDirectory> server;
};

// Made on first use, for the whole test program.
const TestDirectory& Directory();

// The entries ldapsearch answers for a filter under o=Test (anonymous): per entry, its
// attribute values in order as (name, bytes).
using LdifEntry = std::vector<std::pair<std::string, Bytes>>;
std::vector<LdifEntry> LdapSearch(const std::string& filter,
                                  const std::vector<std::string>& attributes);

// An LDAP server of the test on 127.0.0.1: to the first search on a connection it answers
// the given entries (one attribute value each) and then, with a final code, the search's
// end; without one it stalls until Finish. Other requests are read and ignored.
class ScriptedResponder {
public:
    struct Entry {
        std::string dn;
        std::string attribute;
        Bytes value;
    };
    ScriptedResponder(std::vector<Entry> entries, int finalCode /* -1: stall */);
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    uint16_t Port() const { return port_; }
    // Waits until the entries of a search have been sent.
    void WaitUntilEntriesSent();
    // Ends a stalled search with this code.
    void Finish(int code);

private:
    void Serve();

    std::vector<Entry> entries_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sent_ = false;
    int finalCode_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ldapfind::test
