// Requests against loopback servers: what goes on the wire, what the queries answer, bodies
// sent in pieces, the errors of failed transfers, TLS, proxies and the credential dialog.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/wininet.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace {

using qvt::test::Base64;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;

// An open handle, closed at the end of the scope.
class Handle {
public:
    // Takes over a raw handle and closes it at the end of the scope. Null stands for a failed open
    // and is accepted, so a test can wrap the result first and check get() afterwards.
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        // A failed open leaves null here, and null is not passed on to InternetCloseHandle.
        if (handle_ != nullptr) InternetCloseHandle(handle_);
    }
    // Two copies would close the same handle twice, so there are none; the fixture replaces a
    // handle through a unique_ptr instead.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

// Copies the characters without a terminating null, so "the body" makes a body of exactly 8 bytes,
// the number a test later reads back as Content-Length.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads until a successful call delivers 0 bytes, which is how InternetReadFile marks the end of
// the body. A failed read ends the loop as well, so an error shows only as a body shorter than
// expected.
std::string ReadAll(HINTERNET request) {
    std::string body;
    char buffer[1000];
    DWORD read = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
        // The buffer is not null-terminated; the count alone says how much of it is valid.
        body.append(buffer, read);
    }
    return body;
}

// Answers 0 when the status can't be queried. No HTTP status is 0, so a comparison with the
// expected status then fails.
DWORD StatusOf(HINTERNET request) {
    DWORD status = 0;
    DWORD length = sizeof status;
    // The number flag makes the query fill in a DWORD instead of text, so the length passed has to
    // be the size of that DWORD.
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                        nullptr)) {
        return 0;
    }
    return status;
}

// Holds one session and one connection for a test, made by Connect. Open builds requests on that
// connection, so Connect has to come first.
class TransferTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // No proxy of the machine's environment stands between the tests and their servers.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            // Held by the fixture because a ScopedEnv local to this loop would end before the test
            // body runs.
            proxyEnv_.emplace_back(std::make_unique<qvt::test::ScopedEnv>(name, std::nullopt));
        }
    }

    // Session and connection to the server of `url`'s port, on 127.0.0.1.
    void Connect(uint16_t port, const char* user = nullptr, const char* password = nullptr) {
        // PRECONFIG leaves the choice of a proxy to the configuration, which lets the proxy test
        // bring one in through http_proxy. The agent name comes back as the User-Agent header in
        // the GET test.
        session_ = std::make_unique<Handle>(
            InternetOpenA("TestAgent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        ASSERT_NE(session_->get(), nullptr);
        // Null for user and password makes a connection without credentials.
        connection_ = std::make_unique<Handle>(InternetConnectA(
            session_->get(), "127.0.0.1", port, user, password, INTERNET_SERVICE_HTTP, 0, 0));
        ASSERT_NE(connection_->get(), nullptr);
    }

    // Returns a bare handle that the caller owns: most tests wrap it in Handle, and the test of
    // closed handles closes it itself.
    HINTERNET Open(const char* verb, const char* object, DWORD flags = 0) {
        static LPCSTR accept[] = {"*/*", nullptr};
        return HttpOpenRequestA(connection_->get(), verb, object, nullptr, nullptr, accept, flags,
                                0);
    }

    // Puts both time-outs, in milliseconds, into the current user's Internet Settings. The test
    // that uses it does so before it opens its sessions.
    void SetTimeouts(DWORD connect, DWORD receive) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ConnectTimeout", connect), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ReceiveTimeout", receive), ERROR_SUCCESS);
    }

    // Members are destroyed in reverse order: first the connection, then the session, then the
    // environment settings, and the system root last. The handles are thus closed while the
    // surroundings they were opened in still stand.
    qvt::test::SystemRoot root_;
    std::vector<std::unique_ptr<qvt::test::ScopedEnv>> proxyEnv_;
    std::unique_ptr<Handle> session_;
    std::unique_ptr<Handle> connection_;
};

