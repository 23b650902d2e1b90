/*
 * Releases container records from the inside out: the members go first, then the block that points
 * to them. Each routine that looks inside a record accepts null, so an owner may hand over a
 * partly built record or chain as it stands.
 */
#include "ContainerRecords.h"

namespace qvtff {

void FreeRecord(void* record) noexcept { std::free(record); }

void ReleaseText(schema::QVTString* text) noexcept {
    if (text == nullptr) return;
    // The alternatives share one slot.
    if (text->choice != 0 && text->ansi != nullptr) asn::qbFree(text->ansi);
    FreeRecord(text);
}

void ReleaseAppAttrId(schema::QVTAppAuthAttrId* id) noexcept {
    if (id == nullptr) return;
    if (id->choice == schema::QVTAppAuthAttrId::alt_objID && id->objID != nullptr) {
        asn::oidFree(id->objID);
    } else if (id->choice == schema::QVTAppAuthAttrId::alt_strID) {
        ReleaseText(id->strID);
    }
    FreeRecord(id);
}

void ReleaseAppAttr(schema::QVTAppAuthAttr* attr) noexcept {
    if (attr == nullptr) return;
    ReleaseAppAttrId(attr->id);
    if (attr->value != nullptr) asn::qbFree(attr->value);
    FreeRecord(attr);
}

void ReleaseAttributeValues(schema::QVTAttribute_values* values) noexcept {
    while (values != nullptr) {
        // The link is read before the node is freed, because it goes with the node.
        schema::QVTAttribute_values* next = values->next;
        if (values->element != nullptr) asn::peFree(values->element);
        FreeRecord(values);
        values = next;
    }
}

}  // namespace qvtff
