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
#define AU_ERR_ENCODE 1         // encoding failed, or a conversion after decoding failed
#define AU_ERR_DECODE 2         // the input was not readable BER or did not match the type
#define AU_ERR_NOT_FOUND 3      // no such extension, attribute, name or entry
#define AU_ERR_INVALID_PARAM 4  // a required pointer is absent
#define AU_ERR_BAD_OID 5        // bad object identifier text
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
#define AUT_X509_CertLst 0x0104  // revocation dates must be UTCTime
#define AUT_X509_CertSNo 0x0105  // an octet buffer holding the INTEGER's contents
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
// Releasing only: the types of the certificate extensions that AU_GetCertExtValue decodes
// and that have no code above, so that every decoded extension can be released.
#define AUT_X509_EXT_IssuerAltName 0x0310               // 2.5.29.8, 2.5.29.18
#define AUT_X509_EXT_CRLNumber 0x0311                   // 2.5.29.20
#define AUT_X509_EXT_SubjectKeyIdentifier 0x0312        // 2.5.29.14
#define AUT_X509_EXT_CRLReason 0x0313                   // 2.5.29.21
#define AUT_X509_EXT_HoldInstruction 0x0314             // 2.5.29.23
#define AUT_X509_EXT_IssuingDistPointSyntax 0x0315      // 2.5.29.28
#define AUT_X509_EXT_NameConstraints 0x0316             // 2.5.29.30
#define AUT_X509_EXT_SubjectDirectoryAttributes 0x0317  // 2.5.29.9
#define AUT_X509_EXT_CPSuri 0x0318                      // 1.3.6.1.5.5.7.2.1
#define AUT_X509_EXT_UserNotice 0x0319                  // 1.3.6.1.5.5.7.2.2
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
// The container module (QVTFF). Lists, attributes and operations are released only;
// an application attribute is encoded and decoded only.
#define AUT_QVTFF_QVTFile 0x0A01
#define AUT_QVTFF_QVTData 0x0A02
#define AUT_QVTFF_QVTDatum 0x0A03
#define AUT_QVTFF_QVTTBSValue 0x0A04
#define AUT_QVTFF_QVTSignature 0x0A05
#define AUT_QVTFF_QVTValue 0x0A06
#define AUT_QVTFF_QVTAttribute 0x0A07
#define AUT_QVTFF_QVTUnauthAttrs 0x0A08
#define AUT_QVTFF_QVTAuthAttrs 0x0A09
#define AUT_QVTFF_QVTOperation 0x0A0A
#define AUT_QVTFF_QVTCertStatus 0x0A0B
#define AUT_QVTFF_QVTCert 0x0A0C
#define AUT_QVTFF_QVTCertStatusList 0x0A0D
#define AUT_QVTFF_QVTCertList 0x0A0E
#define AUT_QVTFF_QVTOperationList 0x0A0F
#define AUT_QVTFF_QVTOperationLists 0x0A10
#define AUT_QVTFF_QVTOperations 0x0A11
#define AUT_QVTFF_QVTAppAuthAttr 0x0A12
#define AUT_QVTFF_TSTokenInfo 0x0A13
#define AUT_PKCS_8_PrivateKeyInfo 0x0E00
#define AUT_PKCS_8_EncryptedPrivateKeyInfo 0x0E01

