// The registry reader: the user's value before the machine's, each read only when it is four
// bytes of data, and the caller's buffer untouched when nothing was read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "office/Registry.h"
#include "testing/SystemRoot.h"
#include "win/reg_key.h"

namespace {

// Writes values straight into the user and machine hives and checks what CRegistry reads back from
// them. One table-driven test covers the order of the hives and the four-byte rule through
// GetKeyValue, and a second asks each hive on its own and passes null arguments. Both start the
// output at a marker value, so an unwanted write shows as a changed number.
constexpr char kSubKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";
constexpr char kName[] = "dwShowVerificationBMP";
constexpr DWORD kUntouched = 0xAAAAAAAA;

// A value as stored: its type and bytes.
struct Stored {
    DWORD type;
    std::vector<BYTE> bytes;
};
Stored Dword(DWORD value) {
    // Lowest byte first, so 7 is stored as 7, 0, 0, 0.
    return {REG_DWORD,
            {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
             static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)}};
}

// The key is created even without a value, which is what separates KeysWithoutTheValue from
// NoKeys. A failed ASSERT only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void Store(HKEY hive, const std::optional<Stored>& value) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(hive, kSubKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    if (value) {
        ASSERT_EQ(key.WriteData(kName, value->type, value->bytes), ERROR_SUCCESS);
    }
}

class RegistryReaderTest : public qvt::test::SystemRootTest {};

TEST_F(RegistryReaderTest, TheUsersValueFirstThenTheMachines) {
    const Stored text{REG_SZ, {'l', 'o', 'n', 'g', 'e', 'r', 0}};
    const Stored shortBinary{REG_BINARY, {1, 0}};
    // Read back lowest byte first, these four bytes are the number 4.
    const Stored binary{REG_BINARY, {4, 0, 0, 0}};
    const struct {
        const char* name;
        bool keys;  // both subkeys exist
        std::optional<Stored> user, machine;
        bool found;
        DWORD value;
    } kCases[] = {
        {"MachineOnly", true, std::nullopt, Dword(7), true, 7},
        {"BothTheUsersWins", true, Dword(1), Dword(2), true, 1},
        {"KeysWithoutTheValue", true, std::nullopt, std::nullopt, false, kUntouched},
        {"NoKeys", false, std::nullopt, std::nullopt, false, kUntouched},
        {"LongTextCountsAsMissing", true, text, Dword(5), true, 5},
        {"ShortDataCountsAsMissing", true, shortBinary, std::nullopt, false, kUntouched},
        {"FourBytesOfAnyType", true, binary, Dword(9), true, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A root for each case keeps values stored by one case from being found by the next.
        qvt::test::SystemRoot root(qvt::test::SystemRoot::Machine::Separate);
        if (c.keys) {
            ASSERT_NO_FATAL_FAILURE(Store(HKEY_CURRENT_USER, c.user));
            ASSERT_NO_FATAL_FAILURE(Store(HKEY_LOCAL_MACHINE, c.machine));
        }
        DWORD value = kUntouched;
        CRegistry registry;
        EXPECT_EQ(registry.GetKeyValue(kSubKey, kName, &value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegistryReaderTest, EachHiveAlone) {
    ASSERT_NO_FATAL_FAILURE(Store(HKEY_LOCAL_MACHINE, Dword(3)));
    CRegistry registry;
    DWORD value = kUntouched;
    EXPECT_FALSE(registry.CheckCurrentUser(kSubKey, kName, &value));
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(registry.CheckLocalMachine(kSubKey, kName, &value));
    EXPECT_EQ(value, 3u);
    // The machine's value still exists here, so false can only come from the null argument.
    EXPECT_FALSE(registry.CheckLocalMachine(nullptr, kName, &value));
    EXPECT_FALSE(registry.CheckLocalMachine(kSubKey, kName, nullptr));
}

}  // namespace
