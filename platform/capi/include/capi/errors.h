// The result codes that CryptoAPI functions leave as the thread's last error when they
// answer FALSE (or null). Callers map them onto their own codes, so each function sets the
// code that real CryptoAPI sets for the same cause; the header of each function group says
// which.
#pragma once

#include "win/types.h"

// Provider, key and hash errors (facility 9, 0x80090001 up).
inline constexpr DWORD NTE_BAD_UID = 0x80090001;   // not a provider handle
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;  // not a hash handle
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;   // not a key handle, or a key of the wrong kind
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;  // bad padding, a bad length, a bad blob
inline constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
inline constexpr DWORD NTE_BAD_VER = 0x80090007;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr DWORD NTE_NO_KEY = 0x8009000D;
inline constexpr DWORD NTE_NO_MEMORY = 0x8009000E;
inline constexpr DWORD NTE_EXISTS = 0x8009000F;
inline constexpr DWORD NTE_PERM = 0x80090010;
inline constexpr DWORD NTE_NOT_FOUND = 0x80090011;
inline constexpr DWORD NTE_BAD_PROVIDER = 0x80090013;
inline constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr DWORD NTE_BAD_PUBLIC_KEY = 0x80090015;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_PROV_TYPE_ENTRY_BAD = 0x80090018;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr DWORD NTE_KEYSET_ENTRY_BAD = 0x8009001A;
inline constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
inline constexpr DWORD NTE_SIGNATURE_FILE_BAD = 0x8009001C;
inline constexpr DWORD NTE_PROVIDER_DLL_FAIL = 0x8009001D;
inline constexpr DWORD NTE_PROV_DLL_NOT_FOUND = 0x8009001E;
inline constexpr DWORD NTE_BAD_KEYSET_PARAM = 0x8009001F;
inline constexpr DWORD NTE_FAIL = 0x80090020;
inline constexpr DWORD NTE_SYS_ERR = 0x80090021;
inline constexpr DWORD NTE_SILENT_CONTEXT = 0x80090022;

// Message and encoding errors.
inline constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001;
inline constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002;
inline constexpr DWORD CRYPT_E_OID_FORMAT = 0x80091003;
inline constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004;
inline constexpr DWORD CRYPT_E_UNEXPECTED_ENCODING = 0x80091005;
inline constexpr DWORD CRYPT_E_AUTH_ATTR_MISSING = 0x80091006;
inline constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007;
inline constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008;
inline constexpr DWORD CRYPT_E_CONTROL_TYPE = 0x8009100C;
inline constexpr DWORD CRYPT_E_SIGNER_NOT_FOUND = 0x8009100E;
inline constexpr DWORD CRYPT_E_STREAM_MSG_NOT_READY = 0x80091010;

// Certificate store and property errors.
inline constexpr DWORD CRYPT_E_BAD_LEN = 0x80092001;
inline constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;
inline constexpr DWORD CRYPT_E_FILE_ERROR = 0x80092003;
inline constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
inline constexpr DWORD CRYPT_E_NO_PROVIDER = 0x80092006;
inline constexpr DWORD CRYPT_E_SELF_SIGNED = 0x80092007;
inline constexpr DWORD CRYPT_E_DELETED_PREV = 0x80092008;
inline constexpr DWORD CRYPT_E_NO_MATCH = 0x80092009;
inline constexpr DWORD CRYPT_E_UNEXPECTED_MSG_TYPE = 0x8009200A;
inline constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
inline constexpr DWORD CRYPT_E_NO_DECRYPT_CERT = 0x8009200C;
inline constexpr DWORD CRYPT_E_BAD_MSG = 0x8009200D;
inline constexpr DWORD CRYPT_E_NO_SIGNER = 0x8009200E;
inline constexpr DWORD CRYPT_E_PENDING_CLOSE = 0x8009200F;  // contexts of the closed store live on

// Decoding errors of the ASN.1 layer.
inline constexpr DWORD CRYPT_E_ASN1_ERROR = 0x80093100;
inline constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102;  // the encoding ends too early
inline constexpr DWORD CRYPT_E_ASN1_CORRUPT = 0x80093103;
inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
