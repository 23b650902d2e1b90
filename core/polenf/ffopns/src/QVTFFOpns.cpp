// The container operations of policy enforcement (polenf/QVTFFOpns.h).
#include "polenf/QVTFFOpns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ContainerHandles.h"
#include "facades/ProviderCopies.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "win/paths.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the container operations defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

// Building, rearranging and searching signed containers, all through one container file object.
// The constructor makes that object and the certificate utility, and the other methods use them
// without a check, so InitResult must have succeeded first. The to-be-signed builders,
// BuildSignatureObject and AddOperationList cover the stages from data to a stored signature. The
// two Prepare methods go the other way: DecodeRecordForVerification copies a record's attributes
// and hands them to the same builders. A search runs from FindOperation through Search to the
// recursive SearchData, which calls a match function on each operation it examines. Local Handle
// and Buffer owners give back intermediate objects on early returns.
constexpr const char* kLogTag = QVT_LOG_TAG;
constexpr int kHeapOk = -2;  // what the log lines report for the heap (see OperationRecords)

// The kind of the policy-digest attribute (1.3.6.1.4.1.32473.0.3.2).
constexpr DWORD kPolicyDigestKind = 0x911;

// The signer certificate's not-found answer of the certificate utility: no match.
constexpr HRESULT kSignerNotFound = static_cast<HRESULT>(0x83ff0402);

namespace ff = ::asnkit::schema::QVTFFModule;
namespace tsd = ::asnkit::schema::QVTTSDetails;
namespace cms = ::asnkit::schema::CryptographicMessageSyntax;

using asnkit::Au;
using asnkit::AuMemory;
using asnkit::Decoded;
using asnkit::QbufPtr;
using asnkit::Rt;

// Deleter that lets a unique_ptr own an ASN.1 library certificate context; unique_ptr does not
// call it for a null pointer, so a context that could not be made needs no special case.
struct CertContextRelease {
    void operator()(AU_CERT_CONTEXT* context) const noexcept { AU_DestroyCertContext(context); }
};

// Whether an encryption operation (the recipient information of the newer form) names a
// recipient that passes the test, which sees each key-transport recipient's decoded
// IssuerAndSerialNumber: 0 one does, kNotFound, or the decoding's failure. Recipients named
// otherwise (by key identifier) are not known to the search.
HRESULT MatchRecipient(DWORD operationType, BYTE* value, DWORD valueSize,
                       const std::function<bool(const void* issuerAndSerial)>& isRecipient) {
    // Only this operation type carries the RecipientInfos encoding decoded below. The other
    // encryption type is answered as no match rather than as a decoding failure, so a search can
    // pass over it.
    if (operationType != QVTOPLIST_OP_461) return kNotFound;
    void* decoded = nullptr;
    const int result =
        AU_DecodeObject(AUT_PKCS_7_RecipientInfos, valueSize, value, nullptr, &decoded);
    // The owner takes the decoded list before the result is looked at, so every return below frees
    // it.
    const Decoded<cms::RecipientInfos, AUT_PKCS_7_RecipientInfos> recipients(
        static_cast<cms::RecipientInfos*>(decoded));
    if (result != AU_SUCCESS) return QVT_E_ASN_DECODE;
    for (const cms::RecipientInfos* node = recipients.get(); node != nullptr; node = node->next) {
        const cms::RecipientInfo* info = node->element;
        // The choice is tested before the member it selects is read, for the recipient and again
        // for its identifier. A recipient that fails a test is skipped, so one of another kind
        // does not hide a matching one later in the list.
        if (info == nullptr || info->choice != cms::RecipientInfo::alt_ktri ||
            info->ktri == nullptr || info->ktri->rid == nullptr ||
            info->ktri->rid->choice != cms::RecipientIdentifier::alt_issuerAndSerialNumber) {
            continue;
        }
        if (isRecipient(info->ktri->rid->issuerAndSerialNumber)) return S_OK;
    }
    return kNotFound;
}

// A buffer holding a copy of the bytes; null when it cannot be made.
QbufPtr MakeQbuf(const void* bytes, size_t size) {
    QbufPtr made;
    const std::span<const unsigned char> span(static_cast<const unsigned char*>(bytes), size);
    return asnkit::MakeQbuf(span, nullptr, &made) == AU_SUCCESS ? std::move(made) : nullptr;
}

// The bytes of an octet buffer of a record; false when they cannot be read.
bool QbufBytes(::asn1rt::qbuf* qb, Bytes* bytes) {
    return asnkit::QbufBytes(Au(qb), bytes) == AU_SUCCESS;
}

// The size includes the terminating null, because the container object is given names as bytes
// with a length: "abc" is passed as 4 bytes.
DWORD TextSize(const char* text) { return static_cast<DWORD>(std::strlen(text) + 1); }

// The identifier octets of a universal SEQUENCE and OCTET STRING (X.690 §8.1.2).
constexpr BYTE kSequence = 0x30;
constexpr BYTE kOctetString = 0x04;
// The longest contents the ASN.1 runtime writes: a length of at most four octets.
constexpr uint64_t kMaxContents = 0xFFFFFFFF;

// The length octets of a definite length in the shortest form (X.690 §8.1.3, §10.1).
void AppendLength(uint64_t length, Bytes* out) {
    // Lengths up to 127 are their own single octet: 0x7F is written as 7F, while 0x80 already
    // needs the long form, 81 80.
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    // The octets are collected lowest first and written back in reverse, so no leading zero octet
    // can appear. For 300 (0x12C) the loop stores 2C, then 01; count is 2, and the output is 82 01
    // 2C.
    BYTE octets[8];
    int count = 0;
    for (uint64_t rest = length; rest != 0; rest >>= 8) octets[count++] = static_cast<BYTE>(rest);
    out->push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out->push_back(octets[--count]);
}

// Reads the identifier and length octets of an element with a one-octet identifier at `at`;
// false when they are not whole or not in the definite form.
bool ReadHeader(const BYTE* der, size_t size, size_t at, BYTE* identifier, size_t* contentsAt,
                uint64_t* length) {
    // Both the identifier and the first length octet must lie within the buffer before either is
    // read.
    if (at + 2 > size) return false;
    *identifier = der[at];
    const BYTE first = der[at + 1];
    if (first < 0x80) {
        *length = first;
        *contentsAt = at + 2;
        return true;
    }
    // The low seven bits count the length octets that follow. Zero would be the indefinite form,
    // and more than four exceeds what kMaxContents allows. From 82 01 2C count is 2, the length
    // becomes 300 and the contents start 4 octets after `at`. Only the header is checked against
    // the buffer here; whether the contents fit is for the caller to compare.
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || at + 2 + count > size) return false;
    *length = 0;
    for (size_t i = 0; i < count; ++i) *length = (*length << 8) | der[at + 2 + i];
    *contentsAt = at + 2 + count;
    return true;
}

}  // namespace