// CMS. The ...CI codes take and give the inner value, which travels inside a ContentInfo of
// its content type (signedData, envelopedData, digestedData); decoding a ContentInfo of
// another type gives 2.
#define AUT_PKCS_7_SignedDataCI 0x0201
#define AUT_PKCS_7_SignedData 0x0202
#define AUT_PKCS_7_EnvelopedDataCI 0x0203
#define AUT_PKCS_7_EnvelopedData 0x0204
#define AUT_PKCS_7_SignedAttributes 0x0205
#define AUT_PKCS_7_UnsignedAttributes 0x0206
#define AUT_PKCS_7_RecipientInfos 0x0207
// Written to a file as built (sets and strings in the order and form the value gives).
#define AUT_PKCS_7_EncryptedContentInfo 0x0208
#define AUT_PKCS_7_IssuerAndSerialNumber 0x0209
#define AUT_PKCS_7_SignerInfo 0x020A
#define AUT_PKCS_7_DigestedDataCI 0x020B
#define AUT_PKCS_7_DigestedData 0x020C
#define AUT_PKCS_7_ContentInfo 0x020D
#define AUT_PKCS_7_EncryptedData 0x020E
// The system's detail records.
#define AUT_DETAILS_SignDetails 0x0801
#define AUT_DETAILS_EncrDetails 0x0802
#define AUT_DETAILS_VerfResults 0x0803
#define AUT_DETAILS_PolicyBundle 0x0804
#define AUT_DETAILS_TSDetails 0x0805
#define AUT_DETAILS_TIDDetails 0x0806
// OCSP.
#define AUT_OCSP_ResponseBytes 0x0B01
#define AUT_OCSP_BasicOCSPResponse 0x0B02
#define AUT_OCSP_OCSPResponse 0x0B03
#define AUT_OCSP_ResponseData 0x0B04
#define AUT_OCSP_OCSPRequest 0x0B05
#define AUT_OCSP_TBSRequest 0x0B06
#define AUT_OCSP_Signature 0x0B07
// Validation settings.
#define AUT_VAL_ValDetails 0x0C00
#define AUT_VAL_ValMechanisms 0x0C02
#define AUT_VAL_ValMechType 0x0C03
#define AUT_VAL_ValMechanism 0x0C04
#define AUT_VAL_Servers 0x0C05
#define AUT_VAL_IssuerAndServerURL 0x0C06
#define AUT_VAL_Users 0x0C07
// The signed-attribute record of AU_GetAuthAttrsFromSignature: releasing it with this code
// does nothing (its fields are released with AU_Free). Release only.
#define AUT_AUTH_ATTRS 0x0F00
// Time-stamping.
#define AUT_TSP_TimeStampReq 0x1000
#define AUT_TSP_TimeStampResp 0x1001
#define AUT_TSP_TSTInfo 0x1002
// The digest and algorithm that an RSA signature encrypts.
#define AUT_DIGEST_DigestInfo 0x1102
// The web-form client's signed record.
#define AUT_WEBFORM_TBSData 0x1201
// ESS signing certificate.
#define AUT_ESS_SigningCertificate 0x2000
// PKCS #12.
#define AUT_PKCS_12_AuthenticatedSafe 0x3000
#define AUT_PKCS_12_SafeContents 0x3001
#define AUT_PKCS_12_PFX 0x3002
#define AUT_PKCS_12_SafeBag 0x3003
#define AUT_PKCS_12_KeyBag 0x3004
#define AUT_PKCS_12_PKCS8ShroudedKeyBag 0x3005
#define AUT_PKCS_12_CertBag 0x3006
#define AUT_PKCS_12_CRLBag 0x3007
#define AUT_PKCS_12_SecretBag 0x3008
#define AUT_PKCS_12_PKCS12PbeParams 0x3009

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
// otherwise as new bytes and their length, both required. 0; 1 encoding failed (with
// `fileName`, errno then says why the file could not be written: ENOSPC, EFBIG, ...; 0 when
// the encoding itself failed); 4; 10 code not encodable. (13)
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
// The bytes of a regular file that a buffer decoded from that file stands for: a descriptor
// of the file, open while the buffer lives (never to be closed by the caller), their offset
// and their number. 0; 4 when an argument is absent; 7 for a buffer in memory or naming a
// whole file. (59)
AU_API int AU_qbFileRange(qbuf* qb, int* fd, int64_t* offset, int64_t* length);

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

// ---- Certificates --------------------------------------------------------------------------
// An AU certificate context: a certificate decoded once (AU_CreateCertContext) and asked
// several questions. The cell holds the decoded AUT_X509_Cert value; only
// AU_DestroyCertContext frees it.
typedef struct AU_CERT_CONTEXT {
    void* cert;
} AU_CERT_CONTEXT;

// Selectors of AU_GetCertValues and AU_GetSignerCertInfoFromCertificate.
#define AUCV_ISSUER_NAME 0xD00              // DER of the issuer Name (also AUT_X501_Name)
#define AUCV_SIGNATURE_ALGORITHM 0xD01      // DER of the signature AlgoId (also AUT_X509_AlgoId)
#define AUCV_SUBJECT_PUBLIC_KEY_INFO 0xD02  // DER (also AUT_X509_SubPKeyInfo)
#define AUCV_SERIAL_NUMBER 0xD03            // the INTEGER's content octets, as stored
#define AUCV_SUBJECT_NAME 0xD04             // DER of the subject Name
#define AUCV_ISSUER_AND_SERIAL 0xD05        // DER of an IssuerAndSerialNumber

