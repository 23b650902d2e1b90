// GUID text forms.
#include "com/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "com/unknown.h"
#include "com/uuid.h"

namespace qvt::com {

std::string GuidToString(const GUID& guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace qvt::com

namespace {

// The braced text of a wide string, or nothing when it is not 38 ASCII characters long.
std::optional<GUID> ParseBraced(LPCOLESTR text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    char narrow[39];
    int length = 0;
    for (; text[length] != 0; ++length) {
        if (length == 38 || text[length] > 0x7F) {
            return std::nullopt;
        }
        narrow[length] = static_cast<char>(text[length]);
    }
    if (length != 38 || narrow[0] != '{') {
        return std::nullopt;
    }
    return qvt::com::ParseGuid(std::string_view(narrow, 38));
}

LPOLESTR CopyToTaskMemory(const std::string& text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy != nullptr) {
        for (size_t i = 0; i <= text.size(); ++i) {
            copy[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text.c_str()[i]));
        }
    }
    return copy;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (lpsz == nullptr || cchMax < 39) {
        return 0;
    }
    const std::string text = qvt::com::GuidToString(rguid);
    for (size_t i = 0; i <= text.size(); ++i) {
        lpsz[i] = static_cast<OLECHAR>(text.c_str()[i]);
    }
    return 39;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    const std::optional<GUID> guid = ParseBraced(lpsz);
    if (!guid) {
        return CO_E_CLASSSTRING;
    }
    *pclsid = *guid;
    return NOERROR;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpiid == nullptr) {
        return E_INVALIDARG;
    }
    const std::optional<GUID> guid = ParseBraced(lpsz);
    if (!guid) {
        return E_INVALIDARG;
    }
    *lpiid = *guid;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr) {
        return E_INVALIDARG;
    }
    *lplpsz = CopyToTaskMemory(qvt::com::GuidToString(rclsid));
    return *lplpsz != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

RPC_STATUS UuidCreate(UUID* Uuid) {
    if (Uuid == nullptr) return RPC_S_INVALID_ARG;
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return static_cast<RPC_STATUS>(errno);
        }
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC's variant
    Uuid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
    Uuid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    Uuid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) Uuid->Data4[i] = bytes[8 + i];
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) {
    if (Uuid == nullptr || StringUuid == nullptr) return RPC_S_INVALID_ARG;
    constexpr size_t kSize = 37;
    // Released by RpcStringFreeA, as the RPC run time's strings are.
    auto* text = static_cast<char*>(std::malloc(kSize));
    if (text == nullptr) return RPC_S_OUT_OF_MEMORY;
    std::snprintf(text, kSize, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Uuid->Data1,
                  Uuid->Data2, Uuid->Data3, Uuid->Data4[0], Uuid->Data4[1], Uuid->Data4[2],
                  Uuid->Data4[3], Uuid->Data4[4], Uuid->Data4[5], Uuid->Data4[6], Uuid->Data4[7]);
    *StringUuid = reinterpret_cast<RPC_CSTR>(text);
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* String) {
    if (String == nullptr) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}