// Sets up both helpers or neither: if the facade cannot create its providers, the container object
// that was already made is dropped too. A failed construction therefore leaves null members, and
// hrInit_ is the only sign of it.
CQVTFFOpns::CQVTFFOpns() {
    hrInit_ = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               pFileMgmt_.OutVoid());
    if (FAILED(hrInit_)) {
        pFileMgmt_.Reset();
        return;
    }
    pWbUtil_ = std::make_unique<facades::CUnionWbUtil>();
    hrInit_ = pWbUtil_->CreateInstances();
    if (FAILED(hrInit_)) {
        pFileMgmt_.Reset();
        pWbUtil_.reset();
    }
}

// The facade can be null here after a failed construction, hence the test before its Release.
CQVTFFOpns::~CQVTFFOpns() {
    pFileMgmt_.Reset();
    if (pWbUtil_ != nullptr) pWbUtil_->Release();
}

// Fills one to-be-signed object step by step, each step running only while hr is a success, and
// encodes it at the end. The blob output wins when both outputs are given, as the file wins over
// the bytes on the input side. BuildTBSFrame repeats the same sequence of value, authenticated
// attributes and application attributes; the two must stay in step, or a signature made over one
// form would not verify over the other.
HRESULT CQVTFFOpns::BuildTBSValue(const char* dataFile, const ZUL_DATA_BLOB* data,
                                  const QVT_HANDLE* authAttrs, DWORD authCount,
                                  const QVT_HANDLE* appAttrs, DWORD appCount, char** outFile,
                                  ZUL_DATA_BLOB* outBlob) {
    // Missing input or output counts as success and leaves the outputs untouched. A caller that
    // needs a value must check its arguments itself, as PrepareDataToVerify does.
    if ((dataFile == nullptr && data == nullptr) || (outFile == nullptr && outBlob == nullptr)) {
        return S_OK;
    }
    IQVTFileMgmt* files = pFileMgmt_.get();
    Handle tbs(files);
    HRESULT hr = files->CreateQVTObject(QVTOBJ_TBS_VALUE, dwObjVersion_, tbs.Out());
    if (SUCCEEDED(hr)) {
        hr = dataFile != nullptr
                 ? files->SetQVTObjectValues(tbs.Get(), QVTTBS_VALUE_FILE,
                                             reinterpret_cast<BYTE*>(const_cast<char*>(dataFile)),
                                             TextSize(dataFile))
                 : files->SetQVTObjectValues(tbs.Get(), QVTTBS_VALUE_BYTES, data->pbData,
                                             data->cbData);
        // The general parameter error is turned into one that says the data was refused. It is
        // done inside this step so that the same code coming from a later step keeps its own
        // meaning.
        if (hr == QVT_E_INVALID_PARAMETER) hr = QVTPE_E_TBS_DATA_REFUSED;
    }
    if (SUCCEEDED(hr) && authCount != 0) {
        hr = files->AddBeforeQVTObject(tbs.Get(), QVTTBS_AUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(authAttrs), authCount);
    }
    if (SUCCEEDED(hr) && appCount != 0) {
        hr = files->AddBeforeQVTObject(tbs.Get(), QVT_APP_AUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(appAttrs), appCount);
    }
    if (SUCCEEDED(hr)) {
        // The container object reports the encoding's length for a file too.
        DWORD fileLength = 0;
        hr = outBlob != nullptr ? files->EncodeQVTObject(QVTOBJ_TBS_VALUE, tbs.Get(), nullptr,
                                                         &outBlob->pbData, &outBlob->cbData)
                                : files->EncodeQVTObject(QVTOBJ_TBS_VALUE, tbs.Get(), outFile,
                                                         nullptr, &fileLength);
    }
    QVT_LOG_TRACE(kLogTag, "heapCheck %d", kHeapOk);
    return hr;
}

// Gets the encoding around a file without encoding the file: the container object encodes the
// attributes with a one-octet value, and the two leading headers are then recomputed for the real
// size. The frame is written only after the last check, so a failure leaves it as the caller
// passed it. Head, file bytes and tail, read in that order, must equal what BuildTBSValue would
// encode.
HRESULT CQVTFFOpns::BuildTBSFrame(const char* dataFile, const QVT_HANDLE* authAttrs,
                                  DWORD authCount, const QVT_HANDLE* appAttrs, DWORD appCount,
                                  TbsFrame* frame, std::optional<uint64_t> rangeLength) {
    if (dataFile == nullptr || frame == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Handle tbs(files);
    HRESULT hr = files->CreateQVTObject(QVTOBJ_TBS_VALUE, dwObjVersion_, tbs.Out());
    // The container object checks the file as BuildTBSValue has it checked.
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(tbs.Get(), QVTTBS_VALUE_FILE,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(dataFile)),
                                       TextSize(dataFile));
        if (hr == QVT_E_INVALID_PARAMETER) hr = QVTPE_E_TBS_DATA_REFUSED;
    }
    struct stat info {};
    // The file's size is needed for the headers. The path goes through the same Windows-to-local
    // mapping as other Windows-style names before the system call sees it. With rangeLength the
    // call still proves that the file can be reached, but its size is not used.
    if (SUCCEEDED(hr) && ::stat(win::MapPath(dataFile).c_str(), &info) != 0) {
        hr = QVTPE_E_TBS_DATA_REFUSED;
    }
    // Then one stand-in octet takes the file's place: the value is the first member, and
    // what follows it does not depend on it.
    BYTE standIn = 0;
    // This replaces the file value set above, so the encoder has one octet to write instead of the
    // whole file.
    if (SUCCEEDED(hr)) hr = files->SetQVTObjectValues(tbs.Get(), QVTTBS_VALUE_BYTES, &standIn, 1);
    if (SUCCEEDED(hr) && authCount != 0) {
        hr = files->AddBeforeQVTObject(tbs.Get(), QVTTBS_AUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(authAttrs), authCount);
    }
    if (SUCCEEDED(hr) && appCount != 0) {
        hr = files->AddBeforeQVTObject(tbs.Get(), QVT_APP_AUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(appAttrs), appCount);
    }
    Buffer encoded(files);
    if (SUCCEEDED(hr)) {
        hr = files->EncodeQVTObject(QVTOBJ_TBS_VALUE, tbs.Get(), nullptr, &encoded.data,
                                    &encoded.size);
    }
    if (FAILED(hr)) return hr;

    // SEQUENCE { value OCTET STRING (the stand-in), the attributes }: the attributes' octets
    // are the tail; the head is the two headers for the file's size.
    BYTE identifier = 0, valueIdentifier = 0;
    size_t contentsAt = 0, valueAt = 0;
    // The checks below pin the layout before any offset is trusted: the outer SEQUENCE must fill
    // the buffer exactly, and its first member must be an OCTET STRING of one octet that lies
    // inside it. Anything else would make the cut at tailAt wrong.
    uint64_t length = 0, valueLength = 0;
    if (!ReadHeader(encoded.data, encoded.size, 0, &identifier, &contentsAt, &length) ||
        identifier != kSequence || contentsAt + length != encoded.size ||
        !ReadHeader(encoded.data, encoded.size, contentsAt, &valueIdentifier, &valueAt,
                    &valueLength) ||
        valueIdentifier != kOctetString || valueLength != 1 || valueAt + 1 > encoded.size) {
        QVT_LOG_ERROR(kLogTag, "The to-be-signed value is not of the expected form");
        return E_FAIL;
    }
    // A given range length replaces the file size, since the value is then just a part of the
    // file.
    const uint64_t valueSize = rangeLength.value_or(static_cast<uint64_t>(info.st_size));
    Bytes valueHeader{kOctetString};
    AppendLength(valueSize, &valueHeader);
    const size_t tailAt = valueAt + 1;
    // The outer length covers the value's header, the value and the tail. For a 300-byte file and
    // a 50-byte tail, the value header is 04 82 01 2C (4 bytes), contents is 4 + 300 + 50 = 354
    // (0x162), and the head becomes 30 82 01 62 04 82 01 2C. The sum is kept in 64 bits so that a
    // size above the limit is still seen as too large.
    const uint64_t contents = valueHeader.size() + valueSize + (encoded.size - tailAt);
    // The container object's encoder refuses what its lengths cannot hold.
    if (valueSize > kMaxContents || contents > kMaxContents) return E_FAIL;
    // The outer header goes first and the value header directly after it, so the file's first byte
    // follows the last byte of the head.
    frame->head.assign({kSequence});
    AppendLength(contents, &frame->head);
    frame->head.insert(frame->head.end(), valueHeader.begin(), valueHeader.end());
    frame->valueSize = valueSize;
    frame->tail.assign(encoded.data + tailAt, encoded.data + encoded.size);
    return S_OK;
}

