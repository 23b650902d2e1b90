// Child lists: which lists each kind of parent has, and enumeration, insertion and removal
// over them with the parent handle's cursors.
//
// Cursor rule kept throughout: when a cursor stands on an element, its `previous` is the
// element right before it in the list (or none at the head). A cursor is checked against
// its list before it is used, so a cursor left on an element that another handle has since
// removed is treated as reset, never followed.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ContainerRules.h"

namespace qvtff {
namespace {

template <class T>
T* ValueOf(HandleRecord& r) {
    return r.as<T>();
}

ListNode** Field(void* field) { return reinterpret_cast<ListNode**>(field); }

// The lists. Cursor indexes are per parent kind.
const ListInfo kFileCerts{
    QVTOBJ_FILE, QVTOBJ_CERT,
    1,           AUT_QVTFF_QVTCertList,
    true,        [](HandleRecord& p) { return Field(&ValueOf<schema::QVTFile>(p)->certList); }};
const ListInfo kFileStatuses{QVTOBJ_FILE,
                             QVTOBJ_CERT_STATUS,
                             0,
                             AUT_QVTFF_QVTCertStatusList,
                             true,
                             [](HandleRecord& p) { return Field(&ValueOf<schema::QVTFile>(p)->certStatusList); }};
const ListInfo kFileAppAttrs{
    QVTOBJ_FILE, QVTOBJ_APP_AUTH_ATTR,
    2,           0,
    false,       [](HandleRecord& p) { return Field(&ValueOf<schema::QVTFile>(p)->appAuthAttrs); }};
const ListInfo kDataDatums{QVTOBJ_DATA, QVTOBJ_DATUM,
                           0,           AUT_QVTFF_QVTData,
                           true,        [](HandleRecord& p) { return Field(p.slot); }};
const ListInfo kOpListTokens{
    QVTOBJ_OPERATION_LIST, QVTOBJ_EVENT_TOKEN, 0, 0, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTOperationList>(p)->eventTokens);
    }};
const ListInfo kOpListOperations{
    QVTOBJ_OPERATION_LIST, QVTOBJ_OPERATION, 1, AUT_QVTFF_QVTOperations, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTOperationList>(p)->operations);
    }};
const ListInfo kDatumOpLists{
    QVTOBJ_DATUM, QVTOBJ_OPERATION_LIST, 0, AUT_QVTFF_QVTOperationLists, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTDatum>(p)->operationLists);
    }};
const ListInfo kDatumAppAttrs{QVTOBJ_DATUM, QVTOBJ_APP_AUTH_ATTR, 1, 0, false, [](HandleRecord& p) {
                                  return Field(&ValueOf<schema::QVTDatum>(p)->appAuthAttrs);
                              }};
const ListInfo kSignatureAuth{
    QVTOBJ_SIGNATURE, QVTOBJ_AUTH_ATTR, 0, AUT_QVTFF_QVTAuthAttrs, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTSignature>(p)->authAttrs);
    }};
const ListInfo kSignatureUnauth{
    QVTOBJ_SIGNATURE, QVTOBJ_UNAUTH_ATTR, 1, AUT_QVTFF_QVTUnauthAttrs, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTSignature>(p)->unauthAttrs);
    }};
const ListInfo kTbsAuth{
    QVTOBJ_TBS_VALUE, QVTOBJ_AUTH_ATTR, 0, AUT_QVTFF_QVTAuthAttrs, true, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTTBSValue>(p)->authAttrs);
    }};
const ListInfo kTbsAppAttrs{
    QVTOBJ_TBS_VALUE, QVTOBJ_APP_AUTH_ATTR, 1, 0, false, [](HandleRecord& p) {
        return Field(&ValueOf<schema::QVTTBSValue>(p)->appAuthAttrs);
    }};

const std::array<const ListInfo*, 12> kLists = {
    &kFileCerts,     &kFileStatuses,     &kFileAppAttrs, &kDataDatums,
    &kOpListTokens,  &kOpListOperations, &kDatumOpLists, &kDatumAppAttrs,
    &kSignatureAuth, &kSignatureUnauth,  &kTbsAuth,      &kTbsAppAttrs,
};

