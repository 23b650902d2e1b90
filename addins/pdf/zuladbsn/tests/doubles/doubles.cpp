// Doubles of the components the plug-in drives, for tests that need an answer the real
// components do not give on demand:
//   "CommonAPI.Common.1": selects nothing (or, with ZULADBSN_DOUBLE_CANCEL set, answers that
//     the user cancelled the profile choice), applies nothing, and writes a small container;
//   "DIDOV.didovCtrl.1": prepares at once and signs with a container of
//     ZULADBSN_DOUBLE_BYTES bytes (0xA5 each), writing the data it was given to sign to the
//     file ZULADBSN_DOUBLE_SIGNED when that is set; its signature-data file is
//     ZULADBSN_DOUBLE_SIGDATA (none when unset);
//     With ZULADBSN_DOUBLE_DER set the container is one DER element instead: a SEQUENCE
//     of that many bytes holding the signed data as an OCTET STRING, then 0xA5 filler.
//     Its verification answers ZULADBSN_DOUBLE_VERIFY (a number) when that is set; else,
//     like a strict decoder, 0x46803 for anything but exactly such an element, 0x46801
//     when the data given matches the one signed and 0x46805 when it does not; each
//     verification adds one signer, "Container Signer", to the results that
//     getSignatureCount and getSignerName read until clearState;
//   "Zulbvwrpsui.Zulbvwrpsui.1" and "ZULBVWRNR.ZulBVwrNrCtrl.1": the verification-only
//     components, which are not part of the system; created, never called when signing;
//     their methods 1 (the view), 2, 27 and 35 answer as the full ones they stand for.
// Every call of a validation step is appended to the file ZULADBSN_DOUBLE_CALLS (when set),
// one line each: the method and its arguments (a byte string as its size, the value as
// hexadecimal text).
#include <algorithm>
#include <cstdio>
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

