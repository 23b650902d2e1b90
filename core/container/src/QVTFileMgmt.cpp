// The methods of IQVTFileMgmt that act on whole objects: creating, encoding, decoding,
// releasing, versions, the value dispatch, enveloping and comparing. The child lists are in
// ContainerLists.cpp, the value types in ContainerValues.cpp.
#include "QVTFileMgmt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ContainerRules.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvtff {

namespace {

// The type code that encodes a kind (0 when the kind does not encode or decode).
struct CodecRow {
    DWORD objectType;
    uint32_t code;
    bool decodes;
    DWORD decodedVersion;  // node version of a decoded handle (files and datums keep theirs)
};
constexpr CodecRow kCodecRows[] = {
    {QVTOBJ_FILE, AUT_QVTFF_QVTFile, true, 0},
    {QVTOBJ_DATA, AUT_QVTFF_QVTData, true, 0},
    {QVTOBJ_DATUM, AUT_QVTFF_QVTDatum, true, 0},
    {QVTDATUM_VALUE, AUT_QVTFF_QVTValue, false, 0},
    {QVTOBJ_CERT, AUT_QVTFF_QVTCert, true, 0},
    {QVTOBJ_SIGNATURE, AUT_QVTFF_QVTSignature, true, 2},
    {QVTOBJ_TBS_VALUE, AUT_QVTFF_QVTTBSValue, false, 0},
    {QVTOBJ_APP_AUTH_ATTR, AUT_QVTFF_QVTAppAuthAttr, true, 2},
};

const CodecRow* FindCodecRow(DWORD objectType) {
    for (const CodecRow& row : kCodecRows) {
        if (row.objectType == objectType) return &row;
    }
    return nullptr;
}

constexpr DWORD kKinds[] = {QVTOBJ_FILE,        QVTOBJ_DATA,        QVTOBJ_OPERATION_LIST,
                            QVTOBJ_OPERATION,   QVTOBJ_DATUM,       QVTOBJ_EVENT_TOKEN,
                            QVTOBJ_CERT,        QVTOBJ_CERT_STATUS, QVTOBJ_AUTH_ATTR,
                            QVTOBJ_UNAUTH_ATTR, QVTOBJ_SIGNATURE,   QVTOBJ_TBS_VALUE,
                            QVTOBJ_APP_AUTH_ATTR};

bool IsKind(DWORD kind) {
    for (DWORD k : kKinds) {
        if (k == kind) return true;
    }
    return false;
}

// A new empty value of a kind: all members absent, lists empty.
void* NewValue(DWORD kind, bool* failed) {
    *failed = false;
    size_t size = 0;
    switch (kind) {
        case QVTOBJ_FILE: size = sizeof(schema::QVTFile); break;
        case QVTOBJ_OPERATION_LIST: size = sizeof(schema::QVTOperationList); break;
        case QVTOBJ_OPERATION: size = sizeof(schema::QVTOperation); break;
        case QVTOBJ_DATUM: size = sizeof(schema::QVTDatum); break;
        case QVTOBJ_CERT_STATUS: size = sizeof(schema::QVTCertStatus); break;
        case QVTOBJ_AUTH_ATTR:
        case QVTOBJ_UNAUTH_ATTR: size = sizeof(schema::QVTAttribute); break;
        case QVTOBJ_SIGNATURE: size = sizeof(schema::QVTSignature); break;
        case QVTOBJ_TBS_VALUE: size = sizeof(schema::QVTTBSValue); break;
        case QVTOBJ_APP_AUTH_ATTR: size = sizeof(schema::QVTAppAuthAttr); break;
        default: return nullptr;  // data, event token, certificate: an absent value
    }
    void* value = std::calloc(1, size);
    if (value == nullptr) {
        *failed = true;
        return nullptr;
    }
    if (kind == QVTOBJ_FILE) static_cast<schema::QVTFile*>(value)->version = 2;
    if (kind == QVTOBJ_DATUM) static_cast<schema::QVTDatum*>(value)->version = 2;
    return value;
}

void ReleaseText(schema::QVTString* text) {
    if (text == nullptr) return;
    if (text->choice != 0 && text->ansi != nullptr) asn::qbFree(text->ansi);
    std::free(text);
}

// An application attribute has no type code that releases it, so it goes member by member.
void ReleaseAppAttr(schema::QVTAppAuthAttr* attr) {
    if (attr == nullptr) return;
    if (attr->id != nullptr) {
        if (attr->id->choice == schema::QVTAppAuthAttrId::alt_objID && attr->id->objID != nullptr) {
            asn::oidFree(attr->id->objID);
        } else if (attr->id->choice == schema::QVTAppAuthAttrId::alt_strID) {
            ReleaseText(attr->id->strID);
        }
        std::free(attr->id);
    }
    if (attr->value != nullptr) asn::qbFree(attr->value);
    std::free(attr);
}

const char* ErrorText(HRESULT code) {
    struct Row {
        HRESULT code;
        const char* text;
    };
    static constexpr Row kTexts[] = {
        {QVT_E_INVALID_PREVIOUS, "Invalid previous object"},
        {QVT_E_VALUE_NOT_SET, "The value requested is not set"},
        {QVT_E_UNEXPECTED_OBJECT, "The object passed is not of expected type"},
        {QVT_E_INVALID_OBJECT_TYPE, "The object type passed is not valid"},
        {QVT_E_UNEXPECTED_CHILD, "The child object passed is not of expected type"},
        {QVT_E_INVALID_CHILD_TYPE, "The child object type passed is not valid"},
        {QVT_E_VERSION, "The version passed is not supported"},
        {QVT_E_VALUE_TYPE, "The value type passed is unexpected"},
        {QVT_E_NOT_IMPLEMENTED, "The operation requested is not implemented"},
        {QVT_E_INVALID_PARAMETER, "Atleast one of the parameters passed is not valid"},
        {QVT_E_NO_MEMORY, "Memory allocation failed"},
        {QVT_E_ALREADY_MEMBER,
         "The object is already a member of an object, it can't be added to some other object"},
        {QVT_E_INVALID_OID, "The OID passed is not valid"},
        {QVT_E_ASN_ENCODE, "Error occured in ASN encoding"},
        {QVT_E_ASN_DECODE, "Error occured in ASN decoding"},
        {QVT_E_ASN_CONVERSION, "Error occured in ASN Conversion routine, Bad data"},
    };
    for (const Row& row : kTexts) {
        if (row.code == code) return row.text;
    }
    return "Can't format the error code";
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------

CQVTFileMgmt::CQVTFileMgmt() { InitializeCriticalSection(&lock_); }

CQVTFileMgmt::~CQVTFileMgmt() {
    handles_.ForEach([](QVT_HANDLE, HandleRecord& record) {
        if (record.owns) ReleaseValue(record.kind, record.owned);
    });
    DeleteCriticalSection(&lock_);
}

// ---- Shared routines -----------------------------------------------------------------------

HRESULT CQVTFileMgmt::NewMemberHandle(DWORD kind, DWORD version, void** where,
                                      QVT_HANDLE* handle) {
    auto record = std::make_unique<HandleRecord>();
    record->kind = kind;
    record->version = version;
    record->Refer(where);
    *handle = handles_.Add(std::move(record));
    return S_OK;
}

DWORD CQVTFileMgmt::VersionOf(const HandleRecord& object) {
    if (object.kind == QVTOBJ_FILE && object.value() != nullptr) {
        return static_cast<DWORD>(object.as<schema::QVTFile>()->version);
    }
    if (object.kind == QVTOBJ_DATUM && object.value() != nullptr) {
        return static_cast<DWORD>(object.as<schema::QVTDatum>()->version);
    }
    return object.version;
}

void CQVTFileMgmt::ReleaseValue(DWORD kind, void* value) {
    if (value == nullptr) return;
    switch (kind) {
        case QVTOBJ_FILE: asn::ReleaseObject(AUT_QVTFF_QVTFile, value); break;
        case QVTOBJ_DATA: asn::ReleaseObject(AUT_QVTFF_QVTData, value); break;
        case QVTOBJ_OPERATION_LIST: asn::ReleaseObject(AUT_QVTFF_QVTOperationList, value); break;
        case QVTOBJ_OPERATION: asn::ReleaseObject(AUT_QVTFF_QVTOperation, value); break;
        case QVTOBJ_DATUM: asn::ReleaseObject(AUT_QVTFF_QVTDatum, value); break;
        case QVTOBJ_EVENT_TOKEN: asn::peFree(static_cast<asn::PE*>(value)); break;
        case QVTOBJ_CERT: asn::ReleaseObject(AUT_QVTFF_QVTCert, value); break;
        case QVTOBJ_CERT_STATUS:
            // A status never given a value has no alternative for the codec to follow.
            if (static_cast<schema::QVTCertStatus*>(value)->choice == 0) {
                std::free(value);
            } else {
                asn::ReleaseObject(AUT_QVTFF_QVTCertStatus, value);
            }
            break;
        case QVTOBJ_AUTH_ATTR:
        case QVTOBJ_UNAUTH_ATTR: asn::ReleaseObject(AUT_QVTFF_QVTAttribute, value); break;
        case QVTOBJ_SIGNATURE: asn::ReleaseObject(AUT_QVTFF_QVTSignature, value); break;
        case QVTOBJ_TBS_VALUE: asn::ReleaseObject(AUT_QVTFF_QVTTBSValue, value); break;
        case QVTOBJ_APP_AUTH_ATTR: ReleaseAppAttr(static_cast<schema::QVTAppAuthAttr*>(value)); break;
        default: break;
    }
}

bool CQVTFileMgmt::Contains(DWORD outerKind, const void* outer, const void* inner) {
    // A walk with its own stack, so that it reaches every level however deep the values
    // are nested: a bounded walk would let a value into its own descendant below the bound.
    struct Place {
        DWORD kind;
        const void* value;
    };
    std::vector<Place> pending{{outerKind, outer}};
    auto pushList = [&](const schema::QVTData* list) {
        for (; list != nullptr; list = list->next) pending.push_back({QVTOBJ_DATUM, list->element});
    };
    while (!pending.empty()) {
        const Place place = pending.back();
        pending.pop_back();
        if (place.value == nullptr) continue;
        if (place.value == inner) return true;
        switch (place.kind) {
            case QVTOBJ_FILE: {
                const auto* file = static_cast<const schema::QVTFile*>(place.value);
                if (&file->data == inner) return true;
                pushList(file->data);
                break;
            }
            case QVTOBJ_DATA: pushList(static_cast<const schema::QVTData*>(place.value)); break;
            case QVTOBJ_DATUM: {
                const schema::QVTValue* value =
                    static_cast<const schema::QVTDatum*>(place.value)->value;
                if (value == nullptr) break;
                if (value->choice == schema::QVTValue::alt_qvtData) {
                    if (&value->qvtData == inner) return true;
                    pushList(value->qvtData);
                } else if (value->choice == schema::QVTValue::alt_qvtFile) {
                    pending.push_back({QVTOBJ_FILE, value->qvtFile});
                }
                break;
            }
            default: break;
        }
    }
    return false;
}

int NestingDepth(DWORD kind, const void* value, int limit) {
    if (value == nullptr || limit < 0) return 0;
    auto listDepth = [&](const schema::QVTData* list) {
        int deepest = 0;
        for (; list != nullptr && deepest <= limit; list = list->next) {
            deepest = std::max(deepest, NestingDepth(QVTOBJ_DATUM, list->element, limit));
        }
        return deepest;
    };
    switch (kind) {
        case QVTOBJ_FILE: return listDepth(static_cast<const schema::QVTFile*>(value)->data);
        case QVTOBJ_DATA: return listDepth(static_cast<const schema::QVTData*>(value));
        case QVTOBJ_DATUM:
            return NestingDepth(QVTDATUM_VALUE, static_cast<const schema::QVTDatum*>(value)->value,
                                limit);
        case QVTDATUM_VALUE: {
            const auto* v = static_cast<const schema::QVTValue*>(value);
            if (v->choice == schema::QVTValue::alt_qvtData) {
                return 1 + NestingDepth(QVTOBJ_DATA, v->qvtData, limit - 1);
            }
            if (v->choice == schema::QVTValue::alt_qvtFile) {
                return 1 + NestingDepth(QVTOBJ_FILE, v->qvtFile, limit - 1);
            }
            return 0;
        }
        default: return 0;
    }
}

// ---- Creating, encoding, decoding ------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::CreateQVTObject(DWORD dwObjectType, DWORD dwVersion,
                                           QVT_HANDLE* phObject) {
    Lock lock(*this);
    if (phObject == nullptr) return QVT_E_INVALID_PARAMETER;
    if (dwVersion != 2) return QVT_E_VERSION;
    if (!IsKind(dwObjectType)) return QVT_E_INVALID_OBJECT_TYPE;
    bool failed = false;
    void* value = NewValue(dwObjectType, &failed);
    if (failed) return QVT_E_NO_MEMORY;
    auto record = std::make_unique<HandleRecord>();
    record->kind = dwObjectType;
    record->version = 2;
    record->Own(value);
    *phObject = handles_.Add(std::move(record));
    return S_OK;
}

STDMETHODIMP CQVTFileMgmt::EncodeQVTObject(DWORD dwObjectType, QVT_HANDLE hObject,
                                           char** pszEncFileName, BYTE** ppbEncoded,
                                           DWORD* pdwEncodedSize) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hObject);
    if (object == nullptr || pdwEncodedSize == nullptr ||
        (pszEncFileName == nullptr && ppbEncoded == nullptr)) {
        return QVT_E_INVALID_PARAMETER;
    }
    const bool datumValue = dwObjectType == QVTDATUM_VALUE && object->kind == QVTOBJ_DATUM;
    if (dwObjectType != object->kind && !datumValue) return QVT_E_UNEXPECTED_OBJECT;
    const CodecRow* row = FindCodecRow(dwObjectType);
    if (row == nullptr) return E_FAIL;
    const void* value = object->value();
    if (datumValue) value = value != nullptr ? object->as<schema::QVTDatum>()->value : nullptr;

    // What is written must read back: a container nested deeper than decoding accepts is
    // refused here rather than stored.
    if (NestingDepth(dwObjectType, value, kMaxNesting) > kMaxNesting) {
        if (g_dwLogLevel & 8) {
            LogMessage(8, __FILE__, __LINE__, "QVTFF",
                       "EncodeQVTObject: datum values nested deeper than %d levels", kMaxNesting);
        }
        return E_FAIL;
    }

    uint32_t length = 0;
    if (ppbEncoded != nullptr) {
        unsigned char* der = nullptr;
        if (asn::EncodeObject(row->code, value, &length, &der, nullptr) != asn::kSuccess) {
            return E_FAIL;
        }
        BYTE* out = CopyOut(der, length);
        asn::Free(der);
        if (out == nullptr) return QVT_E_NO_MEMORY;
        *ppbEncoded = out;
    } else {
        char* path = nullptr;
        if (asn::EncodeObject(row->code, value, &length, nullptr, &path) != asn::kSuccess) {
            return E_FAIL;
        }
        BYTE* out = CopyOut(path, std::strlen(path));
        if (out == nullptr) {
            DeleteFile(path);
            asn::Free(path);
            return QVT_E_NO_MEMORY;
        }
        asn::Free(path);
        *pszEncFileName = reinterpret_cast<char*>(out);
    }
    *pdwEncodedSize = length;
    return S_OK;
}

