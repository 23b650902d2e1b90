// Owners of what the container file object hands out, and the walk over a parent's
// children, for the container operations of policy enforcement.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "qvtff/QVTFF.h"

namespace qvt::polenf {

// Application data of this many bytes or more is read from a datum in its file form.
inline constexpr DWORD kDatumFileFormFrom = 1u << 20;

// A handle of the container object, released with it.
class Handle {
public:
    explicit Handle(IQVTFileMgmt* files, QVT_HANDLE handle = 0) : files_(files), handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept
        : files_(other.files_), handle_(std::exchange(other.handle_, 0)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            files_ = other.files_;
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    QVT_HANDLE Get() const { return handle_; }
    QVT_HANDLE* Out() {
        Reset();
        return &handle_;
    }
    QVT_HANDLE Release() { return std::exchange(handle_, 0); }
    void Reset() {
        if (handle_ != 0) files_->ReleaseQVTObject(std::exchange(handle_, 0));
    }

private:
    IQVTFileMgmt* files_;
    QVT_HANDLE handle_;
};

// A buffer of the container object (GetQVTObjectValues, EncodeQVTObject), given back to it.
// A blob array (certificates, attribute values) comes as the array with `size` the count of
// its items, each item's bytes a buffer of their own; it goes back item by item.
class Buffer {
public:
    explicit Buffer(IQVTFileMgmt* files) : files_(files) {}
    ~Buffer() { Reset(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    BYTE* data = nullptr;
    DWORD size = 0;
    DWORD type = 0;  // the value type that came back

    // Reads a value of the object; `type` selects what is read.
    HRESULT Read(QVT_HANDLE object, DWORD valueType) {
        Reset();
        type = valueType;
        return files_->GetQVTObjectValues(object, &type, &data, &size);
    }
    // A datum's value where it nests container data or a container (its handle, as Read gives
    // it); any other value only by its kind, without its bytes, which may be large.
    HRESULT ReadNesting(QVT_HANDLE datum) {
        Reset();
        type = QVTDATUM_VALUE;
        const HRESULT hr = files_->GetQVTObjectValues(datum, &type, nullptr, &size);
        size = 0;
        if (FAILED(hr) || (type != QVTDATUM_VALUE_DATA && type != QVTDATUM_VALUE_QVTFILE)) {
            return hr;
        }
        return Read(datum, QVTDATUM_VALUE);
    }
    // A datum's value as signing, verification and time stamps take it: application data of
    // kDatumFileFormFrom bytes or more (or of a size the container does not tell) in its file
    // form (a new temporary file, type QVTDATUM_VALUE_BYTES_FILE, which the reader removes),
    // so that a large value is never held whole in memory; smaller application data as its
    // bytes, which spares a small value the temporary file; any other value as is. With
    // `rangeFirst`, large application data still in the container file come as that file's
    // range instead (type QVTDATUM_VALUE_RANGE), which needs no copy.
    HRESULT ReadDatumValue(QVT_HANDLE datum, bool rangeFirst = false) {
        Reset();
        type = QVTDATUM_VALUE;
        DWORD told = UINT32_MAX;
        const HRESULT hr = files_->GetQVTObjectValues(datum, &type, nullptr, &told);
        if (FAILED(hr)) return hr;
        const bool large = type == QVTDATUM_VALUE_BYTES && told >= kDatumFileFormFrom;
        if (large && rangeFirst && SUCCEEDED(Read(datum, QVTDATUM_VALUE_RANGE))) return S_OK;
        return Read(datum, large ? QVTDATUM_VALUE_FILE : QVTDATUM_VALUE);
    }
    HRESULT ReadBlobs(QVT_HANDLE object, DWORD valueType) {
        const HRESULT hr = Read(object, valueType);
        blobs_ = SUCCEEDED(hr);
        return hr;
    }
    const QVT_BLOB* Blobs() const { return reinterpret_cast<const QVT_BLOB*>(data); }
    // The handle a value of handle type holds (data of a file, nested data of a datum).
    QVT_HANDLE AsHandle() const {
        QVT_HANDLE handle = 0;
        if (data != nullptr && size >= sizeof handle) std::memcpy(&handle, data, sizeof handle);
        return handle;
    }
    BYTE* Release() { return std::exchange(data, nullptr); }
    void Reset() {
        if (data != nullptr && blobs_) {
            for (DWORD i = 0; i < size; ++i) files_->QVTFree(Blobs()[i].pbData);
        }
        if (data != nullptr) files_->QVTFree(std::exchange(data, nullptr));
        size = 0;
        blobs_ = false;
    }

private:
    IQVTFileMgmt* files_;
    bool blobs_ = false;
};

// Walks the children of parent under selector in order. visit(child) answers nullopt to go
// on, or the walk's result to stop there. The walk's result: the visit's that stopped it,
// the container's failure, or nullopt when the children ran out.
template <class Visit>
std::optional<HRESULT> ForEachChild(IQVTFileMgmt* files, QVT_HANDLE parent, DWORD selector,
                                    Visit visit) {
    QVT_HANDLE current = 0;
    for (;;) {
        QVT_HANDLE next = 0;
        // Each step releases the handle of the previous child.
        const HRESULT hr = files->EnumerateQVTObjects(parent, selector, current, &next, 1);
        if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && next == 0)) return std::nullopt;
        if (FAILED(hr)) {
            if (current != 0) files->ReleaseQVTObject(current);
            return hr;
        }
        current = next;
        if (const std::optional<HRESULT> stop = visit(current)) {
            files->ReleaseQVTObject(current);
            return stop;
        }
    }
}

}  // namespace qvt::polenf
