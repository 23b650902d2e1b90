// The authenticated attributes that signing under policy puts into a signature: the DER
// encoders of their values, and the attribute objects of the container made from a
// signature's details.
//
// The objects are made in one fixed order, each only when its source is present (a text
// that is not empty, a byte string or list that holds something):
//   0x911 digest of the governing policy's signature  OCTET STRING
//   0x921 signing time                                UTCTime
//   0x931 signature bitmap                            OCTET STRING
//   0x941 reason to sign                              OCTET STRING of the text and its zero
//   0x951 comments                                    OCTET STRING of the text and its zero
//   0x961 location                                    OCTET STRING of the text and its zero
//   0x971 results of the earlier signatures           a list of 32-bit results
//   0x981 signer identifier                           OCTET STRING of the text and its zero
//   0x991 live signature bitmap                       OCTET STRING
//   0x9a1 one per application attribute of the signature, in list order
// The verification side reads them back by these value types, so the order and encodings
// are part of every signature made.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "asnkit/owners.h"
#include "polenf/OperationRecords.h"
#include "qvtff/QVTFF.h"

namespace qvt::polenf {

inline constexpr HRESULT QVTPE_E_VALUE_ENCODING = static_cast<HRESULT>(0x80049810);
inline constexpr HRESULT QVTPE_E_ATTRIBUTE_ENCODING = static_cast<HRESULT>(0x800498f0);
inline constexpr HRESULT QVTPE_E_SIGN_MEMORY = static_cast<HRESULT>(0x800498e1);

// DER made by the ASN.1 library, given back to it when the value goes.
struct EncodedValue {
    asnkit::AuMemory bytes;
    uint32_t length = 0;

    QVT_BLOB Blob() const { return {length, bytes.get()}; }
};

// Each answers S_OK or QVTPE_E_VALUE_ENCODING (also for an application attribute whose OID
// text is not a dotted OID).
HRESULT EncodeOctetString(const BYTE* data, DWORD size, EncodedValue* out);
// The time is taken as UTC.
HRESULT EncodeSigningTime(const SYSTEMTIME& time, EncodedValue* out);
HRESULT EncodeResultList(const HRESULT* results, size_t count, EncodedValue* out);
HRESULT EncodeAttribute(const AppAttribute& attribute, EncodedValue* out);

// Attribute objects of one container object, released with it.
class AttributeHandles {
public:
    explicit AttributeHandles(IQVTFileMgmt* files) : files_(files) {}
    ~AttributeHandles() { Reset(); }
    AttributeHandles(const AttributeHandles&) = delete;
    AttributeHandles& operator=(const AttributeHandles&) = delete;

    const QVT_HANDLE* data() const { return handles_.data(); }
    DWORD size() const { return static_cast<DWORD>(handles_.size()); }
    void Add(QVT_HANDLE handle) { handles_.push_back(handle); }
    void Reset();

private:
    IQVTFileMgmt* files_;
    std::vector<QVT_HANDLE> handles_;
};

// Makes the attribute objects of the details (and of the governing policy's digest) in the
// order above. On failure none is left: QVTPE_E_ATTRIBUTE_ENCODING for a value that cannot
// be encoded, or the container object's code.
HRESULT BuildSignatureAttributes(IQVTFileMgmt* files, const std::optional<Bytes>& policyDigest,
                                 const QVT_OP_SIGN& details, AttributeHandles* out);

}  // namespace qvt::polenf
