/*
 * Clears out session objects and lists the table in handle order, both working from a snapshot of
 * the entries.
 */
#include "ObjectTable.h"

#include <algorithm>

namespace qvt::softtoken {

void ObjectTable::RemoveSessionObjects(CK_SESSION_HANDLE session) {
    for (const auto& [handle, object] : table_.Snapshot()) {
        // Token objects are kept whatever the session, even when session 0 asks for a full sweep.
        if (!object->IsTokenObject() && (session == 0 || object->session == session)) {
            table_.Remove(handle);
        }
    }
}

std::vector<std::pair<CK_OBJECT_HANDLE, std::shared_ptr<TokenObject>>> ObjectTable::All() const {
    auto entries = table_.Snapshot();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

}  // namespace qvt::softtoken
