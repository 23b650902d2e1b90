// The Windows Internet functions (WinInet) for HTTP and HTTPS, over libcurl.
//
// Handles. InternetOpenA makes a session, InternetConnectA a connection to one server under
// it, HttpOpenRequestA a request on a connection; all three are numbers of the process's one
// handle space (win/handle_table.h), closed with InternetCloseHandle. A child keeps what it
// needs of its parent, so closing a parent first leaves its children usable. Every request
// of a session goes through the session's connection cache, so a connection the server
// keeps open is used again. Functions on a handle of the wrong kind fail with
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE; on a closed or foreign handle, ERROR_INVALID_HANDLE.
//
// A request runs the way WinInet runs it, one step per call on the caller's thread:
// HttpSendRequestA sends the request (with an optional body) and returns once the response
// headers are in; HttpSendRequestExA sends the headers, InternetWriteFile the body in pieces
// and HttpEndRequestA ends it and waits for the response headers; InternetReadFile then
// takes the response body as it arrives (a read of 0 bytes marks its end). A request may be
// sent again (after InternetErrorDlg answered ERROR_INTERNET_FORCE_RETRY).
//
// Redirections (301, 302, 303, 307, 308 with a Location) of a request without a body are
// followed, at most 10 in a row, unless the request was opened with
// INTERNET_FLAG_NO_AUTO_REDIRECT; the response is then the last server's. A request that
// began with https is never redirected to http (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, 12040,
// and nothing is sent there); a longer chain, or a Location of another scheme, fails with
// ERROR_HTTP_REDIRECT_FAILED (12156). The connection's server credentials go to its own
// server only, never to a server a redirection names. A request with a body is not sent
// again: its 3xx answer is the response.
//
// The body of a streamed request is as long as a "Content-Length" header line added to the
// request says (64-bit), else dwBufferTotal of the buffers given to HttpSendRequestExA.
// "Expect: 100-continue" is never sent. Accept types become one "Accept" line; without them
// the request has none.
//
// Proxies: INTERNET_OPEN_TYPE_PRECONFIG (and _PRECONFIG_WITH_NO_AUTOPROXY) use the proxy
// that the environment names (http_proxy, https_proxy, all_proxy, no_proxy, as libcurl reads
// them); INTERNET_OPEN_TYPE_DIRECT uses none; INTERNET_OPEN_TYPE_PROXY the one given.
// Server credentials of InternetConnectA or INTERNET_OPTION_USERNAME / _PASSWORD, and proxy
// credentials of INTERNET_OPTION_PROXY_USERNAME / _PASSWORD, are sent with Basic
// authentication (RFC 7617) from the first request on. Passwords are kept as secrets and
// never logged.
//
// TLS: the server's certificate is always verified (chain and host name) against the
// system's trust store; SSL_CERT_FILE and SSL_CERT_DIR, when set, name that store as they do
// for OpenSSL.
//
// Time-outs: the connect and receive time-outs, in milliseconds, are WinInet's DWORD values
// "ConnectTimeout" and "ReceiveTimeout" of the user's Internet settings (HKEY_CURRENT_USER,
// key "Software\Microsoft\Windows\CurrentVersion\Internet Settings"), read by
// InternetOpenA (60000 each when absent or 0), and INTERNET_OPTION_CONNECT_TIMEOUT /
// _RECEIVE_TIMEOUT on a handle (inherited by the handles made under it). The receive
// time-out bounds every wait for the server within one call: a wait in which nothing arrives
// or leaves for that long fails with ERROR_INTERNET_TIMEOUT. These count idle time only: a
// server that sends a byte now and then holds a transfer for as long as it likes. The option
// INTERNET_OPTION_QVT_DEADLINE (this layer's own; WinInet has none) sets an overall deadline
// on a handle, a DWORD of milliseconds from the call (0 removes it), inherited by the handles
// made under it: from then on every wait of a request (connecting, sending, reading) ends
// there with ERROR_INTERNET_TIMEOUT.
//
// Errors (GetLastError after FALSE or a null handle) are WinInet's codes: libcurl's results
// map to ERROR_INTERNET_TIMEOUT (12002), _INVALID_URL (12005), _NAME_NOT_RESOLVED (12007),
// _CANNOT_CONNECT (12029), _CONNECTION_ABORTED (12030), _CONNECTION_RESET (12031),
// _SEC_CERT_DATE_INVALID (12037), _SEC_CERT_CN_INVALID (12038), _INVALID_CA (12045),
// _SECURITY_CHANNEL_ERROR (12157), ERROR_HTTP_INVALID_SERVER_RESPONSE (12152) and
// ERROR_INTERNET_INTERNAL_ERROR (12004) for the rest. A TLS server that asked for a client
// certificate (none is ever offered) and then ended the transfer gives
// ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED (12044); the caller may send the request again.
//
// InternetErrorDlg: for a response of 401 (server) or 407 (proxy) it shows the credential
// dialog of this library (template 5001: user name, password), stores what was typed on the
// request's connection (for the server or the proxy) and answers ERROR_INTERNET_FORCE_RETRY;
// Cancel answers ERROR_CANCELLED. With FLAGS_ERROR_UI_FILTER_FOR_ERRORS any other response
// answers ERROR_SUCCESS at once.
//
// Threading: a handle is used by one thread at a time; different handles may be used on
// different threads.
#pragma once