// Collects the signature bytes and both attribute sets in a temporary signature object and encodes
// that. A null or empty attribute array is left out rather than added as an empty set. The
// attribute handles remain the caller's; only the temporary object is released here.
HRESULT CQVTFFOpns::BuildSignatureObject(const ZUL_DATA_BLOB* signature,
                                         const QVT_HANDLE* authAttrs, DWORD authCount,
                                         const QVT_HANDLE* unauthAttrs, DWORD unauthCount,
                                         ZUL_DATA_BLOB* out) {
    if (signature == nullptr || out == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Handle object(files);
    HRESULT hr = files->CreateQVTObject(QVTOBJ_SIGNATURE, dwObjVersion_, object.Out());
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(object.Get(), QVTSIGNATURE_DIGSIG, signature->pbData,
                                       signature->cbData);
    }
    if (SUCCEEDED(hr) && authAttrs != nullptr && authCount != 0) {
        hr = files->AddBeforeQVTObject(object.Get(), QVTSIGNATURE_AUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(authAttrs), authCount);
    }
    if (SUCCEEDED(hr) && unauthAttrs != nullptr && unauthCount != 0) {
        hr = files->AddBeforeQVTObject(object.Get(), QVTSIGNATURE_UNAUTH_ATTRS, 0,
                                       const_cast<QVT_HANDLE*>(unauthAttrs), unauthCount);
    }
    if (SUCCEEDED(hr)) {
        hr = files->EncodeQVTObject(QVTOBJ_SIGNATURE, object.Get(), nullptr, &out->pbData,
                                    &out->cbData);
    }
    return hr;
}

// Creates all operations first, then the list if there is none, and attaches a new list to the
// datum last, so a failure while filling it leaves the datum without a half-filled list. The
// method takes over the handle in *list: after a failure past the argument check that handle has
// been released and *list is 0, so the caller must not use an earlier copy of it.
HRESULT CQVTFFOpns::AddOperationList(const LONG* kinds, const ZUL_DATA_BLOB* values, DWORD count,
                                     QVT_HANDLE datum, QVT_HANDLE* list) {
    if (list == nullptr || (count != 0 && (kinds == nullptr || values == nullptr))) {
        return QVTPE_E_MISSING_ARGUMENT;
    }
    IQVTFileMgmt* files = pFileMgmt_.get();
    std::vector<Handle> operations;
    std::vector<QVT_HANDLE> handles;
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        // The reference holds only for this round, since the next emplace_back may move the
        // elements. The vector of owners keeps the operations alive until they have been added to
        // the list.
        Handle& operation = operations.emplace_back(files);
        hr = files->CreateQVTObject(QVTOBJ_OPERATION, dwObjVersion_, operation.Out());
        if (SUCCEEDED(hr)) {
            const DWORD type = kinds[i] == kTimeStampOperation ? QVTOPLIST_OP_TIMESTAMP
                                                               : QVTOPLIST_OP_SIGNATURE_RECORD;
            hr = files->SetQVTObjectValues(operation.Get(), type, values[i].pbData,
                                           values[i].cbData);
        }
        handles.push_back(operation.Get());
    }
    Handle target(files, *list);
    // Noted from the caller's value, because target.Out() below fills in a handle and the
    // difference between a given and a new list would be lost.
    const bool isNew = *list == 0;
    if (SUCCEEDED(hr) && isNew) {
        hr = files->CreateQVTObject(QVTOBJ_OPERATION_LIST, dwObjVersion_, target.Out());
    }
    // With a count of zero nothing is added, yet a missing list is still created and put on the
    // datum, empty.
    if (SUCCEEDED(hr) && !handles.empty()) {
        hr = files->AddAfterQVTObject(target.Get(), QVTOPLIST_OPERATIONS, 0, handles.data(),
                                      static_cast<DWORD>(handles.size()));
    }
    if (SUCCEEDED(hr) && isNew) {
        QVT_HANDLE added = target.Get();
        hr = files->AddBeforeQVTObject(datum, QVTDATUM_OPLISTS, 0, &added, 1);
    }
    *list = SUCCEEDED(hr) ? target.Release() : 0;
    return hr;
}