STDMETHODIMP CQVTFileMgmt::DecodeQVTObject(DWORD dwObjectType, const char* szEncFile,
                                           BYTE* pbEncoded, DWORD dwEncodedSize,
                                           QVT_HANDLE* phObject) {
    Lock lock(*this);
    if (phObject == nullptr ||
        (szEncFile == nullptr && (pbEncoded == nullptr || dwEncodedSize == 0))) {
        return QVT_E_INVALID_PARAMETER;
    }
    const CodecRow* row = FindCodecRow(dwObjectType);
    if (row == nullptr || !row->decodes) return QVT_E_INVALID_OBJECT_TYPE;

    void* value = nullptr;
    const std::string path = szEncFile != nullptr ? LocalPath(szEncFile) : std::string();
    const int rc = szEncFile != nullptr
                       ? asn::DecodeObject(row->code, 0, nullptr, path.c_str(), &value)
                       : asn::DecodeObject(row->code, dwEncodedSize, pbEncoded, nullptr, &value);
    if (rc != asn::kSuccess) return QVT_E_ASN_DECODE;
    if (NestingDepth(dwObjectType, value, kMaxNesting) > kMaxNesting) {
        if (g_dwLogLevel & 8) {
            LogMessage(8, __FILE__, __LINE__, "QVTFF",
                       "DecodeQVTObject: datum values nested deeper than %d levels", kMaxNesting);
        }
        ReleaseValue(dwObjectType, value);
        return QVT_E_ASN_DECODE;
    }
    auto record = std::make_unique<HandleRecord>();
    record->kind = dwObjectType;
    record->version = row->decodedVersion;
    record->Own(value);
    *phObject = handles_.Add(std::move(record));
    return S_OK;
}

