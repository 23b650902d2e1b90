// The Windows LDAP client's own answers where libldap's differ: codes, handles, per-thread
// last errors. Searches against a real directory are tested through ldapfind's client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "wldap/winldap.h"

namespace qvt::wldap {
namespace {

// A port of 127.0.0.1 that refuses connections while the object lives (bound, not
// listening).
class RefusingPort {
public:
    RefusingPort() {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(socket_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ULONG Port() const { return port_; }

private:
    int socket_ = -1;
    ULONG port_ = 0;
};

// libldap's "server down" is the Windows client's 0x51, also for the thread's last error;
// another thread's last error is its own.
TEST(WldapTest, RefusedConnectIsServerDownForThisThreadOnly) {
    const RefusingPort refusing;
    char host[] = "127.0.0.1";
    LDAP* ld = ldap_sslinit(host, refusing.Port(), 0);
    ASSERT_NE(ld, nullptr);
    l_timeval timeout{5, 0};
    EXPECT_EQ(ldap_connect(ld, &timeout), LDAP_SERVER_DOWN);
    EXPECT_EQ(LdapGetLastError(), LDAP_SERVER_DOWN);
    ULONG other = 0xFFFF;
    std::thread([&other] { other = LdapGetLastError(); }).join();
    EXPECT_EQ(other, LDAP_SUCCESS);
    EXPECT_EQ(ldap_unbind(ld), LDAP_SUCCESS);
}

// A handle is a table entry: a closed or made-up one is refused, not dereferenced.
TEST(WldapTest, UnknownHandlesAreRefused) {
    char host[] = "127.0.0.1";
    LDAP* ld = ldap_sslinit(host, LDAP_PORT, 0);
    ASSERT_NE(ld, nullptr);
    ASSERT_EQ(ldap_unbind(ld), LDAP_SUCCESS);
    LDAP* madeUp = reinterpret_cast<LDAP*>(static_cast<uintptr_t>(0x7FFFFFF0));
    for (LDAP* handle : {ld, madeUp, static_cast<LDAP*>(nullptr)}) {
        l_timeval timeout{1, 0};
        EXPECT_EQ(ldap_connect(handle, &timeout), LDAP_PARAM_ERROR);
        EXPECT_EQ(ldap_unbind(handle), LDAP_PARAM_ERROR);
        char filter[] = "(cn=*)";
        EXPECT_EQ(ldap_search(handle, nullptr, LDAP_SCOPE_SUBTREE, filter, nullptr, 0),
                  static_cast<ULONG>(-1));
        EXPECT_EQ(LdapGetLastError(), LDAP_PARAM_ERROR);
    }
    // A result that was never handed out is not freed.
    LDAPMessage* notOurs = reinterpret_cast<LDAPMessage*>(&host);
    EXPECT_EQ(ldap_msgfree(notOurs), LDAP_PARAM_ERROR);
}

// The texts of the Windows codes are those of the matching libldap codes.
TEST(WldapTest, ErrorTexts) {
    const struct {
        ULONG code;
        const char* text;
    } cases[] = {
        {LDAP_SUCCESS, "Success"},
        {LDAP_SIZELIMIT_EXCEEDED, "Size limit exceeded"},
        {LDAP_UNWILLING_TO_PERFORM, "Server is unwilling to perform"},
        {LDAP_SERVER_DOWN, "Can't contact LDAP server"},
        {LDAP_TIMEOUT, "Timed out"},
        {LDAP_CONNECT_ERROR, "Connect error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ldap_err2string(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace qvt::wldap
