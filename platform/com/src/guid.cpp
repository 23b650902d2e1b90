// GUID text forms.
#include "com/guid.h"

#include <cstdio>

#include "com/unknown.h"

namespace qvt::com {

std::string GuidToString(const GUID& guid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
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