constexpr HRESULT kPrev = QVT_E_INVALID_PREVIOUS;
constexpr HRESULT kChild = QVT_E_UNEXPECTED_CHILD;
constexpr HRESULT kNotSet = QVT_E_VALUE_NOT_SET;

ListRule Typed(DWORD selector, const char* oid) {
    return {QVTOBJ_OPERATION_LIST,
            selector,
            &kOpListOperations,
            true,
            false,
            false,
            kChild,
            kChild,
            S_OK,
            oid};
}

// The child-selector table.
const std::vector<ListRule>& Rules() {
    static const std::vector<ListRule> rules = {
        // parent, selector, list, enumerate, before, after, mismatch (enum, add), empty
        {QVTOBJ_FILE, QVTFILE_CERT, &kFileCerts, true, true, false, kPrev, kPrev, kNotSet, nullptr},
        {QVTOBJ_FILE, QVTFILE_CERT_STATUS, &kFileStatuses, true, true, false, kPrev, kPrev, kNotSet,
         nullptr},
        {QVTOBJ_FILE, QVT_APP_AUTH_ATTRS, &kFileAppAttrs, true, true, false, kPrev, kPrev, kNotSet,
         nullptr},
        {QVTOBJ_DATA, QVTDATA_DATUM, &kDataDatums, true, true, true, kPrev, kChild, S_OK, nullptr},
        {QVTOBJ_OPERATION_LIST, QVTOPLIST_EVENT_TOKENS, &kOpListTokens, true, true, true, kChild,
         kChild, S_OK, nullptr},
        {QVTOBJ_OPERATION_LIST, QVTOPLIST_OPERATIONS, &kOpListOperations, true, true, true, kChild,
         kChild, S_OK, nullptr},
        Typed(0x411, OperationOid(0x411)),
        Typed(0x421, OperationOid(0x421)),
        Typed(0x431, OperationOid(0x431)),
        Typed(0x441, OperationOid(0x441)),
        Typed(0x451, OperationOid(0x451)),
        Typed(0x461, OperationOid(0x461)),
        Typed(0x471, OperationOid(0x471)),
        {QVTOBJ_DATUM, QVTDATUM_OPLISTS, &kDatumOpLists, true, true, true, kPrev, kPrev, kNotSet,
         nullptr},
        {QVTOBJ_DATUM, QVT_APP_AUTH_ATTRS, &kDatumAppAttrs, true, true, false, kPrev, kPrev,
         kNotSet, nullptr},
        {QVTOBJ_SIGNATURE, QVTSIGNATURE_AUTH_ATTRS, &kSignatureAuth, true, true, true, kPrev, kPrev,
         kNotSet, nullptr},
        {QVTOBJ_SIGNATURE, QVTSIGNATURE_UNAUTH_ATTRS, &kSignatureUnauth, true, true, true, kPrev,
         kPrev, kNotSet, nullptr},
        {QVTOBJ_TBS_VALUE, QVTTBS_AUTH_ATTRS, &kTbsAuth, true, true, true, kPrev, kPrev, kNotSet,
         nullptr},
        {QVTOBJ_TBS_VALUE, QVT_APP_AUTH_ATTRS, &kTbsAppAttrs, false, true, false, kPrev, kPrev,
         kNotSet, nullptr},
    };
    return rules;
}

// A parent kind whose unserved insertion selectors and removal child kinds give
// "object type not valid" rather than "child object type not valid".
bool RefusesAsObjectType(DWORD parentKind) {
    return parentKind == QVTOBJ_FILE || parentKind == QVTOBJ_SIGNATURE ||
           parentKind == QVTOBJ_TBS_VALUE;
}

bool OnList(ListNode* head, const ListNode* node) {
    for (ListNode* n = head; n != nullptr; n = n->next) {
        if (n == node) return true;
    }
    return false;
}

ListNode* PredecessorOf(ListNode* head, const ListNode* node) {
    ListNode* before = nullptr;
    for (ListNode* n = head; n != nullptr && n != node; n = n->next) before = n;
    return before;
}

