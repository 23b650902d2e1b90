// ITypeLib and ITypeInfo over a module's type-library records.
#include "com/typeinfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "com/com_ptr.h"
#include "com/server.h"
#include "registry_text.h"
#include "res/resources.h"
#include "win/module.h"
#include "win/strings.h"

namespace qvt::com {
namespace {

constexpr MEMBERID kFirstEnumValue = 0x40000000;

BSTR Text(const char* text) { return AllocBstrFromUtf8(text != nullptr ? text : ""); }

std::string Trim(std::string_view text) {
    size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
}

struct Parameter {
    std::string type;
    std::string name;
    USHORT flags = 0;  // PARAMFLAG_FOUT for "[out]"
};

// "BSTR text, [out] long* count" (or "long *count") into types, names and flags.
std::vector<Parameter> SplitParameters(const char* params) {
    std::vector<Parameter> list;
    std::string_view rest = params != nullptr ? params : "";
    while (!Trim(rest).empty()) {
        const size_t comma = rest.find(',');
        std::string item = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        Parameter parameter;
        if (item.starts_with("[out]")) {
            parameter.flags = PARAMFLAG_FOUT;
            item = Trim(std::string_view(item).substr(5));
        }
        const size_t split = item.find_last_of(" *");
        if (split == std::string::npos) {
            parameter.type = item;
        } else {
            parameter.type = Trim(item.substr(0, split + 1));
            parameter.name = Trim(item.substr(split + 1));
        }
        parameter.type.erase(std::remove(parameter.type.begin(), parameter.type.end(), ' '),
                             parameter.type.end());
        list.push_back(std::move(parameter));
    }
    return list;
}

class TypeLibObject;

// One type info: its descriptions are built once and handed out as they are.
class TypeInfoObject : public ITypeInfo {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_ITypeInfo, ITypeInfo>>;

    TypeInfoObject(TypeLibObject& library, UINT index);
    ~TypeInfoObject();

    STDMETHODIMP GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    STDMETHODIMP GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    STDMETHODIMP GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                          UINT* pcNames) override;
    STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    STDMETHODIMP GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    STDMETHODIMP GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                  DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    STDMETHODIMP GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR*) override {}
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC*) override {}
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

private:
    struct Member {
        MEMBERID memid;
        std::string name;
        std::string help;
        std::vector<std::string> parameterNames;
    };

    TYPEDESC Describe(const std::string& type);
    const Member* FindMember(MEMBERID memid) const;

    TypeLibObject& library_;
    ComPtr<ITypeLib> keep_;  // the library lives as long as its type infos
    UINT index_;
    TYPEATTR attr_{};
    std::string name_, help_;
    std::vector<FUNCDESC> funcs_;
    std::vector<VARDESC> vars_;
    std::vector<Member> members_;
    std::deque<std::vector<ELEMDESC>> parameterLists_;
    std::deque<TYPEDESC> pointees_;
    std::deque<Variant> values_;
    std::vector<HREFTYPE> implTypes_;
    std::vector<INT> implFlags_;
};

class TypeLibObject : public ITypeLib {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_ITypeLib, ITypeLib>>;

    // Takes over one load of the module (released when the library goes).
    TypeLibObject(HMODULE module, const res::TypeLibrary& records)
        : module_(module), records_(records) {
        attr_.guid = ParseGuid(records.libid).value_or(GUID{});
        attr_.lcid = records.lcid;
        attr_.syskind = SYS_WIN32;
        attr_.wMajorVerNum = records.majorVersion;
        attr_.wMinorVerNum = records.minorVersion;
    }
    ~TypeLibObject() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    TypeLibObject(const TypeLibObject&) = delete;
    TypeLibObject& operator=(const TypeLibObject&) = delete;

    const res::TypeLibrary& Records() const { return records_; }
    size_t InterfaceCount() const { return records_.interfaceCount; }
    size_t CoclassCount() const { return records_.coclassCount; }