void Log(const std::string& line) {
    const std::string file = Env("ZULADBSN_DOUBLE_CALLS");
    if (file.empty()) return;
    std::ofstream(file, std::ios::app) << line << "\n";
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// The signed container of the DER form: SEQUENCE { OCTET STRING data } and filler.
std::string DerContainer(const std::string& data, size_t size) {
    std::string content = std::string("\x04", 1) + static_cast<char>(data.size()) + data;
    const size_t length = std::max(size, content.size() + 4) - 4;
    content.resize(length, '\xA5');
    std::string element = "\x30\x82";
    element += static_cast<char>(length >> 8);
    element += static_cast<char>(length & 0xFF);
    return element + content;
}

LONG Verify(const std::string& container, const std::string& value) {
    if (const std::string answer = Env("ZULADBSN_DOUBLE_VERIFY"); !answer.empty()) {
        return static_cast<LONG>(std::strtol(answer.c_str(), nullptr, 0));
    }
    constexpr LONG kValid = 0x46801, kUnknown = 0x46803, kAltered = 0x46805;
    if (container.size() < 6 || container[0] != '\x30' || container[1] != '\x82' ||
        container[4] != '\x04') {
        return kUnknown;
    }
    const size_t length =
        static_cast<unsigned char>(container[2]) << 8 | static_cast<unsigned char>(container[3]);
    const size_t signedSize = static_cast<unsigned char>(container[5]);
    if (length + 4 != container.size() || 6 + signedSize > container.size()) return kUnknown;
    return container.compare(6, signedSize, value) == 0 ? kValid : kAltered;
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
    HRESULT DecodeProfile(VARIANT* profile, IDispatch*, ULONG operation, VARIANT* description,
                          LONG* result) {
        Log(std::string("DecodeProfile ") +
            (profile != nullptr && profile->vt == VT_EMPTY ? "none" : "given") + " " +
            std::to_string(operation));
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
            com::DispMethod<&CControlDouble::VerifyBlob>(21, "verifyQVTFileBlob"),
            com::DispMethod<&CControlDouble::SetSilentMode>(24, "setSilentMode"),
            com::DispMethod<&CControlDouble::Text<0>>(43, "getSigningLocation"),
            com::DispMethod<&CControlDouble::Text<1>>(45, "getSigningReason"),
            com::DispMethod<&CControlDouble::Prepare>(50, "prepareForSigningQVTFileBlob"),
            com::DispMethod<&CControlDouble::SignAfterPreparation>(
                51, "signAfterPreparationQVTFileBlob"),
            com::DispMethod<&CControlDouble::Text<2>>(56, "getSubjectName"),
            com::DispMethod<&CControlDouble::SigDataFile>(86, "getSigDataInFileQVTFile"),
            com::DispMethod<&CControlDouble::SigDataFileBlob>(87, "getSigDataInFileQVTFileBlob"),
            com::DispMethod<&CControlDouble::BitmapFile>(89, "getBitmapFileContent"),
            com::DispMethod<&CControlDouble::ClearState>(121, "clearState"),
            com::DispMethod<&CControlDouble::SignatureCount>(129, "getSignatureCount"),
            com::DispMethod<&CControlDouble::SignerName>(133, "getSignerName"),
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
        const size_t size = std::strtoul(Env("ZULADBSN_DOUBLE_BYTES").c_str(), nullptr, 10);
        const std::string bytes = Env("ZULADBSN_DOUBLE_DER").empty()
                                      ? std::string(size, '\xA5')
                                      : DerContainer(com::BstrBytes(*data), size);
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
    LONG ClearState() {
        Log("clearState");
        verified_ = 0;
        return 0;
    }
    LONG SignatureCount() { return verified_; }
    BSTR SignerName(LONG index) {
        return com::AllocBstrFromUtf8(index >= 0 && index < verified_ ? "Container Signer" : "");
    }
    LONG SetSilentMode(LONG silent) {
        Log("setSilentMode " + std::to_string(silent != 0 ? 1 : 0));
        return 0;
    }
    LONG VerifyBlob(BSTR* container, BSTR* value, LPCSTR text, VARIANT* description) {
        ++verified_;
        return VerifyAs("verifyQVTFileBlob", container, value, text, description);
    }
    LONG SigDataFileBlob(BSTR* container, LONG operation, BSTR* name) {
        return SigDataAs("getSigDataInFileQVTFileBlob", container, operation, name);
    }

    static LONG VerifyAs(const char* method, BSTR* container, BSTR* value, LPCSTR text,
                         VARIANT* description) {
        if (container == nullptr || value == nullptr) return E_INVALIDARG;
        const std::string bytes = com::BstrBytes(*container);
        const std::string digest = com::BstrBytes(*value);
        Log(std::string(method) + " " + std::to_string(bytes.size()) + " " + Hex(digest) + " " +
            (text != nullptr ? text : "(null)"));
        SetText(description, "");
        return Verify(bytes, digest);
    }
    static LONG SigDataAs(const char* method, BSTR* container, LONG operation, BSTR* name) {
        if (container == nullptr || name == nullptr) return E_INVALIDARG;
        Log(std::string(method) + " " + std::to_string(com::BstrBytes(*container).size()) + " " +
            std::to_string(operation));
        *name = com::AllocBstrFromUtf8(Env("ZULADBSN_DOUBLE_SIGDATA"));
        return 0;
    }

private:
    LONG verified_ = 0;
};

// The verification-only components: created by the plug-in, called only when validating.
class CReaderViewDouble : public com::DispatchImpl<CReaderViewDouble> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>>;
    static std::span<const com::DispatchEntry<CReaderViewDouble>> DispatchMap() {
        static const com::DispatchEntry<CReaderViewDouble> map[] = {
            com::DispMethodHr<&CReaderViewDouble::Decode>(1, "Method1"),
        };
        return map;
    }
    HRESULT Decode(VARIANT* profile, IDispatch*, ULONG operation, VARIANT* description,
                   LONG* result) {
        Log(std::string("1 ") + (profile != nullptr && profile->vt == VT_EMPTY ? "none" : "given") +
            " " + std::to_string(operation));
        SetText(description, "");
        *result = 0;
        return S_OK;
    }
};

class CReaderControlDouble : public com::DispatchImpl<CReaderControlDouble> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>>;
    static std::span<const com::DispatchEntry<CReaderControlDouble>> DispatchMap() {
        static const com::DispatchEntry<CReaderControlDouble> map[] = {
            com::DispMethod<&CReaderControlDouble::Verify>(2, "Method2"),
            com::DispMethod<&CReaderControlDouble::SigData>(27, "Method27"),
            com::DispMethod<&CReaderControlDouble::End>(35, "Method35"),
        };
        return map;
    }
    LONG Verify(BSTR* container, BSTR* value, LPCSTR text, VARIANT* description) {
        return CControlDouble::VerifyAs("2", container, value, text, description);
    }
    LONG SigData(BSTR* container, LONG operation, BSTR* name) {
        return CControlDouble::SigDataAs("27", container, operation, name);
    }
    LONG End() {
        Log("35");
        return 0;
    }
};

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CCommonDouble>(CLSID_CommonDouble, 101),
    com::ObjectMapEntry<CControlDouble>(CLSID_ControlDouble, 102),
    com::ObjectMapEntry<CReaderViewDouble>(CLSID_ReaderViewDouble, 103),
    com::ObjectMapEntry<CReaderControlDouble>(CLSID_ReaderControlDouble, 104),
};
const com::ServerModule g_module(kObjectMap, 0);

}  // namespace

QVT_SERVER_EXPORTS(g_module)