#include <cstdint>

#include "win/types.h"

#define QVT_WININET_API __attribute__((visibility("default")))

struct HINTERNET__;
using HINTERNET = HINTERNET__*;
using LPHINTERNET = HINTERNET*;
struct HWND__;
using HWND = HWND__*;
using INTERNET_PORT = WORD;
using INTERNET_SCHEME = int;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY = 4;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_SERVICE_GOPHER = 2;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr INTERNET_SCHEME INTERNET_SCHEME_UNKNOWN = -1;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_DEFAULT = 0;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_FTP = 1;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_GOPHER = 2;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 3;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 4;
inline constexpr INTERNET_SCHEME INTERNET_SCHEME_FILE = 5;

// Request flags.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

// Options.
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
inline constexpr DWORD INTERNET_OPTION_USERNAME = 28;
inline constexpr DWORD INTERNET_OPTION_PASSWORD = 29;
inline constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
inline constexpr DWORD INTERNET_OPTION_QVT_DEADLINE = 0x7F000001;  // see Time-outs above

// HttpAddRequestHeadersA.
inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// HttpQueryInfoA.
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_CONTENT_ENCODING = 29;
inline constexpr DWORD HTTP_QUERY_LOCATION = 33;
inline constexpr DWORD HTTP_QUERY_WWW_AUTHENTICATE = 40;
inline constexpr DWORD HTTP_QUERY_PROXY_AUTHENTICATE = 41;
inline constexpr DWORD HTTP_QUERY_CUSTOM = 65;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xFFFF0000;

// HttpSendRequestExA.
inline constexpr DWORD HSR_INITIATE = 0x00000008;

// InternetCanonicalizeUrlA and InternetCrackUrlA.
inline constexpr DWORD ICU_ESCAPE = 0x80000000;
inline constexpr DWORD ICU_NO_ENCODE = 0x20000000;
inline constexpr DWORD ICU_DECODE = 0x10000000;
inline constexpr DWORD ICU_NO_META = 0x08000000;
inline constexpr DWORD ICU_ENCODE_SPACES_ONLY = 0x04000000;
inline constexpr DWORD ICU_BROWSER_MODE = 0x02000000;

// InternetErrorDlg.
inline constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_NO_UI = 0x08;

// The credential dialog's template and controls.
inline constexpr UINT IDD_INTERNET_AUTH = 5001;
inline constexpr int IDC_INTERNET_AUTH_SERVER = 5002;
inline constexpr int IDC_INTERNET_AUTH_USERNAME = 5003;
inline constexpr int IDC_INTERNET_AUTH_PASSWORD = 5004;

// Errors.
inline constexpr DWORD INTERNET_ERROR_BASE = 12000;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTSA = URL_COMPONENTSA*;

struct INTERNET_BUFFERSA {
    DWORD dwStructSize;
    INTERNET_BUFFERSA* Next;
    LPCSTR lpcszHeader;
    DWORD dwHeadersLength;
    DWORD dwHeadersTotal;
    LPVOID lpvBuffer;
    DWORD dwBufferLength;
    DWORD dwBufferTotal;
    DWORD dwOffsetLow;
    DWORD dwOffsetHigh;
};
using LPINTERNET_BUFFERSA = INTERNET_BUFFERSA*;