// The parent's cursor over the list, reset when it no longer stands on the list.
Cursor& CheckedCursor(HandleRecord& parent, const ListInfo& list) {
    Cursor& cursor = parent.cursors[list.cursor];
    ListNode* head = *list.head(parent);
    if (cursor.current != nullptr && !OnList(head, cursor.current)) {
        cursor = Cursor{};
    } else if (cursor.current != nullptr) {
        cursor.previous = PredecessorOf(head, cursor.current);
    } else if (cursor.previous != nullptr && !OnList(head, cursor.previous)) {
        cursor.previous = nullptr;
    }
    return cursor;
}

bool OperationMatches(const ListNode* node, const char* oid) {
    const auto* op = static_cast<const schema::QVTOperation*>(node->element);
    return op != nullptr && OidText(op->opId) == oid;
}

// Releases one unlinked element of a list with everything it holds. Only event tokens
// are removed from a list without a type code; their node holds one element.
void ReleaseElement(const ListInfo& list, ListNode* node) {
    node->next = nullptr;
    if (list.releaseCode != 0) {
        asn::ReleaseObject(list.releaseCode, node);
        return;
    }
    const RecordPtr<ListNode> record(node);
    const asn::PePtr token(
        list.childKind == QVTOBJ_EVENT_TOKEN ? static_cast<asn::PE*>(node->element) : nullptr);
}

bool SameCertificate(asn::qbuf* a, asn::qbuf* b) {
    return a != nullptr && b != nullptr && asn::qbCmp(a, b) == asn::kSuccess;
}

}  // namespace

const ListRule* FindListRule(DWORD parentKind, DWORD selector) {
    for (const ListRule& rule : Rules()) {
        if (rule.parentKind == parentKind && rule.selector == selector) return &rule;
    }
    return nullptr;
}

bool HasChildLists(DWORD parentKind) {
    return std::any_of(kLists.begin(), kLists.end(),
                       [&](const ListInfo* l) { return l->parentKind == parentKind; });
}

const ListInfo* FindListByChild(DWORD parentKind, DWORD childKind) {
    for (const ListInfo* l : kLists) {
        if (l->parentKind == parentKind && l->childKind == childKind) return l;
    }
    return nullptr;
}

// ---- Enumeration ---------------------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::EnumerateQVTObjects(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                               QVT_HANDLE hPrevChildObject,
                                               QVT_HANDLE* phCurrChildObject,
                                               signed char bFreePrevObj) {
    return Locked([&]() -> HRESULT {
        HandleRecord* parent = handles_.Find(hParentObject);
        if (parent == nullptr || phCurrChildObject == nullptr) return QVT_E_INVALID_PARAMETER;
        if (!HasChildLists(parent->kind)) return QVT_E_UNEXPECTED_OBJECT;
        const ListRule* rule = FindListRule(parent->kind, dwChildObjectType);
        if (rule == nullptr || !rule->enumerate) return QVT_E_INVALID_OBJECT_TYPE;
        const ListInfo& list = *rule->list;
        HandleRecord* previousChild = nullptr;
        if (hPrevChildObject != 0) {
            previousChild = handles_.Find(hPrevChildObject);
            if (previousChild == nullptr) return QVT_E_INVALID_PARAMETER;
        }

        Cursor& cursor = CheckedCursor(*parent, list);
        Cursor moved = cursor;
        ListNode* head = *list.head(*parent);
        if (previousChild == nullptr) {
            if (head == nullptr) {
                cursor = Cursor{};
                *phCurrChildObject = 0;
                return rule->emptyAnswer;
            }
            moved = Cursor{head, nullptr};
        } else {
            if (moved.current == nullptr || moved.current->element != previousChild->value()) {
                return rule->enumerateMismatch;
            }
            moved = Cursor{moved.current->next, moved.current};
        }
        if (rule->opId != nullptr) {
            while (moved.current != nullptr && !OperationMatches(moved.current, rule->opId)) {
                moved = Cursor{moved.current->next, moved.current};
            }
        }

        QVT_HANDLE child = 0;
        if (moved.current != nullptr) {
            const HRESULT hr = NewMemberHandle(list.childKind, VersionOf(*parent),
                                               &moved.current->element, &child);
            if (FAILED(hr)) return hr;
        }
        cursor = moved;
        *phCurrChildObject = child;
        if (bFreePrevObj != 0 && previousChild != nullptr) {
            handles_.Take(hPrevChildObject);  // a member handle: only the record goes
        }
        return S_OK;
    });
}

