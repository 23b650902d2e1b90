/*
 * Turns plain certificate contents into DER in two passes and makes the signature that joins them.
 * EncodeToBeSigned gives the bytes to sign, SignSha1Rsa signs them, and EncodeCertificate wraps
 * the same contents together with that signature. Each encoding call fills a fresh
 * CertificateRecords, whose records point at one another and at values the object owns, so it has
 * to live until the encoder returns. The signed part is encoded anew in the second pass, so the
 * contents must be identical in both, serial number included, or the signature will not match.
 * Inside, results travel as AU_ codes; the public functions turn them into HRESULTs.
 */
#include "CertificateBuilder.h"

#include <cryptopp/osrng.h>
#include <cryptopp/filters.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <cstring>
#include <deque>

#include "Codes.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/InformationFramework.h"
#include "log/QvtLog.h"
#include "wintime/WinTime.h"

namespace kqwbutil {
namespace {

namespace af = ::asnkit::schema::AuthenticationFramework;
namespace ifw = ::asnkit::schema::InformationFramework;
// The library's owners, helpers and record casts.
using namespace ::asnkit;  // NOLINT(google-build-using-namespace)

constexpr char kSha1WithRsa[] = "1.2.840.113549.1.1.5";    // RFC 3279 §2.2.1
constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";  // RFC 3279 §2.3.1
constexpr size_t kSerialNumberOctets = 20;

// A name attribute of `nameinfo`, in the order the names list them.
struct NameField {
    // A pointer to member, so that the single loop in MakeName can read each field of a nameinfo
    // through the table.
    LPCSTR nameinfo::*field;
    const char* type;
    uint32_t stringType;
};
// The row order becomes the order of the relative names in the DER. Moving a row changes the
// encoding of names, and they would no longer match byte for byte a name encoded before.
constexpr NameField kNameFields[] = {
    {&nameinfo::lpszCommonName, "2.5.4.3", AUT_PRIM_PrintableString},
    {&nameinfo::lpszSurName, "2.5.4.4", AUT_PRIM_PrintableString},
    {&nameinfo::lpszTitle, "2.5.4.12", AUT_PRIM_PrintableString},
    {&nameinfo::lpszOrganizationUnit, "2.5.4.11", AUT_PRIM_PrintableString},
    {&nameinfo::lpszOrganization, "2.5.4.10", AUT_PRIM_PrintableString},
    {&nameinfo::lpszCountryName, "2.5.4.6", AUT_PRIM_PrintableString},
    {&nameinfo::lpszLocalityName, "2.5.4.7", AUT_PRIM_PrintableString},
    {&nameinfo::lpszStateOrProvinceName, "2.5.4.8", AUT_PRIM_PrintableString},
    {&nameinfo::lpszStreetAddress, "2.5.4.9", AUT_PRIM_PrintableString},
    {&nameinfo::lpszPostalCode, "2.5.4.17", AUT_PRIM_PrintableString},
    // PKCS #9 emailAddress is an IA5String.
    {&nameinfo::lpszEmailAddress, "1.2.840.113549.1.9.1", AUT_PRIM_IA5String},
};

HRESULT FromAsn(int result) {
    if (result == AU_SUCCESS) return S_OK;
    return result == AU_ERR_NO_MEMORY ? KQWB_E_NO_MEMORY : KQWB_E_ASN_ENCODE;
}

// The records of one certificate and everything they point to, kept until it is encoded.
// Records live in deques, whose elements stay where they are as more are added.
class CertificateRecords {
public:
    // Converts the values one by one, stops at the first failure and links the records only when
    // all conversions have succeeded. The links are addresses of this object's own members, so a
    // built object must not be copied or moved. Run it once per object, since a second run would
    // add to the deques again.
    int Build(const CertificateContents& contents) {
        int result = MakeAlgorithm(kSha1WithRsa, &signatureAlgorithm_);
        if (result == AU_SUCCESS) result = MakeAlgorithm(kRsaEncryption, &keyAlgorithm_);
        if (result == AU_SUCCESS) result = MakeBuffer(contents.serialNumber, &serialNumber_);
        if (result == AU_SUCCESS) result = MakeName(*contents.subject, &subject_);
        // Without an issuer, issuer_ stays empty and the record below points its issuer at
        // subject_, which makes the certificate self-issued.
        if (result == AU_SUCCESS && contents.issuer != nullptr) {
            result = MakeName(*contents.issuer, &issuer_);
        }
        if (result == AU_SUCCESS) result = MakeTime(contents.notBefore, &notBefore_);
        if (result == AU_SUCCESS) result = MakeTime(contents.notAfter, &notAfter_);
        if (result == AU_SUCCESS) result = MakeBits(contents.publicKey, &publicKey_);
        if (result != AU_SUCCESS) return result;
        // Nothing can fail from here on. The records are filled by position, so the values must
        // stand in the order of the schema's members.
        validity_ = {&notBefore_, &notAfter_};
        publicKeyInfo_ = {&keyAlgorithm_, publicKey_};
        // The three nulls at the end leave out the optional tail of a TBSCertificate: the two
        // unique identifiers and the extensions.
        toBeSigned_ = {&version_,
                       serialNumber_,
                       &signatureAlgorithm_,
                       contents.issuer != nullptr ? &issuer_ : &subject_,
                       &validity_,
                       &subject_,
                       &publicKeyInfo_,
                       nullptr,
                       nullptr,
                       nullptr};
        return AU_SUCCESS;
    }

