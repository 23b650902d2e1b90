// asnkit: the ASN.1 and certificate library's flat C interface.
//
// Every export returns one of the small AU_ result codes below (unless its comment says
// otherwise) and never raises. Memory handed out is released with the matching asnkit
// call: bytes, texts and plain allocations with AU_Free, OID values with AU_oidFree,
// elements with AU_peFree, octet buffers with AU_qbFree. Results that the comment calls
// "shared" belong to the library and stay valid only until the next call of the same kind
// by any thread; copy them at once.
//
// The records below have the layout that the library uses internally, so values pass
// through unchanged. PE and qbuf are opaque to callers.
//
// Threading: every export that reaches the ASN.1 runtime holds the library's one recursive
// lock for its whole run, so the exports may be called from any thread.
//
// The number after each export is its fixed ordinal.
#pragma once

#include <stdint.h>
#include <time.h>

#define AU_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes --------------------------------------------------------------------------
#define AU_SUCCESS 0
#define AU_ERR_ENCODE 1          // encoding failed, or a conversion after decoding failed
#define AU_ERR_DECODE 2          // the input was not readable BER or did not match the type
#define AU_ERR_NOT_FOUND 3       // no such extension, attribute, name or entry
#define AU_ERR_INVALID_PARAM 4   // a required pointer is absent
#define AU_ERR_BAD_OID 5         // bad object identifier text
#define AU_ERR_NO_MEMORY 6
#define AU_ERR_CONVERSION 7      // conversion failed (base64, element to text)
#define AU_ERR_DIFFERENT 9       // comparisons
#define AU_ERR_NOT_SUPPORTED 10  // unknown type code, or operation not implemented
#define AU_ERR_BIT_OPERATION 11
#define AU_ERR_NO_CERT 12

// ---- Records -------------------------------------------------------------------------------
// A byte blob: laid out like the providers' ZUL_DATA_BLOB, so callers pass theirs.
typedef struct AU_BLOB {
    uint32_t cbData;
    unsigned char* pbData;
} AU_BLOB;

// An OBJECT IDENTIFIER: `count` arcs, most significant first.
typedef struct OID {
    int32_t count;
    uint32_t* arcs;
} OID;

// Flags of UTCtime.
#define AU_UT_ZONE 0x01  // a zone was given (`zone` is meaningful)
#define AU_UT_SEC 0x02   // seconds were given
#define AU_UT_USEC 0x04  // a fraction of a second was given

// A broken-down ASN.1 time.
typedef struct UTCtime {
    int32_t year;   // full year, e.g. 1999
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
    int32_t hour;
    int32_t min;
    int32_t sec;
    int32_t usec;   // microseconds
    int32_t zone;   // minutes east of UTC
    int32_t flags;  // AU_UT_*
} UTCtime;

// An element of a BER encoding, and an octet buffer (opaque).
typedef struct PE PE;
typedef struct qbuf qbuf;

// Conversion codes of AU_Convert2PE and AU_pe2str.
#define AUT_PRIM_ELEMENT 0x0701  // one complete DER element of any type
#define AUT_PRIM_OCTET_STRING 0x0702
#define AUT_PRIM_IA5String 0x0703
#define AUT_PRIM_NumericString 0x0704
#define AUT_PRIM_PrintableString 0x0705
#define AUT_PRIM_T61String 0x0706
#define AUT_PRIM_VideotexString 0x0707
#define AUT_PRIM_GraphicString 0x0708
#define AUT_PRIM_VisibleString 0x0709
#define AUT_PRIM_GeneralString 0x070A
#define AUT_PRIM_BMPString 0x070B
#define AUT_PRIM_UniversalString 0x070C
#define AUT_PRIM_BIT_STRING 0x070E
#define AUT_PRIM_NULL 0x0711
#define AUT_PRIM_UTF8String 0x0712

