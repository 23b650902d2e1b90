// Stand-ins for the controls the pages reach by ProgID, registered by the tests that use them:
// - the signature-image rendering control: RenderElectronicSign (DISPID 2) paints the window
//   it is given black and writes what it was asked (content type, file name, number of
//   signature bytes) as one line to the file named by RENDERER_DOUBLE_LOG;
// - the credential file control: GetCredentialType (DISPID 7) answers the number in
//   CREDS_DOUBLE_TYPE (0 when unset);
// - the credential download control: ImportEIDFile (DISPID 2) answers the file name in
//   DOWNLOAD_DOUBLE_FILE (empty when unset) and writes "<url> <mandatory>" to the file named by
//   DOWNLOAD_DOUBLE_LOG; GetStatus (DISPID 3) answers "The server refused the download.".
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/server.h"
#include "ui/gdi.h"
#include "ui/user.h"

namespace {

inline constexpr CLSID CLSID_RendererDouble =
    qvt::com::MakeGuid("{6A1D3C52-8E0B-4F7A-9C41-2B5E7D90A1C3}");

// The IDispatch frame of every stand-in: no type information, calls by DISPID only.
class DispatchDouble : public IDispatch {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IDispatch, IDispatch>>;

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, UINT*) override {
        if (params == nullptr) return E_INVALIDARG;
        return Call(dispid, *params, result);
    }

protected:
    ~DispatchDouble() = default;
    virtual HRESULT Call(DISPID dispid, const DISPPARAMS& params, VARIANT* result) = 0;
};

class RendererDouble : public DispatchDouble {
public:
    HRESULT Call(DISPID dispid, const DISPPARAMS& params, VARIANT* result) override {
        if (dispid != 2 || params.cArgs != 4) return DISP_E_MEMBERNOTFOUND;
        // Arguments come last first: content type, signature, file name, window.
        const VARIANT* args = params.rgvarg;
        const auto window = reinterpret_cast<HWND>(static_cast<intptr_t>(args[3].lVal));
        if (const char* log = std::getenv("RENDERER_DOUBLE_LOG")) {
            std::ofstream out(log, std::ios::app);
            out << args[0].lVal << " \"" << qvt::com::BstrToUtf8(args[2].bstrVal) << "\" "
                << SysStringByteLen(args[1].bstrVal) << "\n";
        }
        RECT client{};
        GetClientRect(window, &client);
        HDC dc = GetDC(window);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(window, dc);
        if (result != nullptr) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        return S_OK;
    }
};

inline constexpr CLSID CLSID_CredentialFileDouble =
    qvt::com::MakeGuid("{0B7E42D1-5C3A-4E88-A1F6-93D2C4E8B705}");

class CredentialFileDouble : public DispatchDouble {
public:
    HRESULT Call(DISPID dispid, const DISPPARAMS& params, VARIANT* result) override {
        if (dispid != 7 || params.cArgs != 1) return DISP_E_MEMBERNOTFOUND;
        const char* type = std::getenv("CREDS_DOUBLE_TYPE");
        if (result != nullptr) {
            result->vt = VT_I4;
            result->lVal = type != nullptr ? std::atoi(type) : 0;
        }
        return S_OK;
    }
};

inline constexpr CLSID CLSID_DownloadDouble =
    qvt::com::MakeGuid("{C3F1A9E4-7D26-4B0C-8E53-61A7B2D4F918}");

class DownloadDouble : public DispatchDouble {
public:
    HRESULT Call(DISPID dispid, const DISPPARAMS& params, VARIANT* result) override {
        std::string answer;
        if (dispid == 2 && params.cArgs == 4) {
            // Arguments last first: mandatory, access code, user id, URL.
            if (const char* log = std::getenv("DOWNLOAD_DOUBLE_LOG")) {
                std::ofstream out(log, std::ios::app);
                out << qvt::com::BstrToUtf8(params.rgvarg[3].bstrVal) << " "
                    << params.rgvarg[0].lVal << "\n";
            }
            const char* file = std::getenv("DOWNLOAD_DOUBLE_FILE");
            answer = file != nullptr ? file : "";
        } else if (dispid == 3) {
            answer = "The server refused the download.";
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (result != nullptr) {
            result->vt = VT_BSTR;
            result->bstrVal = qvt::com::AllocBstrFromUtf8(answer);
        }
        return S_OK;
    }
};

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<DownloadDouble>(CLSID_DownloadDouble, 0),
    qvt::com::ObjectMapEntry<RendererDouble>(CLSID_RendererDouble, 0),
    qvt::com::ObjectMapEntry<CredentialFileDouble>(CLSID_CredentialFileDouble, 0),
};
const qvt::com::ServerModule g_module(kObjectMap);

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return g_module.CanUnloadNow(); }
