// The description of a certificate: one multi-line text (AU_CertDisplayString) or the same
// pieces as separate texts with the extension list (AU_CertInfo).
//
// The labels come from the library's string table (ids 1 to 10), loaded on each call; the
// names of days and months are fixed English. Each export holds the library lock.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Certificate.h"
#include "Library.h"
#include "NameParts.h"
#include "OidNames.h"
#include "Records.h"
#include "asnkit_schema/PKCS1.h"
#include "res/resources.h"

namespace asnkit {
namespace {

namespace af = schema::AuthenticationFramework;
namespace p1 = schema::PKCS1;

// String-table ids of the description's labels.
enum Label : UINT {
    // Each value is passed to LoadString as the resource id, so renumbering here has to go
    // together with the string table.
    kIssuer = 1,
    kSubject = 2,
    kSignatureAlgorithm = 3,
    kValidity = 4,
    kVersion = 5,
    kSerialNumber = 6,
    kPublicKeyAlgorithm = 7,
    kPublicKeyLength = 8,
    kNotBefore = 9,
    kNotAfter = 10,
};

// The zeroed buffer makes a missing string come back as empty text instead of stray bytes.
// LoadString cuts a label at 49 characters, since the terminator takes the last place of the 50.
std::string LoadLabel(Label id) {
    char buffer[50] = {};
    LoadString(ModuleHandle(), id, buffer, sizeof buffer);
    return buffer;
}

// Indexed directly by SYSTEMTIME's wDayOfWeek, where 0 is Sunday, so the order must not change.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// SYSTEMTIME counts months from 1, so the index is wMonth - 1: June, month 6, is entry 5.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// The pieces of a description; absent ones are left out of the text and the record.
struct CertPieces {
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<std::string> signatureAlgorithm;
    // Kept apart from the text because a version number outside 0 to 2 is present yet has no name;
    // BuildCertText then still writes the label, with nothing after it.
    bool hasVersion = false;
    std::optional<std::string> version;
    std::optional<std::string> serialNumber;
    // True as soon as the certificate has a validity element, even if one or both of its times
    // cannot be shown.
    bool hasValidity = false;
    std::optional<std::string> notBefore;
    std::optional<std::string> notAfter;
    std::optional<std::string> publicKeyAlgorithm;
    std::optional<std::string> publicKeyLength;
};

// Falls back to the dotted OID text when the OID has no display name, so an unknown algorithm is
// still identified.
std::string AlgorithmName(const asn1rt::OID* oid) {
    const std::string text = asn1rt::sprintoid(oid);
    return std::string(OidDisplayName(text).value_or(text));
}

// Two upper-case hex digits per octet; a space after each octet at an even position, so
// the first octet stands alone and the later ones go in pairs ("00 8F12 34").
std::string SerialText(const std::string& octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < octets.size(); ++i) {
        const auto octet = static_cast<unsigned char>(octets[i]);
        text += kDigits[octet >> 4];
        text += kDigits[octet & 0x0F];
        if (i % 2 == 0) text += ' ';
    }
    return text;
}

// A validity time in local time: "Tuesday, June 19 2007, 14:05:09".
std::optional<std::string> TimeText(const af::Time* time) {
    // ReadTime gives UTC; the conversion below uses the time zone of the machine, so one
    // certificate can show different hours, or even another day, on two machines.
    const std::optional<CWinTime> value = ReadTime(time);
    if (!value) return std::nullopt;
    const SYSTEMTIME local = value->GetLocalTime();
    // These values index the name tables below, so anything outside them must be turned away
    // first; the piece is then absent rather than wrong.
    if (local.wDayOfWeek > 6 || local.wMonth < 1 || local.wMonth > 12) return std::nullopt;
    // The longest names, "Wednesday" and "September", with a five-digit year give 39 characters,
    // so the text is not cut.
    char text[96];
    std::snprintf(text, sizeof text, "%s, %s %d %d, %02u:%02u:%02u", kDayNames[local.wDayOfWeek],
                  kMonthNames[local.wMonth - 1], local.wDay, local.wYear, local.wHour,
                  local.wMinute, local.wSecond);
    return std::string(text);
}

// The modulus length in bits when the key bits are an RSAPublicKey (a leading zero octet
// of the modulus does not count); nullopt for any other key.
std::optional<std::string> RsaKeyLength(asn1rt::PE* subjectPublicKey) {
    if (subjectPublicKey == nullptr) return std::nullopt;
    int count = 0;
    MallocPtr<uint8_t> bits(asn1rt::bitstr2strb(subjectPublicKey, &count));
    if (!bits || count <= 0) return std::nullopt;
    void* value = nullptr;
    if (AU_DecodeObject(AUT_PKCS_1_RSAPublicKey, static_cast<uint32_t>(count), bits.get(), nullptr,
                        &value) != AU_SUCCESS)
        return std::nullopt;
    // OwnValue takes over the decoded structure, so the returns below need no release of their
    // own. Flatten copies the modulus into a string that does not depend on it.
    const auto key =
        asn1codec::OwnValue(p1::RSAPublicKey_desc, static_cast<p1::RSAPublicKey*>(value));
    const std::optional<std::string> modulus = Flatten(key->modulus);
    if (!modulus || modulus->empty()) return std::nullopt;
    // The length is counted in whole octets, so it is a multiple of 8. A modulus of 257 octets
    // that starts with 00 counts as 256 and gives "2048"; only one leading zero is dropped.
    size_t octets = modulus->size();
    if ((*modulus)[0] == 0) --octets;
    return std::to_string(octets * 8);
}

// Gathers the pieces for both forms of the description. labelledNames puts "CN = " and the like
// before each name part: AU_CertInfo asks for it, the display text does not. A name that is
// present but has no parts gives an empty piece, not an absent one, so its heading still appears
// in the text.
CertPieces ReadPieces(const X509Tbs& tbs, bool labelledNames) {
    CertPieces pieces;
    if (tbs.issuer != nullptr)
        pieces.issuer = FormatNameText(SplitNameAttributes(tbs.issuer), labelledNames);
    if (tbs.subject != nullptr)
        pieces.subject = FormatNameText(SplitNameAttributes(tbs.subject), labelledNames);
    if (tbs.signature != nullptr && tbs.signature->algorithm != nullptr)
        pieces.signatureAlgorithm = AlgorithmName(tbs.signature->algorithm);
    // A version 1 certificate whose DER leaves the version out has no version piece.
    if (tbs.version != nullptr) {
        pieces.hasVersion = true;
        static constexpr const char* kVersions[] = {"V1", "V2", "V3"};
        // The encoded number is one less than the version it stands for: 0 shows as "V1" and 2 as
        // "V3". The range test also protects the array index.
        if (*tbs.version >= 0 && *tbs.version <= 2) pieces.version = kVersions[*tbs.version];
    }
    if (tbs.serialNumber != nullptr) {
        if (const std::optional<std::string> octets = Flatten(tbs.serialNumber))
            pieces.serialNumber = SerialText(*octets);
    }
    if (tbs.validity != nullptr) {
        pieces.hasValidity = true;
        pieces.notBefore = TimeText(tbs.validity->notBefore);
        pieces.notAfter = TimeText(tbs.validity->notAfter);
    }
    if (const af::SubPKeyInfo* spki = tbs.subjectPublicKeyInfo) {
        if (spki->algorithm != nullptr && spki->algorithm->algorithm != nullptr)
            pieces.publicKeyAlgorithm = AlgorithmName(spki->algorithm->algorithm);
        // Stays absent for a key that does not decode as RSA, while the algorithm name above is
        // still filled in.
        pieces.publicKeyLength = RsaKeyLength(spki->subjectPublicKey);
    }
    return pieces;
}

// Lays the pieces out in a fixed order. Most of them start with their own line break, so the text
// opens with an empty line if the issuer is absent. The code adds ": " only after the issuer,
// subject and validity headings; for the other labels any separator has to be part of the
// string-table text.
std::string BuildCertText(const CertPieces& pieces) {
    static constexpr const char* kCrLf = "\r\n";
    std::string text;
    if (pieces.issuer) text += LoadLabel(kIssuer) + ": " + kCrLf + *pieces.issuer;
    // The issuer text already ends each part with a line break, so the one added here leaves an
    // empty line between the two names.
    if (pieces.subject) text += kCrLf + LoadLabel(kSubject) + ": " + kCrLf + *pieces.subject;
    if (pieces.signatureAlgorithm)
        text += kCrLf + LoadLabel(kSignatureAlgorithm) + *pieces.signatureAlgorithm;
    if (pieces.hasVersion)
        text += kCrLf + LoadLabel(kVersion) + pieces.version.value_or("") + kCrLf;
    if (pieces.serialNumber) text += kCrLf + LoadLabel(kSerialNumber) + *pieces.serialNumber;
    // The validity heading and both time labels are written even when the certificate has no
    // validity; only the times after them depend on it.
    text += kCrLf + LoadLabel(kValidity) + ": " + kCrLf + LoadLabel(kNotBefore);
    if (pieces.hasValidity) text += pieces.notBefore.value_or("");
    text += kCrLf + LoadLabel(kNotAfter);
    if (pieces.hasValidity) text += pieces.notAfter.value_or("");
    if (pieces.publicKeyAlgorithm)
        text += kCrLf + LoadLabel(kPublicKeyAlgorithm) + *pieces.publicKeyAlgorithm;
    if (pieces.publicKeyLength)
        text += kCrLf + LoadLabel(kPublicKeyLength) + *pieces.publicKeyLength;
    return text;
}

// Writes to the caller's pointer only on success. The text is a malloc copy that the caller
// releases with AU_Free.
int DescribeContext(const AU_CERT_CONTEXT* context, char** text) {
    const X509Tbs* tbs = TbsOf(context);
    if (tbs == nullptr) return AU_ERR_NO_CERT;
    char* copy = CopyText(BuildCertText(ReadPieces(*tbs, false)));
    if (copy == nullptr) return AU_ERR_NO_MEMORY;
    *text = copy;
    return AU_SUCCESS;
}

// Releases what the record points to, not the record itself. It also copes with a half-filled
// record, provided it was zeroed first, because free accepts null. A new text field must be added
// to this list as well as to FillCertInfo, or it leaks. The pointers are reset, so a second call
// does nothing.
void FreeCertInfo(AU_CERT_INFO* info) {
    for (char* AU_CERT_INFO::*field :
         {&AU_CERT_INFO::issuer, &AU_CERT_INFO::subject, &AU_CERT_INFO::signatureAlgorithm,
          &AU_CERT_INFO::version, &AU_CERT_INFO::serialNumber, &AU_CERT_INFO::notBefore,
          &AU_CERT_INFO::notAfter, &AU_CERT_INFO::publicKeyAlgorithm,
          &AU_CERT_INFO::publicKeyLength}) {
        std::free(info->*field);
        info->*field = nullptr;
    }
    while (AU_CERT_EXT* node = info->extensions) {
        // The node is unlinked before it is freed, since its next pointer cannot be read
        // afterwards.
        info->extensions = node->next;
        std::free(node->oid);
        // The value is null when building stopped between allocating the node and its blob, so it
        // is tested before being followed.
        if (node->value != nullptr) std::free(node->value->pbData);
        std::free(node->value);
        std::free(node);
    }
}

// A new copy of a piece, or null for an absent one; false when memory is short.
bool CopyPiece(const std::optional<std::string>& piece, char** field) {
    // The field is not written here; it is null because AU_CertInfo zeroed the record beforehand.
    if (!piece) return true;
    *field = CopyText(*piece);
    return *field != nullptr;
}

// One AU_CERT_EXT per extension, in certificate order, appended to the record's list.
int CopyExtensions(const X509Tbs& tbs, AU_CERT_INFO* info) {
    // Points at the link to fill next: first the list head, then the last node's next field. This
    // keeps the certificate's order without walking the list again.
    AU_CERT_EXT** tail = &info->extensions;
    for (const af::Extensions* node = tbs.extensions; node != nullptr; node = node->next) {
        const af::Extension* extension = node->element;
        if (extension == nullptr) continue;
        // The node joins the list before it is filled, so FreeCertInfo finds it if a later step
        // fails. The zeroed memory ends the list and marks its unset pointers as null.
        auto* entry = static_cast<AU_CERT_EXT*>(std::calloc(1, sizeof(AU_CERT_EXT)));
        if (entry == nullptr) return AU_ERR_NO_MEMORY;
        *tail = entry;
        tail = &entry->next;
        entry->critical = static_cast<unsigned char>(extension->critical);
        entry->oid = CopyText(asn1rt::sprintoid(extension->extnId));
        entry->value = static_cast<AU_BLOB*>(std::calloc(1, sizeof(AU_BLOB)));
        if (entry->oid == nullptr || entry->value == nullptr) return AU_ERR_NO_MEMORY;
        const std::optional<std::string> octets = Flatten(extension->extnValue);
        if (!octets) return AU_ERR_NO_MEMORY;
        // CopyBytes allocates one byte more than asked, so an empty value still gives a non-null
        // pointer and null can only mean short memory. For 5 octets it allocates 6 and cbData is
        // 5.
        entry->value->pbData = CopyBytes(octets->data(), octets->size());
        if (entry->value->pbData == nullptr) return AU_ERR_NO_MEMORY;
        entry->value->cbData = static_cast<uint32_t>(octets->size());
    }
    return AU_SUCCESS;
}

int FillCertInfo(const X509Tbs& tbs, AU_CERT_INFO* info) {
    const CertPieces pieces = ReadPieces(tbs, true);
    // The chain stops at the first failed copy and leaves the later fields null; AU_CertInfo then
    // releases those already made.
    const bool copied = CopyPiece(pieces.issuer, &info->issuer) &&
                        CopyPiece(pieces.subject, &info->subject) &&
                        CopyPiece(pieces.signatureAlgorithm, &info->signatureAlgorithm) &&
                        CopyPiece(pieces.version, &info->version) &&
                        CopyPiece(pieces.serialNumber, &info->serialNumber) &&
                        CopyPiece(pieces.notBefore, &info->notBefore) &&
                        CopyPiece(pieces.notAfter, &info->notAfter) &&
                        CopyPiece(pieces.publicKeyAlgorithm, &info->publicKeyAlgorithm) &&
                        CopyPiece(pieces.publicKeyLength, &info->publicKeyLength);
    if (!copied) return AU_ERR_NO_MEMORY;
    return CopyExtensions(tbs, info);
}

}  // namespace
}  // namespace asnkit

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;

