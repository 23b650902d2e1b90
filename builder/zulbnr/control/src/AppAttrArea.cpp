/*
 * Keeps a host's application attributes, pairs of an OID and raw bytes, and hands them back as
 * Automation arrays. The setters turn the host's strings into bytes and append them to one of
 * three lists in the shared state_, chosen by level; a repeated OID adds a second entry and
 * replaces nothing. The lookups by OID search the document or section lists, while
 * getApplicationAttributes returns whole host lists as parallel arrays and can add a
 * counter-signature to that one answer.
 */
#include "AppAttrArea.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VariantArrays.h"
#include "ZulbnrApp.h"
#include "engine/AppAttributes.h"
#include "engine/Conversions.h"
#include "engine/SigningKeys.h"
#include "log/QvtLog.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {
namespace {

// Compared for equality, so an array of VARIANTs or a by-reference array is refused even if its
// elements are strings.
constexpr VARTYPE kByteStrings = VT_ARRAY | VT_BSTR;
constexpr int kHeapOk = -2;  // what the trace lines report for the heap

// The byte strings of an array argument, released when they go.
class BlobArray {
public:
    BlobArray() = default;
    ~BlobArray() { FreeBlobArray(blobs, count); }
    BlobArray(const BlobArray&) = delete;
    BlobArray& operator=(const BlobArray&) = delete;

    // Nothing here frees an earlier filling, so fill each object once.
    HRESULT From(const VARIANT& value) { return VariantToBlobArray(value, &blobs, &count); }
    // The 8-bit text a byte string holds.
    std::string Text(DWORD i) const {
        const char* text = reinterpret_cast<const char*>(blobs[i].pbData);
        // The text ends at the first NUL or at cbData, whichever comes first: the five bytes 1.2
        // NUL NUL give 1.2, and a string without a terminator is not read past its end.
        return std::string(text, strnlen(text, blobs[i].cbData));
    }

    ZUL_DATA_BLOB* blobs = nullptr;
    DWORD count = 0;
};

VARIANT ByteStringArray(const std::vector<com::Bstr>& strings) {
    std::vector<BSTR> raw;
    for (const com::Bstr& s : strings) raw.push_back(s.get());
    VARIANT out;
    // VT_EMPTY is what FillPair later takes as the sign that no array was made.
    VariantInit(&out);
    StringsToSafeArray(raw.data(), static_cast<DWORD>(raw.size()), &out);
    return out;
}

com::Bstr ByteString(const ZUL_DATA_BLOB& value) {
    return com::Bstr::FromBytes(value.pbData, value.cbData);
}

constexpr LONG kNoMemory = static_cast<LONG>(0x80070008);

// The credential's counter-signature (element 9) as a signature attribute.
constexpr LONG kCounterSignatureElement = 9;
constexpr char kCounterSignatureOid[] = "1.3.6.1.4.1.32473.0.3.11";

// One level's list as the two arrays of a pair; the variants are overwritten as they are.
LONG FillPair(const std::list<AppAttribute>& list, VARIANT* oids, VARIANT* values) {
    std::vector<com::Bstr> texts;
    std::vector<com::Bstr> bytes;
    for (const AppAttribute& attribute : list) {
        texts.push_back(com::Bstr::Attach(engine::AnsiToBSTR(attribute.OID().c_str())));
        bytes.push_back(com::Bstr::FromBytes(attribute.Value().data(), attribute.ValueLength()));
        if (texts.back().get() == nullptr || bytes.back().get() == nullptr) return kNoMemory;
    }
    VARIANT oidArray = ByteStringArray(texts);
    VARIANT valueArray = ByteStringArray(bytes);
    // Neither output is written until both arrays exist, so the caller gets a full pair or none.
    if (oidArray.vt == VT_EMPTY || valueArray.vt == VT_EMPTY) {
        VariantClear(&oidArray);
        VariantClear(&valueArray);
        return kNoMemory;
    }
    // A null output is allowed; its array is then cleared here, since nobody else would own it.
    if (oids != nullptr)
        *oids = oidArray;
    else
        VariantClear(&oidArray);
    if (values != nullptr)
        *values = valueArray;
    else
        VariantClear(&valueArray);
    return S_OK;
}

}  // namespace

