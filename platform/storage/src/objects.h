// The objects behind IStorage, IStream and the enumerators, and the guard every method runs
// in: exceptions become codes (a Failure its own, bad_alloc STG_E_INSUFFICIENTMEMORY).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "com/server.h"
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

// An enumerator over a list made when it was asked for and shared with its clones: Next hands
// out copies of the items (Copy allocates what a copy points at), Skip passes over them, Reset
// starts again and Clone copies the enumerator with its place.
template <class Interface, const IID& kIid, class Item, class Out, Out (*Copy)(const Item&)>
class ListEnumerator : public Interface {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<kIid, Interface>>;
    using Items = std::shared_ptr<const std::vector<Item>>;

    // Hands out a new enumerator over `items` in *out.
    static HRESULT Create(std::vector<Item> items, Interface** out) {
        return com::ComObject<ListEnumerator>::CreateInstance(
            nullptr, kIid, reinterpret_cast<void**>(out),
            std::make_shared<const std::vector<Item>>(std::move(items)));
    }
    explicit ListEnumerator(Items items, size_t at = 0) : items_(std::move(items)), at_(at) {}

    STDMETHODIMP Next(ULONG celt, Out* rgelt, ULONG* pceltFetched) override {
        return Call([&]() -> HRESULT {
            if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
            ULONG fetched = 0;
            for (; fetched < celt && at_ < items_->size(); ++fetched, ++at_) {
                rgelt[fetched] = Copy((*items_)[at_]);
            }
            if (pceltFetched != nullptr) *pceltFetched = fetched;
            return fetched == celt ? S_OK : S_FALSE;
        });
    }
    STDMETHODIMP Skip(ULONG celt) override {
        const size_t left = items_->size() - at_;
        at_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** ppenum) override {
        if (ppenum == nullptr) return E_POINTER;
        return com::ComObject<ListEnumerator>::CreateInstance(
            nullptr, kIid, reinterpret_cast<void**>(ppenum), items_, at_);
    }

private:
    Items items_;
    size_t at_;
};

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
