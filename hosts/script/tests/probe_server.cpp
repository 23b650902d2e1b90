// The script host's probe server "QvtTest.ScriptProbe.1": members of each kind the binding
// handles (a property, an [out, retval] result, a BOOL, an error with EXCEPINFO text, an
// object argument and result, out and in-out parameters), a dialog, a message box and a file
// dialog for the ui script.
#include <algorithm>
#include <string>

#include "com/com.h"
#include "com/typeinfo.h"
#include "probe_ids.h"
#include "ui/afxdlgs.h"
#include "ui/afxwin.h"
#include "ui/commctrl.h"

namespace {

using namespace qvt;

// Calls arrive at CScriptProbe::Invoke, which answers one dispid itself and passes the others to
// DispatchImpl, where DispatchMap ties ids to methods. Most methods work on one string per object,
// so a rename or a swap shows up in later calls on that object. Ask runs a modal CProbeDialog,
// which gathers its control values into a string while its windows still exist, and hands that
// string back through an out VARIANT. The object map at the end ties the class id to CScriptProbe
// for the module's exports.
constexpr CLSID CLSID_ScriptProbe = com::MakeGuid("{3A9F1C21-6B7E-4D2A-8C15-9E0B7D4F2A61}");
constexpr IID DIID_ScriptProbe = com::MakeGuid("{3A9F1C22-6B7E-4D2A-8C15-9E0B7D4F2A61}");
// DispatchMap has no entry for this id, because Invoke handles it before the map is consulted.
constexpr DISPID kFail = 4;

class CProbeDialog : public CDialog {
public:
    explicit CProbeDialog(std::string prompt) : CDialog(IDD_PROBE), prompt_(std::move(prompt)) {}
    // Filled only by OnOK, so it stays empty when the dialog ends another way.
    std::string answer_;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_ANSWER, prompt_.c_str());
        // Insertion order matters: OnOK reports the selected row's index, not its text, so "green"
        // is answered as 1.
        for (const char* colour : {"red", "green", "blue"}) {
            SendDlgItemMessage(IDC_COLOURS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(colour));
        }
        for (const char* size : {"small", "large"}) {
            SendDlgItemMessage(IDC_SIZE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(size));
        }
        // TRUE leaves the initial focus to the dialog manager.
        return TRUE;
    }
    void OnOK() override {
        CString text;
        GetDlgItemText(IDC_ANSWER, text);
        // Text, check state, colour row and size row, joined by bars: "typed|1|1|1" for typed,
        // ticked, green and large. A list without a selection contributes -1. This runs before the
        // base OnOK ends the dialog, since the controls can't be read once DoModal has returned.
        answer_ = std::string(static_cast<LPCSTR>(text)) + "|" +
                  std::to_string(IsDlgButtonChecked(IDC_AGREE)) + "|" +
                  std::to_string(SendDlgItemMessage(IDC_COLOURS, LB_GETCURSEL)) + "|" +
                  std::to_string(SendDlgItemMessage(IDC_SIZE, CB_GETCURSEL));
        CDialog::OnOK();
    }

private:
    std::string prompt_;
};

class CScriptProbe : public com::DispatchImpl<CScriptProbe> {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IDispatch, IDispatch>,
                                         com::InterfaceEntry<DIID_ScriptProbe, IDispatch>>;

    // The table is a function-level static, so the returned span stays valid after the call.
    static std::span<const com::DispatchEntry<CScriptProbe>> DispatchMap() {
        static const com::DispatchEntry<CScriptProbe> map[] = {
            com::DispPropertyHr<&CScriptProbe::GetName, &CScriptProbe::PutName>(1, "Name"),
            com::DispMethodHr<&CScriptProbe::Twice>(2, "Twice"),
            com::DispMethod<&CScriptProbe::IsEven>(3, "IsEven"),
            com::DispMethod<&CScriptProbe::NameOf>(5, "NameOf"),
            com::DispMethod<&CScriptProbe::Ask>(6, "Ask"),
            com::DispMethod<&CScriptProbe::Reverse>(7, "Reverse"),
            com::DispMethod<&CScriptProbe::Swap>(8, "Swap"),
            com::DispMethod<&CScriptProbe::Child>(9, "Child"),
            com::DispProperty<&CScriptProbe::Count>(10, "Count"),
            com::DispMethod<&CScriptProbe::Choose>(11, "Choose"),
        };
        return map;
    }

    HRESULT GetDispatchTypeInfo(ITypeInfo** info) {
        return com::LoadModuleTypeInfo(com::ThisModule(), 1, DIID_ScriptProbe, info);
    }

