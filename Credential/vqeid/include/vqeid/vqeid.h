// vqeid: credential files (".eid"), PKCS #12 PFX files holding one user's signing identity as
// numbered elements (certificate, private key, signature image, preview bitmap,
// counter-signature, application data).
//
// A caller opens a credential (VQEID_RetrieveEIDObject, or VQEID_VerifyEIDObject, which also
// checks the file's MAC with the password) or makes a new one (VQEID_CreateEIDObject), reads,
// adds, deletes and replaces elements by type, writes the credential (VQEID_GetEIDObject) and
// frees the object (VQEID_FreeEIDObject). Elements are read from the file on the first
// element read. Password-based encryption, decryption and the MAC are done by the token
// providers KQEncrypt, KQDecrypt and KQSign, created through the component runtime when
// needed.
//
// Results are 0 or a code of the family 0x83ff09xx below. H_EID_OBJECT is a number looked up
// in a table, 0 names no object. Blobs handed out are freed with VQEID_FreeElementData.
//
// Threading: an object belongs to the thread that made it (its apartment); separate objects
// may be used on separate threads. The library takes no lock of its own.
#pragma once

#include <cstdint>

#define VQEID_API extern "C" __attribute__((visibility("default")))

using H_EID_OBJECT = uint32_t;
using EID_RESULT = int32_t;

// A byte blob.
struct eid_data_blob {
    uint32_t cbData;
    unsigned char* pbData;
};

// One element of a credential. Texts are zero-terminated (UTF-8); a null text is written as
// the empty text.
struct ElementDetails {
    uint32_t dwElementType;  // 0 to 9 (see below)
    char* szLocalKeyId;
    char* szFriendlyName;
    int32_t bEncrypted;    // 1: kept in a password-encrypted content
    eid_data_blob* pData;  // the element's bytes
};
using ELEMENT_DETAILS = ElementDetails;

// Four words that no operation of the library uses; kept for callers that name the record.
struct key_details {
    uint32_t dwWord1;
    uint32_t dwWord2;
    uint32_t dwWord3;
    uint32_t dwWord4;
};

// Element types.
inline constexpr uint32_t EID_CERTIFICATE = 0;      // the user's certificate (DER)
inline constexpr uint32_t EID_CRL = 1;              // read only from files made elsewhere
inline constexpr uint32_t EID_SIGNATURE_IMAGE = 2;  // the handwritten-signature image
inline constexpr uint32_t EID_PRIVATE_KEY = 3;      // a PKCS #8 PrivateKeyInfo in the clear
inline constexpr uint32_t EID_SHROUDED_KEY = 4;     // a PKCS #8 PrivateKeyInfo, stored encrypted
inline constexpr uint32_t EID_SAFE_CONTENTS = 5;    // read only from files made elsewhere
inline constexpr uint32_t EID_APPLICATION_DATA_2 = 6;
inline constexpr uint32_t EID_APPLICATION_DATA_1 = 7;
inline constexpr uint32_t EID_PREVIEW_BITMAP = 8;     // the preview bitmap of the signature
inline constexpr uint32_t EID_COUNTER_SIGNATURE = 9;  // an administrator's counter-signature

// ---- Results -------------------------------------------------------------------------------
#define VQEID_CODE(n) static_cast<EID_RESULT>(0x83ff0900u | (n))
inline constexpr EID_RESULT EID_S_OK = 0;
inline constexpr EID_RESULT EID_E_INVALID_ELEMENT = VQEID_CODE(0x01);
inline constexpr EID_RESULT EID_E_ELEMENT_NOT_FOUND = VQEID_CODE(0x02);
inline constexpr EID_RESULT EID_E_ENCODE = VQEID_CODE(0x03);
inline constexpr EID_RESULT EID_E_MAC_ALGORITHM = VQEID_CODE(0x05);
inline constexpr EID_RESULT EID_E_ENCRYPTION = VQEID_CODE(0x07);
inline constexpr EID_RESULT EID_E_CONVERSION = VQEID_CODE(0x08);
inline constexpr EID_RESULT EID_E_MAKE_ELEMENT = VQEID_CODE(0x09);
inline constexpr EID_RESULT EID_E_NO_CREDENTIAL = VQEID_CODE(0x0d);
inline constexpr EID_RESULT EID_E_MEMORY = VQEID_CODE(0x0e);  // also: the element table is full
inline constexpr EID_RESULT EID_E_WRITE_FILE = VQEID_CODE(0x0f);
inline constexpr EID_RESULT EID_E_DECODE = VQEID_CODE(0x11);
inline constexpr EID_RESULT EID_E_NO_AUTHSAFE = VQEID_CODE(0x12);
inline constexpr EID_RESULT EID_E_READ_ELEMENT = VQEID_CODE(0x13);
inline constexpr EID_RESULT EID_E_OID_TEXT = VQEID_CODE(0x14);
inline constexpr EID_RESULT EID_E_INVALID_CONTENT = VQEID_CODE(0x15);
inline constexpr EID_RESULT EID_E_DECRYPTION = VQEID_CODE(0x16);
inline constexpr EID_RESULT EID_E_EMPTY_SAFE_CONTENTS = VQEID_CODE(0x17);
inline constexpr EID_RESULT EID_E_ATTRIBUTE = VQEID_CODE(0x18);
inline constexpr EID_RESULT EID_E_VERSION = VQEID_CODE(0x19);
inline constexpr EID_RESULT EID_E_NO_MAC = VQEID_CODE(0x1a);
inline constexpr EID_RESULT EID_E_READ_BYTES = VQEID_CODE(0x1c);
inline constexpr EID_RESULT EID_E_WRONG_PASSWORD = VQEID_CODE(0x1d);
inline constexpr EID_RESULT EID_E_NO_OUTPUT = VQEID_CODE(0x1e);
inline constexpr EID_RESULT EID_E_READ_FILE = VQEID_CODE(0x1f);
inline constexpr EID_RESULT EID_E_NULL_HANDLE = VQEID_CODE(0x20);
inline constexpr EID_RESULT EID_E_ELEMENT_PRESENT = VQEID_CODE(0x21);
inline constexpr EID_RESULT EID_E_ENCRYPTED_DATA_VERSION = VQEID_CODE(0x24);
inline constexpr EID_RESULT EID_E_ENCRYPTED_DATA_CONTENT = VQEID_CODE(0x25);
inline constexpr EID_RESULT EID_E_EMPTY_AUTHSAFE = VQEID_CODE(0x26);
inline constexpr EID_RESULT EID_E_NO_ENCRYPTER = VQEID_CODE(0x27);
inline constexpr EID_RESULT EID_E_NO_DECRYPTER = VQEID_CODE(0x28);
#undef VQEID_CODE