// Prepares the whole replacement outside the file: datum with its encrypted value, operation with
// the recipient information, and the list joining them. ReplaceDatum comes last, so a failure in
// the preparation leaves the file as it was. *datum changes only on success, and *outList is 0
// after a failure past the argument check.
HRESULT CQVTFFOpns::PutEncryptedDatum(QVT_HANDLE file, QVT_HANDLE* datum, const QVT_OP_INFO& record,
                                      const ZUL_DATA_BLOB* recipientInfo, QVT_HANDLE* outList) {
    if (datum == nullptr || recipientInfo == nullptr || outList == nullptr) {
        return QVTPE_E_MISSING_ARGUMENT;
    }
    *outList = 0;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Handle fresh(files), operation(files), list(files);
    HRESULT hr = files->CreateQVTObject(QVTOBJ_DATUM, dwObjVersion_, fresh.Out());
    if (SUCCEEDED(hr)) {
        // Output held in memory is preferred whenever it is present, even if it is empty; the file
        // name is used only without it.
        if (record.pOutData.has_value()) {
            hr = files->SetQVTObjectValues(fresh.Get(), QVTDATUM_VALUE_ENCRYPTED,
                                           record.pOutData->pbData, record.pOutData->cbData);
        } else {
            const char* name = record.szOutFile.c_str();
            hr = files->SetQVTObjectValues(fresh.Get(), QVTDATUM_VALUE_ENCRYPTED_FILE,
                                           reinterpret_cast<BYTE*>(const_cast<char*>(name)),
                                           TextSize(name));
        }
    }
    if (SUCCEEDED(hr))
        hr = files->CreateQVTObject(QVTOBJ_OPERATION, dwObjVersion_, operation.Out());
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(operation.Get(), QVTOPLIST_OP_461, recipientInfo->pbData,
                                       recipientInfo->cbData);
    }
    if (SUCCEEDED(hr))
        hr = files->CreateQVTObject(QVTOBJ_OPERATION_LIST, dwObjVersion_, list.Out());
    if (SUCCEEDED(hr)) {
        QVT_HANDLE op = operation.Get();
        hr = files->AddAfterQVTObject(list.Get(), QVTOPLIST_OPERATIONS, 0, &op, 1);
    }
    if (SUCCEEDED(hr)) {
        QVT_HANDLE added = list.Get();
        hr = files->AddAfterQVTObject(fresh.Get(), QVTDATUM_OPLISTS, 0, &added, 1);
    }
    if (SUCCEEDED(hr)) hr = ReplaceDatum(file, *datum, fresh.Get());
    if (FAILED(hr)) return hr;
    *datum = fresh.Release();
    *outList = list.Release();
    return hr;
}

// Copies the datum by encoding and decoding it, places the copy in a new data object, and makes
// that object the value of a new outer datum. The original is needed only for the encoding and for
// finding its place; ReplaceDatum then removes it from the file. If a step fails, *datum keeps the
// caller's handle.
HRESULT CQVTFFOpns::PutDatumOneLevelDown(QVT_HANDLE file, QVT_HANDLE* datum) {
    if (datum == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer encoded(files);
    HRESULT hr =
        files->EncodeQVTObject(QVTOBJ_DATUM, *datum, nullptr, &encoded.data, &encoded.size);
    Handle copy(files), data(files), outer(files);
    if (SUCCEEDED(hr)) {
        hr = files->DecodeQVTObject(QVTOBJ_DATUM, nullptr, encoded.data, encoded.size, copy.Out());
    }
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATA, dwObjVersion_, data.Out());
    if (SUCCEEDED(hr)) {
        QVT_HANDLE inner = copy.Get();
        hr = files->AddAfterQVTObject(data.Get(), QVTDATA_DATUM, 0, &inner, 1);
    }
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATUM, dwObjVersion_, outer.Out());
    if (SUCCEEDED(hr)) {
        // A value of nested data is passed as the bytes of its handle, so the size given is that
        // of the handle and not that of the data.
        QVT_HANDLE nested = data.Get();
        hr = files->SetQVTObjectValues(outer.Get(), QVTDATUM_VALUE_DATA,
                                       reinterpret_cast<BYTE*>(&nested), sizeof nested);
    }
    if (SUCCEEDED(hr)) hr = ReplaceDatum(file, *datum, outer.Get());
    if (SUCCEEDED(hr)) *datum = outer.Release();
    return hr;
}

// Finds the old datum in the file's data, removes it and inserts the new one where it stood. With
// datums A, B, C and B replaced by N, removal yields C as the follower and N goes before it: A, N,
// C. When C is replaced there is no follower, and N is added at the end: A, B, N.
HRESULT CQVTFFOpns::ReplaceDatum(QVT_HANDLE file, QVT_HANDLE oldDatum, QVT_HANDLE newDatum) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer dataValue(files);
    HRESULT hr = dataValue.Read(file, QVTFILE_DATA);
    if (FAILED(hr)) return hr;
    // The handle names the file's own data: the datums change in place.
    const Handle data(files, dataValue.AsHandle());
    // This walk is written out instead of using ForEachChild, which releases the child it stops
    // at; here the handle of the match must stay valid for the removal.
    QVT_HANDLE current = 0;
    for (;;) {
        QVT_HANDLE next = 0;
        hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, current, &next, 1);
        if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && next == 0))
            return QVTPE_E_DATUM_NOT_IN_FILE;
        // After a failed step the last handle still belongs to this loop and must be released.
        // When the datums simply run out, the step has already released it.
        if (FAILED(hr)) {
            if (current != 0) files->ReleaseQVTObject(current);
            return hr;
        }
        current = next;
        // Datums are compared through the container object, because two handles to the same datum
        // need not have the same value.
        if (files->IsSameQVTObjects(current, oldDatum) == S_OK) break;
    }
    // Removing the datum ends its handle and gives the one that followed it.
    Handle follower(files);
    hr = files->RemoveQVTObject(data.Get(), current, follower.Out());
    if (FAILED(hr)) {
        files->ReleaseQVTObject(current);
        return hr;
    }
    QVT_HANDLE added = newDatum;
    return follower.Get() != 0
               ? files->AddBeforeQVTObject(data.Get(), QVTDATA_DATUM, follower.Get(), &added, 1)
               : files->AddAfterQVTObject(data.Get(), QVTDATA_DATUM, 0, &added, 1);
}

// Tries to read the value first and sets one only if the answer is that none is set. An existing
// value is success without a change, and any other failure is passed on, so an unreadable value is
// not overwritten. The file name wins over the bytes.
HRESULT CQVTFFOpns::SetDatumValueIfUnset(QVT_HANDLE datum, const ZUL_DATA_BLOB* data,
                                         const char* dataFile) {
    if (datum == 0 || (dataFile == nullptr && data == nullptr)) return E_INVALIDARG;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer value(files);
    const HRESULT hr = value.Read(datum, QVTDATUM_VALUE_FILE);
    if (SUCCEEDED(hr) && value.data != nullptr) {
        // Only the question was wanted: the copy of the value goes.
        ::unlink(reinterpret_cast<const char*>(value.data));
    }
    if (hr != QVT_E_VALUE_NOT_SET) return hr;
    if (dataFile != nullptr) {
        return files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES_FILE,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(dataFile)),
                                         TextSize(dataFile));
    }
    return files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES, data->pbData, data->cbData);
}