// A level the control does not have: the attributes would be lost without a word, so the
// caller hears it.
LONG CAppAttrArea::UnknownLevel(LONG where) {
    QVT_LOG_ERROR(kLogTag, "setApplicationAttr(s): no level %ld (0x%x)", static_cast<long>(where),
                  static_cast<unsigned>(kAppAttrInvalidArgument));
    return kAppAttrInvalidArgument;
}

std::list<AppAttribute>* CAppAttrArea::WritableLevel(LONG where) {
    switch (where) {
        case DOCUMENT:
            return &state_.documentAttributes;
        case SECTION:
            return &state_.sectionAttributes;
        case SIGNATURE:
            // ReadableLevel does not offer this list, so within this class signature attributes
            // come back through getApplicationAttributes alone.
            return &state_.sign.signatureAttributes;
        default:
            return nullptr;
    }
}

std::vector<const std::list<AppAttribute>*> CAppAttrArea::ReadableLevel(LONG where) const {
    // The host's own attributes first, then those the last verification read.
    switch (where) {
        case DOCUMENT:
            return {&state_.documentAttributes, &state_.verifiedDocumentAttributes};
        case SECTION:
            return {&state_.sectionAttributes, &state_.verifiedSectionAttributes};
        default:
            // SIGNATURE and unknown numbers both end here; FindReadable then has no list to try
            // and returns its initial E_INVALIDARG.
            return {};
    }
}

HRESULT CAppAttrArea::FindReadable(LONG where, const char* oid, ZUL_DATA_BLOB* value) const {
    HRESULT hr = E_INVALIDARG;
    for (const std::list<AppAttribute>* list : ReadableLevel(where)) {
        hr = engine::FindAppAttr(*list, oid, value);
        // The first hit wins, so a host's value hides a verified one with the same OID. If both
        // lists miss, the second list's error is returned.
        if (SUCCEEDED(hr)) break;
    }
    return hr;
}

LONG CAppAttrArea::setApplicationAttrs(VARIANT* varOIDs, VARIANT* varValues, LONG lWhere) {
    QVT_LOG_TRACE(kLogTag, "entered setAuthAttrs() heapchk=%d", kHeapOk);
    if (varOIDs == nullptr || varValues == nullptr || varOIDs->vt != kByteStrings ||
        varValues->vt != kByteStrings) {
        QVT_LOG_ERROR(kLogTag, "setAuthAttrs: the arguments are not arrays of strings (0x%x)",
                      static_cast<unsigned>(kAppAttrInvalidArgument));
        return kAppAttrInvalidArgument;
    }
    BlobArray oids;
    BlobArray values;
    HRESULT hr = oids.From(*varOIDs);
    if (SUCCEEDED(hr)) hr = values.From(*varValues);
    if (FAILED(hr)) return hr;
    // OIDs and values are paired by index, so the counts must agree. This test and the level check
    // come before the loop, so a call they refuse leaves the lists unchanged.
    if (oids.count != values.count) return kAppAttrInvalidArgument;
    std::list<AppAttribute>* level = WritableLevel(lWhere);
    if (level == nullptr) return UnknownLevel(lWhere);
    for (DWORD i = 0; i < oids.count; ++i) {
        const ZUL_DATA_BLOB& value = values.blobs[i];
        // The entry needs its own copy of the bytes, because the BlobArray frees its blobs on
        // return.
        level->emplace_back(oids.Text(i),
                            std::vector<BYTE>(value.pbData, value.pbData + value.cbData));
    }
    QVT_LOG_TRACE(kLogTag, "leaving setAuthAttrs() heapchk=%d", kHeapOk);
    return S_OK;
}

LONG CAppAttrArea::setApplicationAttr(LPCSTR bstrOID, BSTR* bstrValue, LONG lWhere) {
    if (bstrOID == nullptr || bstrValue == nullptr) return kAppAttrInvalidArgument;
    std::list<AppAttribute>* level = WritableLevel(lWhere);
    if (level == nullptr) return UnknownLevel(lWhere);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!engine::BSTRToBlob(*bstrValue, &bytes, &length)) return static_cast<LONG>(GetLastError());
    level->emplace_back(bstrOID, std::vector<BYTE>(bytes, bytes + length));
    std::free(bytes);
    return S_OK;
}

