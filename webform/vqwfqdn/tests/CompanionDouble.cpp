// A stand-in for the web-form server's companion control, registered by the tests under its
// ProgID: UpdateClientSig (DISPID 40) writes its five arguments as one line
// "hash|session|constant|signature|ocsp" to the file named by WFQSV_DOUBLE_LOG and, when
// WFQSV_DOUBLE_RAISE is set, raises an error with that text as its description instead; the
// status (DISPID 7) answers WFQSV_DOUBLE_STATUS, "Success" when unset.
#include <cstdlib>
#include <fstream>
#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/server.h"

namespace {

inline constexpr CLSID CLSID_CompanionDouble =
    qvt::com::MakeGuid("{5E2B7C41-9A3D-4F60-8B17-C4D2E9A0F613}");

class CompanionDouble : public IDispatch {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IDispatch, IDispatch>>;

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* info, UINT*) override {
        if (params == nullptr) return E_INVALIDARG;
        if (dispid == 40 && params->cArgs == 5) {
            if (const char* raise = std::getenv("WFQSV_DOUBLE_RAISE")) {
                if (info != nullptr) {
                    *info = EXCEPINFO{};
                    info->bstrSource = qvt::com::AllocBstrFromUtf8("VQWFQSV");
                    info->bstrDescription = qvt::com::AllocBstrFromUtf8(raise);
                    info->scode = E_FAIL;
                }
                return DISP_E_EXCEPTION;
            }
            // Arguments last first.
            const VARIANT* a = params->rgvarg;
            if (const char* log = std::getenv("WFQSV_DOUBLE_LOG")) {
                std::ofstream out(log, std::ios::app);
                out << qvt::com::BstrToUtf8(a[4].bstrVal) << "|"
                    << qvt::com::BstrToUtf8(a[3].bstrVal) << "|" << a[2].lVal << "|" << a[1].lVal
                    << "|" << qvt::com::BstrToUtf8(a[0].bstrVal) << "\n";
            }
            return S_OK;
        }
        if (dispid == 7) {
            const char* status = std::getenv("WFQSV_DOUBLE_STATUS");
            if (result != nullptr) {
                result->vt = VT_BSTR;
                result->bstrVal =
                    qvt::com::AllocBstrFromUtf8(status != nullptr ? status : "Success");
            }
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    ~CompanionDouble() = default;
};

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<CompanionDouble>(CLSID_CompanionDouble, 0),
};
const qvt::com::ServerModule g_module(kObjectMap);

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return g_module.CanUnloadNow(); }