// ---- Exports -------------------------------------------------------------------------------
// Texts: file names are zero-terminated paths (mapped like every path of the system);
// passwords are zero-terminated UTF-16 texts, null for none.

// A new, empty credential (no MAC yet); 0 when it cannot be made.
VQEID_API H_EID_OBJECT VQEID_CreateEIDObject(const char16_t* szPassword, const char* szFileName);
// Opens a credential from the blob's bytes, or from the file when the blob is null, without
// checking its MAC.
VQEID_API EID_RESULT VQEID_RetrieveEIDObject(const eid_data_blob* pEidBlob, const char* szFileName,
                                             const char16_t* szPassword, H_EID_OBJECT* phEid);
// The same, and the file's MAC must match the password (EID_E_WRONG_PASSWORD otherwise).
VQEID_API EID_RESULT VQEID_VerifyEIDObject(const eid_data_blob* pEidBlob, const char* szFileName,
                                           const char16_t* szPassword, H_EID_OBJECT* phEid);
// Fills bEncrypted and pData (a new blob) for the live element of type dwElementType.
VQEID_API EID_RESULT VQEID_GetElementData(H_EID_OBJECT hEid, ElementDetails* pElement);
VQEID_API EID_RESULT VQEID_CheckElementPresence(H_EID_OBJECT hEid, ElementDetails* pElement);
// Frees a blob handed out by the library (and its bytes).
VQEID_API void VQEID_FreeElementData(H_EID_OBJECT hEid, eid_data_blob* pBlob);
VQEID_API EID_RESULT VQEID_AddElement(H_EID_OBJECT hEid, ElementDetails element);
VQEID_API EID_RESULT VQEID_DeleteElement(H_EID_OBJECT hEid, ElementDetails element);
VQEID_API EID_RESULT VQEID_UpdateElement(H_EID_OBJECT hEid, ElementDetails oldElement,
                                         ElementDetails newElement);
// Writes the credential: into the output file when one is set, else as a new blob through
// ppEidBlob.
VQEID_API EID_RESULT VQEID_GetEIDObject(H_EID_OBJECT hEid, eid_data_blob** ppEidBlob);
// Replaces the password and empties the element table.
VQEID_API EID_RESULT VQEID_SetPassword(H_EID_OBJECT hEid, const char16_t* szPassword);
// Sets the output file name; a null or empty name changes nothing.
VQEID_API EID_RESULT VQEID_SetEIDDumpFileName(H_EID_OBJECT hEid, const char* szFileName);
// A later write adds a MAC only when the flag is exactly 1.
VQEID_API void VQEID_SetMACFlag(H_EID_OBJECT hEid, int32_t bFlag);
// Non-zero (low byte): a later write keeps the MacData as it was read.
VQEID_API void VQEID_RetainOldMAC(H_EID_OBJECT hEid, int32_t bFlag);
// 1 when the credential carries a MAC, else 0.
VQEID_API int32_t VQEID_CheckMACPresent(H_EID_OBJECT hEid);
// 1 when the credential has a shrouded key or content the password could not open, else 0.
VQEID_API int32_t VQEID_IsEncryptedDataPresent(H_EID_OBJECT hEid);
// Records that the caller attests a partial file; reading and writing are unchanged.
VQEID_API void VQEID_AttestPartialFile(H_EID_OBJECT hEid, int32_t bFlag);
VQEID_API void VQEID_FreeEIDObject(H_EID_OBJECT hEid);