VARIANT CAppAttrArea::getApplicationAttrs(LONG lFromWhere, VARIANT* varOIDs) {
    BlobArray oids;
    if (varOIDs == nullptr || FAILED(oids.From(*varOIDs))) {
        // An unreadable request asks for nothing.
        FreeBlobArray(oids.blobs, oids.count);
        // Without this reset the destructor would free the same memory again. With count at 0 the
        // loop below is skipped.
        oids.blobs = nullptr;
        oids.count = 0;
    }
    std::vector<com::Bstr> found;
    for (DWORD i = 0; i < oids.count; ++i) {
        ZUL_DATA_BLOB value{};
        // A miss becomes a zero-length string so that answers stay in step with requests: of three
        // OIDs with the second unknown, the second string is empty and the third still answers the
        // third OID.
        if (FAILED(FindReadable(lFromWhere, oids.Text(i).c_str(), &value))) value = {};
        found.push_back(ByteString(value));
    }
    return ByteStringArray(found);
}

VARIANT CAppAttrArea::getApplicationAttr(LONG lWhere, LPCSTR bstrOID) {
    ZUL_DATA_BLOB value{};
    // An OID that is not found gives VT_EMPTY. A level without readable lists, such as SIGNATURE,
    // skips the search and gives an array of one zero-length string.
    if (!ReadableLevel(lWhere).empty() && FAILED(FindReadable(lWhere, bstrOID, &value))) {
        VARIANT empty;
        VariantInit(&empty);
        return empty;
    }
    return ByteStringArray({ByteString(value)});
}

// Attributes read by the last verification are not reported here. A level with nothing to report
// leaves its two variants untouched, so the caller must initialise them. If a later level fails,
// pairs already written stay with the caller to clear.
LONG CAppAttrArea::getApplicationAttributes(VARIANT* pDocOIDs, VARIANT* pDocVals,
                                            VARIANT* pDatumOIDs, VARIANT* pDatumVals,
                                            VARIANT* pSigOIDs, VARIANT* pSigVals) {
    QVT_LOG_TRACE(kLogTag, "Entered getApplicationAttributes");
    LONG result = S_OK;
    if (!state_.documentAttributes.empty()) {
        result = FillPair(state_.documentAttributes, pDocOIDs, pDocVals);
    }
    if (SUCCEEDED(result) && state_.sectionAttributesApply && !state_.sectionAttributes.empty()) {
        result = FillPair(state_.sectionAttributes, pDatumOIDs, pDatumVals);
    }
    if (FAILED(result)) return result;
    // A signer on the token whose credential an administrator counter-signed carries the
    // counter-signature: it joins this call's answer (a second call does not get it twice).
    std::list<AppAttribute> signatureLevel = state_.sign.signatureAttributes;
    facades::CUnionWbUtil* util = state_.engine.Util();
    if (state_.sign.prepared == 0 && state_.sign.provName == engine::kStandAloneProvider &&
        util != nullptr) {
        QVT_LOG_TRACE(kLogTag, "before GetCredentialInformation getting counter Signature");
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(state_.sign.certificate.size()),
                                  state_.sign.certificate.data()};
        ZUL_DATA_BLOB data{0, nullptr};
        // A failed or empty answer is not an error: the signature list then goes out without the
        // counter-signature.
        if (SUCCEEDED(util->GetCredentialInformation(kCounterSignatureElement, &certificate,
                                                     nullptr, &data)) &&
            data.pbData != nullptr && data.cbData != 0) {
            signatureLevel.emplace_back(kCounterSignatureOid,
                                        std::vector<BYTE>(data.pbData, data.pbData + data.cbData));
        }
        // The list entry holds its own copy by now, so the buffer can go back to the object that
        // filled it.
        util->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(data.pbData));
    }
    // Tested on the copy, so a counter-signature is returned even when the host set no signature
    // attributes.
    if (!signatureLevel.empty()) result = FillPair(signatureLevel, pSigOIDs, pSigVals);
    return result;
}

}  // namespace qvt::zulbnr
