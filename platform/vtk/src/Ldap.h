// The kit's LDAP client for CRLs of ldap and ldaps URLs: the URL (RFC 4516), an anonymous
// bind and one search (RFC 4511), and the first certificateRevocationList value of the
// entries found.
//
// The client reads every message's tag and length before its body, so an answer that
// announces more than the context's CRL limit (VTK_OPT_MAX_CRL_SIZE, counted over all the
// messages of the search) is refused before any of it is held, and the whole exchange is
// bounded by the context's deadline (VTK_OPT_EXCHANGE_TIMEOUT).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Kit.h"

namespace qvt::vtk {

// An LDAP URL: ldap[s]://host[:port]/dn[?attributes[?scope[?filter[?extensions]]]].
struct LdapUrl {
    bool tls = false;  // ldaps
    std::string host;  // a name, a dotted address or a bracketed IPv6 address
    int port = 389;
    std::string dn;  // percent-decoded, as the other parts
    std::vector<std::string> attributes;
    int scope = 0;                           // 0 base object, 1 one level, 2 subtree
    std::string filter = "(objectClass=*)";  // RFC 4515 text
};

// Throws KitError(VTK_ERR_BAD_URL) for what is no LDAP URL this client can follow: no host,
// a host or port it would not pass on, an unknown scope, a critical extension.
LdapUrl ParseLdapUrl(std::string_view url);

// The Filter (RFC 4511 §4.5.1) of an RFC 4515 text, which may lack its outer parentheses.
// Extensible matches are not supported. Throws KitError(VTK_ERR_BAD_URL).
Bytes EncodeLdapFilter(std::string_view text);

// The LDAPMessage of a search for `url` as message `id`.
Bytes EncodeSearchRequest(int id, const LdapUrl& url);

// What one LDAPMessage says.
struct LdapMessage {
    int id = 0;
    int operation = 0;   // the protocolOp's tag: 0x61 bind response, 0x64 search result
                         // entry, 0x65 search result done, ...
    int resultCode = 0;  // of a response that carries an LDAPResult
    // Of a search result entry: the first value of its first attribute whose description
    // begins with "certificateRevocationList" (any options, such as ";binary").
    std::optional<Bytes> crl;
};

// Reads the contents of an LDAPMessage SEQUENCE (what follows its tag and length); nothing
// when they are no LDAPMessage.
std::optional<LdapMessage> ReadLdapMessage(std::span<const unsigned char> contents);

// The CRL of an ldap or ldaps URL, fetched over the context's network. Throws KitError:
// VTK_ERR_BAD_URL, VTK_ERR_CONNECT (not reached, or the anonymous bind refused),
// VTK_ERR_SEND (the search failed, or the connection broke), VTK_ERR_NO_RESPONSE (no complete
// answer by the deadline), VTK_ERR_TOO_LARGE (an answer beyond the CRL limit),
// VTK_ERR_BAD_RESPONSE (a malformed answer, or none that holds a CRL).
Bytes FetchCrlOverLdap(const Context& context, const std::string& url);

}  // namespace qvt::vtk
