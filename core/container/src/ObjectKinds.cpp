/*
 * Holds the constant table that tells the container's methods how to treat each kind of object,
 * with the create and release routines its rows point to. FindKind picks the row for a kind
 * number. NewValue runs that row's create routine and ties the result to the same row's release
 * routine, so a value is given back the way its kind requires.
 */
#include "ObjectKinds.h"

#include "ContainerRecords.h"

namespace qvtff {
namespace {

// The raw pointer has no owner until NewValue wraps it; null passes through when memory is short.
template <class T>
void* NewEmpty() {
    return NewRecord<T>().release();
}

// Files and datums keep their version in the value; a new one is version 2.
template <class T>
void* NewVersioned() {
    RecordPtr<T> value = NewRecord<T>();
    if (value != nullptr) value->version = 2;
    return value.release();
}

// The event token's row has type code 0, so ReleaseByCode cannot serve it and it needs a routine
// of its own.
void ReleaseToken(void* token) noexcept { asn::peFree(static_cast<asn::PE*>(token)); }

// A status never given a value has no alternative for the library to follow.
void ReleaseCertStatus(void* value) noexcept {
    auto* status = static_cast<schema::QVTCertStatus*>(value);
    if (status->choice == 0) {
        FreeRecord(status);
    } else {
        asn::ReleaseObject(AUT_QVTFF_QVTCertStatus, status);
    }
}

// An application attribute has no type code that releases it.
void ReleaseAppAttrValue(void* value) noexcept {
    ReleaseAppAttr(static_cast<schema::QVTAppAuthAttr*>(value));
}

using S = Sameness;

// The two attribute kinds share one type code, so a row must be looked up by kind, not by code.
// Data lists, event tokens and certificates have no create routine, so their new handles start out
// holding null.
constexpr KindRow kKinds[] = {
    // kind, code, encodes, decodes, decoded version, create, release, by handle, version, same
    {QVTOBJ_FILE, AUT_QVTFF_QVTFile, true, true, 0, &NewVersioned<schema::QVTFile>,
     &ReleaseByCode<AUT_QVTFF_QVTFile>, true, true, S::Value},
    {QVTOBJ_DATA, AUT_QVTFF_QVTData, true, true, 0, nullptr, &ReleaseByCode<AUT_QVTFF_QVTData>,
     true, true, S::VersionAndValue},
    {QVTOBJ_OPERATION_LIST, AUT_QVTFF_QVTOperationList, false, false, 0,
     &NewEmpty<schema::QVTOperationList>, &ReleaseByCode<AUT_QVTFF_QVTOperationList>, true, true,
     S::VersionAndValue},
    {QVTOBJ_OPERATION, AUT_QVTFF_QVTOperation, false, false, 0, &NewEmpty<schema::QVTOperation>,
     &ReleaseByCode<AUT_QVTFF_QVTOperation>, true, true, S::VersionAndValue},
    {QVTOBJ_DATUM, AUT_QVTFF_QVTDatum, true, true, 0, &NewVersioned<schema::QVTDatum>,
     &ReleaseByCode<AUT_QVTFF_QVTDatum>, true, true, S::Value},
    {QVTOBJ_EVENT_TOKEN, 0, false, false, 0, nullptr, &ReleaseToken, true, false, S::Never},
    {QVTOBJ_CERT, AUT_QVTFF_QVTCert, true, true, 0, nullptr, &ReleaseByCode<AUT_QVTFF_QVTCert>,
     true, true, S::Never},
    {QVTOBJ_CERT_STATUS, AUT_QVTFF_QVTCertStatus, false, false, 0, &NewEmpty<schema::QVTCertStatus>,
     &ReleaseCertStatus, true, true, S::Never},
    {QVTOBJ_AUTH_ATTR, AUT_QVTFF_QVTAttribute, false, false, 0, &NewEmpty<schema::QVTAttribute>,
     &ReleaseByCode<AUT_QVTFF_QVTAttribute>, true, true, S::Never},
    {QVTOBJ_UNAUTH_ATTR, AUT_QVTFF_QVTAttribute, false, false, 0, &NewEmpty<schema::QVTAttribute>,
     &ReleaseByCode<AUT_QVTFF_QVTAttribute>, true, true, S::Never},
    {QVTOBJ_SIGNATURE, AUT_QVTFF_QVTSignature, true, true, 2, &NewEmpty<schema::QVTSignature>,
     &ReleaseByCode<AUT_QVTFF_QVTSignature>, true, true, S::Never},
    {QVTOBJ_TBS_VALUE, AUT_QVTFF_QVTTBSValue, true, false, 0, &NewEmpty<schema::QVTTBSValue>,
     &ReleaseByCode<AUT_QVTFF_QVTTBSValue>, true, true, S::Never},
    {QVTOBJ_APP_AUTH_ATTR, AUT_QVTFF_QVTAppAuthAttr, true, true, 2,
     &NewEmpty<schema::QVTAppAuthAttr>, &ReleaseAppAttrValue, false, false, S::Never},
};

}  // namespace

const KindRow* FindKind(DWORD kind) {
    for (const KindRow& row : kKinds) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

// False means only that a create routine returned null. A row without such a routine succeeds: for
// QVTOBJ_DATA the result is true and a null value that already carries the list's release routine.
bool NewValue(const KindRow& row, OwnedValue* value) {
    void* made = nullptr;
    if (row.create != nullptr) {
        made = row.create();
        if (made == nullptr) return false;
    }
    *value = Owning(row, made);
    return true;
}

}  // namespace qvtff
