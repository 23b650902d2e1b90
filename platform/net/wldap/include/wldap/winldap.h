// The Windows LDAP client (WLDAP32) over OpenLDAP's libldap.
//
// The functions carry the Windows client's names and argument lists, in the namespace
// qvt::wldap (libldap exports the same C names, so ours cannot live in the global one):
//
//   ldap_sslinit      opens a connection handle for "ldap://host:port" or, with `secure`,
//                     "ldaps://host:port"; protocol version 3. Nothing is sent yet.
//   ldap_connect      connects now, giving up after the time-out (null: the system's).
//   ldap_simple_bind_s, ldap_search_s, ldap_search, ldap_result, ldap_abandon, ldap_unbind
//                     as on Windows; texts (DNs, filters, attribute names) are UTF-8.
//   ldap_result       LDAP_MSG_ALL waits for the whole result of a search,
//                     LDAP_MSG_RECEIVED takes what arrived so far; a zero time-out polls
//                     (answers 0 when nothing is there yet).
//   LdapGetLastError  the calling thread's code of its last call of these functions; a
//                     complete search result taken by ldap_result sets it to the result's
//                     own code (size limit, no such object, ...).
//
// Codes are those of the Windows client: the LDAP result codes of RFC 4511 §4.1.9, and for
// local failures 0x51 server down, 0x52 local error, 0x55 time-out, 0x59 parameter error,
// 0x5B connect error and their neighbours (libldap's negative codes, mapped).
//
// TLS: the server's certificate is verified (a failure fails the connect or the first
// operation). The trusted CAs are the system's, or the file named by LDAPTLS_CACERT when
// that is set when the handle is opened.
//
// Handles: an LDAP* is a number in the process's handle table, never a pointer to memory;
// an unknown or closed handle gives LDAP_PARAM_ERROR. A result (LDAPMessage*) belongs to
// the caller until ldap_msgfree; the entries and attribute cursors of a result live as long
// as the result. ldap_first_attribute and ldap_next_attribute answer names that the caller
// releases with ldap_memfree; ldap_get_values_len answers a value array released with
// ldap_value_free_len.
//
// Threading: a handle is used by one thread at a time; different handles on any threads.
#pragma once

#include "win/types.h"

#define QVT_WLDAP_API __attribute__((visibility("default")))

