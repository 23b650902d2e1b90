// A small in-process server for the runtime's tests: two classes, one with a dual
// interface. Built twice: once normally and once with an entry point that refuses to load.
#include <algorithm>
#include <string>

#include "test_server.h"
#include "win/module.h"

namespace {

class CTestCalc : public qvt::com::DispatchImpl<CTestCalc, ITestCalc>,
                  public qvt::com::SupportErrorInfoImpl<IID_ITestCalc> {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_ITestCalc, ITestCalc>,
                               qvt::com::InterfaceEntry<IID_IDispatch, ITestCalc>,
                               qvt::com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>>;

    static std::span<const qvt::com::DispatchEntry<CTestCalc>> DispatchMap() {
        static const qvt::com::DispatchEntry<CTestCalc> map[] = {
            qvt::com::DispMethodHr<&CTestCalc::Add>(1, "Add"),
            qvt::com::DispMethodHr<&CTestCalc::Concat>(2, "Concat"),
            qvt::com::DispMethodHr<&CTestCalc::Reverse>(3, "Reverse"),
            qvt::com::DispMethodHr<&CTestCalc::SumArg>(4, "Sum"),
            qvt::com::DispMethodHr<&CTestCalc::MakeBytes>(5, "MakeBytes"),
            qvt::com::DispPropertyHr<&CTestCalc::get_Name, &CTestCalc::put_Name>(6, "Name"),
            qvt::com::DispMethodHr<&CTestCalc::Swap>(7, "Swap"),
            qvt::com::DispMethodHr<&CTestCalc::Split>(8, "Split"),
        };
        return map;
    }

    STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    STDMETHODIMP Concat(BSTR a, BSTR b, BSTR* joined) override {
        if (joined == nullptr) return E_POINTER;
        std::u16string text(a ? a : u"", SysStringLen(a));
        text.append(b ? b : u"", SysStringLen(b));
        *joined = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    STDMETHODIMP Reverse(BSTR bytes, BSTR* reversed) override {
        if (reversed == nullptr) return E_POINTER;
        std::string data = qvt::com::BstrBytes(bytes);
        std::reverse(data.begin(), data.end());
        *reversed = SysAllocStringByteLen(data.data(), static_cast<UINT>(data.size()));
        return S_OK;
    }
    STDMETHODIMP Sum(VARIANT values, LONG* sum) override { return SumArg(values, sum); }
    HRESULT SumArg(const VARIANT& values, LONG* sum) {
        if (sum == nullptr) return E_POINTER;
        if ((values.vt & VT_ARRAY) == 0) return E_INVALIDARG;
        SAFEARRAY* array = (values.vt & VT_BYREF) ? *values.pparray : values.parray;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(array, &vt);
        *sum = 0;
        for (LONG i = lower; i <= upper; ++i) {
            qvt::com::Variant item;
            if (vt == VT_VARIANT) {
                SafeArrayGetElement(array, &i, &item);
            } else {
                item.vt = vt;
                SafeArrayGetElement(array, &i, &item.lVal);
            }
            HRESULT hr = item.ChangeType(VT_I4);
            if (FAILED(hr)) return hr;
            *sum += item.lVal;
        }
        return S_OK;
    }
    STDMETHODIMP MakeBytes(LONG count, VARIANT* bytes) override {
        if (bytes == nullptr) return E_POINTER;
        if (count < 0) return E_INVALIDARG;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        for (LONG i = 0; i < count; ++i) {
            static_cast<BYTE*>(data)[i] = static_cast<BYTE>(i * 3);
        }
        SafeArrayUnaccessData(array);
        VariantInit(bytes);
        bytes->vt = VT_ARRAY | VT_UI1;
        bytes->parray = array;
        return S_OK;
    }
    STDMETHODIMP get_Name(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        return S_OK;
    }
    STDMETHODIMP put_Name(BSTR name) override {
        name_.assign(name ? name : u"", SysStringLen(name));
        return S_OK;
    }
    STDMETHODIMP Swap(BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        BSTR old = *value;
        *value = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        name_.assign(old ? old : u"", SysStringLen(old));
        SysFreeString(old);
        return S_OK;
    }
    STDMETHODIMP Split(BSTR text, VARIANT* words) override {
        if (words == nullptr) return E_POINTER;
        const std::u16string all(text ? text : u"", SysStringLen(text));
        std::vector<std::u16string> parts;
        size_t start = 0;
        for (;;) {
            const size_t space = all.find(u' ', start);
            parts.push_back(all.substr(start, space - start));
            if (space == std::u16string::npos) break;
            start = space + 1;
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(parts.size()));
        for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
            qvt::com::Bstr part(parts[static_cast<size_t>(i)]);
            SafeArrayPutElement(array, &i, part.get());
        }
        VariantInit(words);
        words->vt = VT_ARRAY | VT_BSTR;
        words->parray = array;
        return S_OK;
    }

private:
    std::u16string name_ = u"calc";
};

class CTestPlain : public ITestPlain {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_ITestPlain, ITestPlain>>;
    STDMETHODIMP Twice(LONG value, LONG* result) override {
        if (result == nullptr) return E_POINTER;
        *result = value * 2;
        return S_OK;
    }
};

const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<CTestCalc>(CLSID_TestCalc, 102),
    qvt::com::ObjectMapEntry<CTestPlain>(CLSID_TestPlain, 103),
};
const qvt::com::ServerModule g_module(kObjectMap, 1);

BOOL TestServerMain(HINSTANCE, DWORD, LPVOID) { return TEST_SERVER_ACCEPTS ? TRUE : FALSE; }

}  // namespace

QVT_DLLMAIN(TestServerMain)
QVT_SERVER_EXPORTS(g_module)
