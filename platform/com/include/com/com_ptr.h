// ComPtr<T>: one owned reference to an interface, released when the owner goes.
//
//   ComPtr<IClassFactory> factory;
//   HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
//                                 factory.OutVoid());
//   ComPtr<IDispatch> dispatch;
//   hr = factory.QueryInterface(IID_IDispatch, dispatch);
//
// Constructing from a raw pointer shares it (AddRef); Adopt and Attach take over a reference
// the caller already holds. The out-parameter forms (`&ptr`, OutVoid) release what the owner
// held before and hand out the slot for a callee to fill. Not thread-safe for one owner;
// the reference count itself is the object's.
#pragma once

#include <cstddef>
#include <utility>

#include "com/unknown.h"

namespace qvt::com {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    explicit ComPtr(T* pointer) noexcept : pointer_(pointer) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over one reference the caller holds.
    static ComPtr Adopt(T* pointer) noexcept {
        ComPtr owner;
        owner.pointer_ = pointer;
        return owner;
    }
    void Attach(T* pointer) noexcept {
        Reset();
        pointer_ = pointer;
    }
    // Hands the reference over to the caller.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(pointer_, nullptr); }
    void Reset() noexcept {
        if (T* old = std::exchange(pointer_, nullptr)) {
            old->Release();
        }
    }

    T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    T& operator*() const noexcept { return *pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // The slot for an out-parameter; what the owner held is released first.
    T** operator&() noexcept {
        Reset();
        return &pointer_;
    }
    void** OutVoid() noexcept {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }

    // QueryInterface into another owner; E_POINTER when this one is empty.
    template <class U>
    HRESULT QueryInterface(REFIID riid, ComPtr<U>& out) const noexcept {
        if (pointer_ == nullptr) {
            out.Reset();
            return E_POINTER;
        }
        return pointer_->QueryInterface(riid, out.OutVoid());
    }

    // A copy handed out through an out-parameter (AddRef'd); E_POINTER for a null slot.
    HRESULT CopyTo(T** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = pointer_;
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept {
        return a.pointer_ == b.pointer_;
    }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept {
        return a.pointer_ == nullptr;
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace qvt::com
