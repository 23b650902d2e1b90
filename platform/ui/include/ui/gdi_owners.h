// Owners of the GDI objects a drawing routine holds while it draws: a device context
// (DeleteDC), a GDI object (DeleteObject), and a selection that puts the context's previous
// object back. Declared in the order they are made, they are released in the right order:
// selections first, then the objects and contexts.
#pragma once

#include <utility>

#include "ui/gdi.h"
#include "win/types.h"

namespace qvt::ui {

// HRESULT_FROM_WIN32 of the last error; E_FAIL when a failing step set none, so that a
// failure never reads as success.
inline HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

class DcOwner {
public:
    DcOwner() = default;
    explicit DcOwner(HDC dc) noexcept : dc_(dc) {}
    ~DcOwner() {
        if (dc_ != nullptr) DeleteDC(dc_);
    }
    DcOwner(const DcOwner&) = delete;
    DcOwner& operator=(const DcOwner&) = delete;
    HDC Get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }
    HDC Release() noexcept { return std::exchange(dc_, nullptr); }

private:
    HDC dc_ = nullptr;
};

template <class Handle>
class GdiOwner {
public:
    GdiOwner() = default;
    explicit GdiOwner(Handle object) noexcept : object_(object) {}
    ~GdiOwner() { Reset(); }
    GdiOwner(GdiOwner&& other) noexcept : object_(other.Release()) {}
    GdiOwner& operator=(GdiOwner&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    GdiOwner(const GdiOwner&) = delete;
    GdiOwner& operator=(const GdiOwner&) = delete;

    Handle Get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    Handle Release() noexcept { return std::exchange(object_, nullptr); }
    void Reset(Handle object = nullptr) noexcept {
        if (object_ != nullptr) DeleteObject(object_);
        object_ = object;
    }

private:
    Handle object_ = nullptr;
};

using BitmapOwner = GdiOwner<HBITMAP>;
using PaletteOwner = GdiOwner<HPALETTE>;

class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) noexcept
        : dc_(dc), previous_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
    ~Selection() {
        if (previous_ != nullptr) SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    // False when the object could not be selected.
    explicit operator bool() const noexcept { return previous_ != nullptr; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace qvt::ui
