/*
 * Turns a certificate into text for people to read. DescribeCertificate drives the work: it
 * decodes the subject and issuer names, then appends validity, serial number, algorithms, key
 * usage, key length and fingerprints in a fixed order. Names pass through NameLines, which fetches
 * each attribute with RdnValue; algorithms are found by the row of their OID in a table that runs
 * parallel to the string identifiers. Labels come from LoadText, and a missing one becomes an
 * empty string instead of an error. Nothing is kept between calls, so the functions can be used on
 * their own in any order.
 */
#include "CertTexts.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "CertTextIds.h"
#include "mscapi/Common.h"
#include "res/resources.h"
#include "win/module.h"
#include "wintime/WinTime.h"

namespace qvt::mscapi {
namespace {

// Row k is the text IDS_ALGORITHM_FIRST + k of CertTexts.rc.
constexpr const char* kAlgorithmOids[] = {
    "1.2.840.113549",
    "1.2.840.113549.1",
    "1.2.840.113549.2",
    "1.2.840.113549.3",
    "1.2.840.113549.2.2",
    "1.2.840.113549.2.4",
    "1.2.840.113549.2.5",
    "1.2.840.113549.1.1.1",
    "1.2.840.113549.1.1.2",
    "1.2.840.113549.1.1.3",
    "1.2.840.113549.1.1.4",
    "1.2.840.113549.1.1.5",
    "1.2.840.113549.1.1.6",
    "1.2.840.113549.1.7.1",
    "1.2.840.113549.1.7.2",
    "1.2.840.113549.1.7.3",
    "1.2.840.113549.1.7.4",
    "1.2.840.113549.1.7.5",
    "1.2.840.113549.1.7.6",
    "1.2.840.113549.3.2",
    "1.2.840.113549.3.4",
    "2.5",
    "2.5.8",
    "2.5.8.1",
    "2.5.8.2",
    "2.5.8.3",
    "2.5.8.1.1",
    "1.3.14",
    "1.3.14.3.2",
    "1.3.14.3.2.2",
    "1.3.14.3.2.3",
    "1.3.14.3.2.4",
    "1.3.14.3.2.6",
    "1.3.14.3.2.7",
    "1.3.14.3.2.8",
    "1.3.14.3.2.9",
    "1.3.14.3.2.10",
    "1.3.14.3.2.11",
    "1.3.14.3.2.12",
    "1.3.14.3.2.13",
    "1.3.14.3.2.14",
    "1.3.14.3.2.15",
    "1.3.14.3.2.16",
    "1.3.14.3.2.17",
    "1.3.14.3.2.18",
    "1.3.14.3.2.19",
    "1.3.14.3.2.20",
    "1.3.14.3.2.21",
    "1.3.14.3.2.22",
    "1.3.14.3.2.23",
    "1.3.14.3.2.24",
    "1.3.14.3.2.25",
    "1.3.14.3.2.26",
    "1.3.14.3.2.27",
    "1.3.14.3.2.28",
    "1.3.14.3.2.29",
    "1.3.14.7.2",
    "1.3.14.7.2.1",
    "1.3.14.7.2.2",
    "1.3.14.7.2.3",
    "1.3.14.7.2.2.1",
    "1.3.14.7.2.3.1",
    "1.2.840.113549.1.1.11",
    "1.2.840.113549.1.1.12",
    "1.2.840.113549.1.1.13",
    "1.2.840.113549.1.1.14",
};
// Stops the build when the table and the identifiers differ in length, here 195 - 134 + 1 = 62
// rows. It cannot notice a wrong order: a row inserted in the middle would shift the names of all
// rows after it.
static_assert(std::size(kAlgorithmOids) == IDS_ALGORITHM_LAST - IDS_ALGORITHM_FIRST + 1);

// The PKCS documents 1.2.840.113549.1.n, n = 1 to 10, are named "PKCS n".
constexpr std::string_view kPkcsArc = "1.2.840.113549.1.";

constexpr char kCommonName[] = "2.5.4.3";
constexpr char kGivenName[] = "2.5.4.42";
constexpr char kOrganizationalUnit[] = "2.5.4.11";
constexpr char kOrganization[] = "2.5.4.10";
constexpr char kTitle[] = "2.5.4.12";
constexpr char kStreetAddress[] = "2.5.4.9";
constexpr char kLocality[] = "2.5.4.7";
constexpr char kState[] = "2.5.4.8";
constexpr char kPostalCode[] = "2.5.4.17";
constexpr char kCountry[] = "2.5.4.6";
constexpr char kEmailAddress[] = "1.2.840.113549.1.9.1";
constexpr char kInitials[] = "2.5.4.43";

// Key-usage bits (the extension's first byte) and their lines, in the order written.
struct UsageLine {
    BYTE bit;
    UINT text;
};
// The order of the rows is the order of the output and does not follow the bit values: usage 0xA0
// writes digital signature first, then key encipherment.
constexpr UsageLine kUsageLines[] = {
    {0x10, IDS_USAGE_DATA_ENCIPHERMENT}, {0x80, IDS_USAGE_DIGITAL_SIGNATURE},
    {0x08, IDS_USAGE_KEY_AGREEMENT},     {0x04, IDS_USAGE_CERT_SIGN},
    {0x20, IDS_USAGE_KEY_ENCIPHERMENT},  {0x40, IDS_USAGE_NON_REPUDIATION},
    {0x02, IDS_USAGE_CRL_SIGN},
};

void AppendHex(std::string& text, BYTE byte) {
    // Room for two digits and the terminating null; 0x0A becomes "0A", so every byte takes the
    // same width.
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    text += two;
}

// A non-empty attribute as "\t<value>\r\n".
void AppendLine(std::string& text, const CERT_NAME_INFO& name, const char* oid) {
    std::string value;
    if (RdnValue(name, oid, value) && !value.empty()) text += "\t" + value + "\r\n";
}

bool DecodeName(const CERT_NAME_BLOB& blob, CapiBuffer& decoded) {
    return CCapiHelper::DecodeObject(X509_ASN_ENCODING, X509_NAME, blob.pbData, blob.cbData, 0,
                                     decoded);
}

// A validity bound in local time, or "" when it cannot be converted.
std::string LocalTime(const FILETIME& time, const char* format) {
    SYSTEMTIME utc{};
    // The empty result is the signal on which AppendValidity writes the text for an unknown time.
    if (!FileTimeToSystemTime(&time, &utc)) return {};
    const CWinTime value(utc, true);
    if (!value.IsValid()) return {};
    return value.Format(format, false);
}

void AppendValidity(std::string& text, const CERT_INFO& info, ValidityStyle style) {
    // Each bound is replaced on its own, so one that cannot be converted does not hide the other.
    const std::string unknown = LoadText(IDS_UNKNOWN);
    if (style == ValidityStyle::Utility) {
        // "Tuesday, June 19 2007, 14:05:09"
        constexpr char kFormat[] = "%A, %B %d %Y, %H:%M:%S";
        const std::string start = LocalTime(info.NotBefore, kFormat);
        const std::string end = LocalTime(info.NotAfter, kFormat);
        text += LoadText(IDS_VALID_FROM) + (start.empty() ? unknown : start) + "\r\n";
        text += LoadText(IDS_VALID_TO) + (end.empty() ? unknown : end) + "\r\n";
        return;
    }
    // The long date and time of the C locale: "Tuesday, June 19, 2007, 14:05:09".
    constexpr char kFormat[] = "%A, %B %d, %Y, %H:%M:%S";
    const std::string start = LocalTime(info.NotBefore, kFormat);
    const std::string end = LocalTime(info.NotAfter, kFormat);
    // This style has its labels fixed in the code; only the text for an unknown time comes from
    // the string table.
    text += "Validity: \tStart\t" + (start.empty() ? unknown : start) + " (local time)\r\n";
    text += "\tEnd\t" + (end.empty() ? unknown : end) + " (local time)\r\n";
}

}  // namespace

std::string LoadText(UINT id) {
    // The address of this object tells which module the code was linked into, so that a DLL finds
    // its own string table and not that of the program that loaded it.
    static const int anchor = 0;
    const res::StringResource* text = res::FindString(win::ModuleFromAddress(&anchor), id);
    return text != nullptr ? std::string(text->text) : std::string();
}

bool RdnValue(const CERT_NAME_INFO& name, const char* oid, std::string& value) {
    value.clear();
    // The search takes a non-const pointer, hence the cast. It answers the first match only: of
    // two organizational units in a name, the second is not seen.
    PCERT_RDN_ATTR attribute = CertFindRDNAttr(oid, const_cast<CERT_NAME_INFO*>(&name));
    if (attribute == nullptr) return false;
    // Asked for its size first: a UTF-16 value can need more bytes as text than as value.
    const DWORD size = CertRDNValueToStr(attribute->dwValueType, &attribute->Value, nullptr, 0);
    if (size == 0) return false;
    // The size includes the terminating null: a value "abc" needs 4 characters.
    std::string text(size, '\0');
    const DWORD written =
        CertRDNValueToStr(attribute->dwValueType, &attribute->Value, text.data(), size);
    if (written == 0) return false;
    // Drops the terminating null, so "abc" ends with length 3. An attribute with an empty value
    // gives an empty string and still returns true.
    text.resize(written - 1);
    value = std::move(text);
    return true;
}

std::string NameLines(const CERT_NAME_INFO& name) {
    std::string text;
    for (const char* oid :
         {kCommonName, kGivenName, kOrganizationalUnit, kOrganization, kTitle, kStreetAddress}) {
        AppendLine(text, name, oid);
    }
    // The results of the three lookups can be ignored, because RdnValue clears the string when it
    // finds nothing.
    std::string locality, state, postalCode;
    RdnValue(name, kLocality, locality);
    RdnValue(name, kState, state);
    RdnValue(name, kPostalCode, postalCode);
    std::string address;
    // City "A", state "B" and postal code "123" give "A, B  123". Without a city the line starts
    // with the state, and a postal code alone stands without the two spaces.
    if (!locality.empty()) {
        address = locality;
        if (!state.empty()) address += ", " + state;
    } else {
        address = state;
    }
    if (!postalCode.empty()) address += (address.empty() ? "" : "  ") + postalCode;
    if (!address.empty()) text += "\t" + address + "\r\n";
    for (const char* oid : {kCountry, kEmailAddress, kInitials}) AppendLine(text, name, oid);
    return text;
}

std::string AlgorithmName(std::string_view oid, bool signature) {
    for (size_t row = 0; row < std::size(kAlgorithmOids); ++row) {
        // The row number selects the text: "1.2.840.113549.1.1.1" is row 7 and gives the text 134
        // + 7 = 141.
        if (oid == kAlgorithmOids[row]) return LoadText(IDS_ALGORITHM_FIRST + row);
    }
    // Reached only when the table has no row for the OID. The rest must be exactly a number from 1
    // to 10: "1.2.840.113549.1.7" gives "PKCS 7", while a further arc such as ".7.9" falls through
    // to the unknown text.
    if (oid.starts_with(kPkcsArc)) {
        const std::string_view number = oid.substr(kPkcsArc.size());
        for (int n = 1; n <= 10; ++n) {
            if (number == std::to_string(n)) return "PKCS " + std::to_string(n);
        }
    }
    // The only place where `signature` matters; it chooses between the two unknown texts.
    return LoadText(signature ? IDS_UNKNOWN_SIGNATURE_ALGORITHM
                              : IDS_UNKNOWN_PUBLIC_KEY_ALGORITHM) +
           "(" + std::string(oid) + ")";
}

std::string VersionText(DWORD version) {
    switch (version) {
        case CERT_V1:
            return LoadText(IDS_VERSION_1);
        case CERT_V2:
            return LoadText(IDS_VERSION_2);
        case CERT_V3:
            return LoadText(IDS_VERSION_3);
        default:
            return {};
    }
}

std::string Fingerprint(PCCERT_CONTEXT context, ALG_ID algorithm) {
    DWORD property = 0;
    DWORD length = 0;
    const char* label = nullptr;
    if (algorithm == CALG_SHA1) {
        property = CERT_SHA1_HASH_PROP_ID;
        length = 20;
        label = "sha1";
    } else if (algorithm == CALG_MD5) {
        property = CERT_MD5_HASH_PROP_ID;
        length = 16;
        label = "md5";
    } else {
        return {};
    }
    CapiBuffer hash;
    // The length is checked before the loop below reads that many bytes, and the label is added
    // only afterwards, so a failure gives no label without a hash.
    if (!CCapiHelper::GetCertProperty(context, property, hash) || hash.size != length) return {};
    std::string text = std::string("(") + label + "): ";
    for (DWORD i = 0; i < length; ++i) {
        AppendHex(text, hash.data[i]);
        // The 20 bytes of SHA-1 give five groups with a colon after bytes 4, 8, 12 and 16; the
        // second condition keeps one from following byte 20.
        if (i % 4 == 3 && i + 1 < length) text += ':';
    }
    return text;
}

bool DescribeCertificate(PCCERT_CONTEXT context, ValidityStyle style, std::string_view missingInfo,
                         std::string& text) {
    text.clear();
    if (context == nullptr || context->pCertInfo == nullptr) {
        text = missingInfo;
        return true;
    }
    const CERT_INFO& info = *context->pCertInfo;
    CapiBuffer subject;
    if (!DecodeName(info.Subject, subject)) return false;
    // The decoded name points into `subject`, so that buffer must stay alive while the lines are
    // built.
    text = LoadText(IDS_SUBJECT) + NameLines(*subject.As<CERT_NAME_INFO>());
    CapiBuffer issuer;
    if (!DecodeName(info.Issuer, issuer)) return false;
    text += LoadText(IDS_ISSUER) + NameLines(*issuer.As<CERT_NAME_INFO>());

    AppendValidity(text, info, style);

    // The serial number as a person reads it (and as the certificate writes it), most
    // significant byte first: CryptoAPI holds it least significant first.
    text += LoadText(IDS_SERIAL_NUMBER);
    // Counts from cbData down to 1 and reads at i - 1, since an unsigned index could not fall
    // below 0 to end the loop. Stored bytes 01 02 0A are written as "0A:02:01"; an empty serial
    // number leaves only the label.
    for (DWORD i = info.SerialNumber.cbData; i > 0; --i) {
        if (i != info.SerialNumber.cbData) text += ':';
        AppendHex(text, info.SerialNumber.pbData[i - 1]);
    }
    text += "\r\n";

    // Either OID pointer may be null; it is replaced by "" because AlgorithmName takes a
    // string_view. The line then shows the unknown text with "()".
    const char* signatureOid = info.SignatureAlgorithm.pszObjId;
    const char* keyOid = info.SubjectPublicKeyInfo.Algorithm.pszObjId;
    text += LoadText(IDS_SIGNATURE_ALGORITHM) +
            AlgorithmName(signatureOid != nullptr ? signatureOid : "", true) + "\r\n";
    text += LoadText(IDS_PUBLIC_KEY_ALGORITHM) +
            AlgorithmName(keyOid != nullptr ? keyOid : "", false) + "\r\n";

    BYTE usage = 0;
    // Without readable key usage the heading is left out too.
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, &usage, 1)) {
        text += LoadText(IDS_INTENDED_KEY_USAGE);
        for (const UsageLine& line : kUsageLines) {
            // Nothing is added after the text, so its line break has to be part of the string
            // itself.
            if ((usage & line.bit) != 0) text += LoadText(line.text);
        }
    }

    const std::string lengthFormat = LoadText(IDS_PUBLIC_KEY_LENGTH);
    const DWORD bits = CertGetPublicKeyLength(
        X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&info.SubjectPublicKeyInfo));
    char length[64];
    // The format must keep exactly one conversion for an unsigned value when its text is edited.
    // Output beyond 63 characters is cut off.
    std::snprintf(length, sizeof length, lengthFormat.c_str(), static_cast<unsigned>(bits));
    text += std::string(length) + "\r\n";

    text += LoadText(IDS_FINGERPRINTS);
    // Fingerprint gives "" when the hash cannot be read, which leaves an empty line here and does
    // not fail the description.
    text += Fingerprint(context, CALG_SHA1) + "\r\n";
    text += Fingerprint(context, CALG_MD5) + "\r\n";
    text += VersionText(info.dwVersion);
    return true;
}

}  // namespace qvt::mscapi