// Follows the first datum of each level downwards until its value is not nested data. A nested
// container file ends the descent just as application data does. With `empty` the value found
// there is cleared. If `datum` is given and the innermost datum has no value, its handle goes to
// the caller together with the value-not-set code.
HRESULT CQVTFFOpns::FindInnermost(QVT_HANDLE data, bool empty, QVT_HANDLE* datum) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    // Starts empty, so the caller's own data handle is never released here; only handles of nested
    // levels come under this owner.
    Handle level(files);  // the data object of a nested level (the caller's data first)
    QVT_HANDLE current = data;
    for (;;) {
        Handle first(files);
        HRESULT hr = files->EnumerateQVTObjects(current, QVTDATA_DATUM, 0, first.Out(), 0);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
        if (first.Get() == 0) return S_OK;  // data without a datum: nothing inside
        Buffer value(files);
        hr = value.ReadNesting(first.Get());
        // This must come before the failure return below, because the not-set code is itself a
        // failure and the datum would otherwise be released with `first`.
        if (hr == QVT_E_VALUE_NOT_SET && datum != nullptr) *datum = first.Release();
        if (FAILED(hr)) return hr;
        if (value.type != QVTDATUM_VALUE_DATA) {
            if (!empty) return S_OK;
            // Application data of no bytes: the datum's value is emptied (no longer set).
            return files->SetQVTObjectValues(first.Get(), QVTDATUM_VALUE_BYTES, nullptr, 0);
        }
        // The nested handle is taken out of the buffer into an owner of its own, since the buffer
        // ends with this round while `current` is used in the next. Assigning it to `level`
        // releases the level above.
        Handle nested(files, value.AsHandle());
        level = std::move(nested);
        current = level.Get();
    }
}

HRESULT CQVTFFOpns::FindInnermostDatum(QVT_HANDLE data, QVT_HANDLE* datum) {
    if (datum == nullptr) return E_POINTER;
    *datum = 0;
    return FindInnermost(data, false, datum);
}

HRESULT CQVTFFOpns::EmptyInnermostDatumValue(QVT_HANDLE data) {
    return FindInnermost(data, true, nullptr);
}

// Looks for the two encryption operation types in turn; the second is tried only if the list has
// none of the first. The bytes are handed over without a copy, by taking them out of the Buffer so
// that it does not free them on return.
HRESULT CQVTFFOpns::GetRecipientInfo(QVT_HANDLE list, ZUL_DATA_BLOB* out) {
    if (out == nullptr) return E_POINTER;
    *out = {};
    if (list == 0) return E_INVALIDARG;
    IQVTFileMgmt* files = pFileMgmt_.get();
    for (const DWORD type : {QVTOPLIST_OP_461, QVTOPLIST_OP_441}) {
        Handle operation(files);
        const HRESULT hr = files->EnumerateQVTObjects(list, type, 0, operation.Out(), 0);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
        if (operation.Get() == 0) continue;
        Buffer value(files);
        const HRESULT read = value.Read(operation.Get(), QVTOP_VALUE);
        if (FAILED(read)) return read;
        // The older form of the encryption operation is not read.
        if (type == QVTOPLIST_OP_441) return E_FAIL;
        out->cbData = value.size;
        out->pbData = value.Release();
        return S_OK;
    }
    return E_FAIL;
}

// Without a certificate a null match is passed down, which makes the first operation of the kind
// count as found without its value being read. Otherwise the kind chooses between the signer test
// and the recipient test. The match refers to local variables and is used only during the call to
// Search.
HRESULT CQVTFFOpns::FindOperation(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                                  const ZUL_DATA_BLOB* certificate, bool noDescend,
                                  bool firstOnly) {
    if (certificate == nullptr) {
        return Search(file, start, startType, kind, nullptr, noDescend, firstOnly);
    }
    const OperationMatch match = [&](DWORD type, BYTE* value, DWORD size) {
        return kind == QVTOp_Signature ? IsSignedBy(type, *certificate, value, size, file)
                                       : IsEncryptedFor(type, *certificate, value, size);
    };
    return Search(file, start, startType, kind, &match, noDescend, firstOnly);
}

HRESULT CQVTFFOpns::FindOperation(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                                  const OperationParty& party, bool noDescend, bool firstOnly) {
    // A party that lacks the test for the kind searched for matches nothing, which differs from
    // the null match of the certificate search, where every operation of the kind matches.
    const OperationMatch match = [&](DWORD type, BYTE* value, DWORD size) -> HRESULT {
        if (kind == QVTOp_Signature) {
            return party.isSigner ? MatchSigner(type, value, size, file, party.isSigner)
                                  : kNotFound;
        }
        if (!party.isRecipient) return kNotFound;
        return MatchRecipient(type, value, size, [&](const void* issuerAndSerial) {
            // The party's test compares DER, but MatchRecipient hands over a decoded structure, so
            // it is encoded again for each recipient. A recipient that cannot be encoded counts as
            // not matching, and the next one is tried.
            uint32_t length = 0;
            unsigned char* bytes = nullptr;
            if (AU_EncodeObject(AUT_PKCS_7_IssuerAndSerialNumber, issuerAndSerial, &length, &bytes,
                                nullptr) != AU_SUCCESS) {
                return false;
            }
            const AuMemory owned(bytes);
            return party.isRecipient(std::span<const BYTE>(bytes, length));
        });
    };
    return Search(file, start, startType, kind, &match, noDescend, firstOnly);
}

// Turns the start point into a data object for SearchData. `file` and `start` have separate tasks:
// `start` says where to look, and `file` is where MatchSigner reads the certificates. A container
// start of 0 means the file itself, and a container without data answers kNotFound rather than an
// error.
HRESULT CQVTFFOpns::Search(QVT_HANDLE file, QVT_HANDLE start, DWORD startType, LONG kind,
                           const OperationMatch* match, bool noDescend, bool firstOnly) {
    if (file == 0 || (startType != QVTOBJ_FILE && startType != QVTOBJ_DATA)) {
        return QVTPE_E_MISSING_ARGUMENT;
    }
    if (startType == QVTOBJ_DATA) {
        return SearchData(file, start, kind, match, noDescend, firstOnly);
    }
    Buffer dataValue(pFileMgmt_.get());
    const HRESULT hr = dataValue.Read(start != 0 ? start : file, QVTFILE_DATA);
    if (hr == QVT_E_VALUE_NOT_SET) return kNotFound;
    if (FAILED(hr)) return hr;
    const Handle data(pFileMgmt_.get(), dataValue.AsHandle());
    return SearchData(file, data.Get(), kind, match, noDescend, firstOnly);
}

