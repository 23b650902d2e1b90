// The token's objects by handle, and the searches over them.
//
// Handles come from the process's one handle-number space (win/handle_table.h): a handle
// stays valid until its object is destroyed, its session closes (session objects) or the
// token is finalized (every session object; token objects stay for the process). A stale
// handle is never found again.
#pragma once

#include <memory>
#include <vector>

#include "TokenObject.h"
#include "win/handle_table.h"

namespace qvt::softtoken {

class ObjectTable {
public:
    // The new object's handle; 0 when the handle space is used up.
    CK_OBJECT_HANDLE Add(std::shared_ptr<TokenObject> object) {
        return table_.Add(std::move(object));
    }
    std::shared_ptr<TokenObject> Find(CK_OBJECT_HANDLE handle) const { return table_.Find(handle); }
    std::shared_ptr<TokenObject> Remove(CK_OBJECT_HANDLE handle) { return table_.Remove(handle); }
    // Removes every object of a session (session 0: every session object).
    void RemoveSessionObjects(CK_SESSION_HANDLE session);
    // The handles of the objects whose attributes match every attribute of the template
    // (by ValuesMatch), visible to `session`, in handle order. Attributes the token keeps
    // out of the plain set (passwords, secret values) are matched by `extra`, which answers
    // whether the object matches that attribute.
    template <class Extra>
    std::vector<CK_OBJECT_HANDLE> Match(const std::vector<Attribute>& wanted, Extra&& extra) const;

    std::vector<std::pair<CK_OBJECT_HANDLE, std::shared_ptr<TokenObject>>> All() const;

private:
    qvt::win::HandleTable<TokenObject, CK_OBJECT_HANDLE> table_;
};

template <class Extra>
std::vector<CK_OBJECT_HANDLE> ObjectTable::Match(const std::vector<Attribute>& wanted,
                                                 Extra&& extra) const {
    std::vector<CK_OBJECT_HANDLE> found;
    for (const auto& [handle, object] : All()) {
        bool matches = true;
        for (const Attribute& a : wanted) {
            const Bytes* held = object->attributes.Find(a.type);
            if (held != nullptr) {
                matches = ValuesMatch(a.type, *held, a.value);
            } else {
                matches = extra(*object, a);
            }
            if (!matches) {
                break;
            }
        }
        if (matches) {
            found.push_back(handle);
        }
    }
    return found;
}

}  // namespace qvt::softtoken
