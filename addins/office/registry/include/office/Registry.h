// CRegistry: one 32-bit setting read for the current user, falling back to the machine-wide
// one: HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE, under the same subkey and value name.
// Strings are ANSI. A value is read only when its data is exactly four bytes (its type is not
// checked); the caller's buffer is written only when a read succeeds. Nothing is shown to the
// user; every failure, an exception included, answers false and is logged under "vqpdfsec".
#pragma once

#include "win/types.h"

class CRegistry {
public:
    // The user's value, else the machine's: true when either was read into *value.
    bool GetKeyValue(LPCSTR subKey, LPCSTR valueName, DWORD* value);
    // The value under one hive: true when it was read into *value.
    bool CheckCurrentUser(LPCSTR subKey, LPCSTR valueName, DWORD* value);
    bool CheckLocalMachine(LPCSTR subKey, LPCSTR valueName, DWORD* value);
};
