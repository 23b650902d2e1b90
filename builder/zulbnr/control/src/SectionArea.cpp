#include "SectionArea.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "log/QvtLog.h"

namespace qvt::zulbnr {

LONG CSectionArea::setSectionIdentifier(BSTR* bstrSecId, LPCSTR bstrSecDescription) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "setSectionIdentifier Entered.");
    LONG result = S_OK;
    try {
        // A null byte string is no identifier.
        std::vector<BYTE> id;
        if (bstrSecId != nullptr && *bstrSecId != nullptr && bstrSecDescription != nullptr) {
            const auto* bytes = reinterpret_cast<const BYTE*>(*bstrSecId);
            id.assign(bytes, bytes + SysStringByteLen(*bstrSecId));
        }
        // A description given replaces the pending one; none leaves it as it was.
        std::optional<std::string> description = state_.sectionDescription;
        if (bstrSecDescription != nullptr) description = bstrSecDescription;
        // The datum remembered for the current container was the former section's.
        if (id != state_.sectionId) state_.engine.ForgetSectionDatum();
        state_.sectionId = std::move(id);
        state_.sectionDescription = std::move(description);
    } catch (const std::bad_alloc&) {
        result = static_cast<LONG>(0x80070008);  // nothing changed
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "setSectionIdentifier Exited with 0x%x.",
                  static_cast<unsigned>(result));
    return result;
}

}  // namespace qvt::zulbnr