// ---- Releasing and versions ----------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::ReleaseQVTObject(QVT_HANDLE hObject) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hObject);
    if (object == nullptr) return QVT_E_INVALID_PARAMETER;
    // Application attributes are not released by handle; the object releases them when
    // it goes.
    if (object->kind == QVTOBJ_APP_AUTH_ATTR) return QVT_E_INVALID_OBJECT_TYPE;
    if (object->owns) ReleaseValue(object->kind, object->owned);
    handles_.Take(hObject);
    return S_OK;
}

STDMETHODIMP CQVTFileMgmt::GetQVTObjectVersion(QVT_HANDLE hObject, DWORD* pdwVersion) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hObject);
    if (object == nullptr || pdwVersion == nullptr) return QVT_E_INVALID_PARAMETER;
    if (object->kind == QVTOBJ_EVENT_TOKEN || object->kind == QVTOBJ_APP_AUTH_ATTR) {
        return QVT_E_UNEXPECTED_OBJECT;
    }
    *pdwVersion = VersionOf(*object);
    return S_OK;
}

// ---- Values --------------------------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::GetQVTObjectValues(QVT_HANDLE hObject, DWORD* pdwValueType,
                                              BYTE** ppbData, DWORD* pdwDataSize) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hObject);
    if (object == nullptr || pdwValueType == nullptr) return QVT_E_INVALID_PARAMETER;
    if (!KindHasValues(object->kind, true)) return QVT_E_UNEXPECTED_OBJECT;
    const ValueRule* rule = FindValueRule(object->kind, *pdwValueType);
    if (rule == nullptr || rule->get == nullptr) return QVT_E_VALUE_TYPE;
    return (this->*rule->get)(*object, pdwValueType, ppbData, pdwDataSize);
}