// Checks a datum's own operation lists before descending into its value, so an outer operation is
// found before an inner one. In the callbacks nullopt means go on, while any HRESULT stops the
// walk and becomes its result, kNotFound included.
HRESULT CQVTFFOpns::SearchData(QVT_HANDLE file, QVT_HANDLE data, LONG kind,
                               const OperationMatch* match, bool noDescend, bool firstOnly) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    // A kind that is neither signature nor encryption leaves this empty, so no operation is
    // examined.
    std::vector<DWORD> types;
    if (kind == QVTOp_Signature) types = {QVTOPLIST_OP_SIGNATURE_RECORD, QVTOPLIST_OP_SIGNATURE};
    if (kind == QVTOp_Encryption) types = {QVTOPLIST_OP_461, QVTOPLIST_OP_441};

    // One operation: found, no match (go on), or the end of the search.
    const auto matchOperation = [&](DWORD type, QVT_HANDLE operation) -> std::optional<HRESULT> {
        // Without a match function the operation's presence is enough, and its value is not read.
        if (match == nullptr) return S_OK;
        Buffer value(files);
        const HRESULT hr = value.Read(operation, QVTOP_VALUE);
        if (FAILED(hr)) return hr;
        const HRESULT matched = (*match)(type, value.data, value.size);
        // A match and a failure both end the search here. Only kNotFound can continue, and with
        // firstOnly it does not: the first operation examined then decides the answer.
        if (matched != kNotFound) return matched;
        if (firstOnly) return kNotFound;
        return std::nullopt;
    };
    const auto searchDatum = [&](QVT_HANDLE datum) -> std::optional<HRESULT> {
        const auto lists = ForEachChild(files, datum, QVTDATUM_OPLISTS, [&](QVT_HANDLE list) {
            // Within a list, all operations of the first type are examined before those of the
            // second, whatever their order in the list.
            for (const DWORD type : types) {
                const auto found = ForEachChild(files, list, type, [&](QVT_HANDLE operation) {
                    return matchOperation(type, operation);
                });
                if (found) return found;
            }
            return std::optional<HRESULT>();
        });
        if (lists) return lists;
        if (noDescend) return std::nullopt;
        Buffer value(files);
        const HRESULT hr = value.ReadNesting(datum);
        // A datum without a value has nothing to descend into, so the walk moves on to the next
        // datum.
        if (hr == QVT_E_VALUE_NOT_SET) return std::nullopt;
        if (FAILED(hr)) return hr;
        if (value.type == QVTDATUM_VALUE_DATA) {
            const Handle nested(files, value.AsHandle());
            // This point is reached only when descending is allowed, so the nested search gets
            // false for noDescend.
            return SearchData(file, nested.Get(), kind, match, false, firstOnly);
        }
        if (value.type == QVTDATUM_VALUE_QVTFILE) {
            // A nested container adds one step: its data object has to be read first, and each of
            // the two handles gets its own owner for as long as the inner search runs.
            const Handle nested(files, value.AsHandle());
            Buffer nestedData(files);
            const HRESULT read = nestedData.Read(nested.Get(), QVTFILE_DATA);
            if (read == QVT_E_VALUE_NOT_SET) return kNotFound;
            if (FAILED(read)) return read;
            const Handle inner(files, nestedData.AsHandle());
            return SearchData(file, inner.Get(), kind, match, false, firstOnly);
        }
        return kNotFound;
    };
    return ForEachChild(files, data, QVTDATA_DATUM, searchDatum).value_or(kNotFound);
}

// Two certificates are the same only if their encodings agree byte for byte; the sizes are
// compared first so that memcmp stays within both buffers.
HRESULT CQVTFFOpns::IsSignedBy(DWORD operationType, const ZUL_DATA_BLOB& certificate, BYTE* value,
                               DWORD valueSize, QVT_HANDLE file) {
    return MatchSigner(operationType, value, valueSize, file, [&](std::span<const BYTE> signer) {
        return signer.size() == certificate.cbData &&
               std::memcmp(signer.data(), certificate.pbData, signer.size()) == 0;
    });
}

// Has the certificate utility work out the signer's certificate from the signature and passes it
// to the test. A signature record is decoded for its signature value, and the container's
// certificates go along as candidates. The other signature type is passed as it is, without
// candidates. IsSignedBy and the party search both end here and differ only in the test.
HRESULT CQVTFFOpns::MatchSigner(DWORD operationType, BYTE* value, DWORD valueSize, QVT_HANDLE file,
                                const std::function<bool(std::span<const BYTE>)>& isSigner) {
    if (operationType != QVTOPLIST_OP_SIGNATURE_RECORD && operationType != QVTOPLIST_OP_SIGNATURE) {
        return kNotFound;
    }
    IQVTFileMgmt* files = pFileMgmt_.get();
    ZUL_DATA_BLOB signature{valueSize, value};
    // Both buffers are declared outside the block below because `signature` and `list` only point
    // into them and are used after the block ends.
    Buffer signatureValue(files), certificates(files);
    std::vector<ZUL_DATA_BLOB> list;
    if (operationType == QVTOPLIST_OP_SIGNATURE_RECORD) {
        Handle object(files);
        HRESULT hr =
            files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr, value, valueSize, object.Out());
        if (SUCCEEDED(hr)) hr = signatureValue.Read(object.Get(), QVTSIGNATURE_DIGSIG);
        if (SUCCEEDED(hr)) hr = certificates.ReadBlobs(file, QVTFILE_CERTS);
        // A missing signature value or a container without certificates means that no signer can
        // be matched, which is an answer to the search and not an error that would stop it.
        if (hr == QVT_E_VALUE_NOT_SET) return kNotFound;
        if (FAILED(hr)) return hr;
        signature = {signatureValue.size, signatureValue.data};
        for (DWORD i = 0; i < certificates.size; ++i) {
            list.push_back({certificates.Blobs()[i].cbData, certificates.Blobs()[i].pbData});
        }
    }
    ZUL_DATA_BLOB signer{};
    const HRESULT hr = pWbUtil_->GetSignerCertFromSignature(
        &signature, list.empty() ? nullptr : list.data(), static_cast<DWORD>(list.size()), &signer);
    // Being unable to find the signer lets the search go on to other operations; other failures
    // are logged and end it.
    if (hr == kSignerNotFound) return kNotFound;
    if (FAILED(hr)) {
        QVT_LOG_TRACE(kLogTag, "GetSignerCertFromSignature failed. hr = %x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    // The result is stored before the certificate is freed, because the test reads the utility's
    // buffer directly.
    const bool same = isSigner(std::span<const BYTE>(signer.pbData, signer.cbData));
    pWbUtil_->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(signer.pbData));
    return same ? S_OK : kNotFound;
}

// The certificate is turned into a context once, before the recipients are walked. If that fails
// no recipient can match, but the recipient information is still decoded, so a damaged encoding is
// reported as a failure either way.
HRESULT CQVTFFOpns::IsEncryptedFor(DWORD operationType, const ZUL_DATA_BLOB& certificate,
                                   BYTE* value, DWORD valueSize) {
    AU_CERT_CONTEXT* made = nullptr;
    if (operationType == QVTOPLIST_OP_461 &&
        AU_CreateCertContext(certificate.pbData, certificate.cbData, &made) != AU_SUCCESS) {
        made = nullptr;
    }
    const std::unique_ptr<AU_CERT_CONTEXT, CertContextRelease> context(made);
    return MatchRecipient(operationType, value, valueSize, [&](const void* issuerAndSerial) {
        return context != nullptr && AU_IsSameCert(context.get(), issuerAndSerial) == AU_SUCCESS;
    });
}

