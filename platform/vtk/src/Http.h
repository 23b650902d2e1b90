// The kit's network client over libcurl: OCSP requests POSTed over HTTP(S), CRLs fetched
// over HTTP(S), and the plain or TLS connections the kit's own LDAP client speaks over, all
// through the context's proxy (asking the context's callback for proxy credentials when the
// proxy demands them) and with the context's roots for TLS.
//
// Every exchange has a deadline for the whole of it (connecting, sending, and receiving the
// last byte of the answer: VTK_OPT_EXCHANGE_TIMEOUT), not a time-out per read, so a server
// that drips its answer cannot hold the caller for longer; and every answer has a size
// limit (VTK_OPT_MAX_CRL_SIZE, VTK_OPT_MAX_OCSP_SIZE), checked while it arrives, so an answer
// beyond it is never held whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Kit.h"

namespace qvt::vtk {

// The end of one exchange.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds budget)
        : budget_(budget), end_(Clock::now() + budget) {}
    // The whole budget again from now (after the user answered a question).
    void Restart() { end_ = Clock::now() + budget_; }
    // What is left, at least 1 ms while any is; 0 once the deadline passed.
    std::chrono::milliseconds Left() const;
    long long BudgetMs() const { return budget_.count(); }

private:
    std::chrono::milliseconds budget_;
    Clock::time_point end_;
};

// What may be fetched from where.
enum class Transfer {
    OcspPost,  // POST of an OCSP request to an http or https URL
    CrlGet,    // GET of a CRL from an http or https URL
};

// The answer's body. Throws KitError: VTK_ERR_BAD_URL, VTK_ERR_UNSUPPORTED_SCHEME,
// VTK_ERR_CONNECT (server or proxy not reached within the deadline, TLS peer refused),
// VTK_ERR_SEND (the exchange failed, or the server answered with an error status),
// VTK_ERR_NO_RESPONSE (an empty answer, or the answer not complete by the deadline),
// VTK_ERR_TOO_LARGE (an answer announced or received beyond the transfer's size limit).
Bytes Exchange(const Context& context, Transfer transfer, const std::string& url,
               const Bytes& body = {});

// A connection to `host`:`port` (a host name, a dotted address or a bracketed IPv6 address),
// plain or TLS, through the context's proxy (a tunnel), for a protocol the kit speaks itself.
// Every call is bounded by the deadline the connection was made with; failures are logged
// after `label`. Throws KitError: VTK_ERR_CONNECT when the server cannot be reached (within
// the deadline), VTK_ERR_SEND when the connection breaks, VTK_ERR_NO_RESPONSE when the
// deadline passes.
class Connection {
public:
    Connection(const Context& context, std::string label, const std::string& host, int port,
               bool tls, Deadline& deadline);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(std::span<const unsigned char> bytes);
    // Fills `buffer` whole; VTK_ERR_SEND when the peer closes the connection first.
    void Receive(std::span<unsigned char> buffer);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The URL as it goes to the network: bytes a URL may not carry as they are (controls, space,
// DEL and bytes above 0x7F) percent-encoded, everything else unchanged. A distribution point
// built from a directory name ("ldap://host/cn=Some CA?...") carries spaces.
std::string UrlForTransfer(std::string_view url);

// Keeps libcurl initialised while at least one kit user is (Vtk_Init / Vtk_Finish).
void StartNetwork();
void StopNetwork();

}  // namespace qvt::vtk