// Type codes of the object codec (AU_EncodeObject, AU_DecodeObject, AU_ReleaseObject,
// AU_DeepCopy): the high byte names a group, the low byte a type. Decoded values are the
// schema's records, released with AU_ReleaseObject and the same code. AUT_PRIM_OCTET_STRING
// and AUT_PRIM_IA5String above are type codes too (an octet buffer as OCTET STRING, and as
// IA5String for encoding only).
#define AUT_X509_Cert 0x0101
#define AUT_X509_AlgoId 0x0102
#define AUT_X509_SubPKeyInfo 0x0103
#define AUT_X509_CertLst 0x0104     // revocation dates must be UTCTime
#define AUT_X509_CertSNo 0x0105     // an octet buffer holding the INTEGER's contents
#define AUT_X509_CertPath 0x0106
#define AUT_X509_ToSgnCert 0x0107
#define AUT_X509_EXT_CRLDistPoints 0x0301
#define AUT_X509_EXT_GeneralName 0x0302
#define AUT_X509_EXT_SubjectAltName 0x0303
// Decoding and releasing only:
#define AUT_X509_EXT_KeyUsage 0x0304  // a BIT STRING element
#define AUT_X509_EXT_PrivateKeyUsagePeriod 0x0305
#define AUT_X509_EXT_CertPolicySet 0x0306
#define AUT_X509_EXT_AuthorityKeyIdentifier 0x0307
#define AUT_X509_EXT_BasicConstraints 0x0308  // pathLenConstraint -1 when absent
#define AUT_X509_EXT_CertificatePolicies 0x0309
#define AUT_X509_EXT_ExtendedKeyUsage 0x030A
#define AUT_X509_EXT_AuthorityInfoAccessSyntax 0x030B
#define AUT_X509_EXT_PolicyMappings 0x030D
#define AUT_X509_EXT_PolicyConstraints 0x030E
#define AUT_X509_EXT_SkipCerts 0x030F
#define AUT_X501_AttrTypeVal 0x0401
#define AUT_X501_Name 0x0402
#define AUT_X501_Attribute 0x0403
#define AUT_PKCS_1_RSAPrivateKey 0x0501
#define AUT_PKCS_1_RSAPublicKey 0x0502
#define AUT_RC2_RC2CBCParameter 0x0601
// A 32-bit integer (a new allocation, released as such); decoding reads the contents of any
// element of 1 to 4 bytes, and contents it cannot read give -1 with success.
#define AUT_PRIM_INT32 0x070F
// An OID, read from any element (encoding and decoding only; release with AU_oidFree).
#define AUT_PRIM_OBJECT_IDENTIFIER 0x0710
// A UTCtime record. Decoding returns the library's shared record (valid until the next time
// conversion); releasing it does nothing.
#define AUT_TIME_UTCTime 0x0901
#define AUT_TIME_GeneralizedTime 0x0902
#define AUT_PKCS_8_PrivateKeyInfo 0x0E00
#define AUT_PKCS_8_EncryptedPrivateKeyInfo 0x0E01

// ---- Allocation ----------------------------------------------------------------------------
// A zero-filled allocation of `size` bytes, or null. (52)
AU_API void* AU_Malloc(uint32_t size);
// Releases bytes, texts and plain allocations that an export handed out; null is ignored.
// Always 0. (14)
AU_API int AU_Free(void* p);
// Destroys the library's private heap, if one was made. (51)
AU_API void AU_FreeLocalHeap(void);

// ---- Object codec --------------------------------------------------------------------------
// The DER of a value by type code: with `fileName` written into a new "Zul" temporary file
// whose path is returned (the caller deletes the file; `length`, when given, gets its size);
// otherwise as new bytes and their length, both required. 0; 1 encoding failed; 4; 10 code
// not encodable. (13)
AU_API int AU_EncodeObject(uint32_t code, const void* value, uint32_t* length,
                           unsigned char** bytes, char** fileName);
// A new value of the code's type from the first BER element of `fileName` (only read) or of
// the bytes. 0; 1 (a failed conversion, and a failed decoding of AUT_X509_CertPath and
// AUT_RC2_RC2CBCParameter); 2 decoding failed; 4 no out pointer; 10 code not decodable. (10)
AU_API int AU_DecodeObject(uint32_t code, uint32_t length, const unsigned char* bytes,
                           const char* fileName, void** value);
// Releases a value that AU_DecodeObject handed out; null is ignored. 0, or 10. (29)
AU_API int AU_ReleaseObject(uint32_t code, void* value);
// A separate copy of a value through its encoding. The first failing step's result. (50)
AU_API int AU_DeepCopy(uint32_t code, const void* value, void** copy);
// The PKCS #8 PrivateKeyInfo (version 0, rsaEncryption without parameters) around the DER
// of an RSAPrivateKey, as new bytes in `out`. 0; 1; 4; 5; 6. (56)
AU_API int AU_EncodePrivateKey(const AU_BLOB* in, AU_BLOB* out);

// ---- Base64 --------------------------------------------------------------------------------
// Bytes to base64 text in lines of 72 characters, each ended by CR LF. The out blob gets a
// new zero-terminated text; its length counts the terminator. 0, or 7 for an absent
// argument or a text too large. (3)
AU_API int AU_BinToBase64(const AU_BLOB* in, AU_BLOB* out);
// Base64 text to bytes. White space is skipped; decoding ends at a line that begins with
// "-" (an armour line), at a zero byte, or after a padded group. 0, or 7 for an absent
// argument, an empty input, a character outside the alphabet, misplaced padding or a group
// cut short by the end of the text. (2)
AU_API int AU_Base64ToBin(const AU_BLOB* in, AU_BLOB* out);

