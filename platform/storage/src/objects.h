// The objects behind IStorage, IStream and the enumerators, and the guard every method runs
// in: exceptions become codes (a Failure its own, bad_alloc STG_E_INSUFFICIENTMEMORY).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace qvt::storage {

inline constexpr char kLogTag[] = QVT_LOG_TAG;
inline constexpr win::GuardCodes<HRESULT> kGuard{STG_E_INSUFFICIENTMEMORY, E_FAIL,
                                                 LogGuardFailure<kLogTag>};

template <class Body>
HRESULT Call(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
             const char* function = __builtin_FUNCTION()) noexcept {
    return win::Guard(
        kGuard,
        [&]() -> HRESULT {
            try {
                return body();
            } catch (const Failure& failure) {
                return failure.hr;
            }
        },
        file, line, function);
}

// A copy of an OLE text in task memory (for STATSTG and the like).
LPOLESTR TaskString(std::u16string_view text);
std::u16string FromOle(const OLECHAR* text);

// Opens the root storage of a document as an IStorage (the reference handed out).
IStorage* NewRootStorage(std::shared_ptr<Document> doc);

// Property sets of a storage (property_set.cpp).
HRESULT CreatePropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid,
                          const CLSID* clsid, DWORD flags, DWORD mode, IPropertyStorage** out);
HRESULT OpenPropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid,
                        DWORD mode, IPropertyStorage** out);
HRESULT DeletePropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid);
HRESULT EnumPropertySets(const std::shared_ptr<Document>& doc, Node* storage,
                         IEnumSTATPROPSETSTG** out);

}  // namespace qvt::storage