extern "C" {

int AU_CertDisplayString(const AU_BLOB* cert, char** text) {
    if (cert == nullptr || text == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        // Declared before the context, so the context is destroyed first, while the lock is still
        // held.
        LibraryLock lock;
        asnkit::ContextPtr context;
        if (int rc = asnkit::MakeContext(cert, &context); rc != AU_SUCCESS) return rc;
        return asnkit::DescribeContext(context.get(), text);
    });
}

int AU_CertDisplayString2(AU_CERT_CONTEXT* context, char** text) {
    if (context == nullptr || text == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        // The context belongs to the caller and is only read here, so it is not destroyed.
        LibraryLock lock;
        return asnkit::DescribeContext(context, text);
    });
}

int AU_CertInfo(const AU_BLOB* cert, AU_CERT_INFO* info) {
    if (cert == nullptr || info == nullptr) return AU_ERR_INVALID_PARAM;
    LibraryLock lock;
    asnkit::ContextPtr context;
    const int made = Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE),
                           [&] { return asnkit::MakeContext(cert, &context); });
    // A certificate that does not decode leaves the record untouched.
    if (made != AU_SUCCESS) return made;
    const asnkit::X509Tbs* tbs = asnkit::TbsOf(context.get());
    if (tbs == nullptr) return AU_ERR_NO_CERT;
    // Pointers from an earlier use of the record are overwritten, not freed, so the caller has to
    // release them before passing it in again.
    std::memset(info, 0, sizeof *info);
    // The result is kept rather than returned at once, so that an exception, turned into a code by
    // Guard, also reaches the cleanup below.
    const int rc = Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_NO_MEMORY),
                         [&] { return asnkit::FillCertInfo(*tbs, info); });
    // Nothing partial is handed out.
    if (rc != AU_SUCCESS) asnkit::FreeCertInfo(info);
    return rc;
}

}  // extern "C"