    // Assigns `der` only on success, so a failed encoding leaves the caller's bytes as they were.
    int Encode(uint32_t code, const void* value, std::vector<BYTE>* der) const {
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        const int result = AU_EncodeObject(code, value, &length, &bytes, nullptr);
        // Takes the library's buffer before the result is tested, so that it is released on each
        // way out, also when the assignment below throws.
        const AuMemory owned(bytes);
        if (result != AU_SUCCESS) return result;
        if (bytes == nullptr) return AU_ERR_ENCODE;
        der->assign(bytes, bytes + length);
        return AU_SUCCESS;
    }

    int EncodeToBeSigned(std::vector<BYTE>* der) const {
        return Encode(AUT_X509_ToSgnCert, &toBeSigned_, der);
    }

    // Needs a successful Build first, because it reuses signatureAlgorithm_ and toBeSigned_. It is
    // not const: the signature's BIT STRING joins elements_, which keeps it alive during the
    // encoding.
    int EncodeCertificate(std::span<const BYTE> signature, std::vector<BYTE>* der) {
        ::asn1rt::PE* bits = nullptr;
        const int result = MakeBits(signature, &bits);
        if (result != AU_SUCCESS) return result;
        signed_ = {&signatureAlgorithm_, bits};
        certificate_ = {&toBeSigned_, &signed_};
        return Encode(AUT_X509_Cert, &certificate_, der);
    }

private:
    ::asn1rt::OID* NewOid(const char* text, int* result) {
        // The owner is added before the conversion, so the identifier belongs to the deque from
        // the start. The pointer returned is only borrowed from it.
        OidPtr& oid = oids_.emplace_back();
        *result = MakeOid(text, &oid);
        return Rt(oid.get());
    }

    int NewElement(uint32_t code, const unsigned char* bytes, uint32_t length, ::asn1rt::PE** pe) {
        // Gives the library a valid address when there are no bytes, as for NULL or an empty span;
        // the length is 0 then.
        static const unsigned char kNoBytes[1] = {0};
        ::PE* made = nullptr;
        const int result =
            AU_Convert2PE(code, bytes != nullptr ? bytes : kNoBytes, length, nullptr, &made);
        // Stored before the result is tested, so an element left by a failing call is released
        // too.
        elements_.emplace_back(made);
        *pe = Rt(made);
        // A success without an element counts as a failed conversion, so that no null element is
        // linked into the records.
        if (result == AU_SUCCESS && made == nullptr) return AU_ERR_CONVERSION;
        return result;
    }

    // An algorithm identifier whose parameters are NULL.
    int MakeAlgorithm(const char* oid, af::AlgoId* algorithm) {
        int result = AU_SUCCESS;
        algorithm->algorithm = NewOid(oid, &result);
        if (result != AU_SUCCESS) return result;
        return NewElement(AUT_PRIM_NULL, nullptr, 0, &algorithm->parameters);
    }

    int MakeBuffer(std::span<const BYTE> bytes, ::asn1rt::qbuf** qb) {
        // Like the identifiers, the buffer gets its owner first and the record receives a borrowed
        // pointer.
        QbufPtr& made = buffers_.emplace_back();
        const int result = MakeQbuf(bytes, nullptr, &made);
        *qb = Rt(made.get());
        return result;
    }

