// An array of BSTRs owned as byte strings: every element keeps its exact byte length (odd
// lengths and zero bytes included), copies are byte copies, and a null element stays null.
#pragma once

#include <vector>

#include "com/bstr.h"

namespace qvt::zulbnr {

class CBstrArray {
public:
    // Replaces the elements by byte copies of count strings. On failure (no memory) the
    // copies made so far stay and the result is E_OUTOFMEMORY's Win32 form 0x80070008.
    HRESULT Assign(const BSTR* strings, LONG count);
    void Clear() { items_.clear(); }
    LONG Count() const { return static_cast<LONG>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    BSTR At(LONG index) const { return items_[static_cast<size_t>(index)].get(); }
    // The elements as plain BSTRs, borrowed from this array.
    std::vector<BSTR> View() const;

private:
    std::vector<com::Bstr> items_;
};

}  // namespace qvt::zulbnr
