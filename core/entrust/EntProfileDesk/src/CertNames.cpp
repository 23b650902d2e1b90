/*
 * Turns X.509 certificates into the texts and blobs that the rest of the module compares and
 * returns. The text side decodes the DER with DecodeCert and builds serial numbers as hex and
 * names as readable strings through SerialToHex and NameToString. The matching side goes through
 * an asnkit certificate context and compares encoded values instead. Results meant for the
 * caller's C interface are copied to the C heap, while memory that asnkit hands out is held by
 * owner objects from the moment it arrives.
 */
#include "EntProfileDesk/CertNames.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "CertNameIds.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/InformationFramework.h"
#include "res/resources.h"
#include "win/module.h"
#include "win/path_text.h"

namespace qvt::entprofile {

namespace {

namespace af = asnkit::schema::AuthenticationFramework;
namespace ifw = asnkit::schema::InformationFramework;

using DecodedCert = asnkit::Decoded<af::Cert, AUT_X509_Cert>;
using DecodedIssuerAndSerial = asnkit::Decoded<void, AUT_PKCS_7_IssuerAndSerialNumber>;
using win::MallocPtr;

// The attribute types that have a label of their own, and the string that holds it.
struct LabelRow {
    std::string_view oid;
    UINT id;
};
constexpr LabelRow kLabels[] = {
    {"2.5.4.3", IDS_LABEL_CN},
    {"2.5.4.4", IDS_LABEL_SN},
    {"2.5.4.6", IDS_LABEL_C},
    {"2.5.4.7", IDS_LABEL_L},
    {"2.5.4.8", IDS_LABEL_ST},
    {"2.5.4.9", IDS_LABEL_STREET},
    {"2.5.4.10", IDS_LABEL_O},
    {"2.5.4.11", IDS_LABEL_OU},
    {"2.5.4.12", IDS_LABEL_TITLE},
    {"2.5.4.13", IDS_LABEL_DESCRIPTION},
    {"2.5.4.20", IDS_LABEL_TELEPHONE},
    {"2.5.4.42", IDS_LABEL_G},
    {"2.5.4.43", IDS_LABEL_I},
    {"1.2.840.113549.1.9.1", IDS_LABEL_EMAIL},
    {"2.5.4.5", IDS_LABEL_SERIALNUMBER},
};

// A string of this module (the one the code is linked into).
std::string LoadText(UINT id) {
    // Its address lies inside the module that this code is linked into, which is how the string
    // resources are found in that module and not in the host program.
    static const int anchor = 0;
    const res::StringResource* text = res::FindString(win::ModuleFromAddress(&anchor), id);
    return text != nullptr ? std::string(text->text) : std::string();
}

std::string OidText(::asn1rt::OID* oid) {
    char* text = nullptr;
    if (oid == nullptr || AU_oid2str(asnkit::Au(oid), &text) != AU_SUCCESS) return {};
    // Takes over the text that asnkit allocated, so the return below can copy it and still have it
    // freed.
    const asnkit::AuText owned(text);
    return text != nullptr ? std::string(text) : std::string();
}

// The content octets of an attribute value read as a general string, whatever its type.
std::string ValueText(::asn1rt::PE* value) {
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (value == nullptr || AU_pe2str(AUT_PRIM_GeneralString, asnkit::Au(value), &length, &bytes,
                                      nullptr) != AU_SUCCESS) {
        return {};
    }
    const asnkit::AuMemory owned(bytes);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length)
                            : std::string();
}

int DecodeCert(DWORD cbCert, const BYTE* pbCert, DecodedCert& cert) {
    if (pbCert == nullptr || cbCert == 0) return AU_ERR_INVALID_PARAM;
    const int result = asnkit::DecodeInto({pbCert, cbCert}, nullptr, &cert);
    // Rejects a certificate without its signed body, because the callers dereference toBeSigned
    // with no check of their own.
    if (result == AU_SUCCESS && cert->toBeSigned == nullptr) return AU_ERR_DECODE;
    return result;
}

// A certificate context of a blob, or none.
asnkit::CertContextPtr ContextOf(const ZUL_DATA_BLOB* cert) {
    AU_CERT_CONTEXT* context = nullptr;
    if (cert == nullptr || cert->pbData == nullptr || cert->cbData == 0 ||
        AU_CreateCertContext(cert->pbData, cert->cbData, &context) != AU_SUCCESS) {
        return nullptr;
    }
    return asnkit::CertContextPtr(context);
}

bool SubjectNameMatches(AU_CERT_CONTEXT* context, const ZUL_DATA_BLOB& name) {
    uint32_t length = 0;
    unsigned char* der = nullptr;
    const int result = AU_GetCertValues(AUCV_SUBJECT_NAME, context, &length, &der);
    // Owned before the result is looked at, so a buffer is freed on every path. The names then
    // match only when their DER is the same byte for byte; a different string type or letter case
    // does not match.
    const asnkit::AuMemory owned(der);
    return result == AU_SUCCESS && der != nullptr && length == name.cbData &&
           (length == 0 || std::memcmp(der, name.pbData, length) == 0);
}

// The pattern must be an encoded PKCS #7 IssuerAndSerialNumber; one that cannot be decoded is
// simply no match.
bool IssuerAndSerialMatches(AU_CERT_CONTEXT* context, const ZUL_DATA_BLOB& blob) {
    DecodedIssuerAndSerial value;
    if (asnkit::DecodeInto({blob.pbData, blob.cbData}, nullptr, &value) != AU_SUCCESS) {
        return false;
    }
    return AU_IsSameCert(context, value.get()) == AU_SUCCESS;
}

}  // namespace

