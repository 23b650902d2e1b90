// The registrar: runs a server's registry script, and registers type libraries.
//
// Registry scripts are texts of this form (one token per word, '...' quotes a text, and ''
// inside it is a quote):
//
//   HKCR
//   {
//       QVTFileMgmt.QVTFileMgmt.1 = s 'QVTFileMgmt Class'
//       {
//           CLSID = s '{E3698D03-092D-11D3-8B44-444553540000}'
//       }
//       NoRemove CLSID
//       {
//           ForceRemove {E3698D03-092D-11D3-8B44-444553540000} = s 'QVTFileMgmt Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM (or their long names). A key may set its default value
// (`name = s 'text'`) and hold named values (`val name = s 'text'`); value types are s
// (REG_SZ), d (REG_DWORD, decimal or 0x hexadecimal) and b (REG_BINARY, hexadecimal digits).
// %NAME% in names and texts is replaced by the replacement given (%MODULE%: the module's
// path); %% is a percent sign; an unknown %NAME% is an error.
//
// Registration creates the keys and sets the values; a ForceRemove key is first deleted
// with everything below it, so that it holds only what the script says; a Delete key is
// deleted. Removal deletes ForceRemove keys with everything below them, leaves NoRemove
// keys (working on their subkeys only), deletes the named values the script sets, and
// deletes any other key the script names only when nothing but the script's own default
// value is left in it: a key that also holds someone else's subkeys or values stays.
// A registration that fails part-way removes what it wrote.
//
// A script that does not parse changes nothing and gives DISP_E_EXCEPTION; registry
// failures give HRESULT_FROM_WIN32 of the registry's error.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "com/guid.h"
#include "com/typeinfo.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace qvt::com {

struct RegistrarReplacement {
    std::string name;
    std::string value;
};

QVT_COM_API HRESULT RegistrarRunScript(std::string_view script,
                                       std::span<const RegistrarReplacement> replacements,
                                       bool registering);
// The "REGISTRY" resource resourceId of a module, with %MODULE% its path besides the
// replacements given.
QVT_COM_API HRESULT RegistrarRunResource(HMODULE module, UINT resourceId,
                                         std::span<const RegistrarReplacement> replacements,
                                         bool registering);

// Type libraries: the records of a module's type-library resource (see qvt_add_resources).
// Registration writes HKCR\TypeLib\{LIBID}\<major.minor> (default: the help text) with
// <lcid>\win32 = the module's path, FLAGS = "0" and HELPDIR = the module's folder, and
// HKCR\Interface\{IID} for every dual, dispatch and automation interface (default: its
// name, ProxyStubClsid and ProxyStubClsid32 = the automation marshaller, TypeLib = the LIBID
// with Version). Registering another module with the same LIBID points the records at the
// later module. TYPE_E_CANTLOADLIBRARY when the module has no such resource,
// TYPE_E_REGISTRYACCESS when the registry refuses.
QVT_COM_API HRESULT RegisterTypeLibrary(HMODULE module, UINT resourceId);
QVT_COM_API HRESULT UnregisterTypeLibrary(HMODULE module, UINT resourceId);

// The registration of an ActiveX control class. Registering writes
//   HKCR\<ProgID> = type name, with CLSID = {clsid} (and Insertable when insertable)
//   HKCR\CLSID\{clsid} = type name, with ProgID, InprocServer32 = the module's path
//     (ThreadingModel), Control, Insertable (when insertable), MiscStatus = "0" with
//     MiscStatus\1 = the status flags in decimal, ToolboxBitmap32 = "<path>, <bitmap id>",
//     TypeLib = {libid} and Version = "<major>.<minor>"
// where the type name is the module's string resource typeNameId. The CLSID key is replaced
// as a whole; unregistering removes it and the ProgID key.
struct ControlClassInfo {
    CLSID clsid;
    const char* progId;
    UINT typeNameId;
    UINT toolboxBitmapId;
    DWORD miscStatus;
    bool insertable;
    const char* threadingModel;  // "Apartment" for the controls of this system
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
};
QVT_COM_API HRESULT RegisterControlClass(HMODULE module, const ControlClassInfo& info,
                                         bool registering);

// The registration of a property page class: HKCR\CLSID\{clsid} = the type name (string
// resource typeNameId) with InprocServer32 (ThreadingModel "Apartment"), and the ProgID
// key when one is given (nullptr: none).
struct PropertyPageClassInfo {
    CLSID clsid;
    const char* progId;
    UINT typeNameId;
};
QVT_COM_API HRESULT RegisterPropertyPageClass(HMODULE module, const PropertyPageClassInfo& info,
                                              bool registering);

}  // namespace qvt::com

// Removes the registration of a type library version: its <lcid>\<platform> entry, the
// version key when no other locale remains, the LIBID key when no version remains, and the
// HKCR\Interface keys that name this LIBID and version. TYPE_E_REGISTRYACCESS when the
// version is not registered.
QVT_COM_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                      SYSKIND syskind);
