// The application attributes a calling application attaches to a signed container, at the
// document, section and signature level: their lookup in a level's list, their copy into
// parallel arrays for the dispatch interface, and their passage into and out of the
// container file object, where each is an application-attribute object (QVTOBJ_APP_AUTH_ATTR)
// holding an OID text and the value bytes.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "engine/AppAttribute.h"
#include "qvtff/QVTFF.h"
#include "workbench/ProviderRecords.h"

namespace qvt::engine {

using AppAttributeList = std::list<zulbnr::AppAttribute>;

// "Application specific authenticated attribute value not found."
inline constexpr HRESULT NR_E_APPATTR_NOT_FOUND = static_cast<HRESULT>(0x80046823);

// The first attribute whose OID equals the text without regard to case; the blob then
// points at that attribute's own bytes (valid while the list is unchanged). Not found:
// NR_E_APPATTR_NOT_FOUND and an empty blob.
HRESULT FindAppAttr(const AppAttributeList& list, const char* oid, ZUL_DATA_BLOB* value);

// The OID texts and the values of a level's list, in list order.
void AttrListToArrays(const AppAttributeList& list, std::vector<std::string>* oids,
                      std::vector<std::vector<BYTE>>* values);

// One new application-attribute object per attribute, in list order; the handles are the
// caller's (ReleaseQVTObject). On a failure of the container object none is left and its
// code is answered.
HRESULT AppAttrsToQVTObjects(IQVTFileMgmt* files, const AppAttributeList& list,
                             std::vector<QVT_HANDLE>* handles);

// Appends to the list one attribute per application-attribute child of the parent under the
// selector (QVT_APP_AUTH_ATTRS for a container file, a datum or a to-be-signed value), in
// order. Stops at the first failure, answering it; the attributes read before stay.
HRESULT LoadAppAttrs(IQVTFileMgmt* files, QVT_HANDLE parent, DWORD selector,
                     AppAttributeList* list);

}  // namespace qvt::engine