namespace qvt::wldap {

using PCHAR = char*;

struct LDAP;         // a connection handle (a handle-table number)
struct LDAPMessage;  // a search result, or one entry of it
struct BerElement;   // the position of an attribute walk over an entry

struct berval {
    ULONG bv_len;
    PCHAR bv_val;
};
using BERVAL = berval;
using PBERVAL = berval*;

struct l_timeval {
    LONG tv_sec;
    LONG tv_usec;
};
using LDAP_TIMEVAL = l_timeval;

inline constexpr ULONG LDAP_PORT = 389;
inline constexpr ULONG LDAP_SSL_PORT = 636;

inline constexpr ULONG LDAP_SCOPE_BASE = 0;
inline constexpr ULONG LDAP_SCOPE_ONELEVEL = 1;
inline constexpr ULONG LDAP_SCOPE_SUBTREE = 2;

inline constexpr ULONG LDAP_MSG_ONE = 0;
inline constexpr ULONG LDAP_MSG_ALL = 1;
inline constexpr ULONG LDAP_MSG_RECEIVED = 2;

inline constexpr ULONG LDAP_RES_SEARCH_ENTRY = 0x64;
inline constexpr ULONG LDAP_RES_SEARCH_RESULT = 0x65;
inline constexpr ULONG LDAP_RES_SEARCH_REFERENCE = 0x73;

// Result codes (RFC 4511 §4.1.9) and the client's own.
inline constexpr ULONG LDAP_SUCCESS = 0x00;
inline constexpr ULONG LDAP_OPERATIONS_ERROR = 0x01;
inline constexpr ULONG LDAP_PROTOCOL_ERROR = 0x02;
inline constexpr ULONG LDAP_TIMELIMIT_EXCEEDED = 0x03;
inline constexpr ULONG LDAP_SIZELIMIT_EXCEEDED = 0x04;
inline constexpr ULONG LDAP_NO_SUCH_ATTRIBUTE = 0x10;
inline constexpr ULONG LDAP_NO_SUCH_OBJECT = 0x20;
inline constexpr ULONG LDAP_INVALID_CREDENTIALS = 0x31;
inline constexpr ULONG LDAP_UNWILLING_TO_PERFORM = 0x35;
inline constexpr ULONG LDAP_OTHER = 0x50;
inline constexpr ULONG LDAP_SERVER_DOWN = 0x51;
inline constexpr ULONG LDAP_LOCAL_ERROR = 0x52;
inline constexpr ULONG LDAP_ENCODING_ERROR = 0x53;
inline constexpr ULONG LDAP_DECODING_ERROR = 0x54;
inline constexpr ULONG LDAP_TIMEOUT = 0x55;
inline constexpr ULONG LDAP_AUTH_UNKNOWN = 0x56;
inline constexpr ULONG LDAP_FILTER_ERROR = 0x57;
inline constexpr ULONG LDAP_USER_CANCELLED = 0x58;
inline constexpr ULONG LDAP_PARAM_ERROR = 0x59;
inline constexpr ULONG LDAP_NO_MEMORY = 0x5A;
inline constexpr ULONG LDAP_CONNECT_ERROR = 0x5B;
inline constexpr ULONG LDAP_NOT_SUPPORTED = 0x5C;
inline constexpr ULONG LDAP_CONTROL_NOT_FOUND = 0x5D;
inline constexpr ULONG LDAP_NO_RESULTS_RETURNED = 0x5E;
inline constexpr ULONG LDAP_MORE_RESULTS_TO_RETURN = 0x5F;
inline constexpr ULONG LDAP_CLIENT_LOOP = 0x60;
inline constexpr ULONG LDAP_REFERRAL_LIMIT_EXCEEDED = 0x61;

QVT_WLDAP_API LDAP* ldap_sslinit(PCHAR HostName, ULONG PortNumber, int secure);
QVT_WLDAP_API ULONG ldap_connect(LDAP* ld, l_timeval* timeout);
QVT_WLDAP_API ULONG ldap_simple_bind_s(LDAP* ld, PCHAR dn, PCHAR passwd);
QVT_WLDAP_API ULONG ldap_unbind(LDAP* ld);
QVT_WLDAP_API ULONG ldap_search_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PCHAR attrs[],
                                  ULONG attrsonly, LDAPMessage** res);
// The message id of the started search, or (ULONG)-1.
QVT_WLDAP_API ULONG ldap_search(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PCHAR attrs[],
                                ULONG attrsonly);
// The type of the last message taken (LDAP_RES_*), 0 on time-out, (ULONG)-1 on failure.
QVT_WLDAP_API ULONG ldap_result(LDAP* ld, ULONG msgid, ULONG all, l_timeval* timeout,
                                LDAPMessage** res);
QVT_WLDAP_API ULONG ldap_abandon(LDAP* ld, ULONG msgid);
QVT_WLDAP_API ULONG ldap_msgfree(LDAPMessage* res);
QVT_WLDAP_API ULONG ldap_count_entries(LDAP* ld, LDAPMessage* res);
QVT_WLDAP_API LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* res);
QVT_WLDAP_API LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry);
QVT_WLDAP_API PCHAR ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ptr);
QVT_WLDAP_API PCHAR ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ptr);
QVT_WLDAP_API berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, PCHAR attr);
QVT_WLDAP_API ULONG ldap_value_free_len(berval** vals);
QVT_WLDAP_API void ldap_memfree(PCHAR block);
QVT_WLDAP_API PCHAR ldap_err2string(ULONG err);
QVT_WLDAP_API ULONG LdapGetLastError();

}  // namespace qvt::wldap