    // The index of the type named so (an interface or an enumeration), or -1.
    int FindType(std::string_view name) const {
        for (size_t i = 0; i < records_.interfaceCount; ++i) {
            if (name == records_.interfaces[i].name) return static_cast<int>(i);
        }
        for (size_t i = 0; i < records_.enumCount; ++i) {
            if (name == records_.enums[i].name) {
                return static_cast<int>(records_.interfaceCount + records_.coclassCount + i);
            }
        }
        return -1;
    }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override {
        return static_cast<UINT>(records_.interfaceCount + records_.coclassCount +
                                 records_.enumCount);
    }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
        if (index >= GetTypeInfoCount()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        return ComObject<TypeInfoObject, false>::CreateInstance(
            nullptr, IID_ITypeInfo, reinterpret_cast<void**>(ppTInfo), *this, index);
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (pTKind == nullptr) {
            return E_POINTER;
        }
        if (index >= GetTypeInfoCount()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *pTKind = KindOf(index);
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
        for (size_t i = 0; i < records_.interfaceCount; ++i) {
            if (ParseGuid(records_.interfaces[i].iid) == guid) {
                return GetTypeInfo(static_cast<UINT>(i), ppTInfo);
            }
        }
        for (size_t i = 0; i < records_.coclassCount; ++i) {
            if (ParseGuid(records_.coclasses[i].clsid) == guid) {
                return GetTypeInfo(static_cast<UINT>(records_.interfaceCount + i), ppTInfo);
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (ppTLibAttr == nullptr) {
            return E_POINTER;
        }
        *ppTLibAttr = &attr_;
        return S_OK;
    }
    STDMETHODIMP GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                  DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
        if (index == -1) {
            return Document(records_.name, records_.helpString, pBstrName, pBstrDocString,
                            pdwHelpContext, pBstrHelpFile);
        }
        ComPtr<ITypeInfo> info;
        const HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &info);
        return FAILED(hr) ? hr
                          : info->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString,
                                                   pdwHelpContext, pBstrHelpFile);
    }
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR*) override {}

    TYPEKIND KindOf(size_t index) const {
        if (index < records_.interfaceCount) {
            return records_.interfaces[index].kind == res::InterfaceKind::Custom ? TKIND_INTERFACE
                                                                                 : TKIND_DISPATCH;
        }
        return index < records_.interfaceCount + records_.coclassCount ? TKIND_COCLASS : TKIND_ENUM;
    }

    static HRESULT Document(const char* name, const char* help, BSTR* pBstrName,
                            BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
        if (pBstrName != nullptr) *pBstrName = Text(name);
        if (pBstrDocString != nullptr) *pBstrDocString = Text(help);
        if (pdwHelpContext != nullptr) *pdwHelpContext = 0;
        if (pBstrHelpFile != nullptr) *pBstrHelpFile = nullptr;
        return S_OK;
    }

private:
    HMODULE module_;
    const res::TypeLibrary& records_;
    TLIBATTR attr_{};
};

