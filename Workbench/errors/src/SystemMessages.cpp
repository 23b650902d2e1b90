// The system's messages, standing in for the platform's message table: the texts of the
// codes that the system's components meet without mapping them (Win32 errors of the platform
// layer, the common COM codes, and the CryptoAPI NTE_ and CRYPT_E_ codes). A Win32 error that
// stands for a POSIX error takes the C library's text for it (strerror); the others have
// texts of their own. A Win32 error is also known in its HRESULT form (0x8007xxxx).
#include <cerrno>
#include <cstring>

#include "com/unknown.h"
#include "workbench/ErrorMessageTable.h"

namespace qvt::workbench {
namespace {

// A row gives its message in one of two ways. A non-null text is the message itself, while a null
// text sends SystemMessageText to the C library with posixError. The rows are built through Posix
// and Text below, which keep the two forms apart, so a new row should go through one of them as
// well.
struct SystemMessage {
    // Matched as a whole 32-bit value. Win32 errors are stored as plain numbers, such as 5 for
    // ERROR_ACCESS_DENIED, while COM, storage and CryptoAPI codes keep their severity and facility
    // bits, as in 0x80090016. A Win32 error needs no second row for its 0x8007 form, because
    // SystemMessageText strips that prefix.
    DWORD code;
    // Rows made by Text hold 0 here as a filler that is not read.
    int posixError;  // the text is strerror's for this errno when text is null
    // In the table this points to a string literal or is null, so there is nothing to free.
    const char* text;
};

// Stores the errno and not its message, because the table is a compile-time constant while the C
// library's text is fetched at run time and can depend on the locale. Several codes may share one
// errno: ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY and 0x80030008 all carry ENOMEM and so produce
// the same text.
constexpr SystemMessage Posix(DWORD code, int error) { return {code, error, nullptr}; }
// The text must not be null: SystemMessageText would take such a row for one made by Posix and
// answer with the C library's message for errno 0.
constexpr SystemMessage Text(DWORD code, const char* text) { return {code, 0, text}; }
// An HRESULT is a signed 32-bit number, so failure codes are negative, while the table's keys are
// unsigned. The cast keeps the bit pattern: E_FAIL is -2147467259 as a signed number and becomes
// the key 0x80004005. The codes written as hexadecimal literals in the table are unsigned already
// and do not need it.
constexpr DWORD Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// clang-format off
constexpr SystemMessage kSystemMessages[] = {
    // Win32 errors.
    Text(ERROR_SUCCESS, "The operation completed successfully."),
    Text(ERROR_INVALID_FUNCTION, "Incorrect function."),
    Posix(ERROR_FILE_NOT_FOUND, ENOENT),
    Posix(ERROR_PATH_NOT_FOUND, ENOTDIR),
    Posix(ERROR_TOO_MANY_OPEN_FILES, EMFILE),
    Posix(ERROR_ACCESS_DENIED, EACCES),
    Posix(ERROR_INVALID_HANDLE, EBADF),
    Posix(ERROR_NOT_ENOUGH_MEMORY, ENOMEM),
    Text(ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."),
    Text(ERROR_INVALID_DATA, "The data is invalid."),
    Posix(ERROR_OUTOFMEMORY, ENOMEM),
    Text(ERROR_NO_MORE_FILES, "There are no more files."),
    Text(ERROR_WRITE_FAULT, "The system cannot write to the specified device."),
    Text(ERROR_READ_FAULT, "The system cannot read from the specified device."),
    Posix(ERROR_GEN_FAILURE, EIO),
    Posix(ERROR_SHARING_VIOLATION, EBUSY),
    Text(ERROR_HANDLE_EOF, "Reached the end of the file."),
    Posix(ERROR_NOT_SUPPORTED, ENOTSUP),
    Text(ERROR_BAD_NETPATH, "The network path was not found."),
    Posix(ERROR_FILE_EXISTS, EEXIST),
    Posix(ERROR_INVALID_PARAMETER, EINVAL),
    Posix(ERROR_BROKEN_PIPE, EPIPE),
    Posix(ERROR_BUFFER_OVERFLOW, ENAMETOOLONG),
    Posix(ERROR_DISK_FULL, ENOSPC),
    Text(ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."),
    Text(ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."),
    Text(ERROR_MOD_NOT_FOUND, "The specified module could not be found."),
    Text(ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."),
    Posix(ERROR_DIR_NOT_EMPTY, ENOTEMPTY),
    Text(ERROR_BAD_PATHNAME, "The specified path is invalid."),
    Posix(ERROR_ALREADY_EXISTS, EEXIST),
    Text(ERROR_BAD_EXE_FORMAT, "The file is not a valid application for this machine."),
    Text(ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."),
    Posix(ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG),
    Posix(ERROR_FILE_TOO_LARGE, EFBIG),
    Text(ERROR_MORE_DATA, "More data is available."),
    Text(ERROR_NO_MORE_ITEMS, "No more data is available."),
    Text(ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."),
    Posix(ERROR_NOACCESS, EFAULT),
    Text(ERROR_INVALID_FLAGS, "Invalid flags."),
    Text(ERROR_BADDB, "The configuration registry database is corrupt."),
    Text(ERROR_BADKEY, "The configuration registry key is invalid."),
    Text(ERROR_CANTOPEN, "The configuration registry key could not be opened."),
    Text(ERROR_CANTREAD, "The configuration registry key could not be read."),
    Text(ERROR_CANTWRITE, "The configuration registry key could not be written."),
    Text(ERROR_REGISTRY_CORRUPT, "The structure of a registry file is corrupt."),
    Text(ERROR_REGISTRY_IO_FAILED, "An I/O operation on a registry file failed."),
    Text(ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."),
    Text(1006, "The opened file is no longer valid."),  // ERROR_FILE_INVALID
    Text(ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."),
    Text(ERROR_DLL_INIT_FAILED, "A library's initialization routine failed."),
    Text(ERROR_NOT_FOUND, "Element not found."),
    Text(ERROR_CANCELLED, "The operation was canceled by the user."),
    Text(ERROR_INTERNAL_ERROR, "An internal error occurred."),
    Posix(ERROR_TIMEOUT, ETIMEDOUT),

    // COM.
    Text(Code(E_NOTIMPL), "Not implemented."),
    Text(Code(E_NOINTERFACE), "No such interface supported."),
    Text(Code(E_POINTER), "Invalid pointer."),
    Text(Code(E_ABORT), "Operation aborted."),
    Text(Code(E_FAIL), "Unspecified error."),
    Text(Code(E_UNEXPECTED), "Catastrophic failure."),
    Text(Code(CLASS_E_NOAGGREGATION), "Class does not support aggregation."),
    Text(Code(CLASS_E_CLASSNOTAVAILABLE), "The class factory cannot supply the requested class."),
    Text(Code(REGDB_E_CLASSNOTREG), "Class not registered."),
    Text(Code(CO_E_NOTINITIALIZED), "CoInitialize has not been called."),
    Text(Code(CO_E_CLASSSTRING), "Invalid class string."),
    Text(Code(CO_E_DLLNOTFOUND), "The server's library could not be found."),
    Text(Code(CO_E_ERRORINDLL), "The server's library is not a valid server."),

    // Compound documents (STG_E_), as the platform's storage answers them.
    Text(0x80030001, "Unable to perform the requested operation on the document."),
    Posix(0x80030002, ENOENT),                                              // STG_E_FILENOTFOUND
    Posix(0x80030003, ENOTDIR),                                             // STG_E_PATHNOTFOUND
    Posix(0x80030004, EMFILE),                                              // STG_E_TOOMANYOPENFILES
    Posix(0x80030005, EACCES),                                              // STG_E_ACCESSDENIED
    Posix(0x80030008, ENOMEM),                                              // STG_E_INSUFFICIENTMEMORY
    Posix(0x8003001D, EIO),                                                 // STG_E_WRITEFAULT
    Posix(0x8003001E, EIO),                                                 // STG_E_READFAULT
    Text(0x80030020, "The document is in use by another process."),       // STG_E_SHAREVIOLATION
    Text(0x80030021, "The document is in use by another process."),       // STG_E_LOCKVIOLATION
    Text(0x80030050, "The file is not a compound document."),             // STG_E_FILEALREADYEXISTS
    Posix(0x80030070, ENOSPC),                                              // STG_E_MEDIUMFULL
    Text(0x800300FB, "The file is not a compound document."),             // STG_E_INVALIDHEADER
    Text(0x80030103, "The document could not be saved."),                 // STG_E_CANTSAVE
    Text(0x80030109, "The compound document is damaged."),                // STG_E_DOCFILECORRUPT

    // CryptoAPI providers (NTE_).
    Text(0x80090001, "Bad UID."),                                        // NTE_BAD_UID
    Text(0x80090002, "Bad hash."),                                       // NTE_BAD_HASH
    Text(0x80090003, "Bad key."),                                        // NTE_BAD_KEY
    Text(0x80090004, "Bad length."),                                     // NTE_BAD_LEN
    Text(0x80090005, "Bad data."),                                       // NTE_BAD_DATA
    Text(0x80090006, "Invalid signature."),                              // NTE_BAD_SIGNATURE
    Text(0x80090007, "Bad version of provider."),                        // NTE_BAD_VER
    Text(0x80090008, "Invalid algorithm specified."),                    // NTE_BAD_ALGID
    Text(0x80090009, "Invalid flags specified."),                        // NTE_BAD_FLAGS
    Text(0x8009000A, "Invalid type specified."),                         // NTE_BAD_TYPE
    Text(0x8009000B, "Key not valid for use in specified state."),       // NTE_BAD_KEY_STATE
    Text(0x8009000C, "Hash not valid for use in specified state."),      // NTE_BAD_HASH_STATE
    Text(0x8009000D, "Key does not exist."),                             // NTE_NO_KEY
    Text(0x8009000E, "Insufficient memory available for the operation."),  // NTE_NO_MEMORY
    Text(0x8009000F, "Object already exists."),                          // NTE_EXISTS
    Text(0x80090010, "Access denied."),                                  // NTE_PERM
    Text(0x80090011, "Object was not found."),                           // NTE_NOT_FOUND
    Text(0x80090012, "Data already encrypted."),                         // NTE_DOUBLE_ENCRYPT
    Text(0x80090013, "Invalid provider specified."),                     // NTE_BAD_PROVIDER
    Text(0x80090014, "Invalid provider type specified."),                // NTE_BAD_PROV_TYPE
    Text(0x80090015, "Provider's public key is invalid."),               // NTE_BAD_PUBLIC_KEY
    Text(0x80090016, "Keyset does not exist."),                          // NTE_BAD_KEYSET
    Text(0x80090017, "Provider type not defined."),                      // NTE_PROV_TYPE_NOT_DEF
    Text(0x80090018, "Provider type as registered is invalid."),         // NTE_PROV_TYPE_ENTRY_BAD
    Text(0x80090019, "The keyset is not defined."),                      // NTE_KEYSET_NOT_DEF
    Text(0x8009001A, "Keyset as registered is invalid."),                // NTE_KEYSET_ENTRY_BAD
    Text(0x8009001B, "Provider type does not match registered value."),  // NTE_PROV_TYPE_NO_MATCH
    Text(0x8009001C, "The digital signature file is corrupt."),          // NTE_SIGNATURE_FILE_BAD
    Text(0x8009001D, "Provider library failed to initialize correctly."),  // NTE_PROVIDER_DLL_FAIL
    Text(0x8009001E, "Provider library could not be found."),            // NTE_PROV_DLL_NOT_FOUND
    Text(0x8009001F, "The keyset parameter is invalid."),                // NTE_BAD_KEYSET_PARAM
    Text(0x80090020, "An internal error occurred."),                     // NTE_FAIL
    Text(0x80090021, "A base error occurred."),                          // NTE_SYS_ERR

    // CryptoAPI messages and stores (CRYPT_E_).
    Text(0x80091001, "An error occurred while performing an operation on a cryptographic message."),  // CRYPT_E_MSG_ERROR
    Text(0x80091002, "Unknown cryptographic algorithm."),                // CRYPT_E_UNKNOWN_ALGO
    Text(0x80091003, "The object identifier is poorly formatted."),      // CRYPT_E_OID_FORMAT
    Text(0x80091004, "Invalid cryptographic message type."),             // CRYPT_E_INVALID_MSG_TYPE
    Text(0x80091005, "Unexpected cryptographic message encoding."),      // CRYPT_E_UNEXPECTED_ENCODING
    Text(0x80091006, "The cryptographic message does not contain an expected authenticated attribute."),  // CRYPT_E_AUTH_ATTR_MISSING
    Text(0x80091007, "The hash value is not correct."),                  // CRYPT_E_HASH_VALUE
    Text(0x80091008, "The index value is not valid."),                   // CRYPT_E_INVALID_INDEX
    Text(0x80091009, "The content of the cryptographic message has already been decrypted."),  // CRYPT_E_ALREADY_DECRYPTED
    Text(0x8009100A, "The content of the cryptographic message has not been decrypted yet."),  // CRYPT_E_NOT_DECRYPTED
    Text(0x8009100B, "The enveloped-data message does not contain the specified recipient."),  // CRYPT_E_RECIPIENT_NOT_FOUND
    Text(0x8009100C, "Invalid control type."),                           // CRYPT_E_CONTROL_TYPE
    Text(0x8009100D, "Invalid issuer and/or serial number."),            // CRYPT_E_ISSUER_SERIALNUMBER
    Text(0x8009100E, "Cannot find the original signer."),                // CRYPT_E_SIGNER_NOT_FOUND
    Text(0x8009100F, "The cryptographic message does not contain all of the requested attributes."),  // CRYPT_E_ATTRIBUTES_MISSING
    Text(0x80092001, "The length specified for the output data was insufficient."),  // CRYPT_E_BAD_LEN
    Text(0x80092002, "An error occurred during encode or decode operation."),  // CRYPT_E_BAD_ENCODE
    Text(0x80092003, "An error occurred while reading or writing to a file."),  // CRYPT_E_FILE_ERROR
    Text(0x80092004, "Cannot find object or property."),                 // CRYPT_E_NOT_FOUND
    Text(0x80092005, "The object or property already exists."),          // CRYPT_E_EXISTS
    Text(0x80092006, "No provider was specified for the store or object."),  // CRYPT_E_NO_PROVIDER
    Text(0x80092007, "The specified certificate is self signed."),       // CRYPT_E_SELF_SIGNED
    Text(0x80092008, "The previous certificate or CRL context was deleted."),  // CRYPT_E_DELETED_PREV
    Text(0x80092009, "Cannot find the requested object."),               // CRYPT_E_NO_MATCH
    Text(0x8009200A, "Unexpected cryptographic message type."),         // CRYPT_E_UNEXPECTED_MSG_TYPE
    Text(0x8009200B, "The certificate does not have a property that references a private key."),  // CRYPT_E_NO_KEY_PROPERTY
    Text(0x8009200C, "Cannot find the certificate and private key for decryption."),  // CRYPT_E_NO_DECRYPT_CERT
    Text(0x8009200D, "Not a cryptographic message or the cryptographic message is not formatted correctly."),  // CRYPT_E_BAD_MSG
    Text(0x8009200E, "The signed cryptographic message does not have a signer for the specified signer index."),  // CRYPT_E_NO_SIGNER
    Text(0x80092010, "The certificate is revoked."),                     // CRYPT_E_REVOKED
    Text(0x80092012, "The revocation function was unable to check revocation for the certificate."),  // CRYPT_E_NO_REVOCATION_CHECK
    Text(0x80092013, "The revocation function was unable to check revocation because the revocation server was offline."),  // CRYPT_E_REVOCATION_OFFLINE
};
// clang-format on

constexpr DWORD kWin32Facility = 0x80070000;

// Returns the row whose code equals the argument, or null when there is none. The pointer refers
// to the constant table, so it stays valid for the whole run and must not be freed. The function
// knows nothing of the 0x8007 form; SystemMessageText handles that by calling it a second time
// with a shortened code.
const SystemMessage* Find(DWORD code) {
    // The scan is linear because the rows are grouped by origin and not sorted by number: the
    // 0x8003 storage codes, for example, come after the 0x8004 COM codes. A binary search would
    // need the table reordered first. If a code were entered twice, the earlier row would win and
    // the later one would never be reached.
    for (const SystemMessage& message : kSystemMessages) {
        // All 32 bits have to agree, so 0x00090016 does not find the row of 0x80090016.
        if (message.code == code) {
            return &message;
        }
    }
    // Null is the only sign of a miss. Code 0 is not a miss, since ERROR_SUCCESS has a row of its
    // own.
    return nullptr;
}

}  // namespace

// Gives the system's text for a code as a string the caller owns, or nullopt when the table has no
// row for it. The code is looked up as it stands, then, if it is the HRESULT form of a Win32
// error, by its Win32 number; the row found supplies either its own text or that of its errno. For
// 0x80070005 the first lookup misses, the second finds ERROR_ACCESS_DENIED, and the answer is the
// C library's text for EACCES.
std::optional<std::string> SystemMessageText(DWORD code) {
    // The unchanged code comes first, so a row entered under a full 0x8007xxxx value would take
    // precedence over the row of the bare Win32 error.
    const SystemMessage* message = Find(code);
    // The whole upper half must be 0x8007 before the lower half may be read as a Win32 error.
    // Without this test 0x80080005, a code of another facility, would be reported with the text of
    // error 5. The null check keeps a row already found from being replaced.
    if (message == nullptr && (code & 0xffff0000) == kWin32Facility) {
        // Only the low 16 bits remain, which are the Win32 number: 0x80070020 becomes 0x20, or 32,
        // the row of ERROR_SHARING_VIOLATION, and 0x80070057 becomes 87, that of
        // ERROR_INVALID_PARAMETER. If that number has no row either, message stays null and the
        // code counts as unknown.
        message = Find(code & 0xffff);
    }
    // This check has to come before the row is read, as both lookups may have missed.
    if (message == nullptr) {
        // An empty optional, and not an empty string or a made-up text, lets the caller tell an
        // unknown code from a known one and choose its own fallback.
        return std::nullopt;
    }
    // The text decides which kind of row this is. posixError cannot do so, because its 0 in a Text
    // row is also a number that strerror_r accepts.
    if (message->text != nullptr) {
        // The literal is copied into the returned string.
        return message->text;
    }
    // A buffer on the stack keeps the call independent of other threads, which strerror with its
    // possibly shared storage would not guarantee.
    char buffer[256];
    // The result has to be taken from the return value and not from buffer: the form of strerror_r
    // used here returns a char pointer, which may point to a constant string of the library and
    // leave buffer untouched. The std::string copies the characters before buffer goes out of
    // scope. For 0x80030070 the row holds ENOSPC, so the answer matches strerror(ENOSPC), as the
    // lookup tests expect.
    return std::string(strerror_r(message->posixError, buffer, sizeof buffer));
}

}  // namespace qvt::workbench