// ---- Insertion -----------------------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::AddBeforeQVTObject(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                              QVT_HANDLE hCurrChildObject,
                                              QVT_HANDLE* phChildObjects,
                                              DWORD dwNoOfChildObjects) {
    return Locked([&] {
        return AddChildren(true, hParentObject, dwChildObjectType, hCurrChildObject, phChildObjects,
                           dwNoOfChildObjects);
    });
}

STDMETHODIMP CQVTFileMgmt::AddAfterQVTObject(QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                             QVT_HANDLE hCurrChildObject,
                                             QVT_HANDLE* phChildObjects, DWORD dwNoOfChildObjects) {
    return Locked([&] {
        return AddChildren(false, hParentObject, dwChildObjectType, hCurrChildObject,
                           phChildObjects, dwNoOfChildObjects);
    });
}

HRESULT CQVTFileMgmt::AddChildren(bool before, QVT_HANDLE hParentObject, DWORD dwChildObjectType,
                                  QVT_HANDLE hCurrChildObject, QVT_HANDLE* phChildObjects,
                                  DWORD dwNoOfChildObjects) {
    HandleRecord* parent = handles_.Find(hParentObject);
    if (parent == nullptr || parent->slot == nullptr || phChildObjects == nullptr ||
        dwNoOfChildObjects == 0) {
        return QVT_E_INVALID_PARAMETER;
    }
    if (parent->kind != QVTOBJ_DATA && parent->value() == nullptr) return QVT_E_INVALID_PARAMETER;
    if (!HasChildLists(parent->kind)) return QVT_E_UNEXPECTED_OBJECT;
    const ListRule* rule = FindListRule(parent->kind, dwChildObjectType);
    if (rule == nullptr || !(before ? rule->addBefore : rule->addAfter)) {
        return RefusesAsObjectType(parent->kind) ? QVT_E_INVALID_OBJECT_TYPE
                                                 : QVT_E_INVALID_CHILD_TYPE;
    }
    const ListInfo& list = *rule->list;
    HandleRecord* current = nullptr;
    if (hCurrChildObject != 0) {
        current = handles_.Find(hCurrChildObject);
        if (current == nullptr) return QVT_E_INVALID_PARAMETER;
        if (current->kind != list.childKind) return QVT_E_UNEXPECTED_CHILD;
    }

    // Every child is checked before anything changes.
    std::vector<HandleRecord*> children;
    children.reserve(dwNoOfChildObjects);
    for (DWORD i = 0; i < dwNoOfChildObjects; ++i) {
        HandleRecord* child = handles_.Find(phChildObjects[i]);
        if (child == nullptr) return QVT_E_INVALID_PARAMETER;
        if (child->kind != list.childKind) return QVT_E_UNEXPECTED_CHILD;
        // A handle given twice would link one value twice.
        if (!child->owns() ||
            std::find(children.begin(), children.end(), child) != children.end()) {
            return QVT_E_ALREADY_MEMBER;
        }
        // A value may not be put inside itself (a datum into a list that lies in that datum).
        if (Contains(child->kind, child->value(),
                     parent->kind == QVTOBJ_DATA ? static_cast<const void*>(parent->slot)
                                                 : parent->value())) {
            return QVT_E_ALREADY_MEMBER;
        }
        children.push_back(child);
    }

    ListNode** head = list.head(*parent);
    Cursor& cursor = CheckedCursor(*parent, list);
    if (current != nullptr &&
        (cursor.current == nullptr || cursor.current->element != current->value())) {
        return rule->addMismatch;
    }

    // Certificates already in the file's list (or earlier in this call) are not linked again.
    if (list.childKind == QVTOBJ_CERT) {
        std::vector<HandleRecord*> fresh;
        for (HandleRecord* child : children) {
            auto* cert = static_cast<asn::qbuf*>(child->value());
            bool present = false;
            for (ListNode* n = *head; n != nullptr && !present; n = n->next) {
                present = SameCertificate(static_cast<asn::qbuf*>(n->element), cert);
            }
            for (HandleRecord* f : fresh) {
                present = present || SameCertificate(static_cast<asn::qbuf*>(f->value()), cert);
            }
            if (!present) fresh.push_back(child);
        }
        if (fresh.empty()) return children.size() == 1 ? QVT_S_CERT_PRESENT : S_OK;
        children = std::move(fresh);
    }

    // The new chain, in array order; nothing fails once it is made.
    std::vector<RecordPtr<ListNode>> made;
    for (size_t i = 0; i < children.size(); ++i) {
        made.push_back(NewRecord<ListNode>());
        if (made.back() == nullptr) return QVT_E_NO_MEMORY;
    }
    std::vector<ListNode*> nodes;
    for (RecordPtr<ListNode>& node : made) nodes.push_back(node.release());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
        children[i]->MoveTo(&nodes[i]->element);
    }
    ListNode* first = nodes.front();
    ListNode* last = nodes.back();

    if (current == nullptr) {
        if (before) {
            last->next = *head;
            *head = first;
        } else {
            ListNode** end = head;
            while (*end != nullptr) end = &(*end)->next;
            *end = first;
        }
    } else if (before) {
        ListNode** link = cursor.previous != nullptr ? &cursor.previous->next : head;
        last->next = cursor.current;
        *link = first;
        cursor.previous = last;
    } else {
        last->next = cursor.current->next;
        cursor.current->next = first;
    }
    CheckedCursor(*parent, list);
    return S_OK;
}