std::string SerialToHex(::qbuf* serialNumber) {
    uint32_t length = 0;
    unsigned char* octets = nullptr;
    if (serialNumber == nullptr ||
        AU_qb2strl(serialNumber, &length, &octets, nullptr) != AU_SUCCESS) {
        return {};
    }
    const asnkit::AuMemory owned(octets);
    if (octets == nullptr || length == 0) return {};
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size_t{length} * 2);
    for (uint32_t i = 0; i < length; ++i) {
        // High half first, two lowercase digits for each octet, with leading zeros kept: the
        // octets 0A F3 give "0af3". Texts to be compared with this one must follow the same form.
        text += kDigits[octets[i] >> 4];
        text += kDigits[octets[i] & 0x0F];
    }
    return text;
}

UINT AttributeLabelId(const std::string& oid) {
    for (const LabelRow& row : kLabels) {
        if (row.oid == oid) return row.id;
    }
    return 0;
}

std::string AttributeLabel(const std::string& oid) {
    const UINT id = AttributeLabelId(oid);
    // A type without a label shows its dotted OID, so no attribute vanishes from the text.
    return id != 0 ? LoadText(id) : oid;
}

std::string NameToString(const ifw::Name* name) {
    if (name == nullptr || name->choice != ifw::Name::alt_rdnSeq) return {};
    std::vector<std::string> relatives;
    // Each RDN becomes one piece, with its attributes joined by " + " in their encoded order.
    for (const ifw::RDNSeq* rdn = name->rdnSeq; rdn != nullptr; rdn = rdn->next) {
        std::string relative;
        for (const ifw::RelDName* pair = rdn->element; pair != nullptr; pair = pair->next) {
            if (pair->element == nullptr) continue;
            if (!relative.empty()) relative += " + ";
            relative += AttributeLabel(OidText(pair->element->type));
            relative += '=';
            relative += ValueText(pair->element->value);
        }
        relatives.push_back(std::move(relative));
    }
    std::string text;
    // The pieces are written last to first: a name encoded as C, O, CN reads CN, O, C. Values are
    // inserted without escaping, so the text is for display and comparison and cannot be parsed
    // back reliably.
    for (auto it = relatives.rbegin(); it != relatives.rend(); ++it) {
        if (it != relatives.rbegin()) text += ", ";
        text += *it;
    }
    return text;
}

int GetSrNoNIssuerName(DWORD cbCert, const BYTE* pbCert, std::string& serial, std::string& issuer,
                       std::string& subject) {
    serial.clear();
    issuer.clear();
    subject.clear();
    DecodedCert cert;
    if (DecodeCert(cbCert, pbCert, cert) != AU_SUCCESS) return 0;
    const af::ToSgnCert& body = *cert->toBeSigned;
    serial = SerialToHex(asnkit::Au(body.serialNumber));
    subject = NameToString(body.subject);
    int result = 0;
    // All or nothing: unless both names give a text, the three outputs are emptied again and the
    // result is 0. An empty serial number alone does not cause that.
    if (!subject.empty()) {
        issuer = NameToString(body.issuer);
        result = issuer.empty() ? 0 : 1;
    }
    if (result == 0) {
        serial.clear();
        issuer.clear();
        subject.clear();
    }
    return result;
}

