// A stand-in for the handwritten-signature capture object: GetElectronicSignData answers the
// bytes of the file named by CAPTURE_DOUBLE_STROKES, and GetErrorCode the code in
// CAPTURE_DOUBLE_CODE (hexadecimal; 0 when unset). Registered under the capture object's
// class by the tests that use it.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "com/server.h"
#include "esig/IKqESig.h"

namespace {

class CaptureDouble : public IKqESig {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IKqESig, IKqESig>,
                                              qvt::com::InterfaceEntry<IID_IDispatch, IKqESig>>;

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateElectronicSignBase64(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateElectronicSign(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetElectronicSign(BSTR, float, LONG, BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetElectronicSignData(LONG, BSTR label, BSTR* strokes) override {
        label_ = qvt::com::BstrToUtf8(label);
        const char* file = std::getenv("CAPTURE_DOUBLE_STROKES");
        std::string bytes;
        if (file != nullptr) {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        *strokes = qvt::com::AllocBstrFromBytes(bytes.data(), bytes.size());
        return S_OK;
    }
    STDMETHODIMP CreatePreviewBitmap(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP CreatePreviewBitmapBase64(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP ExtractInfoFromESGFile(BSTR, BSTR, LONG, LONG, BSTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP get_ErrorDescription(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetElectronicSignInBlob(BSTR, float, LONG, BSTR, BSTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetErrorCode(LONG* code) override {
        const char* text = std::getenv("CAPTURE_DOUBLE_CODE");
        *code = text != nullptr ? static_cast<LONG>(std::stoul(text, nullptr, 16)) : 0;
        // The label the capture was asked with, for the test to see.
        if (label_ != "Create Live Signature") *code = static_cast<LONG>(0x83ff0c01);
        return S_OK;
    }

private:
    std::string label_;
};

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<CaptureDouble>(CLSID_KqESig, 0),
};
const qvt::com::ServerModule g_module(kObjectMap);

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return g_module.CanUnloadNow(); }