STDMETHODIMP CQVTFileMgmt::SetQVTObjectValues(QVT_HANDLE hObject, DWORD dwValueType,
                                              BYTE* pbData, DWORD dwDataSize) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hObject);
    if (object == nullptr) return QVT_E_INVALID_PARAMETER;
    if (!KindHasValues(object->kind, false)) return QVT_E_UNEXPECTED_OBJECT;
    const ValueRule* rule = FindValueRule(object->kind, dwValueType);
    if (rule == nullptr || rule->set == nullptr) return QVT_E_VALUE_TYPE;
    if (pbData != nullptr && dwDataSize == 0 && !rule->takesHandle) return QVT_E_INVALID_PARAMETER;
    return (this->*rule->set)(*object, dwValueType, pbData, dwDataSize);
}

STDMETHODIMP CQVTFileMgmt::QVTFree(BYTE* pbData) {
    std::free(pbData);
    return S_OK;
}

STDMETHODIMP CQVTFileMgmt::FormatQVTError(HRESULT hrError, char** pszErrorMsg) {
    if (pszErrorMsg == nullptr) return QVT_E_INVALID_PARAMETER;
    const char* text = ErrorText(hrError);
    BYTE* out = CopyOut(text, std::strlen(text));
    if (out == nullptr) return QVT_E_NO_MEMORY;
    *pszErrorMsg = reinterpret_cast<char*>(out);
    return S_OK;
}

