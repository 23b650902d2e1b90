/*
 * Keeps its own copies of a caller's strings and lends them out as plain pointers, which hold only
 * until the next Assign or the end of the array.
 */
#include "engine/BstrArray.h"

namespace qvt::zulbnr {

HRESULT CBstrArray::Assign(const BSTR* strings, LONG count) {
    items_.clear();
    if (count <= 0 || strings == nullptr) return S_OK;
    items_.reserve(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        // Copied by byte length, so embedded zeros survive; a null entry keeps its place.
        com::Bstr copy(strings[i] == nullptr
                           ? com::Bstr()
                           : com::Bstr::FromBytes(strings[i], SysStringByteLen(strings[i])));
        if (strings[i] != nullptr && copy.get() == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
        }
        items_.push_back(std::move(copy));
    }
    return S_OK;
}

std::vector<BSTR> CBstrArray::View() const {
    std::vector<BSTR> view;
    view.reserve(items_.size());
    for (const com::Bstr& item : items_) view.push_back(item.get());
    return view;
}

}  // namespace qvt::zulbnr