TypeInfoObject::TypeInfoObject(TypeLibObject& library, UINT index)
    : library_(library), keep_(&library), index_(index) {
    const res::TypeLibrary& lib = library.Records();
    attr_.lcid = lib.lcid;
    attr_.wMajorVerNum = lib.majorVersion;
    attr_.wMinorVerNum = lib.minorVersion;
    attr_.typekind = library.KindOf(index);
    if (index < lib.interfaceCount) {
        const res::TypeLibInterface& item = lib.interfaces[index];
        name_ = item.name;
        help_ = item.help;
        attr_.guid = ParseGuid(item.iid).value_or(GUID{});
        if (item.kind != res::InterfaceKind::Custom) {
            attr_.wTypeFlags = TYPEFLAG_FDISPATCHABLE |
                               (item.kind == res::InterfaceKind::Dual ? TYPEFLAG_FDUAL : 0);
        }
        for (const res::TypeLibMember& member : item.Members()) {
            Member entry{member.dispid, member.name, member.help, {}};
            if (member.property) {
                VARDESC var{};
                var.memid = member.dispid;
                var.elemdescVar.tdesc = Describe(member.type);
                var.wVarFlags = member.readOnly ? VARFLAG_FREADONLY : 0;
                var.varkind = VAR_DISPATCH;
                vars_.push_back(var);
            } else {
                std::vector<ELEMDESC>& params = parameterLists_.emplace_back();
                for (const Parameter& parameter : SplitParameters(member.params)) {
                    params.push_back(ELEMDESC{Describe(parameter.type), parameter.flags});
                    entry.parameterNames.push_back(parameter.name);
                }
                FUNCDESC func{};
                func.memid = member.dispid;
                func.lprgelemdescParam = params.empty() ? nullptr : params.data();
                func.funckind = FUNC_DISPATCH;
                func.invkind = INVOKE_FUNC;
                func.cParams = static_cast<SHORT>(params.size());
                func.elemdescFunc.tdesc = Describe(member.type);
                funcs_.push_back(func);
            }
            members_.push_back(std::move(entry));
        }
    } else if (index < lib.interfaceCount + lib.coclassCount) {
        const res::TypeLibCoclass& item = lib.coclasses[index - lib.interfaceCount];
        name_ = item.name;
        help_ = item.help;
        attr_.guid = ParseGuid(item.clsid).value_or(GUID{});
        attr_.wTypeFlags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
        const int defaultInterface = library.FindType(item.defaultInterface);
        if (defaultInterface >= 0) {
            implTypes_.push_back(static_cast<HREFTYPE>(defaultInterface));
            implFlags_.push_back(IMPLTYPEFLAG_FDEFAULT);
        }
        const int events = library.FindType(item.eventInterface);
        if (events >= 0) {
            implTypes_.push_back(static_cast<HREFTYPE>(events));
            implFlags_.push_back(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        }
    } else {
        const res::TypeLibEnum& item = lib.enums[index - lib.interfaceCount - lib.coclassCount];
        name_ = item.name;
        help_ = item.help;
        MEMBERID memid = kFirstEnumValue;
        for (const res::TypeLibEnumValue& value : item.Values()) {
            VARDESC var{};
            var.memid = memid;
            var.lpvarValue = &values_.emplace_back(value.value);
            var.elemdescVar.tdesc.vt = VT_I4;
            var.varkind = VAR_CONST;
            vars_.push_back(var);
            members_.push_back(Member{memid, value.name, "", {}});
            ++memid;
        }
    }
    attr_.cFuncs = static_cast<WORD>(funcs_.size());
    attr_.cVars = static_cast<WORD>(vars_.size());
    attr_.cImplTypes = static_cast<WORD>(implTypes_.size());
}

TypeInfoObject::~TypeInfoObject() = default;

TYPEDESC TypeInfoObject::Describe(const std::string& type) {
    TYPEDESC desc{};
    if (!type.empty() && type.back() == '*') {
        const std::string base = type.substr(0, type.size() - 1);
        if (base == "IDispatch" || base == "IUnknown") {
            desc.vt = base == "IDispatch" ? VT_DISPATCH : VT_UNKNOWN;
            return desc;
        }
        desc.vt = VT_PTR;
        desc.lptdesc = &pointees_.emplace_back(Describe(base));
        return desc;
    }
    struct Name {
        const char* name;
        VARTYPE vt;
    };
    static constexpr Name kNames[] = {
        {"long", VT_I4},           {"int", VT_INT},           {"short", VT_I2},
        {"BYTE", VT_UI1},          {"unsigned char", VT_UI1}, {"unsigned long", VT_UI4},
        {"ULONG", VT_UI4},         {"OLE_COLOR", VT_UI4},     {"BSTR", VT_BSTR},
        {"VARIANT_BOOL", VT_BOOL}, {"BOOL", VT_BOOL},         {"VARIANT", VT_VARIANT},
        {"double", VT_R8},         {"float", VT_R4},          {"void", VT_VOID},
        {"HRESULT", VT_HRESULT},   {"SCODE", VT_ERROR},       {"IDispatch", VT_DISPATCH},
        {"IUnknown", VT_UNKNOWN},
    };
    for (const Name& name : kNames) {
        if (type == name.name) {
            desc.vt = name.vt;
            return desc;
        }
    }
    const int reference = library_.FindType(type);
    if (reference >= 0) {
        desc.vt = VT_USERDEFINED;
        desc.hreftype = static_cast<HREFTYPE>(reference);
    }
    return desc;
}

const TypeInfoObject::Member* TypeInfoObject::FindMember(MEMBERID memid) const {
    for (const Member& member : members_) {
        if (member.memid == memid) {
            return &member;
        }
    }
    return nullptr;
}

STDMETHODIMP TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (ppTypeAttr == nullptr) {
        return E_POINTER;
    }
    *ppTypeAttr = &attr_;
    return S_OK;
}

STDMETHODIMP TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (ppFuncDesc == nullptr) {
        return E_POINTER;
    }
    if (index >= funcs_.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppFuncDesc = &funcs_[index];
    return S_OK;
}

STDMETHODIMP TypeInfoObject::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    if (ppVarDesc == nullptr) {
        return E_POINTER;
    }
    if (index >= vars_.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppVarDesc = &vars_[index];
    return S_OK;
}