TEST_F(TransferTest, GetSendsTheRequestAndReadsStatusHeadersAndBody) {
    LoopbackHttpServer server([](const HttpRequest&) {
        HttpReply reply;
        // Something other than the usual 200, so the status read below must have come from this
        // reply.
        reply.status = 203;
        reply.body = Bytes("the body");
        reply.headers = {"Content-Type: text/plain; charset=utf-8", "X-Twice: 1", "X-Twice: 2"};
        return reply;
    });
    Connect(server.Port());
    // The space in the object has to reach the server as %20, while the query after it stays as it
    // is.
    Handle request(Open("GET", "/dir/file name.txt?x=1"));
    ASSERT_NE(request.get(), nullptr);
    // A length of -1 says that the header text ends at its null.
    ASSERT_TRUE(HttpAddRequestHeadersA(request.get(), "X-Custom: one\r\n", static_cast<DWORD>(-1),
                                       HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(StatusOf(request.get()), 203u);

    char text[64];
    DWORD length = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_TYPE, text, &length, nullptr));
    EXPECT_STREQ(text, "text/plain; charset=utf-8");
    // On success the length leaves out the terminating null: 25 for this text.
    EXPECT_EQ(length, std::string(text).size());

    // Too small on purpose. The failed query then reports the room it needs with the null counted,
    // 26 instead of the 25 above.
    length = 4;
    EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_TYPE, text, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, sizeof "text/plain; charset=utf-8");

    // The failed query left the needed size in length, so the real capacity is set again before
    // the next call.
    length = sizeof text;
    EXPECT_FALSE(
        HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_ENCODING, text, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);

    // Goes in as the number of the occurrence wanted and is moved on by the query, so the second
    // round finds the second X-Twice line.
    DWORD index = 0;
    std::vector<std::string> twice;
    for (int i = 0; i < 2; ++i) {
        // A custom query takes the header name from the same buffer it writes the value to. The
        // first answer overwrites the name, so it is copied in again for each round.
        std::strcpy(text, "X-Twice");
        length = sizeof text;
        ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_CUSTOM, text, &length, &index));
        twice.emplace_back(text);
    }
    EXPECT_EQ(twice, (std::vector<std::string>{"1", "2"}));

    DWORD number = 0;
    length = sizeof number;
    ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                               &number, &length, nullptr));
    // The 8 bytes of "the body".
    EXPECT_EQ(number, 8u);
    EXPECT_EQ(ReadAll(request.get()), "the body");

    // The server keeps header names in lower case, so "X-Custom" is looked up as "x-custom".
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dir/file%20name.txt?x=1");
    EXPECT_EQ(requests[0].headers.at("accept"), "*/*");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "TestAgent");
    EXPECT_EQ(requests[0].headers.at("x-custom"), "one");
    // The connection was made without a user, so no credentials may appear.
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

