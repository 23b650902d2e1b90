// CPolicyEncodeContext: the state of one assembly of a built policy for encoding.
//
// Assembly ties the objects' values together through their child fields (a statement's
// rule list, a conditional's expressions, ...) with list cells and choice records that the
// context allocates. When the context ends, every field it set gets its old value back and
// its records are freed, so the objects' values are exactly as before the call, whatever
// the call's outcome.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "asn1codec/codec.h"

namespace qvtpolicy {

class CPolicyEncodeContext {
public:
    CPolicyEncodeContext() = default;
    virtual ~CPolicyEncodeContext() {
        for (auto it = restores_.rbegin(); it != restores_.rend(); ++it) (*it)();
        for (void* record : records_) std::free(record);
    }
    CPolicyEncodeContext(const CPolicyEncodeContext&) = delete;
    CPolicyEncodeContext& operator=(const CPolicyEncodeContext&) = delete;

    // Sets a field for the duration of the assembly.
    template <class T>
    void Set(T*& field, T* value) {
        T* old = field;
        T** where = &field;
        restores_.push_back([where, old] { *where = old; });
        field = value;
    }

    // A zero-filled linking record that lives as long as the context. Only the record is
    // freed: what it points to belongs to the objects.
    template <class T>
    T* NewRecord() {
        records_.reserve(records_.size() + 1);
        T* p = asn1codec::asn_new<T>();
        if (p == nullptr) throw std::bad_alloc();
        records_.push_back(p);
        return p;
    }

private:
    std::vector<std::function<void()>> restores_;
    std::vector<void*> records_;
};

}  // namespace qvtpolicy