// Wraps the token, provider name, template data and token identifier in the container module's
// record and encodes it. The identifier arrives in its own encoding, so it is decoded first and
// its fields are placed in the other module's type. *out is cleared at the start and filled only
// on success.
HRESULT CQVTFFOpns::EncodeTSTokenInfo(DWORD tokenLength, const BYTE* token, ZUL_DATA_BLOB* out,
                                      const QVT_OP_TIMESTAMP& details) {
    if (out == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    *out = {};
    void* decoded = nullptr;
    const int result =
        AU_DecodeObject(AUT_DETAILS_TIDDetails, static_cast<uint32_t>(details.TIDDetails.size()),
                        details.TIDDetails.data(), nullptr, &decoded);
    const Decoded<tsd::TIDDetails, AUT_DETAILS_TIDDetails> identifier(
        static_cast<tsd::TIDDetails*>(decoded));
    const QbufPtr tokenBytes = MakeQbuf(token, tokenLength);
    const QbufPtr provider = MakeQbuf(details.szProviderName.data(), details.szProviderName.size());
    const QbufPtr templateData = MakeQbuf(details.TemplateData.data(), details.TemplateData.size());
    // All four inputs are checked together, before `identifier` is dereferenced; a failed decoding
    // may have left it null.
    if (result != AU_SUCCESS || tokenBytes == nullptr || provider == nullptr ||
        templateData == nullptr) {
        return QVTPE_E_TS_ENCODING;
    }
    // The same identifier fields, as the container module's record.
    ff::TIDDetails fileIdentifier{identifier->tID, identifier->tIDType};
    // These records own nothing: they point at the buffers and the decoded identifier above, which
    // must therefore live until the encoding is done.
    ff::TSDetails description{Rt(provider.get()), &fileIdentifier, Rt(templateData.get())};
    ff::TSTokenInfo info{Rt(tokenBytes.get()), &description};
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_EncodeObject(AUT_QVTFF_TSTokenInfo, &info, &length, &bytes, nullptr) != AU_SUCCESS) {
        return QVTPE_E_TS_ENCODING;
    }
    *out = {length, bytes};
    return S_OK;
}

// The reverse of EncodeTSTokenInfo: the identifier is moved back into its own module's type and
// encoded again. The details are assigned only after the last step that returns a failure, so they
// keep their old contents when an error is returned, while *token is already cleared.
HRESULT CQVTFFOpns::DecodeTSTokenInfo(const ZUL_DATA_BLOB& encoded, ZUL_DATA_BLOB* token,
                                      QVT_OP_TIMESTAMP& details) {
    if (token == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    *token = {};
    void* decoded = nullptr;
    const int result =
        AU_DecodeObject(AUT_QVTFF_TSTokenInfo, encoded.cbData, encoded.pbData, nullptr, &decoded);
    const Decoded<ff::TSTokenInfo, AUT_QVTFF_TSTokenInfo> info(
        static_cast<ff::TSTokenInfo*>(decoded));
    // Each optional level is tested before the next is read. The identifier type is included
    // because it is dereferenced for nTIDType further down.
    if (result != AU_SUCCESS || info->tsDetails == nullptr ||
        info->tsDetails->tidDetails == nullptr || info->tsDetails->tidDetails->tIDType == nullptr) {
        return QVTPE_E_TS_DECODING;
    }
    Bytes tokenBytes, provider, templateData;
    if (!QbufBytes(info->tsToken, &tokenBytes) ||
        !QbufBytes(info->tsDetails->providerName, &provider) ||
        !QbufBytes(info->tsDetails->tsTemplateData, &templateData)) {
        return QVTPE_E_TS_DECODING;
    }
    const ff::TIDDetails& identifier = *info->tsDetails->tidDetails;
    tsd::TIDDetails detailsIdentifier{identifier.tID, identifier.tIDType};
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_EncodeObject(AUT_DETAILS_TIDDetails, &detailsIdentifier, &length, &bytes, nullptr) !=
        AU_SUCCESS) {
        return QVTPE_E_TS_ENCODING;
    }
    const AuMemory identifierDer(bytes);
    // A view of the local bytes only; CopyBytes makes the copy that the caller keeps.
    const ZUL_DATA_BLOB fetched{static_cast<DWORD>(tokenBytes.size()), tokenBytes.data()};
    if (!facades::CopyBytes(fetched, *token)) return E_OUTOFMEMORY;
    details.szProviderName.assign(provider.begin(), provider.end());
    details.nTIDType = *identifier.tIDType;
    details.TIDDetails.assign(bytes, bytes + length);
    details.TemplateData = std::move(templateData);
    return S_OK;
}

// Decodes the record and lets BuildTBSValue rebuild the value from the copied attributes. The
// argument check is stricter than that method's own, which would answer S_OK without building
// anything and leave the caller with a success but no value to verify.
HRESULT CQVTFFOpns::PrepareDataToVerify(DWORD signatureLength, const BYTE* signature,
                                        const char* dataFile, const ZUL_DATA_BLOB* data,
                                        char** outFile, ZUL_DATA_BLOB* outBlob,
                                        ZUL_DATA_BLOB* signatureValue, ZUL_DATA_BLOB* policyDigest,
                                        QVT_HANDLE file, QVT_HANDLE datum) {
    if ((dataFile == nullptr && data == nullptr) || (outFile == nullptr && outBlob == nullptr) ||
        signatureValue == nullptr) {
        return QVTPE_E_MISSING_ARGUMENT;
    }
    QVT_LOG_TRACE(kLogTag, "CQVTFFOpns::PrepareDataToVerify entered");
    const HRESULT hr = DecodeRecordForVerification(
        signatureLength, signature, signatureValue, policyDigest, file, datum,
        [&](const QVT_HANDLE* auth, DWORD authCount, const QVT_HANDLE* app, DWORD appCount) {
            return BuildTBSValue(dataFile, data, auth, authCount, app, appCount, outFile, outBlob);
        });
    QVT_LOG_TRACE(kLogTag, "CQVTFFOpns::PrepareDataToVerify Exited");
    return hr;
}

// Follows the same path as PrepareDataToVerify with BuildTBSFrame as the rebuild step, so a data
// file is required and bytes in memory are not accepted.
HRESULT CQVTFFOpns::PrepareFrameToVerify(DWORD signatureLength, const BYTE* signature,
                                         const char* dataFile, TbsFrame* frame,
                                         ZUL_DATA_BLOB* signatureValue, ZUL_DATA_BLOB* policyDigest,
                                         QVT_HANDLE file, QVT_HANDLE datum,
                                         std::optional<uint64_t> rangeLength) {
    if (dataFile == nullptr || frame == nullptr || signatureValue == nullptr) {
        return QVTPE_E_MISSING_ARGUMENT;
    }
    return DecodeRecordForVerification(
        signatureLength, signature, signatureValue, policyDigest, file, datum,
        [&](const QVT_HANDLE* auth, DWORD authCount, const QVT_HANDLE* app, DWORD appCount) {
            return BuildTBSFrame(dataFile, auth, authCount, app, appCount, frame, rangeLength);
        });
}