// ---- Object identifiers --------------------------------------------------------------------
// Dotted text of an OID (the empty text for an absent OID or one without arcs). 0, 4, 6. (31)
AU_API int AU_oid2str(const OID* oid, char** text);
// A new OID from dotted text of 1 to 19 arcs. 0; 4 absent argument; 5 bad text (the out
// value is then untouched); 6. (45)
AU_API int AU_str2oid(const char* text, OID** oid);
// A new OID with the same arcs. 0; 4 absent argument or no arcs; 6. (33)
AU_API int AU_oidCopy(const OID* source, OID** copy);
// Releases an OID that an export handed out. 0, or 4 when absent. (34)
AU_API int AU_oidFree(OID* oid);
// 0 when both have the same arcs or both are absent, else 9. (32)
AU_API int AU_oidCmp(const OID* a, const OID* b);
// The display name of a dotted OID text ("1.3.14.3.2.26" gives "SHA-1"), or a copy of the
// text when it has none. 0; 4 absent argument; 3 when no copy can be made. (35)
AU_API int AU_oidstr2DisplayString(const char* oidText, char** displayName);
// The dotted text whose display name is exactly `displayName`. 0; 4; 3 when no entry has
// that name. (12)
AU_API int AU_DisplayString2oidstr(const char* displayName, char** oidText);

// ---- Elements ------------------------------------------------------------------------------
// An element made from bytes by conversion code, or with `fileName` the first BER element
// of that file whatever the code. For AUT_PRIM_BIT_STRING `length` counts bits. 0; 4; 7
// when nothing is made; 10 unsupported code. (7)
AU_API int AU_Convert2PE(uint32_t code, const unsigned char* bytes, uint32_t length,
                         const char* fileName, PE** pe);
// An element's bytes by conversion code (zero-terminated; the length does not count the
// terminator), or with `fileName` its DER written into a new temporary file whose name is
// returned (the caller deletes the file) and whose size goes to `length` when given. The
// element stays the caller's. 0; 4; 7 when nothing is produced; 10 unsupported code. (36)
AU_API int AU_pe2str(uint32_t code, PE* pe, uint32_t* length, unsigned char** bytes,
                     char** fileName);
// A deep copy. 0; 4; 6. (38)
AU_API int AU_peCopy(PE* pe, PE** copy);
// Releases an element. 0, or 4 when absent. (39)
AU_API int AU_peFree(PE* pe);
// Not provided: always 10. (37)
AU_API int AU_peCmp(PE* a, PE* b);
// Bit n of a BIT STRING element (bit 0 is the most significant bit of the first octet):
// 1 or 0 (0 for an absent element or a bit beyond the end). Not a result code. (53)
AU_API int AU_BitTest(PE* pe, int32_t bit);
// Set or clear bit n, lengthening the string to n + 1 bits when needed. 0; 4; 11. (54, 55)
AU_API int AU_BitOn(PE* pe, int32_t bit);
AU_API int AU_BitOff(PE* pe, int32_t bit);

// ---- Octet buffers -------------------------------------------------------------------------
// An octet buffer holding a copy of the bytes, or with `fileName` one that reads that file
// when used (the file is not opened now and is never deleted by the library). 0; 4; 7. (8)
AU_API int AU_Convert2qb(const unsigned char* bytes, uint32_t length, const char* fileName,
                         qbuf** qb);
// The buffer's octets: with `fileName` written to that file (created or emptied first);
// otherwise as new zero-terminated bytes and, when `length` is given, their number.
// 0; 4; 7 when no bytes or no file are produced. (40)
AU_API int AU_qb2strl(qbuf* qb, uint32_t* length, unsigned char** bytes, const char* fileName);
// A copy (a file-backed buffer's copy names the same file). 0; 4; 6. (42)
AU_API int AU_qbCopy(qbuf* qb, qbuf** copy);
// Releases a buffer. 0, or 4 when absent. (43)
AU_API int AU_qbFree(qbuf* qb);
// 0 when both hold the same octets, however segmented; 9 otherwise; 4 when one is absent. (41)
AU_API int AU_qbCmp(qbuf* a, qbuf* b);

// ---- Times ---------------------------------------------------------------------------------
// A UTCTime text of `length` characters (no terminator needed) as a shared record, or an
// absent record when it does not parse. 0, or 4 when an argument is absent. (46)
AU_API int AU_str2utct(int32_t length, const char* text, UTCtime** time);
// A GeneralizedTime text as a shared record, or an absent record when it does not parse.
// Note the order: text, then length. 0; 4 when the text is absent or the length is 0. (44)
AU_API int AU_str2gent(const char* text, int32_t length, UTCtime** time);
// The time as UTCTime text, shared. 0 or 4. (49)
AU_API int AU_utc2str(const UTCtime* time, char** text);
// The time in UTC (zone offset applied) as a new C calendar record. 0; 4; 6. (48)
AU_API int AU_ut2tm(const UTCtime* time, struct tm** out);
// Fills the caller's record from a C calendar record taken as UTC (offset 0, flags zone
// and seconds). 0 or 4. (47)
AU_API int AU_tm2ut(const struct tm* in, UTCtime* time);
// A zero-terminated GeneralizedTime text in UTC as a new C calendar record; 0 with an
// absent record when the text does not parse. 0; 4; 6. (30)
AU_API int AU_gen2tm(const char* text, struct tm** out);

#ifdef __cplusplus
}
#endif
