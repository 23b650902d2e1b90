// Signed and hashed messages (PKCS#7 / CMS, RFC 5652): encoding, decoding, verification of
// signatures, and the store of a message's certificates.
//
// Encoding. CryptMsgOpenToEncode makes a SignedData with one signer (CMSG_SIGNED) or a
// DigestedData (CMSG_HASHED) around content given through CryptMsgUpdate; the last update
// has fFinal set, and from then on the encoding can be fetched. A SignedData is version 1,
// its signer identified by the issuer and serial number of pCertInfo, with the hash
// algorithm's OID (NULL parameters when none are given) as digest algorithm and
// rsaEncryption as signature algorithm. The signature is made with the key pair in the
// slot dwKeySpec of hCryptProv's container. Signed attributes are present when the signer
// has authenticated attributes, when CMSG_AUTHENTICATED_ATTRIBUTES_FLAG is given or when
// the inner content type is not data; they begin with contentType and messageDigest and
// are signed as their DER SET OF. Content is carried in an OCTET STRING, whatever its type.
//   CMSG_DETACHED_FLAG     the content is not carried; it is only hashed, as it comes,
//                          never held whole
//   CMSG_BARE_CONTENT_FLAG see CryptMsgCalculateEncodedLength and CMSG_BARE_CONTENT_PARAM
// Stream output (CMSG_STREAM_INFO) is not offered: ERROR_NOT_SUPPORTED.
//
// Decoding. CryptMsgOpenToDecode with message type 0 takes a ContentInfo (BER, as well as
// DER), with CMSG_SIGNED a SignedData alone. The encoding comes through CryptMsgUpdate,
// the last part with fFinal. With CMSG_DETACHED_FLAG the updates after that final one
// are the content, the last one final again; it is hashed as it comes, never held.
//
// Parameters (CryptMsgGetParam, with the size protocol of the library: a null pvData
// stores the size; a buffer too small stores it and fails with ERROR_MORE_DATA):
//   CMSG_TYPE_PARAM               DWORD, CMSG_SIGNED or CMSG_HASHED (decoded: also the
//                                 other types a ContentInfo names)
//   CMSG_CONTENT_PARAM            encoded: the whole ContentInfo; decoded: the content the
//                                 message carries (none: 0 bytes)
//   CMSG_BARE_CONTENT_PARAM       encoded: the SignedData or DigestedData alone
//   CMSG_INNER_CONTENT_TYPE_PARAM the OID text of the content's type, terminated
//   CMSG_SIGNER_COUNT_PARAM       DWORD
//   CMSG_SIGNER_INFO_PARAM        CMSG_SIGNER_INFO of signer dwIndex
//   CMSG_SIGNER_CERT_INFO_PARAM   CERT_INFO of signer dwIndex, only Issuer and SerialNumber
//                                 (a signer named by subject key identifier: the
//                                 szOID_KEYID_RDN name and a zero serial number)
//   CMSG_CERT_COUNT_PARAM         DWORD
//   CMSG_CERT_PARAM               the encoding of certificate dwIndex
//   CMSG_COMPUTED_HASH_PARAM      the hash of the content (decoded: under signer dwIndex's
//                                 algorithm), once the content is final
// Serial numbers are least significant byte first, as everywhere in CERT_INFO.
//
// Errors: ERROR_INVALID_HANDLE for a handle that is not a message, E_INVALIDARG for a
// missing or malformed argument, CRYPT_E_INVALID_MSG_TYPE for a message type or a parameter
// the message does not have, CRYPT_E_MSG_ERROR for an update after the final one or a
// parameter that needs the final update first, CRYPT_E_UNKNOWN_ALGO for a hash algorithm
// not offered, NTE_NO_KEY when the signer's slot holds no key, CRYPT_E_INVALID_INDEX for
// an index past the last signer or certificate, CRYPT_E_ASN1_BADTAG for input that is not
// a message. Verification: CRYPT_E_SIGNER_NOT_FOUND (no signer with that issuer and
// serial, or with that certificate's subject key identifier), CRYPT_E_AUTH_ATTR_MISSING
// (signed attributes without contentType or messageDigest), CRYPT_E_HASH_VALUE
// (messageDigest is not the content's hash), NTE_BAD_ALGID (a signature algorithm other
// than RSA PKCS #1 v1.5), NTE_BAD_SIGNATURE.
//
// Threading: every function may be called from any thread; one message is used by one
// thread at a time (calls on it are serialised).
#pragma once

#include "capi/certificates.h"
#include "capi/types.h"

// Message types.
inline constexpr DWORD CMSG_DATA = 1;
inline constexpr DWORD CMSG_SIGNED = 2;
inline constexpr DWORD CMSG_ENVELOPED = 3;
inline constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
inline constexpr DWORD CMSG_HASHED = 5;
inline constexpr DWORD CMSG_ENCRYPTED = 6;

