/*
 * Prepares COM and the registry for tests that register servers: ComSystemRoot initializes COM and
 * creates the class keys for its lifetime, and RegisterSigningProvider writes the vendor's value
 * and then registers the two libraries.
 */
#include "testing/Servers.h"

#include <gtest/gtest.h>

#include "com/runtime.h"
#include "testing/Registry.h"
#include "win/reg_key.h"

namespace qvt::test {

ComSystemRoot::ComSystemRoot() {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* key : {"CLSID", "Interface", "TypeLib"}) {
        const ScopedKey created(HKEY_CLASSES_ROOT, key, ScopedKey::Mode::Create);
        EXPECT_EQ(created.Error(), ERROR_SUCCESS) << key;
    }
}

ComSystemRoot::~ComSystemRoot() {
    // Unused libraries are unloaded while COM is still initialized.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

void RegisterSigningProvider(const std::string& capiLibrary, const std::string& vqSign) {
    qvt::win::RegKey vendor;
    ASSERT_EQ(vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegisterServer(capiLibrary), S_OK);
    ASSERT_EQ(RegisterServer(vqSign), S_OK);
}

}  // namespace qvt::test
