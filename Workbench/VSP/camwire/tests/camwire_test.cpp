// The CAM client: the request as a CAM test server receives it, the replies it accepts and
// refuses (however the server splits them into segments), host names, and the socket layer
// over a socket pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CamTestServer.h"
#include "camwire/CamExchange.h"
#include "testing/Files.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"

namespace {

using camwire::test::CamTestServer;
using camwire::test::Concat;
using camwire::test::ReplyMessage;
using camwire::test::U32;
using qvt::camwire::CamAnswer;
using qvt::test::B;
using qvt::test::Bytes;
using namespace qvt::camwire;

// The parentheses matter: they choose the count-and-value constructor. Braces would make a list of
// the two numbers instead.
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// A reply split into pieces at the given offsets.
std::vector<Bytes> Split(const Bytes& message, const std::vector<size_t>& offsets) {
    // The offsets must ascend and lie within the message, since nothing here checks them. With n
    // offsets there are n + 1 pieces: {4} gives bytes 0 to 3 and then the rest.
    std::vector<Bytes> pieces;
    size_t from = 0;
    for (const size_t to : offsets) {
        pieces.emplace_back(message.begin() + static_cast<long>(from),
                            message.begin() + static_cast<long>(to));
        from = to;
    }
    // The last piece runs to the end, so the pieces joined together are the message again,
    // whatever the offsets were.
    pieces.emplace_back(message.begin() + static_cast<long>(from), message.end());
    return pieces;
}

// A certificate of a test PKI and the response part of a reply about it: a text header and
// an OCSPResponse made by `openssl ocsp`. Made once for all tests of the suite.
struct ResponseMaterial {
    // Declared first and kept with the material, because the constructor issues the certificate
    // and writes the response file through it.
    qvt::test::TestPki pki;
    Bytes certificate;
    Bytes ocsp;
    Bytes response;

    // The order counts: the leaf is issued and registered before the response about it is made,
    // and the response is read back from the PKI's folder before the HTTP header is put in front
    // of it. The blank line that ends this header is where FindOcspResponse later cuts, so what
    // follows it must equal `ocsp`.
    ResponseMaterial() {
        const qvt::test::Certificate leaf = pki.Issue("CAM Leaf", "1001");
        pki.Register(leaf);
        certificate = leaf.der;
        const std::filesystem::path file = pki.Folder() / "cam_response.der";
        pki.OcspResponse({&leaf}, qvt::test::PkiSigner::Issuer, {}, file);
        ocsp = qvt::test::ReadFile(file);
        response =
            Concat({B("HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n"), ocsp});
    }
};

class CamExchangeTest : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite, and the parameterised suites derived from this
    // fixture inherit it. The null check lets them all share one PKI instead of making a new one
    // each time. It must have run before a fixture object exists, as the reference members below
    // dereference `material_`.
    static void SetUpTestSuite() {
        if (!material_) material_ = std::make_unique<ResponseMaterial>();
    }

    // Runs one exchange with the shared certificate against this test's own server, with the
    // default runner and limits. A test scripts its reply with Answer before it calls this.
    HRESULT Ask(CamAnswer& answer, const std::string& agency = "AG01") {
        return ValidateCAM(material_->certificate, "127.0.0.1", server_.Port(), agency, answer);
    }

    static inline std::unique_ptr<ResponseMaterial> material_;
    // These references are bound when the fixture is constructed, and stay valid because
    // `material_` is neither replaced nor reset between tests.
    const Bytes& certificate_ = material_->certificate;
    const Bytes& ocsp_ = material_->ocsp;
    const Bytes& response_ = material_->response;
    // Not static, so each test has a server with its own port, an empty script and an empty record
    // of requests.
    CamTestServer server_;
};