// ---- Enveloping and comparing --------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::EnvelopQVTObject(QVT_HANDLE hQVTObject) {
    Lock lock(*this);
    HandleRecord* object = handles_.Find(hQVTObject);
    if (object == nullptr) return QVT_E_INVALID_PARAMETER;
    if (object->kind != QVTOBJ_DATUM) return QVT_E_UNEXPECTED_OBJECT;
    if (object->value() == nullptr) return QVT_E_INVALID_PARAMETER;
    auto* datum = object->as<schema::QVTDatum>();

    auto* inner = static_cast<schema::QVTDatum*>(std::calloc(1, sizeof(schema::QVTDatum)));
    auto* value = static_cast<schema::QVTValue*>(std::calloc(1, sizeof(schema::QVTValue)));
    auto* list = static_cast<schema::QVTData*>(std::calloc(1, sizeof(schema::QVTData)));
    if (inner == nullptr || value == nullptr || list == nullptr) {
        std::free(inner);
        std::free(value);
        std::free(list);
        return QVT_E_NO_MEMORY;
    }
    // The old datum with everything it held moves into the new record; the datum left
    // behind keeps only its version and wraps that record.
    *inner = *datum;
    list->element = inner;
    value->choice = schema::QVTValue::alt_qvtData;
    value->qvtData = list;
    const int32_t version = datum->version;
    *datum = schema::QVTDatum{};
    datum->version = version;
    datum->value = value;
    object->cursors = {};
    return S_OK;
}