// The header list changes step by step: A=1 and B=2, then A=3, then B is gone. Two refused calls
// follow that must leave the list alone, and the server has to see just the final state of both.
TEST_F(TransferTest, HeadersAreAddedReplacedAndRemoved) {
    LoopbackHttpServer server([](const HttpRequest&) { return HttpReply{}; });
    Connect(server.Port());
    Handle request(Open("GET", "/"));
    const DWORD all = static_cast<DWORD>(-1);
    // One call may add several lines, separated by CR LF.
    ASSERT_TRUE(
        HttpAddRequestHeadersA(request.get(), "A: 1\r\nB: 2\r\n", all, HTTP_ADDREQ_FLAG_ADD));
    // The name matches without regard to case, so "a: 3" takes the place of "A: 1" instead of
    // joining it.
    ASSERT_TRUE(HttpAddRequestHeadersA(request.get(), "a: 3", all,
                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
    // Replacing with an empty value removes the header; without the add flag nothing is put in its
    // place.
    ASSERT_TRUE(HttpAddRequestHeadersA(request.get(), "B:", all, HTTP_ADDREQ_FLAG_REPLACE));
    // ADD_IF_NEW fails when the header is already there, so A keeps the value 3.
    EXPECT_FALSE(HttpAddRequestHeadersA(request.get(), "A: 4", all, HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_FALSE(HttpAddRequestHeadersA(request.get(), "no colon", all, HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    const HttpRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.headers.at("a"), "3");
    EXPECT_EQ(seen.headers.count("b"), 0u);
}

TEST_F(TransferTest, BodiesGoWholeOrInPieces) {
    // The server answers with the number of body bytes it received, so the client's view of the
    // upload can be checked too.
    LoopbackHttpServer server([](const HttpRequest& request) {
        HttpReply reply;
        reply.body = Bytes("got " + std::to_string(request.bodySize));
        return reply;
    });
    Connect(server.Port());
    {
        Handle request(Open("POST", "/whole"));
        std::string body = "name=value";
        // Headers can also be handed over with the send itself; this Content-Type is looked up in
        // the recorded request below.
        ASSERT_TRUE(HttpSendRequestA(request.get(), "Content-Type: text/plain\r\n",
                                     static_cast<DWORD>(-1), body.data(),
                                     static_cast<DWORD>(body.size())));
        EXPECT_EQ(ReadAll(request.get()), "got 10");
    }
    // 3 MiB in pieces of 64 KiB, its length given by a header line.
    std::string piece(65536, 'x');
    // 48 pieces of 65536 bytes make 3145728 bytes, the value of the Content-Length line and of the
    // server's answer.
    const size_t pieces = 48;
    {
        Handle request(Open("PUT", "/pieces"));
        const std::string length =
            "Content-Length: " + std::to_string(piece.size() * pieces) + "\r\n";
        // The length has to be among the headers before the request starts, because the structure
        // passed to HttpSendRequestExA names no total.
        ASSERT_TRUE(HttpAddRequestHeadersA(request.get(), length.c_str(), static_cast<DWORD>(-1),
                                           HTTP_ADDREQ_FLAG_ADD));
        // Apart from its size the structure stays zero: no first piece of the body and no total
        // length. All of the body then comes through InternetWriteFile.
        INTERNET_BUFFERSA buffers{};
        buffers.dwStructSize = sizeof buffers;
        ASSERT_TRUE(HttpSendRequestExA(request.get(), &buffers, nullptr, HSR_INITIATE, 0))
            << GetLastError();
        for (size_t i = 0; i < pieces; ++i) {
            // Marks each piece by its first byte: piece 0 has 'a', piece 25 'z', piece 26 'a'
            // again and piece 47 'v'. A lost or misplaced piece shows up in the check at the end.
            piece[0] = static_cast<char>('a' + i % 26);
            DWORD written = 0;
            ASSERT_TRUE(InternetWriteFile(request.get(), piece.data(),
                                          static_cast<DWORD>(piece.size()), &written));
            ASSERT_EQ(written, piece.size());
        }
        // Ends the upload and takes in the response; the status and the body are read only after
        // it.
        ASSERT_TRUE(HttpEndRequestA(request.get(), nullptr, 0, 0)) << GetLastError();
        EXPECT_EQ(StatusOf(request.get()), 200u);
        EXPECT_EQ(ReadAll(request.get()), "got " + std::to_string(piece.size() * pieces));
    }
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(std::string(requests[0].body.begin(), requests[0].body.end()), "name=value");
    EXPECT_EQ(requests[0].headers.at("content-type"), "text/plain");
    EXPECT_EQ(requests[1].method, "PUT");
    // The large upload must go out without an Expect header.
    EXPECT_EQ(requests[1].headers.count("expect"), 0u);
    ASSERT_EQ(requests[1].body.size(), piece.size() * pieces);
    // Looks at the first byte of each piece, at offsets 0, 65536, 131072 and so on, for the letter
    // written there.
    for (size_t i = 0; i < pieces; ++i) {
        EXPECT_EQ(requests[1].body[i * piece.size()], 'a' + i % 26);
    }
}

TEST_F(TransferTest, ChunkedAnswersAndAnswersWithoutLengthReadToTheirEnd) {
    std::string long_body(5000, 'c');
    // Without a Content-Length the reader has to find the end by other means: from the chunk
    // framing in the first round, and in the second from the end of the connection.
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked);
        LoopbackHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            reply.body = Bytes(long_body);
            reply.chunked = chunked;
            reply.withoutLength = !chunked;
            return reply;
        });
        Connect(server.Port());
        Handle request(Open("GET", "/"));
        ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
        char length[16];
        DWORD size = sizeof length;
        // No length was sent, so the query has to say that the header is missing rather than make
        // up a value.
        EXPECT_FALSE(
            HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH, length, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
        // 5000 bytes don't fit the 1000-byte buffer of ReadAll, so the end has to be found after
        // several reads.
        EXPECT_EQ(ReadAll(request.get()), long_body);
    }
}

// A port on which nothing listens.
uint16_t ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system to pick a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), size);
    // Reads back which port was picked; address held 0 until here.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    // The socket was bound but never listened, and closing it gives the port back, so a connection
    // to it is refused.
    close(s);
    return ntohs(address.sin_port);
}

