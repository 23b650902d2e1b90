// The object kinds of the container, one row of facts each: the type code of its values,
// whether EncodeQVTObject and DecodeQVTObject take it, the node version of a decoded handle,
// how a new empty value is made, how a value is released, and how the methods that do not
// act on values treat it.
#pragma once

#include <cstdint>

#include "HandleTable.h"
#include "qvtff/QVTFF.h"

namespace qvtff {

// How IsSameQVTObjects compares two handles of the kind.
enum class Sameness {
    Value,            // the same value
    VersionAndValue,  // the same node version and value
    Never,            // never the same
};

struct KindRow {
    DWORD kind;
    uint32_t code;         // the type code of its values; 0: none
    bool encodes;          // EncodeQVTObject writes it
    bool decodes;          // DecodeQVTObject makes it
    DWORD decodedVersion;  // node version of a decoded handle
    void* (*create)();     // a new empty value (null when short); null: created without one
    OwnedValue::Release release;
    bool releasedByHandle;  // ReleaseQVTObject takes it (else it goes with the object)
    bool hasVersion;        // GetQVTObjectVersion answers for it
    Sameness sameness;
};

// The row of a kind; null for a number that is no kind.
const KindRow* FindKind(DWORD kind);

// A new empty value of the row's kind, owned; false when memory is short.
bool NewValue(const KindRow& row, OwnedValue* value);

// A value of the row's kind (just decoded), owned.
inline OwnedValue Owning(const KindRow& row, void* value) { return OwnedValue(row.release, value); }

}  // namespace qvtff