bool GetIssuerAndSerialTexts(DWORD cbCert, const BYTE* pbCert, std::string& serial,
                             std::string& issuer) {
    serial.clear();
    issuer.clear();
    DecodedCert cert;
    if (DecodeCert(cbCert, pbCert, cert) != AU_SUCCESS) return false;
    serial = SerialToHex(asnkit::Au(cert->toBeSigned->serialNumber));
    issuer = NameToString(cert->toBeSigned->issuer);
    // Decoding is enough for success here, unlike in GetSrNoNIssuerName, so either text may be
    // empty.
    return true;
}

int GetSubjectNameDER(const ZUL_DATA_BLOB* cert, ZUL_DATA_BLOB* subject) {
    if (subject == nullptr) return 0;
    const asnkit::CertContextPtr context = ContextOf(cert);
    if (!context) return 0;
    uint32_t length = 0;
    unsigned char* der = nullptr;
    const int result = AU_GetCertValues(AUCV_SUBJECT_NAME, context.get(), &length, &der);
    const asnkit::AuMemory owned(der);
    if (result != AU_SUCCESS || der == nullptr) return 0;
    // Asks for at least one byte, because malloc(0) may return null and would look like a failure.
    // The copy is on the C heap, apart from the buffer that asnkit's owner frees on return, and
    // the caller has to free it.
    MallocPtr<BYTE> copy(static_cast<BYTE*>(std::malloc(length > 0 ? length : 1)));
    if (!copy) {
        subject->cbData = 0;
        return 0;
    }
    std::memcpy(copy.get(), der, length);
    subject->cbData = length;
    subject->pbData = copy.release();
    return 1;
}

int CertMatches(MatchMode mode, const ZUL_DATA_BLOB* pattern, const ZUL_DATA_BLOB* cert) {
    if (pattern == nullptr || (pattern->pbData == nullptr && pattern->cbData != 0)) return 0;
    const asnkit::CertContextPtr context = ContextOf(cert);
    if (!context) return 0;
    // Only this mode accepts an empty pattern, which then matches a certificate whose encoded
    // subject is empty too. The issuer and serial mode needs bytes to decode, so the next line
    // turns an empty one away.
    if (mode == MatchMode::SubjectName) return SubjectNameMatches(context.get(), *pattern) ? 1 : 0;
    if (pattern->cbData == 0) return 0;
    return IssuerAndSerialMatches(context.get(), *pattern) ? 1 : 0;
}

long PopulateCertList(const CertBufferList& certs, st_VQ_DATA_BLOB_LIST* out) {
    // Leaves the output untouched, so the caller must have set the list to empty beforehand.
    if (certs.empty()) return 0;
    if (out == nullptr) return ENT_E_OUTOFMEMORY;
    // Every blob is owned here until the whole list is made, so a failure frees them all.
    MallocPtr<ZUL_DATA_BLOB> blobs(
        static_cast<ZUL_DATA_BLOB*>(std::calloc(certs.size(), sizeof(ZUL_DATA_BLOB))));
    if (!blobs) return ENT_E_OUTOFMEMORY;
    std::vector<MallocPtr<BYTE>> bytes;
    bytes.reserve(certs.size());
    for (size_t i = 0; i < certs.size(); ++i) {
        const CertBuffer& cert = certs[i];
        MallocPtr<BYTE> copy(static_cast<BYTE*>(std::malloc(cert.empty() ? 1 : cert.size())));
        if (!copy) return ENT_E_OUTOFMEMORY;
        if (!cert.empty()) std::memcpy(copy.get(), cert.data(), cert.size());
        // The blob only borrows the pointer for now; the vector below owns it until the list is
        // complete.
        blobs.get()[i] = ZUL_DATA_BLOB{static_cast<DWORD>(cert.size()), copy.get()};
        bytes.push_back(std::move(copy));
    }
    // Nothing can fail from here on, so the owners let go of the bytes and the caller's list takes
    // them over. FreeCerts is the matching release.
    for (MallocPtr<BYTE>& copy : bytes) static_cast<void>(copy.release());
    out->dwSizeOfList = static_cast<DWORD>(certs.size());
    out->pListOfBlob = blobs.release();
    return 0;
}

}  // namespace qvt::entprofile