    // A BIT STRING holding all the bytes.
    int MakeBits(std::span<const BYTE> bytes, ::asn1rt::PE** pe) {
        // The length of a BIT STRING is counted in bits: a signature of 256 bytes passes 2048. The
        // 32-bit count limits the input to less than 512 MiB.
        return NewElement(AUT_PRIM_BIT_STRING, bytes.data(),
                          static_cast<uint32_t>(bytes.size() * 8), pe);
    }

    int MakeTime(const SYSTEMTIME& utc, af::Time* time) {
        bool generalized = false;
        const std::string text = ValidityText(utc, &generalized);
        ::asn1rt::qbuf* qb = nullptr;
        const int result =
            MakeBuffer({reinterpret_cast<const BYTE*>(text.data()), text.size()}, &qb);
        // The choice tells which member holds the time, so both are set together. A year of 2037
        // takes the UTCTime branch, 2050 the GeneralizedTime one.
        if (generalized) {
            time->choice = af::Time::alt_generalizedTime;
            time->generalizedTime = qb;
        } else {
            time->choice = af::Time::alt_utcTime;
            time->utcTime = qb;
        }
        return result;
    }

    // PrintableString holds letters, digits, space and '()+,-./:=? only; a text with any
    // other character ('@', '&', '_', accented letters...) is written as UTF8String, the
    // other string type X.509 readers must accept in names.
    static bool IsPrintableString(const char* text) {
        for (; *text != '\0'; ++text) {
            const unsigned char c = static_cast<unsigned char>(*text);
            const bool alphanumeric =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            // strchr would also find the terminating zero, but the loop ends before `c` can be 0.
            // An empty text passes as printable.
            if (!alphanumeric && std::strchr(" '()+,-./:=?", c) == nullptr) return false;
        }
        return true;
    }

    // One relative name of one attribute per field given, in the fields' order.
    int MakeName(const nameinfo& info, ifw::Name* name) {
        // Starts as an empty sequence; a nameinfo whose fields are all null keeps it so and still
        // succeeds.
        name->choice = ifw::Name::alt_rdnSeq;
        name->rdnSeq = nullptr;
        ifw::RDNSeq* last = nullptr;
        for (const NameField& field : kNameFields) {
            const char* value = info.*field.field;
            // Only null leaves an attribute out. An empty string goes on and becomes a value of
            // length 0.
            if (value == nullptr) continue;
            int result = AU_SUCCESS;
            ifw::AttrTypeVal& attribute = attributes_.emplace_back();
            attribute.type = NewOid(field.type, &result);
            if (result != AU_SUCCESS) return result;
            // Only the PrintableString rows fall back: "R&D" is written as UTF8String because of
            // the '&', while the e-mail address stays IA5String whatever it holds. The bytes are
            // passed on unconverted, so a text that falls back must already be UTF-8.
            const uint32_t stringType =
                field.stringType == AUT_PRIM_PrintableString && !IsPrintableString(value)
                    ? AUT_PRIM_UTF8String
                    : field.stringType;
            result = NewElement(stringType, reinterpret_cast<const unsigned char*>(value),
                                static_cast<uint32_t>(std::strlen(value)), &attribute.value);
            if (result != AU_SUCCESS) return result;
            ifw::RelDName& relative = relatives_.emplace_back(ifw::RelDName{&attribute, nullptr});
            ifw::RDNSeq& node = sequence_.emplace_back(ifw::RDNSeq{&relative, nullptr});
            // Appends at the tail: the first node becomes the head of the name, later ones hang on
            // the node before.
            if (last == nullptr) {
                name->rdnSeq = &node;
            } else {
                last->next = &node;
            }
            last = &node;
        }
        return AU_SUCCESS;
    }

    // The first three deques own library values; the next three hold name records that point into
    // one another, from sequence_ to relatives_ to attributes_. Subject and issuer share them all.
    std::deque<OidPtr> oids_;
    std::deque<PePtr> elements_;
    std::deque<QbufPtr> buffers_;
    std::deque<ifw::AttrTypeVal> attributes_;
    std::deque<ifw::RelDName> relatives_;
    std::deque<ifw::RDNSeq> sequence_;