// Validity states of AU_IsCertExpired and AU_IsCertExpired2.
#define AU_CERT_NOT_YET_VALID (-1)
#define AU_CERT_VALID 0
#define AU_CERT_EXPIRED 1

// A new context from DER bytes (which stay the caller's). 0; 2 not a certificate; 4 an
// absent or empty argument. (9)
AU_API int AU_CreateCertContext(const unsigned char* der, uint32_t length,
                                AU_CERT_CONTEXT** context);
// Releases the decoded certificate and the cell: the release's result, or 4 when absent. (11)
AU_API int AU_DestroyCertContext(AU_CERT_CONTEXT* context);
// One part of the certificate (AUCV_*) as new bytes. 0; 4; 6; 10 other selector; otherwise
// the encoding's result. (20)
AU_API int AU_GetCertValues(uint32_t selector, AU_CERT_CONTEXT* context, uint32_t* length,
                            unsigned char** bytes);
// The first extension with the identifier: its critical flag (written first, when asked)
// and, when `length` is given, its raw value octets as new bytes; otherwise its value
// decoded by extension type into `decoded` (release with AU_ReleaseObject and the
// AUT_X509_EXT_ code of its type). 0; 2 the value does not decode; 3 no such extension, or
// decoded form asked of a type the library does not know; 4; 12 no context. (57)
AU_API int AU_GetCertExtValueAndCriticality(AU_CERT_CONTEXT* context, const OID* extnId,
                                            uint32_t* length, unsigned char** bytes, void** decoded,
                                            int32_t* critical);
// The same without the critical flag. (17)
AU_API int AU_GetCertExtValue(AU_CERT_CONTEXT* context, const OID* extnId, uint32_t* length,
                              unsigned char** bytes, void** decoded);
// The raw value of the suite's private policy extension (1.3.6.1.4.1.32473.0.2) of a DER
// certificate. 0; 2 not a certificate; 3 no such extension; 4. (15)
AU_API int AU_GetQVTPolicyExtFromCert(const AU_BLOB* cert, uint32_t* length, unsigned char** bytes);
// 0 when the certificate has exactly the issuer and serial number of a decoded
// AUT_PKCS_7_IssuerAndSerialNumber value (byte-wise, no folding); 9 otherwise; 4; 12. (28)
AU_API int AU_IsSameCert(AU_CERT_CONTEXT* context, const void* issuerAndSerial);
// The validity state (AU_CERT_*) of a DER certificate at the current time; the bounds
// themselves are within. 0; 2 not a certificate or unreadable validity (the state is not
// written); 4. (26)
AU_API int AU_IsCertExpired(const AU_BLOB* cert, int32_t* state);
// The same on a context. (27)
AU_API int AU_IsCertExpired2(AU_CERT_CONTEXT* context, int32_t* state);
// The subjectPublicKey bits as whole octets (for RSA the DER of the RSAPublicKey) in `key`
// (new bytes). 0; 2 not a certificate or no key bits; 4. (21, 22)
AU_API int AU_GetPublicKeyBlob(const AU_BLOB* cert, AU_BLOB* key);
AU_API int AU_GetPublicKeyBlob2(AU_CERT_CONTEXT* context, AU_BLOB* key);

// ---- Names and display texts ---------------------------------------------------------------
// Labelled parts of a Name ("CN = value", ...); each field absent or a new text. Freed with
// AU_RDNFree.
typedef struct AU_RDN_INFO {
    char* CN;
    char* T;
    char* OU;
    char* O;
    char* STREET;
    char* L;
    char* P;
    char* PostalCode;
    char* E;
    char* C;
    char* G;
    char* SN;
} AU_RDN_INFO;

// One extension of AU_CERT_INFO's list, in certificate order. The text, the blob, its bytes
// and the node itself are freed with AU_Free.
typedef struct AU_CERT_EXT {
    unsigned char critical;
    char* oid;       // dotted text
    AU_BLOB* value;  // the raw extension value octets
    struct AU_CERT_EXT* next;
} AU_CERT_EXT;

