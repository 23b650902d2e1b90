// Type information: ITypeLib and ITypeInfo over the type-library records a module's resource
// script declares (dispatch interfaces with their properties and methods, coclasses,
// enumerations with their values, help strings), as callers read names, DISPIDs, parameter
// lists and enumeration values.
//
// Type infos of a library, by index: its interfaces in the script's order, then its
// coclasses, then its enumerations. A dispatch interface's methods are functions
// (FUNC_DISPATCH, INVOKE_FUNC) and its properties variables (VAR_DISPATCH); an
// enumeration's values are constants (VAR_CONST, memid 0x40000000 + position) of type
// VT_I4. An enumeration used as a type is VT_USERDEFINED with the enumeration's index as
// its HREFTYPE; pointers are VT_PTR to their base.
//
// Descriptions (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR) belong to the object that gave them
// and stay valid while the caller holds it; the Release functions accept them and do
// nothing more. A library keeps its module loaded while any of its objects lives.
#pragma once

#include "com/dispatch.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
};
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};
enum VARKIND { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };

using HREFTYPE = DWORD;
inline constexpr MEMBERID MEMBERID_NIL = -1;
inline constexpr WORD VARFLAG_FREADONLY = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;  // VT_PTR: what it points at
        HREFTYPE hreftype;  // VT_USERDEFINED
    };
    VARTYPE vt;
};

// A parameter's flags: "[out] type name" in a type-library resource declares an output.
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;

struct ELEMDESC {
    TYPEDESC tdesc;
    USHORT wParamFlags;
};

struct FUNCDESC {
    MEMBERID memid;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    SHORT cParams;
    SHORT cParamsOpt;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

struct VARDESC {
    MEMBERID memid;
    VARIANT* lpvarValue;  // VAR_CONST
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wTypeFlags;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
    STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) PURE;
    STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** ppFuncDesc) PURE;
    STDMETHOD(GetVarDesc)(UINT index, VARDESC** ppVarDesc) PURE;
    // The member's name, then (for a method) its parameters' names.
    STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) PURE;
    STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) PURE;
    STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) PURE;
    STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) PURE;
    // MEMBERID_NIL: the type's own name and help string.
    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
     BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) PURE;
    STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) PURE;
    STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* pFuncDesc) PURE;
    STDMETHOD_(void, ReleaseVarDesc)(VARDESC* pVarDesc) PURE;

protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) PURE;
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) PURE;
    // index -1: the library's own name and help string.
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
     BSTR* pBstrHelpFile) PURE;
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) PURE;

protected:
    ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeInfo = qvt::com::MakeGuid("{00020401-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeLib = qvt::com::MakeGuid("{00020402-0000-0000-C000-000000000046}");

// The type library of a module file: "path" (resource 1) or "path\N" (resource N);
// TYPE_E_CANTLOADLIBRARY when the file is no module or has no such library.
QVT_COM_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// The library registered under HKCR\TypeLib\{libid}\<major.minor>\<lcid>\win32 (the
// neutral locale 0 when the one asked for is not registered); TYPE_E_LIBNOTREGISTERED.
QVT_COM_API HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                   ITypeLib** pptlib);

namespace qvt::com {

// The type library resource of a loaded module.
QVT_COM_API HRESULT LoadModuleTypeLib(HMODULE module, UINT resourceId, ITypeLib** pptlib);
// The type info of the interface (or coclass) with this identifier in that library.
QVT_COM_API HRESULT LoadModuleTypeInfo(HMODULE module, UINT resourceId, REFGUID guid,
                                       ITypeInfo** ppTInfo);

}  // namespace qvt::com