    af::Version version_ = af::Version_v3;
    ::asn1rt::qbuf* serialNumber_ = nullptr;
    af::AlgoId signatureAlgorithm_{};
    af::AlgoId keyAlgorithm_{};
    ifw::Name subject_{};
    ifw::Name issuer_{};
    af::Time notBefore_{};
    af::Time notAfter_{};
    af::Validity validity_{};
    ::asn1rt::PE* publicKey_ = nullptr;
    af::SubPKeyInfo publicKeyInfo_{};
    af::ToSgnCert toBeSigned_{};
    af::SIGNATURE signed_{};
    af::Cert certificate_{};
};

}  // namespace

// The hours are local, so the UTC values differ between time zones. Both years lie within 1950 to
// 2049, so ValidityText writes both as UTCTime.
void FixedValidity(SYSTEMTIME* notBefore, SYSTEMTIME* notAfter) {
    *notBefore = CWinTime(2002, 7, 15, 12, 0, 0, false).GetSystemTime();
    *notAfter = CWinTime(2037, 12, 31, 12, 0, 0, false).GetSystemTime();
}

std::vector<BYTE> NewSerialNumber() {
    std::vector<BYTE> serial(kSerialNumberOctets);
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(serial.data(), serial.size());
    // Clearing the top bit keeps the INTEGER from reading as negative: 0xFF becomes 0x7F. A first
    // octet of 0x00 or 0x80 is then 0 and is raised to 1, since DER allows no needless leading
    // zero octet.
    serial[0] &= 0x7F;
    if (serial[0] == 0) serial[0] = 1;
    return serial;
}

std::string ValidityText(const SYSTEMTIME& utc, bool* generalized) {
    *generalized = utc.wYear < 1950 || utc.wYear > 2049;
    // Room for any 16-bit fields, so that nothing is cut.
    char text[40] = {};
    if (*generalized) {
        std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", unsigned{utc.wYear},
                      unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour},
                      unsigned{utc.wMinute}, unsigned{utc.wSecond});
    } else {
        // Two digits are enough within the hundred years from 1950: 2037 gives "37", and readers
        // take 50 to 99 as 19xx and 00 to 49 as 20xx.
        std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02uZ", unsigned{utc.wYear % 100u},
                      unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour},
                      unsigned{utc.wMinute}, unsigned{utc.wSecond});
    }
    return text;
}

HRESULT EncodeToBeSigned(const CertificateContents& contents, std::vector<BYTE>* der) {
    // Build dereferences the subject without a test, so a missing one has to be turned away here.
    if (contents.subject == nullptr) return KQWB_E_INVALID_PARAMETER;
    CertificateRecords records;
    int result = records.Build(contents);
    if (result == AU_SUCCESS) result = records.EncodeToBeSigned(der);
    return FromAsn(result);
}

HRESULT EncodeCertificate(const CertificateContents& contents, std::span<const BYTE> signature,
                          std::vector<BYTE>* der) {
    if (contents.subject == nullptr) return KQWB_E_INVALID_PARAMETER;
    CertificateRecords records;
    int result = records.Build(contents);
    if (result == AU_SUCCESS) result = records.EncodeCertificate(signature, der);
    return FromAsn(result);
}

HRESULT SignSha1Rsa(std::span<const BYTE> message, std::span<const BYTE> privateKey,
                    std::vector<BYTE>* signature) {
    try {
        CryptoPP::ArraySource source(privateKey.data(), privateKey.size(), true);
        CryptoPP::RSA::PrivateKey key;
        // Reads a bare RSAPrivateKey; a key wrapped in a PKCS #8 PrivateKeyInfo fails to decode
        // and ends in the handler below.
        key.BERDecodePrivateKey(source, false, privateKey.size());
        CryptoPP::AutoSeededRandomPool random;
        // Level 1 checks that the key's numbers fit together, without the costlier primality tests
        // of higher levels.
        if (!key.Validate(random, 1)) {
            QVT_LOG_ERROR(kLogTag, "the issuer's private key is not a usable RSA key");
            return KQWB_E_CERTIFICATE_ENCODE;
        }
        const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
        // SignMessage writes through a bare pointer, so the vector first gets room for the longest
        // signature and is then cut to the length written.
        signature->resize(signer.MaxSignatureLength());
        const size_t length =
            signer.SignMessage(random, message.data(), message.size(), signature->data());
        signature->resize(length);
        return S_OK;
    } catch (const CryptoPP::Exception& error) {
        // Only Crypto++ errors become a result here; others, such as std::bad_alloc, pass on to
        // the caller.
        QVT_LOG_ERROR(kLogTag, "signing the certificate failed: %s", error.what());
        return KQWB_E_CERTIFICATE_ENCODE;
    }
}

}  // namespace kqwbutil