STDMETHODIMP TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                      UINT* pcNames) {
    if (rgBstrNames == nullptr || pcNames == nullptr) {
        return E_POINTER;
    }
    *pcNames = 0;
    const Member* member = FindMember(memid);
    if (member == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (cMaxNames > 0) {
        rgBstrNames[(*pcNames)++] = Text(member->name.c_str());
    }
    for (const std::string& name : member->parameterNames) {
        if (*pcNames >= cMaxNames) {
            break;
        }
        rgBstrNames[(*pcNames)++] = Text(name.c_str());
    }
    return S_OK;
}

STDMETHODIMP TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (pRefType == nullptr) {
        return E_POINTER;
    }
    if (index >= implTypes_.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pRefType = implTypes_[index];
    return S_OK;
}

STDMETHODIMP TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (pImplTypeFlags == nullptr) {
        return E_POINTER;
    }
    if (index >= implFlags_.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pImplTypeFlags = implFlags_[index];
    return S_OK;
}

// The member by name, then its parameters by name (their positions); names match without
// regard to case.
STDMETHODIMP TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (rgszNames == nullptr || pMemId == nullptr || cNames == 0) {
        return E_INVALIDARG;
    }
    const Member* found = nullptr;
    for (const Member& member : members_) {
        if (NameEqualsNoCase(rgszNames[0], member.name.c_str())) {
            found = &member;
            break;
        }
    }
    if (found == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    pMemId[0] = found->memid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < cNames; ++i) {
        pMemId[i] = DISPID_UNKNOWN;
        for (size_t p = 0; p < found->parameterNames.size(); ++p) {
            if (NameEqualsNoCase(rgszNames[i], found->parameterNames[p].c_str())) {
                pMemId[i] = static_cast<MEMBERID>(p);
            }
        }
        if (pMemId[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

STDMETHODIMP TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                              DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    if (memid == MEMBERID_NIL) {
        return TypeLibObject::Document(name_.c_str(), help_.c_str(), pBstrName, pBstrDocString,
                                       pdwHelpContext, pBstrHelpFile);
    }
    const Member* member = FindMember(memid);
    if (member == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return TypeLibObject::Document(member->name.c_str(), member->help.c_str(), pBstrName,
                                   pBstrDocString, pdwHelpContext, pBstrHelpFile);
}

STDMETHODIMP TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    return library_.GetTypeInfo(hRefType, ppTInfo);
}

STDMETHODIMP TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (pIndex != nullptr) {
        *pIndex = index_;
    }
    return ppTLib != nullptr ? keep_.CopyTo(ppTLib) : S_OK;
}

// A library over the records of `module`, holding a load of the module of its own.
HRESULT MakeLibrary(HMODULE module, UINT resourceId, ITypeLib** pptlib) {
    if (pptlib == nullptr) {
        return E_POINTER;
    }
    *pptlib = nullptr;
    const res::TypeLibrary* records = res::FindTypeLibrary(module, resourceId);
    const std::string path = detail::ModulePath(module);
    if (records == nullptr || path.empty()) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    HMODULE load = LoadLibrary(path.c_str());
    if (load == nullptr) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    const HRESULT hr = ComObject<TypeLibObject, false>::CreateInstance(
        nullptr, IID_ITypeLib, reinterpret_cast<void**>(pptlib), load, *records);
    if (FAILED(hr)) {
        FreeLibrary(load);
    }
    return hr;
}

}  // namespace

HRESULT LoadModuleTypeLib(HMODULE module, UINT resourceId, ITypeLib** pptlib) {
    return MakeLibrary(module, resourceId, pptlib);
}

HRESULT LoadModuleTypeInfo(HMODULE module, UINT resourceId, REFGUID guid, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr) {
        return E_POINTER;
    }
    *ppTInfo = nullptr;
    ComPtr<ITypeLib> library;
    const HRESULT hr = MakeLibrary(module, resourceId, &library);
    return FAILED(hr) ? hr : library->GetTypeInfoOfGuid(guid, ppTInfo);
}

}  // namespace qvt::com

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    if (szFile == nullptr || pptlib == nullptr) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    std::string path = qvt::win::Utf16ToUtf8(szFile);
    UINT resourceId = 1;
    const size_t slash = path.find_last_of('\\');
    if (slash != std::string::npos && slash + 1 < path.size() &&
        path.find_first_not_of("0123456789", slash + 1) == std::string::npos &&
        path.size() - slash - 1 <= 5) {
        resourceId = static_cast<UINT>(std::stoul(path.substr(slash + 1)));
        path.resize(slash);
    }
    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    const HRESULT hr = qvt::com::LoadModuleTypeLib(module, resourceId, pptlib);
    FreeLibrary(module);
    return hr;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                       ITypeLib** pptlib) {
    if (pptlib == nullptr) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    char version[32];
    std::snprintf(version, sizeof version, "%x.%x", wVerMajor, wVerMinor);
    const std::string base = "TypeLib\\" + qvt::com::GuidToString(rguid) + "\\" + version + "\\";
    for (const LCID locale : {lcid, LCID{0}}) {
        char key[16];
        std::snprintf(key, sizeof key, "%x", locale);
        const std::optional<std::string> path =
            qvt::com::detail::ReadText(HKEY_CLASSES_ROOT, base + key + "\\win32", "");
        if (path && !path->empty()) {
            const std::u16string wide = qvt::win::Utf8ToUtf16(*path);
            return LoadTypeLib(wide.c_str(), pptlib);
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}
