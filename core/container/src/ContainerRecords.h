// Owners of the container module's records while the object builds or replaces them.
//
// Records are zero-filled C-heap blocks: the library releases a finished value, with every
// record linked into it, by its type code, and frees each block. Until a record is linked
// into a value it is held by one of the owners here, so a failed step frees what it made;
// Store puts a new member into a record's field and releases the one it replaces.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "AsnLibrary.h"

namespace qvtff {

namespace schema = ::qvtffasn::QVTFFModule;

void FreeRecord(void* record) noexcept;
template <class T>
using RecordPtr = asn::Owned<T, &FreeRecord>;

// A new zero-filled record (all members absent, lists empty); null when memory is short.
template <class T>
RecordPtr<T> NewRecord() {
    return RecordPtr<T>(static_cast<T*>(std::calloc(1, sizeof(T))));
}

// Values that the library releases by their type code.
template <uint32_t Code>
void ReleaseByCode(void* value) noexcept {
    asn::ReleaseObject(Code, value);
}
template <class T, uint32_t Code>
using CodedPtr = asn::Owned<T, &ReleaseByCode<Code>>;
using DataPtr = CodedPtr<schema::QVTData, AUT_QVTFF_QVTData>;
using ValuePtr = CodedPtr<schema::QVTValue, AUT_QVTFF_QVTValue>;

// Records the library has no type code for, released member by member.
void ReleaseText(schema::QVTString* text) noexcept;
void ReleaseAppAttrId(schema::QVTAppAuthAttrId* id) noexcept;
void ReleaseAppAttr(schema::QVTAppAuthAttr* attr) noexcept;
void ReleaseAttributeValues(schema::QVTAttribute_values* values) noexcept;
using StringPtr = asn::Owned<schema::QVTString, &ReleaseText>;
using AppAttrIdPtr = asn::Owned<schema::QVTAppAuthAttrId, &ReleaseAppAttrId>;
using AttributeValuesPtr = asn::Owned<schema::QVTAttribute_values, &ReleaseAttributeValues>;

// Puts `made` (which may be empty) into a record's field; the value it replaces is released
// by the same kind of owner.
template <class T, class Release>
void Store(T*& field, std::unique_ptr<T, Release> made) noexcept {
    std::unique_ptr<T, Release> replaced(field);
    field = made.release();
}

}  // namespace qvtff
