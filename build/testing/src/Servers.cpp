#include "testing/Servers.h"

#include <gtest/gtest.h>

#include "com/runtime.h"

namespace qvt::test {

ComSystemRoot::ComSystemRoot() {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* key : {"CLSID", "Interface", "TypeLib"}) {
        const ScopedKey created(HKEY_CLASSES_ROOT, key, ScopedKey::Mode::Create);
        EXPECT_EQ(created.Error(), ERROR_SUCCESS) << key;
    }
}

ComSystemRoot::~ComSystemRoot() {
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace qvt::test
