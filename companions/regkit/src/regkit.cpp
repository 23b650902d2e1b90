/*
 * Carries single values between VARIANTs and the registry and creates keys, behind a C interface.
 * Each exported call runs the one-time logging setup, then does its work in a lambda under Guard
 * with regkit's own codes. Reads and writes open the key afresh for the one call, and the three
 * creation calls meet in Create, so apart from the once flag no state outlives a call.
 */
#include "regkit/regkit.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/reg_key.h"

namespace {

// A named array, because LogGuardFailure takes it as a template argument and a string literal
// cannot be one.
constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<long> kGuard{REGKIT_E_OUTOFMEMORY, REGKIT_E_INTERNAL,
                                            LogGuardFailure<kLogTag>};

// The level mask is read once, at the first call.
void StartLogging() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the settings are read.
    std::call_once(once, [] { LogReadSettings(); });
}

struct RootName {
    std::string_view name;
    HKEY root;
};

HKEY RootFromName(const char* name) {
    const RootName roots[] = {
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    for (const RootName& row : roots) {
        // strcasecmp needs a terminated string, which data() gives here because the rows hold
        // whole literals.
        if (strcasecmp(row.name.data(), name) == 0) return row.root;
    }
    return nullptr;
}

// The DWORD an integer variant stores; false for any other variant type.
bool DwordOf(const VARIANT& value, DWORD& dword) {
    switch (value.vt) {
        case VT_I2:
            // The sign is kept: -1 becomes 0xFFFFFFFF, while the VT_UI2 value 65535 becomes
            // 0x0000FFFF.
            dword = static_cast<DWORD>(static_cast<LONG>(value.iVal));
            return true;
        case VT_UI2:
            dword = value.uiVal;
            return true;
        case VT_I4:
            dword = static_cast<DWORD>(value.lVal);
            return true;
        case VT_UI4:
            dword = value.ulVal;
            return true;
        case VT_INT:
            dword = static_cast<DWORD>(value.intVal);
            return true;
        case VT_UINT:
            dword = value.uintVal;
            return true;
        case VT_BOOL:
            // VARIANT_TRUE is -1, so the value is mapped to 1 instead of being stored as
            // 0xFFFFFFFF.
            dword = value.boolVal != VARIANT_FALSE ? 1 : 0;
            return true;
        default:
            return false;
    }
}

long Create(HKEY root, const char* keyPath) {
    qvt::win::RegKey key;
    const LONG status = key.Create(root, keyPath, KEY_READ | KEY_WRITE);
    // The registry's own status survives just in this trace; callers see REGKIT_E_NOKEY whatever
    // the cause.
    QVT_LOG_TRACE(kLogTag, "creating %s: %ld", keyPath, static_cast<long>(status));
    return status == ERROR_SUCCESS ? 0 : REGKIT_E_NOKEY;
}

}  // namespace

long GetAttributeFromReg(HKEY root, const char* keyPath, const char* name, VARIANT* value) {
    StartLogging();
    return qvt::win::Guard(kGuard, [&]() -> long {
        if (keyPath == nullptr || value == nullptr) return REGKIT_E_INVALIDARG;
        // VariantClear frees what the variant's type says it holds, so callers must pass an
        // initialised one. From here on a failure leaves it empty; after REGKIT_E_INVALIDARG it is
        // untouched.
        VariantClear(value);
        qvt::win::RegKey key;
        if (key.Open(root, keyPath, KEY_READ) != ERROR_SUCCESS) return REGKIT_E_NOKEY;
        const auto data = key.ReadData(name);
        if (!data) return REGKIT_E_NOVALUE;
        if (data.type == REG_DWORD) {
            // A second read, now by type; it can fail although the first succeeded, so it has its
            // own check.
            const auto dword = key.ReadDword(name);
            if (!dword) return REGKIT_E_BADTYPE;
            value->vt = VT_I4;
            // A DWORD above 0x7FFFFFFF turns negative: 0xFFFFFFFE is read as -2.
            value->lVal = static_cast<LONG>(*dword);
            return 0;
        }
        if (data.type == REG_SZ || data.type == REG_EXPAND_SZ) {
            const auto text = key.ReadString(name);
            if (!text) return REGKIT_E_NOVALUE;
            BSTR bstr = qvt::com::AllocBstrFromUtf8(*text);
            if (bstr == nullptr) return REGKIT_E_OUTOFMEMORY;
            value->vt = VT_BSTR;
            value->bstrVal = bstr;
            return 0;
        }
        return REGKIT_E_BADTYPE;
    });
}

long SetAttributeToReg(HKEY root, const char* keyPath, const char* name, const VARIANT* value) {
    StartLogging();
    return qvt::win::Guard(kGuard, [&]() -> long {
        if (keyPath == nullptr || value == nullptr) return REGKIT_E_INVALIDARG;
        qvt::win::RegKey key;
        if (key.Open(root, keyPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
            return REGKIT_E_NOKEY;
        }
        DWORD dword = 0;
        LONG status = ERROR_SUCCESS;
        // The variant's type decides the stored type, whatever the value held before; an unhandled
        // type returns before anything is written.
        if (value->vt == VT_BSTR) {
            status = key.WriteString(name, qvt::com::BstrToUtf8(value->bstrVal));
        } else if (DwordOf(*value, dword)) {
            status = key.WriteDword(name, dword);
        } else {
            return REGKIT_E_BADTYPE;
        }
        QVT_LOG_TRACE(kLogTag, "SetAttributeToReg %s: %ld", name != nullptr ? name : "",
                      static_cast<long>(status));
        return status == ERROR_SUCCESS ? 0 : REGKIT_E_WRITE;
    });
}

long CreateRegKey(const char* rootName, const char* keyPath) {
    StartLogging();
    return qvt::win::Guard(kGuard, [&]() -> long {
        if (rootName == nullptr || keyPath == nullptr) return REGKIT_E_INVALIDARG;
        const HKEY root = RootFromName(rootName);
        if (root == nullptr) return REGKIT_E_INVALIDARG;
        return Create(root, keyPath);
    });
}

long CreateQuendraRegKey(HKEY root) {
    StartLogging();
    return qvt::win::Guard(kGuard, [&] { return Create(root, REGKIT_VENDOR_KEY); });
}

long CreateQVTRegKey(HKEY root) {
    StartLogging();
    return qvt::win::Guard(kGuard, [&] { return Create(root, REGKIT_QVT_KEY); });
}