TEST_F(TransferTest, FailedTransfersAnswerWinInetCodes) {
    qvt::test::LoopbackCa authority;
    qvt::test::LoopbackCa stranger;
    qvt::test::LoopbackCa elsewhere("DNS:other.example");
    qvt::test::TempDir folder;
    const std::string strangerFile = (folder.Path() / "stranger.pem").string();
    // Trusts stranger and elsewhere but not authority. The wrong name and the missing client
    // certificate are then the only things amiss in their cases, while the server of authority
    // fails on its issuer.
    qvt::test::WriteFile(strangerFile, stranger.CaPem() + elsewhere.CaPem());
    qvt::test::ScopedEnv trust("SSL_CERT_FILE", strangerFile);
    // 300 ms without data ends the request to the stalling server, which keeps that case short.
    SetTimeouts(2000, 300);

    // A server that speaks plain HTTP at once, before any TLS handshake.
    qvt::test::LoopbackTcpServer plain([](int connection, const std::atomic<bool>&) {
        // Sent without reading anything first, so the client finds HTTP text where it expects the
        // server's side of the handshake.
        const std::string answer = "HTTP/1.1 400 Plain\r\nContent-Length: 0\r\n\r\n";
        qvt::test::SendAll(connection,
                           {reinterpret_cast<const unsigned char*>(answer.data()), answer.size()});
    });
    // The servers hold pointers to the authorities, which are declared earlier and therefore
    // outlive them.
    LoopbackHttpServer secure([](const HttpRequest&) { return HttpReply{}; }, {.tls = &authority});
    LoopbackHttpServer stalling([](const HttpRequest&) { return HttpReply{}; }, {.stall = true});
    LoopbackHttpServer misnamed([](const HttpRequest&) { return HttpReply{}; },
                                {.tls = &elsewhere});
    // Its authority is trusted, so the handshake gets as far as the request for a client
    // certificate, which the client doesn't have.
    LoopbackHttpServer demanding([](const HttpRequest&) { return HttpReply{}; },
                                 {.tls = &stranger, .requireClientCertificate = true});

    // One failing request: where it goes, the flags it is opened with, and the code GetLastError
    // must give after the send.
    struct Case {
        const char* name;
        std::string host;
        uint16_t port;
        DWORD flags;
        DWORD error;
    };
    // The top-level domain .invalid is reserved and never resolves, so that case doesn't depend on
    // the network the test runs in.
    const Case cases[] = {
        {"nothing listens", "127.0.0.1", ClosedPort(), 0, ERROR_INTERNET_CANNOT_CONNECT},
        {"unknown name", "name.invalid", 80, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"unknown authority", "127.0.0.1", secure.Port(), INTERNET_FLAG_SECURE,
         ERROR_INTERNET_INVALID_CA},
        {"TLS to a plain server", "127.0.0.1", plain.Port(), INTERNET_FLAG_SECURE,
         ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
        {"no answer", "127.0.0.1", stalling.Port(), 0, ERROR_INTERNET_TIMEOUT},
        {"a certificate for another name", "127.0.0.1", misnamed.Port(), INTERNET_FLAG_SECURE,
         ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"a client certificate asked for", "127.0.0.1", demanding.Port(), INTERNET_FLAG_SECURE,
         ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets handles of its own, so nothing is left over from the failure before it.
        // They close in the order request, connection, session.
        Handle session(InternetOpenA("T", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        Handle connection(InternetConnectA(session.get(), c.host.c_str(), c.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
        Handle request(
            HttpOpenRequestA(connection.get(), "GET", "/", nullptr, nullptr, nullptr, c.flags, 0));
        // Opening the handles is not where these failures are looked for; the send has to report
        // them.
        EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// A server that sends a byte now and then is never idle for the receive time-out: the
// deadline set on the connection ends its requests, whether the server drips the body or
// never answers.
TEST_F(TransferTest, TheDeadlineEndsATransferThatIsNeverIdleForLong) {
    HttpReply dripping;
    dripping.body.assign(1000, 'x');
    dripping.pace = std::chrono::milliseconds(50);  // 50 s for the whole body
    // The reply is captured by reference, so it has to be declared before the server and stay
    // unchanged while the server runs.
    LoopbackHttpServer drip([&](const HttpRequest&) { return dripping; });
    LoopbackHttpServer stalling([](const HttpRequest&) { return HttpReply{}; }, {.stall = true});
    for (const uint16_t port : {drip.Port(), stalling.Port()}) {
        Connect(port);
        // At one byte every 50 ms, about 14 of the 1000 bytes can arrive in 700 ms.
        DWORD deadline = 700;
        // Set on the connection before the request is opened, so that the request comes under it.
        ASSERT_TRUE(InternetSetOptionA(connection_->get(), INTERNET_OPTION_QVT_DEADLINE, &deadline,
                                       sizeof deadline));
        Handle request(Open("GET", "/"));
        // The stalling server makes the send fail, since no response ever begins. The dripping one
        // may let the send succeed and fail in the reads below.
        bool failed = !HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0);
        std::string body(64, '\0');
        // Starts at 1 so that the loop is entered; 0 would look like the end of the body.
        DWORD got = 1;
        size_t total = 0;
        // Stops at a failure or at the regular end of the body. The second leaves failed false,
        // which the check below reports.
        while (!failed && got != 0) {
            failed = !InternetReadFile(request.get(), body.data(), 64, &got);
            total += got;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
        // The transfer must have been cut off before the whole body had arrived.
        EXPECT_LT(total, dripping.body.size());
    }
}

TEST_F(TransferTest, TlsWithATrustedAuthority) {
    qvt::test::LoopbackCa authority;
    qvt::test::TempDir folder;
    const std::string caFile = (folder.Path() / "ca.pem").string();
    qvt::test::WriteFile(caFile, authority.CaPem());
    // Names the server's own authority as trusted. The "unknown authority" case differs from this
    // one in the trust file, and there the send fails.
    qvt::test::ScopedEnv trust("SSL_CERT_FILE", caFile);
    LoopbackHttpServer server(
        [](const HttpRequest&) {
            HttpReply reply;
            reply.body = Bytes("secret page");
            return reply;
        },
        {.tls = &authority});
    Connect(server.Port());
    // The flag on the request turns TLS on; the connection is opened just as for plain HTTP.
    Handle request(Open("GET", "/s", INTERNET_FLAG_SECURE));
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(request.get()), "secret page");
}

// Redirections of requests without a body are followed (to a limit, never from https to http,
// the connection's credentials never to another server) unless the request says not to; a
// request with a body gets the redirection as its response.
TEST_F(TransferTest, RedirectionsAreFollowedWithinTheirRules) {
    LoopbackHttpServer other([](const HttpRequest&) {
        HttpReply reply;
        reply.body = Bytes("elsewhere");
        return reply;
    });
    const std::string otherUrl = "http://127.0.0.1:" + std::to_string(other.Port()) + "/there";
    // "/to" is the destination and answers 200. "/loop" points to itself, "/away" to the other
    // server, and the remaining targets to "/to".
    LoopbackHttpServer server([&](const HttpRequest& request) {
        HttpReply reply;
        if (request.target == "/to") {
            reply.body = Bytes("arrived");
            return reply;
        }
        // 307 tells the client to repeat the method and the body, so following it would mean
        // sending the form a second time.
        reply.status = request.target == "/post" ? 307 : 302;
        reply.headers = {"Location: " + std::string(request.target == "/loop"   ? "/loop"
                                                    : request.target == "/away" ? otherUrl
                                                                                : "/to")};
        reply.body = Bytes("moved");
        return reply;
    });
    // The loop case has no status and no answer, because its send fails and neither is read.
    const struct {
        const char* name;
        const char* verb;
        const char* object;
        DWORD flags;
        const char* body;
        DWORD error;  // of the send; 0: it succeeds
        DWORD status;
        const char* answer;
    } cases[] = {
        {"followed", "GET", "/from", 0, nullptr, 0, 200, "arrived"},
        {"not followed when asked", "GET", "/from", INTERNET_FLAG_NO_AUTO_REDIRECT, nullptr, 0, 302,
         "moved"},
        {"a loop ends", "GET", "/loop", 0, nullptr, ERROR_HTTP_REDIRECT_FAILED, 0, nullptr},
        {"a body is not sent again", "POST", "/post", 0, "form=1", 0, 307, "moved"},
        {"another server", "GET", "/away", 0, nullptr, 0, 200, "elsewhere"},
    };
    // One connection with credentials serves all cases, so the "/away" case has something that
    // could leak to the other server.
    Connect(server.Port(), "ann", "pw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle request(Open(c.verb, c.object, c.flags));
        ASSERT_NE(request.get(), nullptr);
        // The send takes a pointer to writable memory, hence the copy. Without a body it gets null
        // and length 0.
        std::string body = c.body != nullptr ? c.body : "";
        const BOOL sent =
            HttpSendRequestA(request.get(), nullptr, 0, c.body != nullptr ? body.data() : nullptr,
                             static_cast<DWORD>(body.size()));
        if (c.error != 0) {
            EXPECT_FALSE(sent);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_TRUE(sent) << GetLastError();
        EXPECT_EQ(StatusOf(request.get()), c.status);
        EXPECT_EQ(ReadAll(request.get()), c.answer);
    }
    // The other server got no credentials of this connection.
    const std::vector<HttpRequest> elsewhere = other.Requests();
    // Only "/away" leads to the other server, so exactly one request is expected there.
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].headers.count("authorization"), 0u);
}

TEST_F(TransferTest, AnHttpsRequestIsNeverRedirectedToHttp) {
    qvt::test::LoopbackCa authority;
    qvt::test::TempDir folder;
    const std::string caFile = (folder.Path() / "ca.pem").string();
    qvt::test::WriteFile(caFile, authority.CaPem());
    // The authority is trusted, so the handshake succeeds and the redirection is the only thing
    // left to fail.
    qvt::test::ScopedEnv trust("SSL_CERT_FILE", caFile);
    // A working server at the target: were the redirection followed, the request would succeed and
    // be recorded here.
    LoopbackHttpServer plain([](const HttpRequest&) {
        HttpReply reply;
        reply.body = Bytes("in clear");
        return reply;
    });
    LoopbackHttpServer server(
        [&](const HttpRequest&) {
            HttpReply reply;
            reply.status = 302;
            reply.headers = {"Location: http://127.0.0.1:" + std::to_string(plain.Port()) + "/"};
            return reply;
        },
        {.tls = &authority});
    Connect(server.Port());
    Handle request(Open("GET", "/s", INTERNET_FLAG_SECURE));
    EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    EXPECT_TRUE(plain.Requests().empty());
}

// Answers 401 until the request carries Basic credentials for user "ann", password "pw".
HttpReply DemandLogin(const HttpRequest& request) {
    HttpReply reply;
    // Looked up with find because the header may be absent, where at() would throw.
    const auto authorization = request.headers.find("authorization");
    if (authorization == request.headers.end() ||
        authorization->second != "Basic " + Base64("ann:pw")) {
        reply.status = 401;
        reply.headers = {"WWW-Authenticate: Basic realm=\"test\""};
        reply.body = Bytes("denied");
        return reply;
    }
    reply.body = Bytes("welcome");
    return reply;
}

// A single send has to end with 200. The test leaves open whether the credentials go out at once
// or only after a first 401.
TEST_F(TransferTest, ServerCredentialsOfTheConnectionAreSent) {
    LoopbackHttpServer server(DemandLogin);
    Connect(server.Port(), "ann", "pw");
    Handle request(Open("GET", "/"));
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(StatusOf(request.get()), 200u);
    EXPECT_EQ(ReadAll(request.get()), "welcome");
}

TEST_F(TransferTest, TheDialogAsksForCredentialsAndTheRequestIsSentAgain) {
    LoopbackHttpServer server(DemandLogin);
    Connect(server.Port());
    Handle request(Open("GET", "/"));
    // A 401 is a complete response, so the send succeeds and only the status tells of the refusal.
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    ASSERT_EQ(StatusOf(request.get()), 401u);
    EXPECT_EQ(ReadAll(request.get()), "denied");

    // Set up before InternetErrorDlg is called, because that call returns only once the dialog has
    // been answered.
    script()
        .On(IDD_INTERNET_AUTH)
        .Type(IDC_INTERNET_AUTH_USERNAME, "ann")
        .Type(IDC_INTERNET_AUTH_PASSWORD, "pw")
        .Click(IDOK);
    // The filter flag makes the function look at the status of the response, so the dialog appears
    // although the error passed in is ERROR_SUCCESS.
    const DWORD flags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
    // ERROR_INTERNET_FORCE_RETRY means that credentials were entered and the caller has to send
    // again; the dialog doesn't do that itself.
    ASSERT_EQ(InternetErrorDlg(nullptr, request.get(), ERROR_SUCCESS, flags, nullptr),
              ERROR_INTERNET_FORCE_RETRY);
    // The same handle is sent again, now with the credentials from the dialog.
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(StatusOf(request.get()), 200u);
    EXPECT_EQ(ReadAll(request.get()), "welcome");
    // A success needs no dialog.
    EXPECT_EQ(InternetErrorDlg(nullptr, request.get(), ERROR_SUCCESS, flags, nullptr),
              ERROR_SUCCESS);

    // A new connection starts without them; Cancel gives up.
    Connect(server.Port());
    Handle again(Open("GET", "/"));
    ASSERT_TRUE(HttpSendRequestA(again.get(), nullptr, 0, nullptr, 0));
    ASSERT_EQ(StatusOf(again.get()), 401u);
    // Cancel leaves the request with its 401 and answers ERROR_CANCELLED instead of asking for a
    // retry.
    script().On(IDD_INTERNET_AUTH).Click(IDCANCEL);
    EXPECT_EQ(InternetErrorDlg(nullptr, again.get(), ERROR_SUCCESS, flags, nullptr),
              ERROR_CANCELLED);
}

TEST_F(TransferTest, AProxyDemandingCredentialsIsPassedWithTheProxyCredentials) {
    // Plays the proxy: it reads Proxy-Authorization instead of Authorization and refuses with 407
    // instead of 401.
    LoopbackHttpServer proxy([](const HttpRequest& request) {
        HttpReply reply;
        const auto authorization = request.headers.find("proxy-authorization");
        if (authorization == request.headers.end() ||
            authorization->second != "Basic " + Base64("pat:proxy-pw")) {
            reply.status = 407;
            reply.headers = {"Proxy-Authenticate: Basic realm=\"proxy\""};
            return reply;
        }
        reply.body = Bytes("via proxy to " + request.target);
        return reply;
    });
    // Set before Connect, so that the session is opened with the proxy in place. SetUp has cleared
    // this variable along with the others.
    qvt::test::ScopedEnv viaProxy("http_proxy", proxy.Url(""));
    // The target needs no server: the proxy answers for it.
    Connect(9);
    {
        Handle request(Open("GET", "/far"));
        // As with a 401, the refusal by the proxy is a response and not a failed send.
        ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
        EXPECT_EQ(StatusOf(request.get()), 407u);
    }
    std::string user = "pat";
    std::string password = "proxy-pw";
    // The lengths leave out the terminating null: 3 for "pat", 8 for the password.
    ASSERT_TRUE(InternetSetOptionA(connection_->get(), INTERNET_OPTION_PROXY_USERNAME, user.data(),
                                   static_cast<DWORD>(user.size())));
    ASSERT_TRUE(InternetSetOptionA(connection_->get(), INTERNET_OPTION_PROXY_PASSWORD,
                                   password.data(), static_cast<DWORD>(password.size())));
    // A new request, opened after the options were set on its connection.
    Handle request(Open("GET", "/far"));
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(StatusOf(request.get()), 200u);
    // A client sends the whole URL to a proxy, not just the path, and the proxy here repeats what
    // it got.
    EXPECT_EQ(ReadAll(request.get()), "via proxy to http://127.0.0.1:9/far");
}

TEST_F(TransferTest, HandlesOfTheWrongKindOrClosedAreRefused) {
    LoopbackHttpServer server([](const HttpRequest&) { return HttpReply{}; });
    Connect(server.Port());
    DWORD read = 0;
    char buffer[4];
    // A connection where a request is needed; the next check passes a session where a connection
    // is needed.
    EXPECT_FALSE(InternetReadFile(connection_->get(), buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(HttpOpenRequestA(session_->get(), "GET", "/", nullptr, nullptr, nullptr, 0, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

    // Kept as a bare handle because the test closes it itself, and a Handle would close it once
    // more at the end.
    HINTERNET request = Open("GET", "/");
    DWORD length = sizeof buffer;
    // The handle is of the right kind but was not sent yet, so the error is about its state. The
    // 4-byte buffer would hold "200" with its null, so room is not the issue.
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    ASSERT_TRUE(InternetCloseHandle(request));
    // A closed handle has to be recognised and refused, both by a second close and by a send.
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