// The pieces of a certificate's description as separate texts, each absent or new (freed
// with AU_Free).
typedef struct AU_CERT_INFO {
    char* issuer;  // multi-line, labelled
    char* subject;
    char* signatureAlgorithm;
    char* version;  // "V1", "V2" or "V3"
    char* serialNumber;
    char* notBefore;  // local time
    char* notAfter;
    char* publicKeyAlgorithm;
    char* publicKeyLength;  // bits, RSA keys only
    AU_CERT_EXT* extensions;
} AU_CERT_INFO;

// The preferred single name of the subject (AUCV_SUBJECT_NAME) or issuer (AUCV_ISSUER_NAME)
// of a DER certificate, or an absent text when the Name has none. 0; 2; 4 other selector.
// (25)
AU_API int AU_GetSignerCertInfoFromCertificate(const AU_BLOB* cert, uint32_t selector, char** name);
// The same for the subject. (18)
AU_API int AU_GetCertSubjName(const AU_BLOB* cert, char** name);
// The subject's multi-line name text without labels (values ended by CR LF). 0; 4. (19)
AU_API int AU_GetCertSubjName2(AU_CERT_CONTEXT* context, char** text);
// The labelled parts of a decoded AUT_X501_Name. All fields are cleared first. 0; 4. (23)
AU_API int AU_GetRDNDisplayString(const void* name, AU_RDN_INFO* info);
// Frees the texts of the record (and clears the fields). 0; 4. (58)
AU_API int AU_RDNFree(AU_RDN_INFO* info);
// The multi-line description of a DER certificate, or of a context. 0; 2; 4. (4, 5)
AU_API int AU_CertDisplayString(const AU_BLOB* cert, char** text);
AU_API int AU_CertDisplayString2(AU_CERT_CONTEXT* context, char** text);
// The pieces of the description as a record. 0; 2 not a certificate (the record is left
// untouched); 4; 6. (6)
AU_API int AU_CertInfo(const AU_BLOB* cert, AU_CERT_INFO* info);

// ---- Signatures ----------------------------------------------------------------------------
// The signing time and the suite's own signed attributes (1.3.6.1.4.1.32473.0.3.x) of a
// signature's first signer. Each field is absent or a new allocation freed with AU_Free
// (the digest record's blob and its bytes too); the image file is the caller's to delete.
typedef struct AU_AUTH_ATTRS {
    char* signingTime;             // UTC: "Tuesday 2007/6/19  14:5:9:0"
    char* location;                // .4
    char* reason;                  // .0
    char* comments;                // .3
    char* imageFile;               // .1: a "Zul" temporary file holding the signature image
    unsigned char* verifyResults;  // .5
    uint32_t verifyResultsLength;
    void* reserved;         // never written
    AU_BLOB* digestRecord;  // .2
} AU_AUTH_ATTRS;

// Reads the signed attributes of the first signer of a DER ContentInfo holding a
// SignedData into the record, which the caller clears first: only the fields of the
// attributes found are written. 0; 2 not a signature; 3 no signer; 4; 6. (16)
AU_API int AU_GetAuthAttrsFromSignature(const AU_BLOB* signature, AU_AUTH_ATTRS* attrs);
// A copy of the candidate certificate (of candidates[0] to candidates[lastIndex]) that the
// first signer of a DER SignedData (not inside a ContentInfo) names by issuer and serial
// number. The out blob is cleared first. 0; 2 not a SignedData; 3 no such candidate, or no
// signer; 4. (24)
AU_API int AU_GetSignerCertFromSignature(const AU_BLOB* signature, const AU_BLOB* candidates,
                                         int32_t lastIndex, AU_BLOB* signerCert);
// The signature (a DER ContentInfo holding a SignedData, from `signatureFile` when given,
// else from `signature`) with the certificate added to its certificate set: into a new
// "Zul" temporary file whose name goes to `newFile` when that is given (the caller deletes
// the file), else as new bytes in `newSignature`. 0; 2 the signature or the certificate
// does not decode; 4; otherwise the encoding's result. (1)
AU_API int AU_AddCertToSignatureBlob(const AU_BLOB* signature, const char* signatureFile,
                                     const AU_BLOB* cert, AU_BLOB* newSignature, char** newFile);

#ifdef __cplusplus
}
#endif
