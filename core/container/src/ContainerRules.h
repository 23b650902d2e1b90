// The rule tables of the container object and the helpers its routines share.
#pragma once

#include <cstdint>
#include <span>

#include "AsnLibrary.h"
#include "ContainerRecords.h"
#include "HandleTable.h"
#include "QVTFileMgmt.h"

namespace qvtff {

// ---- Child lists ---------------------------------------------------------------------------

// One list of a kind of parent.
struct ListInfo {
    DWORD parentKind;
    DWORD childKind;
    size_t cursor;         // index of the parent's cursor over this list
    uint32_t releaseCode;  // type code that releases a chain of this list; 0: event tokens
    bool removable;
    ListNode** (*head)(HandleRecord& parent);  // the field that holds the first element
};

// One child selector of a kind of parent: which list, which operations, and the answers
// for a cursor mismatch and for enumerating an empty list.
struct ListRule {
    DWORD parentKind;
    DWORD selector;
    const ListInfo* list;
    bool enumerate;
    bool addBefore;
    bool addAfter;
    HRESULT enumerateMismatch;
    HRESULT addMismatch;
    HRESULT emptyAnswer;  // S_OK (with handle 0) or QVT_E_VALUE_NOT_SET
    const char* opId;     // selectors of one operation type: its identifier
};

// The rule for a selector of a parent kind (null when the kind does not serve it).
const ListRule* FindListRule(DWORD parentKind, DWORD selector);
// Whether the kind has any child list.
bool HasChildLists(DWORD parentKind);
// The list of a parent kind that holds children of a kind (null when none).
const ListInfo* FindListByChild(DWORD parentKind, DWORD childKind);

// ---- Value types ---------------------------------------------------------------------------

struct ValueRule {
    DWORD kind;
    DWORD valueType;
    CQVTFileMgmt::Getter get;    // null: not readable
    CQVTFileMgmt::Setter set;    // null: not writable
    bool takesHandle;            // pbData holds a handle; dwDataSize is not looked at
    bool readsTypeOnly = false;  // read without buffers, it answers the value type alone
};

const ValueRule* FindValueRule(DWORD kind, DWORD valueType);
// Whether the kind has any readable (or writable) value type.
bool KindHasValues(DWORD kind, bool reading);

// ---- Operation and attribute identifiers ---------------------------------------------------

// The dotted identifier of an operation selector or value type (0x411 to 0x471), or null.
const char* OperationOid(DWORD code);
// The value type of an operation identifier, or 0 when it is outside the arc.
DWORD OperationCodeOf(const char* dottedOid);
// The dotted identifier of an attribute value type (0x911 to 0x9A1, 0xA11), or null; `kind`
// is the kind of attribute it is allowed on.
const char* AttributeOid(DWORD code, DWORD* kind);
// The value type of an attribute's identifier on a kind, or 0.
DWORD AttributeCodeOf(const char* dottedOid, DWORD kind);

// ---- Helpers -------------------------------------------------------------------------------

// The dotted text of an OID ("" for none).
std::string OidText(const asn::OID* oid);
// Buffers handed to the caller are C-heap copies (size + 1 bytes, the last one zero) that
// QVTFree releases.
//
// A new copy of the bytes, or null.
BYTE* CopyOut(const void* bytes, size_t size);
// A copy of the bytes into the caller's buffer, `size` of them counted in *pdwDataSize.
HRESULT CopyOut(const void* bytes, size_t size, DWORD counted, BYTE** ppbData, DWORD* pdwDataSize);
// A copy of bytes the library made, which go with their owner.
HRESULT HandOut(asn::BytesPtr bytes, uint32_t length, BYTE** ppbData, DWORD* pdwDataSize);
// The octets of a buffer; QVT_E_VALUE_NOT_SET for none, QVT_E_ASN_CONVERSION when they
// can't be read.
HRESULT BufferOut(asn::qbuf* qb, BYTE** ppbData, DWORD* pdwDataSize);
// The DER of an element; QVT_E_VALUE_NOT_SET for none.
HRESULT ElementOut(asn::PE* pe, BYTE** ppbData, DWORD* pdwDataSize);
// The DER of a value of a type code; QVT_E_ASN_ENCODE when it does not encode.
HRESULT EncodedOut(uint32_t code, const void* value, BYTE** ppbData, DWORD* pdwDataSize);

// A path as the caller gave it, mapped to a local one.
std::string LocalPath(const char* path);

// Nesting: how many datum values (nested lists or containers) lie inside each other below a
// value; the walk stops once it passes `limit`.
int NestingDepth(DWORD kind, const void* value, int limit);
// The deepest nesting of datum values that a container may have to be decoded or encoded.
inline constexpr int kMaxNesting = 32;

}  // namespace qvtff
