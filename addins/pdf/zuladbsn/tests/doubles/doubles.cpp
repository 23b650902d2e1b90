// Doubles of the components the plug-in drives, for tests that need an answer the real
// components do not give on demand:
//   "CommonAPI.Common.1": selects nothing (or, with ZULADBSN_DOUBLE_CANCEL set, answers that
//     the user cancelled the profile choice), applies nothing, and writes a small container;
//   "DIDOV.didovCtrl.1": prepares at once and signs with a container of
//     ZULADBSN_DOUBLE_BYTES bytes (0xA5 each), writing the data it was given to sign to the
//     file ZULADBSN_DOUBLE_SIGNED when that is set; its signature-data file is
//     ZULADBSN_DOUBLE_SIGDATA (none when unset);
//   "Zulbvwrpsui.Zulbvwrpsui.1" and "ZULBVWRNR.ZulBVwrNrCtrl.1": the verification-only
//     components, which are not part of the system; created, never called when signing.
#include <cstdlib>
#include <fstream>
#include <string>

#include "com/bstr.h"
#include "com/com.h"

namespace {

using namespace qvt;

constexpr CLSID CLSID_CommonDouble = com::MakeGuid("{5A0C7E11-3B2D-4C1E-9F41-2D6B8E90A101}");
constexpr CLSID CLSID_ControlDouble = com::MakeGuid("{5A0C7E12-3B2D-4C1E-9F41-2D6B8E90A101}");
constexpr CLSID CLSID_ReaderViewDouble = com::MakeGuid("{5A0C7E13-3B2D-4C1E-9F41-2D6B8E90A101}");
constexpr CLSID CLSID_ReaderControlDouble = com::MakeGuid("{5A0C7E14-3B2D-4C1E-9F41-2D6B8E90A101}");

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void SetText(VARIANT* out, const std::string& text) {
    if (out == nullptr) return;
    VariantClear(out);
    out->vt = VT_BSTR;
    out->bstrVal = com::AllocBstrFromUtf8(text);
}

class CCommonDouble : public com::DispatchImpl<CCommonDouble> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>>;

    static std::span<const com::DispatchEntry<CCommonDouble>> DispatchMap() {
        static const com::DispatchEntry<CCommonDouble> map[] = {
            com::DispMethodHr<&CCommonDouble::SelectPolicy>(1, "SelectPolicy"),
            com::DispMethodHr<&CCommonDouble::CreateQVTFile>(2, "CreateQVTFile"),
            com::DispMethodHr<&CCommonDouble::DecodeProfile>(7, "DecodeProfile"),
        };
        return map;
    }

    HRESULT SelectPolicy(LONG profiles, ULONG, VARIANT*, VARIANT* description, LONG* result) {
        SetText(description, "");
        // The server answers its code both ways, a cancel included.
        *result = profiles != 0 && !Env("ZULADBSN_DOUBLE_CANCEL").empty()
                      ? static_cast<LONG>(kCancelled)
                      : 0;
        return static_cast<HRESULT>(*result);
    }
    HRESULT CreateQVTFile(LPCSTR file, LPCSTR, LPCSTR, LONG, VARIANT*, LONG, VARIANT* description,
                          LONG* result) {
        std::ofstream(file, std::ios::binary) << "double container";
        SetText(description, "");
        *result = 0;
        return S_OK;
    }
    HRESULT DecodeProfile(VARIANT*, IDispatch*, ULONG, VARIANT* description, LONG* result) {
        SetText(description, "");
        *result = 0;
        return S_OK;
    }
};

class CControlDouble : public com::DispatchImpl<CControlDouble> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>>;

    static std::span<const com::DispatchEntry<CControlDouble>> DispatchMap() {
        static const com::DispatchEntry<CControlDouble> map[] = {
            com::DispMethod<&CControlDouble::Text<0>>(43, "getSigningLocation"),
            com::DispMethod<&CControlDouble::Text<1>>(45, "getSigningReason"),
            com::DispMethod<&CControlDouble::Prepare>(50, "prepareForSigningQVTFileBlob"),
            com::DispMethod<&CControlDouble::SignAfterPreparation>(
                51, "signAfterPreparationQVTFileBlob"),
            com::DispMethod<&CControlDouble::Text<2>>(56, "getSubjectName"),
            com::DispMethod<&CControlDouble::SigDataFile>(86, "getSigDataInFileQVTFile"),
            com::DispMethod<&CControlDouble::BitmapFile>(89, "getBitmapFileContent"),
            com::DispMethod<&CControlDouble::ClearState>(121, "clearState"),
        };
        return map;
    }

    template <int Which>
    BSTR Text() {
        static const char* const kTexts[] = {"Lisbon", "Approval", "Double Signer"};
        return com::AllocBstrFromUtf8(kTexts[Which]);
    }
    LONG Prepare(BSTR* container, LPCSTR, VARIANT* description) {
        SetText(description, "");
        return container != nullptr && *container != nullptr ? 0 : E_INVALIDARG;
    }
    LONG SignAfterPreparation(VARIANT* container, BSTR* data, VARIANT* description, LONG) {
        if (container == nullptr || data == nullptr) return E_INVALIDARG;
        if (const std::string signedFile = Env("ZULADBSN_DOUBLE_SIGNED"); !signedFile.empty()) {
            std::ofstream(signedFile, std::ios::binary) << com::BstrBytes(*data);
        }
        const std::string bytes(std::strtoul(Env("ZULADBSN_DOUBLE_BYTES").c_str(), nullptr, 10),
                                '\xA5');
        VariantClear(container);
        container->vt = VT_BSTR;
        container->bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
        SetText(description, "");
        return 0;
    }
    LONG SigDataFile(LPCSTR, LONG, BSTR* name) {
        *name = com::AllocBstrFromUtf8(Env("ZULADBSN_DOUBLE_SIGDATA"));
        return 0;
    }
    LONG BitmapFile(VARIANT* name) {
        SetText(name, "");
        return 0;
    }
    LONG ClearState() { return 0; }
};

// The verification-only components: created by the plug-in, called only when validating.
class CReaderDouble : public com::DispatchImpl<CReaderDouble> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>>;
    static std::span<const com::DispatchEntry<CReaderDouble>> DispatchMap() { return {}; }
};

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CCommonDouble>(CLSID_CommonDouble, 101),
    com::ObjectMapEntry<CControlDouble>(CLSID_ControlDouble, 102),
    com::ObjectMapEntry<CReaderDouble>(CLSID_ReaderViewDouble, 103),
    com::ObjectMapEntry<CReaderDouble>(CLSID_ReaderControlDouble, 104),
};
const com::ServerModule g_module(kObjectMap, 0);

}  // namespace

QVT_SERVER_EXPORTS(g_module)
