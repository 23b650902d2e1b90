// The system root of an enforcement test: the CryptoAPI family allowed and its providers'
// catalogue written, and the servers a test needs registered.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "capi/provider.h"
#include "testing/Servers.h"
#include "win/reg_key.h"

namespace qvt::polenf::testing {

inline void PrepareEnforcementSystem(std::initializer_list<const char*> servers) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    for (const char* server : servers) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
}

}  // namespace qvt::polenf::testing
