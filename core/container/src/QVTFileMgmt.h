// CQVTFileMgmt: the container file object behind IQVTFileMgmt.
//
// The object keeps a table of handle records (HandleTable.h) over values of the container
// module (QVTFFModule.h). The methods check their arguments and handles, then act through
// two rule tables: the child lists that each kind of parent has (ContainerLists.cpp) and the
// value types that each kind reads and writes (ContainerValues.cpp).
//
// Ownership: a value belongs to exactly one owner, either a handle (made by creating or
// decoding, until inserted into a parent) or its parent's value. Releasing an owning handle
// releases its value with everything below it; releasing a member handle releases only the
// record. Handles are the process's: any container object resolves and releases a handle
// that another made. When an object goes, every record it made and still holds goes with it.
//
// Threading: every method holds the lock that all container objects share, so objects may be
// called from several threads on the same values; the ASN.1 operations serialise on the
// library's own lock.
//
// Errors: every method of the interface runs inside the boundary guard (win/guard.h), so no
// exception leaves the object: running out of memory answers QVT_E_NO_MEMORY, anything else
// E_FAIL, and the exception's text is logged under the "QVTFF" tag.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "HandleTable.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "qvtff/QVTFF.h"
#include "win/guard.h"

namespace qvtff {

struct ListRule;
struct ListInfo;
struct ValueRule;

class CQVTFileMgmt : public qvt::com::SupportErrorInfoImpl<IID_IQVTFileMgmt>, public IQVTFileMgmt {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>,
                               qvt::com::InterfaceEntry<IID_IQVTFileMgmt, IQVTFileMgmt>>;

    CQVTFileMgmt();
    virtual ~CQVTFileMgmt();
    CQVTFileMgmt(const CQVTFileMgmt&) = delete;
    CQVTFileMgmt& operator=(const CQVTFileMgmt&) = delete;

    STDMETHODIMP CreateQVTObject(DWORD dwObjectType, DWORD dwVersion,
                                 QVT_HANDLE* phObject) override;
    STDMETHODIMP EncodeQVTObject(DWORD dwObjectType, QVT_HANDLE hObject, char** pszEncFileName,
                                 BYTE** ppbEncoded, DWORD* pdwEncodedSize) override;
    STDMETHODIMP DecodeQVTObject(DWORD dwObjectType, const char* szEncFile, BYTE* pbEncoded,
                                 DWORD dwEncodedSize, QVT_HANDLE* phObject) override;
    STDMETHODIMP EnumerateQVTObjects(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                     QVT_HANDLE hPrevChildObject, QVT_HANDLE* phCurrChildObject,
                                     signed char bFreePrevObj) override;
    STDMETHODIMP AddBeforeQVTObject(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                    QVT_HANDLE hCurrChildObject, QVT_HANDLE* phChildObjects,
                                    DWORD dwNoOfChildObjects) override;
    STDMETHODIMP AddAfterQVTObject(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                   QVT_HANDLE hCurrChildObject, QVT_HANDLE* phChildObjects,
                                   DWORD dwNoOfChildObjects) override;
    STDMETHODIMP RemoveQVTObject(QVT_HANDLE hParentObject, QVT_HANDLE hChildObject,
                                 QVT_HANDLE* phNextChildObject) override;
    STDMETHODIMP ReleaseQVTObject(QVT_HANDLE hObject) override;
    STDMETHODIMP GetQVTObjectVersion(QVT_HANDLE hObject, DWORD* pdwVersion) override;
    STDMETHODIMP GetQVTObjectValues(QVT_HANDLE hObject, DWORD* pdwValueType, BYTE** ppbData,
                                    DWORD* pdwDataSize) override;
    STDMETHODIMP SetQVTObjectValues(QVT_HANDLE hObject, DWORD dwValueType, BYTE* pbData,
                                    DWORD dwDataSize) override;
    STDMETHODIMP QVTFree(BYTE* pbData) override;
    STDMETHODIMP FormatQVTError(HRESULT hrError, char** pszErrorMsg) override;
    STDMETHODIMP EnvelopQVTObject(QVT_HANDLE hQVTObject) override;
    STDMETHODIMP IsSameQVTObjects(QVT_HANDLE hObject1, QVT_HANDLE hObject2) override;

    // ---- Per-kind routines, used by the rule tables ---------------------------------------
    using Getter = HRESULT (CQVTFileMgmt::*)(HandleRecord& object, DWORD* pdwValueType,
                                             BYTE** ppbData, DWORD* pdwDataSize);
    using Setter = HRESULT (CQVTFileMgmt::*)(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                             DWORD dwDataSize);