TEST_F(CamExchangeTest, RequestIsHeaderStructureIdentifierAndCertificate) {
    // These bytes are no certificate, yet the exchange is expected to succeed: the client passes
    // the certificate on without parsing it. The round size makes the lengths easy to follow: 20
    // bytes of structure, 4 of agency identifier and 1000 of certificate make the announced body
    // of 1024.
    const Bytes certificate = Repeat(0xA5, 1000);
    server_.Answer({ReplyMessage(0, {}, response_)});
    CamAnswer answer;
    ASSERT_EQ(ValidateCAM(certificate, "127.0.0.1", server_.Port(), "AG01", answer), S_OK);

    const std::vector<Bytes> requests = server_.Requests();
    // Stops the test here if no request was recorded, since the comparison below indexes the first
    // one.
    ASSERT_EQ(requests.size(), 1u);
    // {3, 1024}, then {0x200, 4, pointer word, 1000, pointer word}, "AG01", the certificate.
    const Bytes expected = Concat(
        {U32(3), U32(1024), U32(0x200), U32(4), U32(0), U32(1000), U32(0), B("AG01"), certificate});
    EXPECT_EQ(requests[0], expected);
}

TEST_F(CamExchangeTest, GoodReplyCarriesTheAuthoritysOcspResponse) {
    // The first string has text in it so that the test shows it is skipped: `answer.response` must
    // hold the second string alone.
    server_.Answer({ReplyMessage(kCamGood, B("ignored"), response_)});
    CamAnswer answer;
    ASSERT_EQ(Ask(answer), S_OK);
    EXPECT_EQ(answer.kind, CamAnswer::Kind::Verdict);
    EXPECT_EQ(answer.status, kCamGood);
    ASSERT_EQ(answer.response, response_);

    const std::optional<ByteView> ocsp = FindOcspResponse(answer.response);
    ASSERT_TRUE(ocsp.has_value());
    // Copied into a byte vector so that it can be compared with the expected bytes and written to
    // a file.
    const Bytes found(ocsp->begin(), ocsp->end());
    EXPECT_EQ(found, ocsp_);
    const qvt::test::TempDir folder("camwire");
    qvt::test::WriteFile(folder.Path() / "found.der", found);
    // A second opinion from a separate parser: the bytes cut out must be a readable OCSP response
    // that reports a good status. With -noverify the response's signature is not checked, so this
    // step is about the content only.
    const qvt::test::ToolResult text = qvt::test::Openssl(
        {"ocsp", "-respin", (folder.Path() / "found.der").string(), "-resp_text", "-noverify"});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_NE(text.output.find("Cert Status: good"), std::string::npos) << text.output;
}

// How a reply on the wire ends. `Reply` makes the segments from the response bytes.
struct ReplyCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A function and not ready-made segments, because the table is initialised before any test
    // runs, when the shared response does not exist yet.
    std::function<std::vector<Bytes>(const Bytes& response)> reply;
    HRESULT result;
    CamAnswer::Kind kind;
    // The status expected in the answer, not the one sent: a malformed reply leaves 0 here even if
    // -1 was on the wire.
    int32_t status;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the structure.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// The two-byte first string puts the response at offset 38 of the message: 8 bytes of header, 28
// of structure and 2 of "s1".
Bytes Reply(int32_t status, const Bytes& response) {
    return ReplyMessage(status, B("s1"), response);
}

// A body of the 28-byte structure with the given string lengths and `extra` bytes after it.
Bytes RawBody(uint32_t s1, uint32_t s2, size_t extra) {
    // The string lengths are written as given, whatever really follows. RawBody(4, 7, 10) claims
    // 11 bytes of strings where 10 are present. RawBody(0xFFFFFFFF, 2, 10) claims lengths whose
    // 32-bit sum is 1, which would pass a check made on the wrapped sum.
    const Bytes body =
        Concat({U32(0), U32(0), U32(0), U32(s1), U32(0), U32(s2), U32(0), Repeat('x', extra)});
    // The outer length is the true one, 38 for ten extra bytes, so the whole body arrives and only
    // the inner lengths can be the reason for refusing it.
    return Concat({U32(3), U32(static_cast<uint32_t>(body.size())), body});
}