// Takes the signature value and policy digest out of the record, gathers copies of the attributes
// and calls `rebuild` with them. `policyDigest` may be null when the digest is not wanted;
// otherwise it must come in with a null pointer, because a failure frees whatever it holds. The
// attribute handles last only for the duration of `rebuild`.
HRESULT CQVTFFOpns::DecodeRecordForVerification(DWORD signatureLength, const BYTE* signature,
                                                ZUL_DATA_BLOB* signatureValue,
                                                ZUL_DATA_BLOB* policyDigest, QVT_HANDLE file,
                                                QVT_HANDLE datum, const RebuildStep& rebuild) {
    *signatureValue = {};
    IQVTFileMgmt* files = pFileMgmt_.get();
    // The copies stay in these owners until the method returns, so the plain handle arrays built
    // further down remain valid during `rebuild`.
    std::vector<Handle> authCopies, appCopies;
    Handle object(files);
    HRESULT hr = files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr, const_cast<BYTE*>(signature),
                                        signatureLength, object.Out());
    Buffer value(files);
    if (SUCCEEDED(hr)) hr = value.Read(object.Get(), QVTSIGNATURE_DIGSIG);
    if (SUCCEEDED(hr)) {
        signatureValue->cbData = value.size;
        // The size is taken before the bytes are released from the buffer; from here on the
        // signature value belongs to the output and is freed by the failure branch at the end.
        signatureValue->pbData = value.Release();
        bool digestTaken = false;
        // The signed attributes, each copied into a new attribute; a failure stops the
        // copying and what was copied is used.
        ForEachChild(files, object.Get(), QVTSIGNATURE_AUTH_ATTRS, [&](QVT_HANDLE attribute) {
            Buffer values(files);
            HRESULT step = values.ReadBlobs(attribute, QVTAUTH_ATTR_VALUES);
            Handle copy(files);
            if (SUCCEEDED(step))
                step = files->CreateQVTObject(QVTOBJ_AUTH_ATTR, dwObjVersion_, copy.Out());
            if (SUCCEEDED(step)) {
                // The type that came back from reading the values is also the one they are written
                // with, so the copy keeps the attribute's kind.
                step = files->SetQVTObjectValues(copy.Get(), values.type, values.data, values.size);
            }
            if (FAILED(step)) return std::optional<HRESULT>(step);
            // Only the first policy-digest attribute with exactly one value is taken, so a later
            // one cannot replace it. The attribute is still copied with the others, because the
            // signed value includes it.
            if (policyDigest != nullptr && !digestTaken && values.type == kPolicyDigestKind &&
                values.size == 1) {
                digestTaken = true;
                const QVT_BLOB& digest = values.Blobs()[0];
                if (!facades::CopyBytes({digest.cbData, digest.pbData}, *policyDigest)) {
                    return std::optional<HRESULT>(E_OUTOFMEMORY);
                }
            }
            authCopies.push_back(std::move(copy));
            return std::optional<HRESULT>();
        });
        // The application attributes of the file, then of the datum, copied through their
        // encoding.
        for (const QVT_HANDLE owner : {file, datum}) {
            if (owner == 0) continue;
            ForEachChild(files, owner, QVT_APP_AUTH_ATTRS, [&](QVT_HANDLE attribute) {
                Buffer encoded(files);
                Handle copy(files);
                HRESULT step = files->EncodeQVTObject(QVTOBJ_APP_AUTH_ATTR, attribute, nullptr,
                                                      &encoded.data, &encoded.size);
                if (SUCCEEDED(step)) {
                    step = files->DecodeQVTObject(QVTOBJ_APP_AUTH_ATTR, nullptr, encoded.data,
                                                  encoded.size, copy.Out());
                }
                if (FAILED(step)) return std::optional<HRESULT>(step);
                appCopies.push_back(std::move(copy));
                return std::optional<HRESULT>();
            });
        }
        std::vector<QVT_HANDLE> auth, app;
        for (const Handle& h : authCopies) auth.push_back(h.Get());
        for (const Handle& h : appCopies) app.push_back(h.Get());
        // Either array may be empty; its count is then 0 and the builders add nothing for it.
        hr = rebuild(auth.data(), static_cast<DWORD>(auth.size()), app.data(),
                     static_cast<DWORD>(app.size()));
    }
    // Covers a failed decoding as well as a failed rebuild. The two outputs come from different
    // allocators, so one goes back to the container object and the other to the C heap.
    if (FAILED(hr)) {
        if (signatureValue->pbData != nullptr) files->QVTFree(signatureValue->pbData);
        *signatureValue = {};
        if (policyDigest != nullptr) {
            std::free(policyDigest->pbData);
            *policyDigest = {};
        }
    }
    return hr;
}

// Allocates one array for both lists and makes one attribute object per entry, the document's
// first. After a failure the array stays in place with *count telling how many handles it holds,
// and the caller releases those and the array. With no attributes at all the answer is success
// with a null array.
HRESULT CQVTFFOpns::PrepareDocDatumAttrs(const std::vector<AppAttribute>& document,
                                         const std::vector<AppAttribute>& datum,
                                         QVT_HANDLE** handles, DWORD* count) {
    QVT_LOG_TRACE(kLogTag, "Entering PrepareDocDatumAttrs");
    if (handles == nullptr || count == nullptr) return QVTPE_E_MISSING_ARGUMENT;
    *handles = nullptr;
    *count = 0;
    const size_t total = document.size() + datum.size();
    if (total == 0) return S_OK;
    *handles = static_cast<QVT_HANDLE*>(std::calloc(total, sizeof(QVT_HANDLE)));
    if (*handles == nullptr) return QVTPE_E_NO_HANDLE_ARRAY;
    IQVTFileMgmt* files = pFileMgmt_.get();
    for (const auto* list : {&document, &datum}) {
        for (const AppAttribute& attribute : *list) {
            QVT_HANDLE& made = (*handles)[*count];
            HRESULT hr = files->CreateQVTObject(QVTOBJ_APP_AUTH_ATTR, dwObjVersion_, &made);
            if (FAILED(hr)) return hr;
            // Counted as soon as the object exists and before its values are set, so that an
            // object whose values are refused is still among those the caller releases.
            ++*count;
            hr = files->SetQVTObjectValues(
                made, 0xD11, reinterpret_cast<BYTE*>(const_cast<char*>(attribute.szOID.c_str())),
                static_cast<DWORD>(attribute.szOID.size() + 1));
            if (SUCCEEDED(hr)) {
                // The value is passed with its length in bytes, not in characters, as the
                // container object takes plain bytes.
                hr = files->SetQVTObjectValues(made, QVTAPPATTR_VALUE,
                                               reinterpret_cast<BYTE*>(attribute.bstrValue.get()),
                                               attribute.bstrValue.ByteLength());
            }
            if (FAILED(hr)) return hr;
        }
    }
    QVT_LOG_TRACE(kLogTag, "Leaving PrepareDocDatumAttrs");
    return S_OK;
}

}  // namespace qvt::polenf