    // An octet-buffer or element field of the kind's record (`Field` names it), read as
    // bytes or replaced by a copy of the caller's (null clears it).
    template <auto Field>
    HRESULT GetField(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData, DWORD* pdwDataSize);
    template <auto Field>
    HRESULT SetField(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    // Texts of files and datums (QVTString fields), selected by the value type's field.
    HRESULT GetText(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData, DWORD* pdwDataSize);
    HRESULT SetText(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    // File.
    HRESULT FileGetData(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                        DWORD* pdwDataSize);
    HRESULT FileSetData(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT FileGetCerts(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                         DWORD* pdwDataSize);
    HRESULT FileSetCerts(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT FileGetAppAuthAttrs(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                DWORD* pdwDataSize);
    HRESULT FileGetCertStatusList(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                  DWORD* pdwDataSize);
    HRESULT FileSetCertStatusList(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                  DWORD dwDataSize);
    // Operation.
    HRESULT OperationGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                              DWORD* pdwDataSize);
    HRESULT OperationSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                              DWORD dwDataSize);
    // Datum.
    HRESULT DatumGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                          DWORD* pdwDataSize);
    HRESULT DatumGetValueFile(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                              DWORD* pdwDataSize);
    HRESULT DatumGetValueRange(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                               DWORD* pdwDataSize);
    HRESULT DatumSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT DatumGetSectionId(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                              DWORD* pdwDataSize);
    HRESULT DatumSetSectionId(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                              DWORD dwDataSize);
    HRESULT DatumGetSectionDescription(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                       DWORD* pdwDataSize);
    HRESULT DatumSetSectionDescription(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                       DWORD dwDataSize);
    HRESULT DatumGetAppAuthAttrs(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                 DWORD* pdwDataSize);
    HRESULT DatumGetModified(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                             DWORD* pdwDataSize);
    HRESULT DatumSetModified(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                             DWORD dwDataSize);
    // Event token, certificate, certificate status.
    HRESULT EventTokenGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                               DWORD* pdwDataSize);
    HRESULT EventTokenSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                               DWORD dwDataSize);
    HRESULT CertGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                         DWORD* pdwDataSize);
    HRESULT CertSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT CertStatusGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                               DWORD* pdwDataSize);
    HRESULT CertStatusSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                               DWORD dwDataSize);
    // Attributes, signature, TBS value, application attribute.
    HRESULT AttributeGetValues(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                               DWORD* pdwDataSize);
    HRESULT AttributeSetValues(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                               DWORD dwDataSize);
    HRESULT TbsSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT AppAttrGetOid(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                          DWORD* pdwDataSize);
    HRESULT AppAttrSetOid(HandleRecord& object, DWORD dwValueType, BYTE* pbData, DWORD dwDataSize);
    HRESULT AppAttrGetString(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                             DWORD* pdwDataSize);
    HRESULT AppAttrSetString(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                             DWORD dwDataSize);
    HRESULT AppAttrSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                            DWORD dwDataSize);

private:
    // Holds the container objects' shared lock for a method's run.
    using Lock = std::lock_guard<std::recursive_mutex>;

    static constexpr char kLogTag[] = "QVTFF";
    static constexpr qvt::win::GuardCodes<HRESULT> kGuard{QVT_E_NO_MEMORY, E_FAIL,
                                                          LogGuardFailure<kLogTag>};

public:
    // What escapes the object's creation (ComObject) is logged under the same tag.
    static constexpr qvt::win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

private:
    // Runs a method's body inside the boundary guard; the site is the method's.
    template <class Body>
    static HRESULT Guarded(Body&& body, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE(),
                           const char* function = __builtin_FUNCTION()) {
        return qvt::win::Guard(kGuard, std::forward<Body>(body), file, line, function);
    }
    // The same, holding the shared lock for the body's run.
    template <class Body>
    HRESULT Locked(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                   const char* function = __builtin_FUNCTION()) {
        return Guarded(
            [&]() -> HRESULT {
                Lock lock(handles_.Mutex());
                return body();
            },
            file, line, function);
    }

    // AddBeforeQVTObject and AddAfterQVTObject; runs under the caller's lock.
    HRESULT AddChildren(bool before, QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                        QVT_HANDLE hCurrChildObject, QVT_HANDLE* phChildObjects,
                        DWORD dwNoOfChildObjects);
    // A handle for a new record; QVT_E_NO_MEMORY when no handle number is left (the record,
    // and any value it owns, is released then).
    HRESULT AddRecord(std::unique_ptr<HandleRecord> record, QVT_HANDLE* handle);
    // A new handle over a member value held at `where`.
    HRESULT NewMemberHandle(DWORD kind, DWORD version, void** where, QVT_HANDLE* handle);
    // The version of a handle's object as GetQVTObjectVersion reports it.
    static DWORD VersionOf(const HandleRecord& object);
    // The owning handle of a data or file object whose number `pbData` holds, checked for
    // being stored into the value `into` of a parent (it must own its value, and that value
    // must not hold the parent).
    HRESULT HandleToAdopt(const BYTE* pbData, DWORD kind, const void* into, HandleRecord** child);

public:
    // Whether `inner` is the value of `outer`, lies below it (a datum inside a file, ...) or
    // is the field of a nested list below it.
    static bool Contains(DWORD outerKind, const void* outer, const void* inner);

private:
    HandleTable handles_;
};

}  // namespace qvtff