// In this table kind None goes with an exchange that obtained no complete body, through a wrong
// version, a refused length or an early close. Malformed and ErrorStatus go with a body that
// arrived whole but gives no verdict. Of the negative statuses, -16 is 0xFFFFFFF0 and -15 is
// 0xFFFFFFF1, so a client that kept the low four bits would read good and revoked.
const ReplyCase kReplyCases[] = {
    {"Good", [](const Bytes& r) { return std::vector<Bytes>{Reply(0, r)}; }, S_OK,
     CamAnswer::Kind::Verdict, 0},
    {"Revoked", [](const Bytes& r) { return std::vector<Bytes>{Reply(1, r)}; }, S_OK,
     CamAnswer::Kind::Verdict, 1},
    {"UnknownThree", [](const Bytes& r) { return std::vector<Bytes>{Reply(3, r)}; }, S_OK,
     CamAnswer::Kind::Verdict, 3},
    // Statuses count from 0: a negative one (whose low bits would read as a verdict) makes
    // the reply malformed.
    {"NegativeStatus", [](const Bytes& r) { return std::vector<Bytes>{Reply(-1, r)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    {"NegativeStatusLowBitsGood", [](const Bytes& r) { return std::vector<Bytes>{Reply(-16, r)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    {"NegativeStatusLowBitsRevoked",
     [](const Bytes& r) { return std::vector<Bytes>{Reply(-15, r)}; }, CAM_E_INCORRECT_RESPONSE,
     CamAnswer::Kind::Malformed, 0},
    {"ErrorStatusBusy", [](const Bytes&) { return std::vector<Bytes>{Reply(7, {})}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::ErrorStatus, 7},
    {"ErrorStatusBeyondTable", [](const Bytes& r) { return std::vector<Bytes>{Reply(12, r)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::ErrorStatus, 12},
    {"GoodWithoutResponse", [](const Bytes&) { return std::vector<Bytes>{Reply(0, {})}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    {"WrongVersion", [](const Bytes& r) { return std::vector<Bytes>{ReplyMessage(0, {}, r, 1)}; },
     CAM_E_REQUEST_REJECTED, CamAnswer::Kind::None, 0},
    {"BodyShorterThanStructure",
     [](const Bytes&) {
         // The 20 announced bytes are all delivered, but the fixed structure alone needs 28.
         return std::vector<Bytes>{Concat({U32(3), U32(20), Repeat(0, 20)})};
     },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    {"StringOneBeyondBody", [](const Bytes&) { return std::vector<Bytes>{RawBody(1000, 0, 10)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    {"ResponseBeyondBody", [](const Bytes&) { return std::vector<Bytes>{RawBody(4, 7, 10)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    // Lengths whose sum wraps around 32 bits.
    {"LengthsWrapAround",
     [](const Bytes&) { return std::vector<Bytes>{RawBody(0xFFFFFFFF, 2, 10)}; },
     CAM_E_INCORRECT_RESPONSE, CamAnswer::Kind::Malformed, 0},
    // A body of 4 GiB announced and never sent is refused without being allocated, as too
    // large.
    {"FourGibibytesAnnounced",
     [](const Bytes&) {
         // Only the header is sent, then the connection closes. A client that tried to read the
         // body first would end with the code of a reply cut short, so the code expected here
         // shows that the length is checked before reading.
         return std::vector<Bytes>{Concat({U32(3), U32(~0u)})};
     },
     CAM_E_RESPONSE_TOO_LARGE, CamAnswer::Kind::None, 0},
    {"JustAboveTheCap",
     [](const Bytes&) {
         // The smallest length that is refused, which pins the comparison with the cap to the
         // exact byte.
         return std::vector<Bytes>{Concat({U32(3), U32(kMaxBodyLength + 1)})};
     },
     CAM_E_RESPONSE_TOO_LARGE, CamAnswer::Kind::None, 0},
    {"HeaderInTwoHalves", [](const Bytes& r) { return Split(Reply(0, r), {4}); }, S_OK,
     CamAnswer::Kind::Verdict, 0},
    {"HeaderByteByByte",
     [](const Bytes& r) {
         // Seven single bytes, then a piece that begins with the last header byte and carries the
         // whole body. The client has to gather the header over eight reads without losing what
         // follows it.
         return Split(Reply(0, r), {1, 2, 3, 4, 5, 6, 7});
     },
     S_OK, CamAnswer::Kind::Verdict, 0},
    {"BodyOverSeveralSegments",
     [](const Bytes& r) {
         // The cuts fall in different parts: 18 is ten bytes into the structure, 40 is two bytes
         // into the response's text header, and 100 is two bytes past that header's 60 bytes, in
         // the DER.
         return Split(Reply(0, r), {18, 40, 100});
     },
     S_OK, CamAnswer::Kind::Verdict, 0},
    {"BodyCutShort",
     [](const Bytes& r) {
         Bytes message = Reply(0, r);
         // The header still announces the full length, so the client waits for five more bytes and
         // meets the close instead.
         message.resize(message.size() - 5);
         return std::vector<Bytes>{message};
     },
     CAM_E_REQUEST_REJECTED, CamAnswer::Kind::None, 0},
    {"HeaderCutShort",
     [](const Bytes&) {
         // The version is complete but only one of the four length bytes arrives, five of the
         // header's eight bytes in all.
         return std::vector<Bytes>{Bytes{3, 0, 0, 0, 9}};
     },
     CAM_E_REQUEST_REJECTED, CamAnswer::Kind::None, 0},
    {"NoReply", [](const Bytes&) { return std::vector<Bytes>{}; }, CAM_E_REQUEST_REJECTED,
     CamAnswer::Kind::None, 0},
};

// WithParamInterface is used and not TestWithParam, because the latter would bring in a second
// ::testing::Test base beside the fixture's.
class CamReplyTest : public CamExchangeTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CamReplyTest, EndsAsTheTableSays) {
    const ReplyCase& c = GetParam();
    // Scripted before the client connects, as the server takes its answer from the script for each
    // connection.
    server_.Answer(c.reply(response_));
    CamAnswer answer;
    EXPECT_EQ(Ask(answer), c.result);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.status, c.status);
    if (c.kind == CamAnswer::Kind::Verdict) {
        EXPECT_EQ(answer.response, response_);
    } else {
        // Holds also for ErrorStatusBeyondTable, whose reply does carry a response: bytes that
        // come without a verdict are not handed to the caller.
        EXPECT_TRUE(answer.response.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, CamReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds an exchange is given: the largest reply body, and the time for the whole
// exchange (a reply that arrives a byte at a time takes far longer than a second).
struct BoundCase {
    const char* name;
    // The time for the exchange in milliseconds, then the largest body in bytes.
    CamLimits limits;
    std::chrono::milliseconds pause;  // between the bytes of the reply; 0: all at once
    HRESULT result;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class CamBoundTest : public CamExchangeTest, public ::testing::WithParamInterface<BoundCase> {};

// With a limit of 64 the reply is too long even before its DER is counted: 28 bytes of structure,
// 2 of "s1" and 60 of text header make 90. In the dripped case each gap of 100 ms is far below the
// 1000 ms limit, so a time-out restarted at each read would not fire. The expected failure shows
// that one limit spans the whole exchange, which runs out after about ten bytes.
TEST_P(CamBoundTest, ExchangeEndsWithItsCode) {
    const BoundCase& c = GetParam();
    const Bytes reply = Reply(kCamGood, response_);
    if (c.pause.count() == 0) {
        server_.Answer({reply});
    } else {
        std::vector<Bytes> bytes;
        // The inner braces make a segment of one byte, so that the server pauses after each byte
        // of the reply.
        for (const uint8_t byte : reply) bytes.push_back({byte});
        server_.Answer(bytes, c.pause);
    }
    CamAnswer answer;
    // The empty braces stand for no runner, which has to be passed to reach the limits after it.
    EXPECT_EQ(ValidateCAM(certificate_, "127.0.0.1", server_.Port(), "AG01", answer, {}, c.limits),
              c.result);
    EXPECT_EQ(answer.kind, c.result == S_OK ? CamAnswer::Kind::Verdict : CamAnswer::Kind::None);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CamBoundTest,
    ::testing::Values(BoundCase{"ReplyWithinBoth", CamLimits{1000, 1u << 16},
                                std::chrono::milliseconds(0), S_OK},
                      BoundCase{"ReplyBeyondTheLengthLimit", CamLimits{1000, 64},
                                std::chrono::milliseconds(0), CAM_E_RESPONSE_TOO_LARGE},
                      BoundCase{"ReplyDrippedPastTheTimeOut", CamLimits{1000, 1u << 16},
                                std::chrono::milliseconds(100), CAM_E_REQUEST_REJECTED}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller may supply the function that runs the blocking exchange. It gets the exchange as a
// callable and has to call it, or nothing would be sent. The status from the wire shows that the
// results come back through it, and the count shows that it is used once. The host is given by
// name here, so name resolution is covered on the way.
TEST_F(CamExchangeTest, RunnerRunsTheExchangeOnce) {
    server_.Answer({Reply(1, response_)});
    int runs = 0;
    CamAnswer answer;
    const HRESULT hr = ValidateCAM(certificate_, "localhost", server_.Port(), "AG01", answer,
                                   [&runs](const std::function<void()>& exchange) {
                                       ++runs;
                                       exchange();
                                   });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(answer.status, kCamRevoked);
}

// Requests that end before a reply: the server is never answered (or never reached).
struct RequestCase {
    const char* name;
    const char* host;
    bool emptyCertificate;
    // A value of -1 asks for a port on which nobody listens, found when the test runs.
    int port;  // 0: the test server's
    HRESULT result;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// Binding to port 0 makes the kernel choose a free port, and getsockname reads which one it chose.
// The socket never listens and is closed before the return, so a connection to that port is
// refused.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// "10.1.2" ends like the broadcast address because the host lookup reports a failure as
// 255.255.255.255. The port 65536 + 80 has 80 as its low 16 bits, so a client that cut it to 16
// bits would connect to port 80 instead of refusing it.
const RequestCase kRequestCases[] = {
    {"EmptyCertificate", "127.0.0.1", true, 0, CAM_E_INVALID_ARGUMENT},
    {"HostWithoutAddress", "10.1.2", false, 0, CAM_E_INVALID_SERVER},
    {"AddressZero", "0.0.0.0", false, 0, CAM_E_INVALID_SERVER},
    {"AddressBroadcast", "255.255.255.255", false, 0, CAM_E_INVALID_SERVER},
    // A refused address or port leaves the connection unopened: no reply.
    {"AddressOneZeroZeroZero", "1.0.0.0", false, 0, CAM_E_REQUEST_REJECTED},
    {"PortOne", "127.0.0.1", false, 1, CAM_E_REQUEST_REJECTED},
    {"PortBeyondSixteenBits", "127.0.0.1", false, 65536 + 80, CAM_E_REQUEST_REJECTED},
    {"NobodyListening", "127.0.0.1", false, -1, CAM_E_NO_CONNECTION},
};

class CamRequestTest : public CamExchangeTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(CamRequestTest, EndsWithoutAnswer) {
    const RequestCase& c = GetParam();
    // Resolves the two special values of the table, 0 and -1. Any other port is passed on as it
    // stands, also one out of range.
    const int port = c.port == 0 ? server_.Port() : c.port == -1 ? ClosedPort() : c.port;
    const Bytes certificate = c.emptyCertificate ? Bytes{} : certificate_;
    CamAnswer answer;
    EXPECT_EQ(ValidateCAM(certificate, c.host, port, "AG01", answer), c.result);
    EXPECT_EQ(answer.kind, CamAnswer::Kind::None);
    // This matters most for EmptyCertificate, where address and port are good and the server is
    // listening: the argument is refused before a request is sent.
    EXPECT_TRUE(server_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, CamRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts exist for the statuses 4 to 11 only. The verdicts 0 to 3 and the values just outside the
// range give a null pointer, so a caller must check before printing. Status 12 can occur in an
// answer, as ErrorStatusBeyondTable shows.
TEST(CamStatusText, ErrorStatusesHaveTheirTexts) {
    const std::vector<std::pair<int32_t, const char*>> table = {
        {4, "certificate verification failed."},
        {5, "certificate issuer not found."},
        {6, "certificate is not parsable."},
        {7, "CA system is busy."},
        {8, "CA timed out."},
        {9, "CA certificate is unknown."},
        {10, "CAM sent a bad request to CA."},
        {11, "CA's response signature cannot be verified."},
    };
    for (const auto& [status, text] : table) {
        ASSERT_NE(CamStatusText(status), nullptr) << status;
        EXPECT_STREQ(CamStatusText(status), text) << status;
    }
    for (const int32_t verdictOrBeyond : {-1, 0, 1, 2, 3, 12}) {
        EXPECT_EQ(CamStatusText(verdictOrBeyond), nullptr) << verdictOrBeyond;
    }
}

// Takes the address in network byte order, as the socket structures hold it. The buffer size
// INET_ADDRSTRLEN already includes the terminating zero.
std::string Dotted(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

TEST(HostAddress, NamesAndAddresses) {
    const std::vector<std::pair<const char*, const char*>> table = {
        {nullptr, "127.0.0.1"},
        {"", "127.0.0.1"},
        {"10.1.2.3", "10.1.2.3"},
        {"192.168.200.1", "192.168.200.1"},
        {"localhost", "127.0.0.1"},
        // Digits and dots that make no address are not looked up, and not truncated.
        {"10.1.2", "255.255.255.255"},
        {"1.2.3.256", "255.255.255.255"},
        {"1.2.3.4.5", "255.255.255.255"},
    };
    for (const auto& [name, address] : table) {
        // The name is replaced in the message when it is null, since a null character pointer must
        // not be streamed.
        EXPECT_EQ(Dotted(get_ipAddr_from_hostname(name)), address) << (name ? name : "(null)");
    }
}

// The cut is at the first CR LF CR LF, even at offset 0, and later ones stay in the result because
// binary DER may contain the same bytes. Nothing after the blank line gives an empty value, which
// differs from no value at all. Bare line feeds or an incomplete pair do not count as a blank
// line.
TEST(FindOcspResponse, EverythingAfterTheFirstBlankLine) {
    struct Case {
        Bytes response;
        std::optional<Bytes> ocsp;
    };
    const std::vector<Case> table = {
        {B("H: 1\r\n\r\nDER"), B("DER")},   {B("\r\n\r\nDER\r\n\r\nMORE"), B("DER\r\n\r\nMORE")},
        {B("H: 1\r\n\r\n"), Bytes{}},       {B("H: 1\n\nDER"), std::nullopt},
        {B("H: 1\r\n\rDER"), std::nullopt}, {Bytes{}, std::nullopt},
    };
    for (const Case& c : table) {
        const std::optional<ByteView> found = FindOcspResponse(c.response);
        // An assertion and not an expectation, so that the expected value is not dereferenced
        // below when it is absent.
        ASSERT_EQ(found.has_value(), c.ocsp.has_value()) << qvt::test::ToHex(c.response);
        if (found) {
            EXPECT_EQ(Bytes(found->begin(), found->end()), *c.ocsp);
        }
    }
}

TEST(BinString, SizesAndCopies) {
    // The overload that takes a size can fail and returns an optional: zero counts as a failure
    // just as a negative size does, and a valid size gives zeroed bytes. The overload that takes
    // bytes returns the string directly.
    EXPECT_FALSE(newBinString(-1).has_value());
    EXPECT_FALSE(newBinString(0).has_value());
    const std::optional<BinString> five = newBinString(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(Bytes(five->bytes().begin(), five->bytes().end()), Bytes(5, 0));
    const Bytes source = B("abc");
    EXPECT_EQ(newBinString(source).length(), 3u);
}

// The length and pointer pair is the last 8 bytes of the 12-byte structure. The pointer word is a
// value from the sender and is ignored: the string is taken from offset 12 on. The length 2
// selects "hi", and the byte left over is no error.
TEST(BinString, DeserializePointsAtTheBytesAfterTheStructure) {
    // A 12-byte structure {field, length 2, pointer word} with its one string "hi".
    const Bytes body = Concat({U32(7), U32(2), U32(0xDEADBEEF), B("hi!")});
    const auto one = BinString::deserialize(body, 12, 1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(Bytes((*one)[0].begin(), (*one)[0].end()), B("hi"));

    // The body has 12 + 3 = 15 bytes, one fewer than the structure asked for.
    EXPECT_FALSE(BinString::deserialize(body, 16, 1).has_value());  // body too short
    // Two pairs take 16 bytes, which do not fit into a structure of 12.
    EXPECT_FALSE(BinString::deserialize(body, 12, 2).has_value());  // pairs beyond structure
    const Bytes tooLong = Concat({U32(7), U32(4), U32(0), B("hi!")});
    EXPECT_FALSE(BinString::deserialize(tooLong, 12, 1).has_value());  // string beyond body
    const auto none = BinString::deserialize(body, 12, 0);
    // No strings asked for is a success with an empty list, unlike the failures above.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// The socket layer over a connected pair: `session` is one end, `peer_` the other.
class SocketLayerTest : public ::testing::Test {
protected:
    // Both ends are used from the test's single thread, so a test puts the bytes into the socket
    // before it has the layer read them. SOCK_CLOEXEC keeps the ends from being inherited by
    // programs that are started meanwhile.
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        session_.socket = ends[0];
        peer_ = ends[1];
    }
    void TearDown() override { close(peer_); }

    void PeerSends(const Bytes& bytes) {
        ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // A stream may deliver fewer bytes than asked for, hence the loop. On a close or an error it
    // returns what it has, and the caller's comparison fails. While the session stays open it
    // blocks until `size` bytes are there, so ask for the exact number expected.
    Bytes PeerReceives(size_t size) {
        Bytes bytes(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = recv(peer_, bytes.data() + got, size - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    netsocket_AL_object layer_;
    NetSession session_;
    int peer_ = -1;
};

// The return value counts the strings without the header: 2 + 3 = 5, while 8 + 5 = 13 bytes are on
// the wire.
TEST_F(SocketLayerTest, PutMsgSendsOneHeaderForAllStrings) {
    const std::vector<BinString> strings = {newBinString(B("ab")), newBinString(B("cde"))};
    EXPECT_EQ(layer_.put_msg(session_, strings), 5u);
    EXPECT_EQ(PeerReceives(13), Concat({U32(3), U32(5), B("abcde")}));
}

// The second message proves the silence of the first: had the empty call sent a header, the nine
// bytes received would begin with {3, 0} and not with {3, 1}.
TEST_F(SocketLayerTest, PutMsgWithoutStringsSendsNothing) {
    EXPECT_EQ(layer_.put_msg(session_, {}), 0u);
    EXPECT_EQ(layer_.put_msg(session_, std::vector{newBinString(B("x"))}), 1u);
    EXPECT_EQ(PeerReceives(9), Concat({U32(3), U32(1), B("x")}));
}

// The first peek takes the header off the stream and the session remembers the length. A second
// read would take the body for a header. get_msg uses the remembered length and resets
// `headerRead`, so that the next message starts with its own header.
TEST_F(SocketLayerTest, PeekSizeReadsTheHeaderOnce) {
    PeerSends(Concat({U32(3), U32(4), B("body")}));
    EXPECT_EQ(layer_.peek_size(session_), 4u);
    EXPECT_EQ(layer_.peek_size(session_), 4u);
    const std::optional<BinString> body = layer_.get_msg(session_);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(Bytes(body->bytes().begin(), body->bytes().end()), B("body"));
    EXPECT_EQ(session_.headerRead, 0);
}

// A length of zero yields no value and not an empty string, so a caller cannot tell it from a
// failed read by the result alone.
TEST_F(SocketLayerTest, EmptyBodyIsNoMessage) {
    PeerSends(Concat({U32(3), U32(0)}));
    EXPECT_FALSE(layer_.get_msg(session_).has_value());
}

// The body that follows is still unread, and closing the connection keeps it from being taken for
// the next header. The later get_msg fails because the session is closed.
TEST_F(SocketLayerTest, WrongVersionClosesTheConnection) {
    PeerSends(Concat({U32(1), U32(4), B("body")}));
    EXPECT_EQ(layer_.peek_size(session_), 0u);
    EXPECT_FALSE(session_.IsOpen());
    EXPECT_FALSE(layer_.get_msg(session_).has_value());
}

// After the close the socket is -1, and each call must give up with 0. The list passed to put_msg
// is not empty, so its 0 means refusal and not that there was nothing to send.
TEST_F(SocketLayerTest, ClosedSessionRefusesEverything) {
    layer_.close_session(session_);
    EXPECT_EQ(session_.socket, -1);
    const std::array<uint32_t, 1> fields = {kCamRequestCode};
    EXPECT_EQ(layer_.put_serialized(session_, fields, {}), 0u);
    EXPECT_EQ(layer_.put_msg(session_, std::vector{newBinString(B("x"))}), 0u);
    EXPECT_EQ(layer_.peek_size(session_), 0u);
}

}  // namespace
