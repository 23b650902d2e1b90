// BSTR: length-prefixed UTF-16 strings, the text and byte-string type of dispatch calls.
//
// A BSTR points at the first character; a 32-bit byte count sits just before it and at least
// two zero bytes follow the data. The byte count is kept exactly, so a BSTR made by
// SysAllocStringByteLen carries any byte string, odd lengths included (SysStringByteLen
// answers it; SysStringLen answers the whole characters). A null BSTR is the empty string.
//
// Bstr owns one BSTR and frees it; it is the type to use inside components.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "com/guid.h"

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

QVT_COM_API BSTR SysAllocString(const OLECHAR* psz);
QVT_COM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
QVT_COM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
QVT_COM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
QVT_COM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
QVT_COM_API void SysFreeString(BSTR bstrString);
QVT_COM_API UINT SysStringLen(BSTR pbstr);
QVT_COM_API UINT SysStringByteLen(BSTR bstr);

namespace qvt::com {

// A BSTR holding the UTF-16 form of a UTF-8 text, or the exact bytes given.
QVT_COM_API BSTR AllocBstrFromUtf8(std::string_view text);
QVT_COM_API BSTR AllocBstrFromBytes(const void* data, size_t size);
// The text of a BSTR as UTF-8 (a null BSTR gives "").
QVT_COM_API std::string BstrToUtf8(BSTR bstr);
// The bytes of a BSTR, SysStringByteLen of them.
QVT_COM_API std::string BstrBytes(BSTR bstr);

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OLECHAR* text) : bstr_(SysAllocString(text)) {}
    explicit Bstr(std::u16string_view text)
        : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    static Bstr FromUtf8(std::string_view text) { return Bstr(AllocBstrFromUtf8(text), 0); }
    static Bstr FromBytes(const void* data, size_t size) {
        return Bstr(AllocBstrFromBytes(data, size), 0);
    }
    // Takes ownership of an allocated BSTR.
    static Bstr Attach(BSTR bstr) { return Bstr(bstr, 0); }

    Bstr(const Bstr& other)
        : bstr_(other.bstr_ ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(other.bstr_),
                                                    SysStringByteLen(other.bstr_))
                            : nullptr) {}
    Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
    Bstr& operator=(Bstr other) noexcept {
        std::swap(bstr_, other.bstr_);
        return *this;
    }
    ~Bstr() { SysFreeString(bstr_); }

    BSTR get() const { return bstr_; }
    // For out parameters: frees the current string and hands out the slot.
    BSTR* out() {
        SysFreeString(bstr_);
        bstr_ = nullptr;
        return &bstr_;
    }
    BSTR Detach() { return std::exchange(bstr_, nullptr); }
    UINT Length() const { return SysStringLen(bstr_); }
    UINT ByteLength() const { return SysStringByteLen(bstr_); }
    std::u16string_view View() const { return {bstr_ ? bstr_ : u"", Length()}; }
    std::string Utf8() const { return BstrToUtf8(bstr_); }
    std::string Bytes() const { return BstrBytes(bstr_); }

private:
    Bstr(BSTR owned, int) : bstr_(owned) {}
    BSTR bstr_ = nullptr;
};

}  // namespace qvt::com