// Flags of CryptMsgOpenToEncode and CryptMsgOpenToDecode.
inline constexpr DWORD CMSG_BARE_CONTENT_FLAG = 0x00000001;
inline constexpr DWORD CMSG_LENGTH_ONLY_FLAG = 0x00000002;
inline constexpr DWORD CMSG_DETACHED_FLAG = 0x00000004;
inline constexpr DWORD CMSG_AUTHENTICATED_ATTRIBUTES_FLAG = 0x00000008;

// CryptMsgGetParam parameters.
inline constexpr DWORD CMSG_TYPE_PARAM = 1;
inline constexpr DWORD CMSG_CONTENT_PARAM = 2;
inline constexpr DWORD CMSG_BARE_CONTENT_PARAM = 3;
inline constexpr DWORD CMSG_INNER_CONTENT_TYPE_PARAM = 4;
inline constexpr DWORD CMSG_SIGNER_COUNT_PARAM = 5;
inline constexpr DWORD CMSG_SIGNER_INFO_PARAM = 6;
inline constexpr DWORD CMSG_SIGNER_CERT_INFO_PARAM = 7;
inline constexpr DWORD CMSG_CERT_COUNT_PARAM = 11;
inline constexpr DWORD CMSG_CERT_PARAM = 12;
inline constexpr DWORD CMSG_COMPUTED_HASH_PARAM = 22;

// CryptMsgControl operations.
inline constexpr DWORD CMSG_CTRL_VERIFY_SIGNATURE = 1;

// The content type of plain data.
#define szOID_RSA_data "1.2.840.113549.1.7.1"

// CertOpenStore over a message (pvPara: the HCRYPTMSG): a memory store holding its
// certificates in message order.
#define CERT_STORE_PROV_MSG (reinterpret_cast<LPCSTR>(1))

using CRYPT_ATTR_BLOB = CRYPTOAPI_BLOB;
using CERT_BLOB = CRYPTOAPI_BLOB;
using CRL_BLOB = CRYPTOAPI_BLOB;

struct CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
};

// One signer of a message to encode. Attribute values are whole encodings.
struct CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;  // its Issuer and SerialNumber name the signer
    HCRYPTPROV hCryptProv;
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
};
using PCMSG_SIGNER_ENCODE_INFO = CMSG_SIGNER_ENCODE_INFO*;

// A signed message to encode: exactly one signer; certificates as encodings; no CRLs.
struct CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    CERT_BLOB* rgCertEncoded;
    DWORD cCrlEncoded;
    CRL_BLOB* rgCrlEncoded;
};

// A hashed message to encode (hCryptProv is not used).
struct CMSG_HASHED_ENCODE_INFO {
    DWORD cbSize;
    HCRYPTPROV hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
};

// A signer of a decoded message; blobs as in the encoding (the serial number least
// significant byte first), attribute values whole encodings.
struct CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_SIGNER_INFO = CMSG_SIGNER_INFO*;

using PFN_CMSG_STREAM_OUTPUT = BOOL (*)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);
struct CMSG_STREAM_INFO {
    DWORD cbContent;
    PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
    void* pvArg;
};
using PCMSG_STREAM_INFO = CMSG_STREAM_INFO*;

extern "C" {

// pvMsgEncodeInfo: a CMSG_SIGNED_ENCODE_INFO or a CMSG_HASHED_ENCODE_INFO.
// pszInnerContentObjID: the content's type (null: data).
QVT_CAPI_API HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                            const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                            PCMSG_STREAM_INFO pStreamInfo);

// The length of the encoding CryptMsgOpenToEncode would make with the same arguments for
// cbData bytes of content: the ContentInfo, or with CMSG_BARE_CONTENT_FLAG the SignedData
// or DigestedData alone. 0 with the last error set when it cannot be told (NTE_NO_KEY when
// the signer's slot holds no key).
QVT_CAPI_API DWORD CryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags,
                                                  DWORD dwMsgType, const void* pvMsgEncodeInfo,
                                                  LPSTR pszInnerContentObjID, DWORD cbData);

// hCryptProv and pRecipientInfo are not used; pStreamInfo must be null.
QVT_CAPI_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                            HCRYPTPROV hCryptProv, PCERT_INFO pRecipientInfo,
                                            PCMSG_STREAM_INFO pStreamInfo);

QVT_CAPI_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                 BOOL fFinal);

QVT_CAPI_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                   void* pvData, DWORD* pcbData);

// CMSG_CTRL_VERIFY_SIGNATURE (pvCtrlPara: the signer's certificate's CERT_INFO) checks
// the signature of the signer with that certificate's issuer and serial number (or its
// subject key identifier) against the content and that certificate's public key. The
// content must be final.
QVT_CAPI_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                  const void* pvCtrlPara);

// Another handle on the same message; each is closed on its own.
QVT_CAPI_API HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg);

// Null is accepted (TRUE).
QVT_CAPI_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);

}  // extern "C"
