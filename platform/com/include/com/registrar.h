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

}  // namespace qvt::com

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// Removes the registration of a type library version: its <lcid>\<platform> entry, the
// version key when no other locale remains, the LIBID key when no version remains, and the
// HKCR\Interface keys that name this LIBID and version. TYPE_E_REGISTRYACCESS when the
// version is not registered.
QVT_COM_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                      SYSKIND syskind);
