// ldapfind: the LDAP certificate search dialog for host programs.
//
// Order of use: create (GetSearchDialog, GetSearchDialogWithParams or
// GetSearchDialogWithParamsAndReturn), DisplayUI, GetMapPtr and read the map, then
// FreeSearchDialog. The map's keys are decimal row indexes, its values BSTRs holding one
// certificate's DER bytes each (SysStringByteLen gives their length). After "Select
// Recipient(s)" the map holds exactly the selected rows' certificates; after Cancel, Done or
// closing it is empty. FreeSearchDialog does not free the BSTRs left in the map: they are
// the host's to free. In add mode (a caller's map given) the chosen certificates are copied
// into the caller's map, under the keys "0", "1", ... of its size, and belong to the caller.
//
// A dialog pointer that this library did not make, or has freed, is refused: DisplayUI
// answers -1, GetMapPtr null, FreeSearchDialog does nothing.
//
// The library publishes an ordinal table: 1 GetSearchDialog, 2 DisplayUI, 3 GetMapPtr,
// 4 FreeSearchDialog, 5 GetSearchDialogWithParams, 6 GetSearchDialogWithParamsAndReturn.
#pragma once

#include "ui/afxcoll.h"
#include "win/types.h"

#define LDAPFIND_API extern "C" __attribute__((visibility("default")))

LDAPFIND_API void* GetSearchDialog();
LDAPFIND_API void* GetSearchDialogWithParams(const char* server, const char* baseDn, int port,
                                             BOOL ssl);
LDAPFIND_API void* GetSearchDialogWithParamsAndReturn(const char* server, const char* baseDn,
                                                      int port, BOOL ssl,
                                                      CMapStringToPtr* callersMap);
// The modal result: 1 (IDOK) after "Select Recipient(s)", 2 (IDCANCEL) after Cancel, Done
// or closing; -1 when the dialog cannot be shown.
LDAPFIND_API int DisplayUI(void* dialog);
LDAPFIND_API CMapStringToPtr* GetMapPtr(void* dialog);
LDAPFIND_API void FreeSearchDialog(void* dialog);