STDMETHODIMP CQVTFileMgmt::IsSameQVTObjects(QVT_HANDLE hObject1, QVT_HANDLE hObject2) {
    Lock lock(*this);
    HandleRecord* a = handles_.Find(hObject1);
    HandleRecord* b = handles_.Find(hObject2);
    if (a == nullptr || b == nullptr) return QVT_E_INVALID_PARAMETER;
    if (a->kind != b->kind) return QVT_E_NOT_SAME;
    switch (a->kind) {
        case QVTOBJ_FILE:
        case QVTOBJ_DATUM:
            return a->value() == b->value() ? S_OK : QVT_E_NOT_SAME;
        case QVTOBJ_DATA:
        case QVTOBJ_OPERATION_LIST:
        case QVTOBJ_OPERATION:
            return a->version == b->version && a->value() == b->value() ? S_OK : QVT_E_NOT_SAME;
        default:
            return QVT_E_NOT_SAME;
    }
}

// ---- Helpers shared with the rule tables -----------------------------------------------------

BYTE* CopyOut(const void* bytes, size_t size) {
    auto* out = static_cast<BYTE*>(std::malloc(size + 1));
    if (out == nullptr) return nullptr;
    if (size != 0) std::memcpy(out, bytes, size);
    out[size] = 0;
    return out;
}

std::string LocalPath(const char* path) { return qvt::win::MapPath(path); }

}  // namespace qvtff