    // Fail(code): the call fails with DISP_E_EXCEPTION, the code and a description.
    STDMETHODIMP Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* info, UINT* argErr) override {
        if (dispid != kFail) {
            return DispatchImpl::Invoke(dispid, riid, lcid, flags, params, result, info, argErr);
        }
        // The count is tested before rgvarg[0] is read, so an empty argument list is never
        // indexed. Only a VT_I4 passes, which is how the bridge hands over a 32-bit integral
        // number.
        if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) {
            return DISP_E_BADPARAMCOUNT;
        }
        // A caller may pass no EXCEPINFO; it then gets only the return code.
        if (info != nullptr) {
            *info = EXCEPINFO{};
            // The script's number becomes the error code unchanged: Fail(5) is reported as
            // 0x00000005.
            info->scode = params->rgvarg[0].lVal;
            info->bstrDescription = com::AllocBstrFromUtf8("the probe was asked to fail");
        }
        return DISP_E_EXCEPTION;
    }

    HRESULT GetName(BSTR* name) {
        *name = com::AllocBstrFromUtf8(name_);
        return S_OK;
    }
    HRESULT PutName(BSTR name) {
        name_ = com::BstrToUtf8(name);
        return S_OK;
    }
    HRESULT Twice(LONG value, LONG* result) {
        *result = value * 2;
        return S_OK;
    }
    BOOL IsEven(LONG value) { return value % 2 == 0; }
    // Reads the name late-bound, so any object with a "Name" property will do. A null object, an
    // unknown name, a failed read or a non-string value all give "?".
    BSTR NameOf(IDispatch* other) {
        com::DispatchDriver driver(other, false);
        DISPID id = 0;
        com::Variant name;
        if (other == nullptr || FAILED(driver.GetIDOfName("Name", &id)) ||
            FAILED(driver.GetProperty(id, &name)) || name.vt != VT_BSTR) {
            return com::AllocBstrFromUtf8("?");
        }
        // Copies by byte length rather than up to a terminator, which keeps embedded zeros and an
        // odd last byte.
        return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(name.bstrVal),
                                     SysStringByteLen(name.bstrVal));
    }
    LONG Ask(LPCSTR prompt, VARIANT* answer) {
        // Must come before the dialog is made: it switches MFC to this module's state, so that
        // IDD_PROBE is looked up in this module's resources.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        CProbeDialog dialog(prompt != nullptr ? prompt : "");
        const INT_PTR result = dialog.DoModal();
        // The VARIANT comes in holding the caller's value, which has to be released before the
        // type and pointer are overwritten.
        VariantClear(answer);
        answer->vt = VT_BSTR;
        answer->bstrVal = com::AllocBstrFromUtf8(dialog.answer_);
        return static_cast<LONG>(result);
    }
    // Treats the BSTR as raw bytes, not UTF-16 units: 30 00 82 comes back as 82 00 30, with 3 as
    // the result.
    LONG Reverse(BSTR bytes, VARIANT* reversed) {
        std::string data = com::BstrBytes(bytes);
        std::reverse(data.begin(), data.end());
        VariantClear(reversed);
        reversed->vt = VT_BSTR;
        reversed->bstrVal = com::AllocBstrFromBytes(data.data(), data.size());
        return static_cast<LONG>(data.size());
    }
    // Exchanges the caller's string with the name: with the name "probe" and "given" passed in,
    // the caller gets "probe" and the name becomes "given". The incoming text is copied first
    // because its BSTR is freed before the replacement is allocated.
    LONG Swap(BSTR* value) {
        const std::string old = com::BstrToUtf8(*value);
        SysFreeString(*value);
        *value = com::AllocBstrFromUtf8(name_);
        name_ = old;
        return 0;
    }
    // The new object's reference passes to the caller; a failed creation gives null.
    IDispatch* Child() {
        IDispatch* child = nullptr;
        if (FAILED(com::ComObject<CScriptProbe>::CreateInstance(
                nullptr, IID_IDispatch, reinterpret_cast<void**>(&child)))) {
            return nullptr;
        }
        // The cast is valid because the pointer came from creating a CScriptProbe just above; it
        // reaches the private name directly, without going through PutName.
        static_cast<CScriptProbe*>(child)->name_ = "child of " + name_;
        return child;
    }
    // A question, then (on Yes) a file to open: "no", "cancelled" or the path chosen.
    BSTR Choose(LPCSTR question) {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (AfxMessageBox(question != nullptr ? question : "", MB_YESNO) != IDYES) {
            return com::AllocBstrFromUtf8("no");
        }
        // TRUE makes this an open dialog. The filter string pairs a label with a pattern,
        // separated by bars and closed by two.
        CFileDialog dialog(TRUE, "der", nullptr, OFN_HIDEREADONLY, "Certificates|*.der||");
        if (dialog.DoModal() != IDOK) {
            return com::AllocBstrFromUtf8("cancelled");
        }
        return com::AllocBstrFromUtf8(static_cast<LPCSTR>(dialog.GetPathName()));
    }
    // Counts UTF-8 bytes, not characters: "renamed" gives 7, while a single accented letter adds
    // 2.
    LONG Count() { return static_cast<LONG>(name_.size()); }

private:
    // Held as UTF-8 and converted to and from BSTR at each call. Each object has its own, so
    // renaming a child leaves its parent alone.
    std::string name_ = "probe";
};

const com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CScriptProbe>(CLSID_ScriptProbe, 102),
};
const com::ServerModule g_module(kObjectMap, 1);

}  // namespace

QVT_SERVER_EXPORTS(g_module)
