// BSTR allocation. Layout of one allocation:
//   [32-bit byte count][data: byte count bytes][four zero bytes]
// The BSTR points at the data. Four zero bytes after the data (rather than two) keep the
// string terminated as UTF-16 even when the byte count is odd.
#include "com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "win/strings.h"

namespace {

// Width of the byte count that sits just before the data; BlockOf steps back by it, so allocation
// and release must agree on it.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTerminator = 4;

BSTR AllocBytes(const void* data, size_t size) {
    // The largest accepted size is 4294967295 - 4 - 4 = 4294967287, so the count fits its 32-bit
    // prefix and the sum passed to malloc cannot wrap.
    if (size > std::numeric_limits<uint32_t>::max() - kPrefix - kTerminator) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + size + kTerminator));
    if (block == nullptr) {
        return nullptr;
    }
    const auto count = static_cast<uint32_t>(size);
    std::memcpy(block, &count, kPrefix);
    // Null data with a nonzero size is allowed and gives a zero-filled string of that length,
    // which a caller can fill in afterwards.
    if (data != nullptr && size != 0) {
        std::memcpy(block + kPrefix, data, size);
    } else {
        std::memset(block + kPrefix, 0, size);
    }
    std::memset(block + kPrefix + size, 0, kTerminator);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefix; }

}  // namespace

// Null gives null, not an empty string. The text ends at its first zero unit, so "ab" is stored as
// 4 bytes.
BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    while (psz[length] != 0) {
        ++length;
    }
    return AllocBytes(psz, length * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The length is widened before it is multiplied: with a 64-bit size_t, 0x80000000 units become
    // 0x100000000 bytes, which AllocBytes refuses, instead of wrapping to 0.
    return AllocBytes(strIn, size_t{ui} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    // A new block first: psz may point into the old string.
    BSTR fresh = SysAllocStringLen(psz, len);
    // On failure the old string is still in *pbstr and still belongs to the caller.
    if (fresh == nullptr) {
        return FALSE;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    BSTR fresh = SysAllocString(psz);
    // A null result is a failed allocation only when there was text to copy; a null psz frees the
    // old string and leaves *pbstr null, with TRUE returned.
    if (fresh == nullptr && psz != nullptr) {
        return FALSE;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) {
        std::free(BlockOf(bstrString));
    }
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, BlockOf(bstr), kPrefix);
    return count;
}

// The division drops an odd last byte: 5 bytes count as 2 units.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

namespace qvt::com {

BSTR AllocBstrFromUtf8(std::string_view text) {
    const std::u16string wide = qvt::win::Utf8ToUtf16(text);
    // Empty text gives an allocated BSTR of length 0, not a null one.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

BSTR AllocBstrFromBytes(const void* data, size_t size) { return AllocBytes(data, size); }

std::string BstrToUtf8(BSTR bstr) {
    if (bstr == nullptr) {
        return {};
    }
    return qvt::win::Utf16ToUtf8(std::u16string_view(bstr, SysStringLen(bstr)));
}

std::string BstrBytes(BSTR bstr) {
    if (bstr == nullptr) {
        return {};
    }
    // Takes every stored byte, embedded zeros and an odd last byte included; BstrToUtf8 works in
    // whole units and would lose the latter.
    return std::string(reinterpret_cast<const char*>(bstr), SysStringByteLen(bstr));
}

}  // namespace qvt::com
