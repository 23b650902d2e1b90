// Owners of what the container object hands out: a handle, released with
// ReleaseQVTObject, and a value's or an encoding's bytes, released with QVTFree.
#pragma once

#include <span>
#include <utility>

#include "qvtff/QVTFF.h"

namespace qvt::engine {

// A handle of the container object, released when it goes.
class Handle {
public:
    explicit Handle(IQVTFileMgmt* files) : files_(files) {}
    ~Handle() {
        if (handle_ != 0) files_->ReleaseQVTObject(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept
        : files_(other.files_), handle_(std::exchange(other.handle_, 0)) {}
    Handle& operator=(Handle&&) = delete;
    QVT_HANDLE* Out() { return &handle_; }
    QVT_HANDLE Get() const { return handle_; }
    // Gives the handle up to the caller, who releases it.
    QVT_HANDLE Take() { return std::exchange(handle_, 0); }
    // Releases the handle held and holds `handle`.
    void Reset(QVT_HANDLE handle = 0) {
        if (handle_ != 0) files_->ReleaseQVTObject(handle_);
        handle_ = handle;
    }

private:
    IQVTFileMgmt* files_;
    QVT_HANDLE handle_ = 0;
};

// Bytes the container object handed out.
class ObjectBytes {
public:
    explicit ObjectBytes(IQVTFileMgmt* files) : files_(files) {}
    ~ObjectBytes() { files_->QVTFree(data_); }
    ObjectBytes(const ObjectBytes&) = delete;
    ObjectBytes& operator=(const ObjectBytes&) = delete;
    // Reads a value; *type becomes the kind found.
    HRESULT Read(QVT_HANDLE object, DWORD* type) {
        files_->QVTFree(std::exchange(data_, nullptr));
        size_ = 0;
        return files_->GetQVTObjectValues(object, type, &data_, &size_);
    }
    // Encodes a container file object into these bytes.
    HRESULT EncodeFile(QVT_HANDLE file) {
        return files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, DataOut(), SizeOut());
    }
    // For a call that hands out bytes: what was held goes first.
    BYTE** DataOut() {
        files_->QVTFree(std::exchange(data_, nullptr));
        size_ = 0;
        return &data_;
    }
    DWORD* SizeOut() { return &size_; }
    std::span<const BYTE> Bytes() const { return {data_, data_ != nullptr ? size_ : 0}; }
    BYTE* Data() const { return data_; }

private:
    IQVTFileMgmt* files_;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// A handle held in a value of the container object (a file's data part, a datum's nested
// data): a new handle of the caller's into `out`. Only a value of a kind that holds a handle
// is read as one (four bytes of a datum's own data are no handle: QVT_E_VALUE_TYPE).
// `kind` (may be null) receives the kind of the value found.
HRESULT ReadHandleValue(IQVTFileMgmt* files, QVT_HANDLE object, DWORD selector, Handle* out,
                        DWORD* kind = nullptr);

// A copy of `object` (a container, a data part or a datum of kind `kind`), with all it holds,
// that belongs to nothing, into `copy`. The encoding goes through a temporary file of the
// container object, so that a large value is never held whole in memory.
HRESULT CopyObject(IQVTFileMgmt* files, DWORD kind, QVT_HANDLE object, Handle* copy);

}  // namespace qvt::engine