// ---- Removal -------------------------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::RemoveQVTObject(QVT_HANDLE hParentObject, QVT_HANDLE hChildObject,
                                           QVT_HANDLE* phNextChildObject) {
    return Locked([&]() -> HRESULT {
        HandleRecord* parent = handles_.Find(hParentObject);
        HandleRecord* child = handles_.Find(hChildObject);
        if (parent == nullptr || child == nullptr || phNextChildObject == nullptr) {
            return QVT_E_INVALID_PARAMETER;
        }
        if (!HasChildLists(parent->kind)) return QVT_E_UNEXPECTED_OBJECT;
        const ListInfo* list = FindListByChild(parent->kind, child->kind);
        if (list == nullptr || !list->removable) {
            return parent->kind == QVTOBJ_SIGNATURE || parent->kind == QVTOBJ_TBS_VALUE
                       ? QVT_E_INVALID_OBJECT_TYPE
                       : QVT_E_INVALID_CHILD_TYPE;
        }
        if (parent->kind != QVTOBJ_DATA && parent->value() == nullptr)
            return QVT_E_UNEXPECTED_OBJECT;

        ListNode** head = list->head(*parent);
        Cursor& cursor = CheckedCursor(*parent, *list);
        ListNode* target = nullptr;
        if (!child->owns()) {
            for (ListNode* n = *head; n != nullptr; n = n->next) {
                if (&n->element == child->slot) {
                    target = n;
                    break;
                }
            }
        }
        if (target == nullptr) return QVT_E_UNEXPECTED_OBJECT;

        QVT_HANDLE next = 0;
        if (target->next != nullptr) {
            const HRESULT hr =
                NewMemberHandle(list->childKind, VersionOf(*parent), &target->next->element, &next);
            if (FAILED(hr)) return hr;
        }
        ListNode* before = PredecessorOf(*head, target);
        (before != nullptr ? before->next : *head) = target->next;
        if (cursor.current == target) {
            cursor.current = target->next;
            if (cursor.current == nullptr) cursor = Cursor{};
        }
        ReleaseElement(*list, target);
        handles_.Take(hChildObject);
        CheckedCursor(*parent, *list);
        *phNextChildObject = next;
        return S_OK;
    });
}

}  // namespace qvtff