extern "C" {

QVT_WININET_API HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                                        LPCSTR lpszProxyBypass, DWORD dwFlags);
QVT_WININET_API HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName,
                                           INTERNET_PORT nServerPort, LPCSTR lpszUserName,
                                           LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                                           DWORD_PTR dwContext);
// The time-outs (a DWORD of milliseconds) and credential texts (lpBuffer and its length in
// bytes) above; any other option: ERROR_INTERNET_INVALID_OPTION.
QVT_WININET_API BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                        DWORD dwBufferLength);
// lplpszAcceptTypes: a null-terminated list, or null. lpszObjectName: the path (and query)
// as it goes on the request line; bytes that may not stand in a URL are percent-encoded.
QVT_WININET_API HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb,
                                           LPCSTR lpszObjectName, LPCSTR lpszVersion,
                                           LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                                           DWORD dwFlags, DWORD_PTR dwContext);
// One or more header lines separated by CR LF (dwHeadersLength -1: a zero-terminated text).
// HTTP_ADDREQ_FLAG_REPLACE replaces a line of the same name (an empty value removes it);
// with _ADD it adds the line when there is none to replace. _ADD_IF_NEW adds only a name
// not present.
QVT_WININET_API BOOL HttpAddRequestHeadersA(HINTERNET hRequest, LPCSTR lpszHeaders,
                                            DWORD dwHeadersLength, DWORD dwModifiers);
QVT_WININET_API BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                                      LPVOID lpOptional, DWORD dwOptionalLength);
QVT_WININET_API BOOL HttpSendRequestExA(HINTERNET hRequest, LPINTERNET_BUFFERSA lpBuffersIn,
                                        LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags,
                                        DWORD_PTR dwContext);
QVT_WININET_API BOOL InternetWriteFile(HINTERNET hFile, LPCVOID lpBuffer,
                                       DWORD dwNumberOfBytesToWrite,
                                       LPDWORD lpdwNumberOfBytesWritten);
QVT_WININET_API BOOL HttpEndRequestA(HINTERNET hRequest, LPINTERNET_BUFFERSA lpBuffersOut,
                                     DWORD dwFlags, DWORD_PTR dwContext);
// Text queries write the value and a terminator; *lpdwBufferLength is the buffer's size in
// bytes on entry and the text's length after success, or the size needed (terminator
// included) with ERROR_INSUFFICIENT_BUFFER. HTTP_QUERY_FLAG_NUMBER writes a DWORD.
// HTTP_QUERY_CUSTOM takes the header's name in the buffer. A header the response lacks:
// ERROR_HTTP_HEADER_NOT_FOUND. lpdwIndex selects among repeated headers and is advanced.
QVT_WININET_API BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);
QVT_WININET_API BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                                      LPDWORD lpdwNumberOfBytesRead);
QVT_WININET_API BOOL InternetCloseHandle(HINTERNET hInternet);
// RFC 3986: dot segments of the path are removed (§5.2.4) unless ICU_NO_META; ICU_DECODE
// then decodes every %XX escape after the scheme; otherwise bytes that may not stand in a
// URL are percent-encoded (§2.1) unless ICU_NO_ENCODE (ICU_ENCODE_SPACES_ONLY: only
// spaces); ICU_BROWSER_MODE leaves what follows "?" or "#" as it is. A hierarchical URL
// without a path gets "/". *lpdwBufferLength: as HttpQueryInfoA.
QVT_WININET_API BOOL InternetCanonicalizeUrlA(LPCSTR lpszUrl, LPSTR lpszBuffer,
                                              LPDWORD lpdwBufferLength, DWORD dwFlags);
// Splits "scheme:[//[user[:password]@]host[:port]][path][?query][#fragment]" (RFC 3986 §3).
// A component whose pointer is null and length non-zero is pointed at inside lpszUrl; one
// with a buffer is copied (decoded with ICU_DECODE), its length the buffer's size on entry
// (ERROR_INSUFFICIENT_BUFFER with the size needed when too small); both null and 0: not
// wanted. The extra information is the query and fragment with their '?' or '#'. A port
// left out is the scheme's default. dwUrlLength 0: lpszUrl is zero-terminated.
QVT_WININET_API BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                       LPURL_COMPONENTSA lpUrlComponents);
QVT_WININET_API DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags,
                                       LPVOID* lppvData);

}  // extern "C"
