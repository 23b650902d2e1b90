// The registry: keys, values, handles, the HKEY_CLASSES_ROOT view, hive files, REGEDIT4
// import and export, several processes writing at once, and damaged hives.
//
// Each test runs in a fresh system root (QVT_ROOT, with the machine hive in a folder of its
// own through QVT_MACHINE_ROOT) and starts and ends with an empty hive cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so that the child
// inherits the variables that name the test's system root.
extern char** environ;

namespace fs = std::filesystem;
using qvt::test::ReadText;
using qvt::test::WriteFile;
using qvt::win::RegDropCache;
using qvt::win::RegExportText;
using qvt::win::RegImportText;

namespace {

// Copies one BYTE per character and adds no terminator. Literals with the s suffix keep their
// embedded and closing zeros; a plain literal ends at its first zero.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The value's type and bytes. Without rc, a failure fails the test; with rc, it is told.
std::vector<BYTE> GetValue(HKEY key, const char* name, DWORD* type = nullptr, LONG* rc = nullptr) {
    // Asks twice: first without a buffer for the size, then with one of that size. A missing value
    // leaves size at 0, so the result is empty. For a value of no bytes the second call may pass a
    // null buffer, which succeeds as a size query.
    DWORD size = 0;
    DWORD kind = 0;
    LONG status = RegQueryValueEx(key, name, nullptr, &kind, nullptr, &size);
    std::vector<BYTE> data(size);
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueEx(key, name, nullptr, &kind, data.data(), &size);
        data.resize(size);
    }
    if (type != nullptr) {
        *type = kind;
    }
    // Told before the return in both cases; a caller that passes rc must check it, since an empty
    // result also stands for a value of no bytes.
    if (rc != nullptr) {
        *rc = status;
    } else {
        EXPECT_EQ(status, ERROR_SUCCESS) << (name != nullptr ? name : "(default)");
    }
    return data;
}

// Gives each test its own system root and short forms of the registry calls. The helpers check
// with EXPECT, so a failure is recorded and the test goes on. A key from Create belongs to the
// caller, who closes it with RegCloseKey.
class RegistryTest : public ::testing::Test {
protected:
    // The tests read and damage this file directly. It appears with the first write to the user's
    // root; reads do not create it.
    fs::path UserHive() const { return root_ / "user.reg"; }
    fs::path MachineHive() const { return machineRoot_ / "machine.reg"; }

    // Returns null when the creation fails, with the failure recorded under the subkey's name.
    // Missing parents are created on the way, and an existing key is opened instead.
    static HKEY Create(HKEY parent, const char* subkey, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS)
            << subkey;
        return key;
    }

    // Stores the bytes as given, with no terminator added. An empty vector passes null with size
    // 0, which is accepted; null with another size is refused, as BadPathsAndNamesAreRefused
    // shows.
    static LONG Set(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueEx(key, name, 0, type, data.empty() ? nullptr : data.data(),
                             static_cast<DWORD>(data.size()));
    }

    // Adds the terminator that a stored text counts in its size: "abc" becomes 4 bytes. Tests that
    // need text without one call Set.
    static LONG SetText(HKEY key, const char* name, std::string_view text) {
        std::vector<BYTE> data = Bytes(text);
        data.push_back(0);
        return Set(key, name, REG_SZ, data);
    }

    // Stores the number's own memory, which is little-endian here: 1 is read back as the bytes 1,
    // 0, 0, 0.
    static LONG SetDword(HKEY key, const char* name, DWORD value) {
        return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value);
    }

    static std::vector<BYTE> Get(HKEY key, const char* name, DWORD* type = nullptr,
                                 LONG* rc = nullptr) {
        return GetValue(key, name, type, rc);
    }

    // Enumerates by index until ERROR_NO_MORE_ITEMS. Another error also ends the loop; without
    // that break an error that comes back for each index would keep it running for good. The key
    // must not change meanwhile, or the indexes would shift.
    static std::vector<std::string> SubkeyNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            // Names of 256 characters are refused at creation, so the longest name and its
            // terminator fit.
            char name[256];
            // Set anew for each index: the call takes the buffer's size here and overwrites it
            // with the name's length, without the terminator.
            DWORD size = sizeof name;
            const LONG status =
                RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            EXPECT_EQ(status, ERROR_SUCCESS);
            if (status != ERROR_SUCCESS) {
                break;
            }
            EXPECT_EQ(size, std::strlen(name));
            names.emplace_back(name, size);
        }
        return names;
    }

    // Works like SubkeyNames, but the names come in the order in which the values were first
    // written. The unnamed value is listed as an empty string.
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[512];
            DWORD size = sizeof name;
            const LONG status =
                RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            EXPECT_EQ(status, ERROR_SUCCESS);
            if (status != ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, size);
        }
        return names;
    }

    static std::string Export(HKEY root, const char* subkey) {
        std::string text;
        EXPECT_EQ(RegExportText(root, subkey, text), ERROR_SUCCESS);
        return text;
    }

    // Runs the helper program and answers its exit code.
    static DWORD RunHelper(const std::vector<std::string>& args) {
        // The helper's path comes from the build and stands first, where a program expects its own
        // name; the caller's arguments follow it.
        std::vector<std::string> argv{REGISTRY_TEST_HELPER};
        argv.insert(argv.end(), args.begin(), args.end());
        HANDLE process = qvt::win::StartProcess(argv);
        EXPECT_NE(process, nullptr);
        if (process == nullptr) {
            // Cannot be mistaken for the 0 that the callers expect of a successful run. The exit
            // code below starts at the same value, in case it cannot be read.
            return 0xFFFFFFFF;
        }
        // Waits two minutes at most, so that a helper that hangs fails the test and does not block
        // the run.
        EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }

    // Must stay the first of the three members: root_ and machineRoot_ are initialised from it, in
    // the order of declaration. Being first, it is also destroyed last.
    qvt::test::SystemRoot systemRoot_{qvt::test::SystemRoot::Machine::Separate};
    const fs::path root_ = systemRoot_.Path();
    const fs::path machineRoot_ = systemRoot_.MachinePath();
};

// ---- Keys and handles --------------------------------------------------------------------

TEST_F(RegistryTest, CreateReportsDispositionAndOpenFindsTheKey) {
    DWORD disposition = 0;
    // The hive starts empty, so this one call creates "Software", "Vendor" and "Product"; the
    // disposition speaks of the last part of the path.
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Vendor\\Product", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    key = Create(HKEY_CURRENT_USER, "Software\\Vendor\\Product", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Vendor", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(opened), std::vector<std::string>{"Product"});
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);

    // Starts as a non-null number, to prove that a failed open clears the caller's handle and does
    // not just leave it alone.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // The other root is a different hive.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    // The user's hive was written by the creation. The failed open under HKEY_LOCAL_MACHINE must
    // not have created the machine's file.
    EXPECT_TRUE(fs::exists(UserHive()));
    EXPECT_FALSE(fs::exists(MachineHive()));
}

TEST_F(RegistryTest, ClosedAndUnknownHandlesAreInvalid) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Handles");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The second close must be told apart from the first, so a handle closed twice is noticed at
    // once.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(key, "x", 1), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    HKEY sub = nullptr;
    // An empty subkey means the key itself, but the parent handle is still checked first. The null
    // handle and the made-up number below are refused in the same way.
    EXPECT_EQ(RegOpenKeyEx(key, "", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(nullptr, "Software", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x12345678), "x", 0, KEY_READ, &sub),
              ERROR_INVALID_HANDLE);
    // HKEY_USERS is not provided.
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)), "x", 0,
                           KEY_READ, &sub),
              ERROR_INVALID_HANDLE);
    // Predefined roots need no closing, and closing them is harmless.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // The same key is opened again on purpose: if the number came back, the stale handle above
    // would quietly work on the new key.
    HKEY again = Create(HKEY_CURRENT_USER, "Software\\Handles");
    EXPECT_NE(again, key);  // numbers are not reused
    RegCloseKey(again);
}

// Key handles draw from the process's one handle number space: however many keys and
// kernel objects are open, no two share a number, neither kind answers for the other, and a
// closed key's number is refused from then on.
TEST_F(RegistryTest, KeyHandlesNeverShareANumberWithKernelHandles) {
    // More than a thousand of each, so numbers counted per kind would meet.
    constexpr int kEach = 1100;
    std::vector<HKEY> keys;
    std::vector<HANDLE> events;
    // Holds the numbers of both kinds. A number given out twice would be inserted once, so the
    // size check below expects 2 * 1100 = 2200.
    std::set<uintptr_t> numbers;
    for (int i = 0; i < kEach; ++i) {
        HKEY key = nullptr;
        // A null subkey opens a further handle to the root itself, so the loop needs no key in the
        // hive.
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
        keys.push_back(key);
        HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        events.push_back(event);
        numbers.insert(reinterpret_cast<uintptr_t>(key));
        numbers.insert(reinterpret_cast<uintptr_t>(event));
    }
    EXPECT_EQ(numbers.size(), 2u * kEach);

    DWORD size = 0;
    // Each kind is now handed to the other's functions. The refused closes must also leave the
    // handles open: the loops below still close each one successfully.
    EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(events.back()), "x", nullptr, nullptr, nullptr,
                              &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(events.back())), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(keys.back())));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    for (HANDLE event : events) {
        EXPECT_TRUE(CloseHandle(event));
    }
    for (HKEY key : keys) {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    // The value is dead by now; the number is kept to show that opening under it and closing it
    // are refused, even with an empty subkey, which for a live key returns the handle itself.
    const HKEY closed = keys.front();
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyEx(closed, nullptr, 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKey(closed, "", &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    // New handles of either kind never take a closed number.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // numbers still holds the closed handles, so a count of 0 means that neither new handle took
    // up an old number.
    EXPECT_EQ(numbers.count(reinterpret_cast<uintptr_t>(key)), 0u);
    EXPECT_EQ(numbers.count(reinterpret_cast<uintptr_t>(event)), 0u);
    CloseHandle(event);
    RegCloseKey(key);
}

TEST_F(RegistryTest, OpenKeyWithEmptySubkeyReturnsTheSameHandle) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Same");
    HKEY same = nullptr;
    // The older call hands back the caller's own handle for an empty or null subkey. There is then
    // no second handle to close: closing "same" would close "key".
    EXPECT_EQ(RegOpenKey(key, "", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    EXPECT_EQ(RegCreateKey(key, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    HKEY other = nullptr;
    // RegOpenKeyEx differs: it makes a new handle to the same key, which needs a close of its own.
    EXPECT_EQ(RegOpenKeyEx(key, nullptr, 0, KEY_READ, &other), ERROR_SUCCESS);
    EXPECT_NE(other, key);
    RegCloseKey(other);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKey(key, "Sub", &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKey(key, "sub", &other), ERROR_SUCCESS);
    RegCloseKey(other);
    RegCloseKey(sub);
    RegCloseKey(key);
}

TEST_F(RegistryTest, BadPathsAndNamesAreRefused) {
    HKEY key = nullptr;
    // The doubled backslash leaves an empty name between "a" and "b". That is a fault of the path,
    // with another code than the bad names below.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_BAD_PATHNAME);
    // The hive is a file of lines, so a line break inside a name could not be written and read
    // back as one name.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "line\nbreak", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // One character above the 255 that a key name may have.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Without a place for the handle the caller could not close it, so the call is refused.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    // A trailing backslash is accepted.
    key = Create(HKEY_CURRENT_USER, "Software\\Trailing\\");
    EXPECT_EQ(SetText(key, "bad\rname", "x"), ERROR_INVALID_PARAMETER);
    // Null data is accepted with size 0 alone; here 4 bytes are promised and none given.
    EXPECT_EQ(RegSetValueEx(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    RegCloseKey(key);
    // The refused value name must not have reached the file in part or whole.
    EXPECT_FALSE(ReadText(UserHive()).find("bad") != std::string::npos);
}

TEST_F(RegistryTest, AccessRightsAreChecked) {
    HKEY writable = Create(HKEY_CURRENT_USER, "Software\\Rights");
    ASSERT_EQ(SetDword(writable, "v", 1), ERROR_SUCCESS);
    RegCloseKey(writable);

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_READ, &reader),
              ERROR_SUCCESS);
    // The rights are those asked for when the handle was opened. The same key could be written
    // through another handle, but not through this one.
    EXPECT_EQ(SetDword(reader, "v", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader, "v"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    // Still 1: the refused write of 2 changed nothing.
    EXPECT_EQ(Get(reader, "v"), (std::vector<BYTE>{1, 0, 0, 0}));
    RegCloseKey(reader);

    // The reverse case: KEY_SET_VALUE alone allows the write below but not the query, not even for
    // the size.
    HKEY setter = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_SET_VALUE, &setter),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(setter, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(setter, "v", 3), ERROR_SUCCESS);
    RegCloseKey(setter);

    // Generic rights and MAXIMUM_ALLOWED grant the key rights.
    HKEY generic = nullptr;
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Rights", 0, 0x80000000u | 0x40000000u, &generic),
        ERROR_SUCCESS);
    EXPECT_EQ(SetDword(generic, "w", 4), ERROR_SUCCESS);
    EXPECT_EQ(Get(generic, "w"), (std::vector<BYTE>{4, 0, 0, 0}));
    RegCloseKey(generic);
}

// ---- Values --------------------------------------------------------------------------------

struct TypedValue {
    // An empty name stands for the unnamed value.
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

// The one list that the tests write, and that ExpectAllKindsOfValues compares against. It is built
// afresh on each call with the same content, so a row added here is both written and checked.
std::vector<TypedValue> AllKindsOfValues() {
    // Long enough to be wrapped over several lines in the file. The bytes wrap at 256, so they
    // vary: index 36 gives 252, index 37 gives 259 - 256 = 3.
    std::vector<BYTE> large(300);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<BYTE>(i * 7);
    }
    using namespace std::string_literals;
    // Several texts cannot be written between quotes without loss: those without a terminator,
    // with a zero inside, or with a line break. "EmptyText" and "NoBytesText" differ by one byte,
    // the terminator, and must stay different. The DWORD of three bytes and the unknown type must
    // also keep their exact bytes.
    return {
        {"", REG_SZ, Bytes("the default value\0"s)},
        {"Text", REG_SZ, Bytes("plain text\0"s)},
        {"Quotes \"and\" \\backslashes\\", REG_SZ, Bytes("C:\\Program Files\\\"x\"\\\0"s)},
        {"Utf8 \xC3\xA9t\xC3\xA9", REG_SZ, Bytes("caf\xC3\xA9 \xE2\x82\xAC\0"s)},
        {"EmptyText", REG_SZ, Bytes("\0"s)},
        {"NoBytesText", REG_SZ, {}},
        {"Unterminated", REG_SZ, Bytes("no terminator")},
        {"EmbeddedNul", REG_SZ, Bytes("one\0two\0"s)},
        {"Newline", REG_SZ, Bytes("line1\r\nline2\0"s)},
        {"Expand", REG_EXPAND_SZ, Bytes("%SystemRoot%\\system32\0"s)},
        {"Multi", REG_MULTI_SZ, Bytes("first\0second\0\0"s)},
        {"EmptyMulti", REG_MULTI_SZ, Bytes("\0"s)},
        {"Binary", REG_BINARY, {0, 0, 1, 0, 0xff, 0}},
        {"LargeBinary", REG_BINARY, large},
        {"EmptyBinary", REG_BINARY, {}},
        {"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"ShortDword", REG_DWORD, {1, 2, 3}},
        {"BigEndian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
        {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"None", REG_NONE, {}},
        {"NoneWithData", REG_NONE, {0, 1, 2}},
        {"OddType", 0x12345, {9, 8}},
    };
}

// Takes rc from GetValue, so a value that is missing is reported here with its name. The name is
// printed in quotes, because the unnamed value would otherwise show as nothing.
void ExpectAllKindsOfValues(HKEY key) {
    for (const auto& expected : AllKindsOfValues()) {
        DWORD type = 0;
        LONG rc = 0;
        const std::vector<BYTE> data = GetValue(key, expected.name, &type, &rc);
        EXPECT_EQ(rc, ERROR_SUCCESS) << "\"" << expected.name << "\"";
        EXPECT_EQ(type, expected.type) << "\"" << expected.name << "\"";
        EXPECT_EQ(data, expected.data) << "\"" << expected.name << "\"";
    }
}

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheHiveFile) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Types");
    for (const auto& value : AllKindsOfValues()) {
        ASSERT_EQ(Set(key, value.name, value.type, value.data), ERROR_SUCCESS) << value.name;
    }
    ExpectAllKindsOfValues(key);  // from the cache
    // After this the same open handle is answered from a newly parsed file, which shows that
    // handles outlive the cache.
    RegDropCache();
    ExpectAllKindsOfValues(key);  // from the file
    // The comparison above would not notice a value too many, such as one split in two by the
    // parser; the count does.
    EXPECT_EQ(ValueNames(key).size(), AllKindsOfValues().size());

    // A fresh process reads the same, and exports the same text.
    const fs::path exported = root_ / "child.reg";
    // The helper writes its export to the file named last. The comparison waits for its exit code,
    // so the file is complete when it is read.
    ASSERT_EQ(RunHelper({"export", "HKCU", "Software\\Types", exported.string()}), 0u);
    EXPECT_EQ(ReadText(exported), Export(HKEY_CURRENT_USER, "Software\\Types"));

    // The export, imported into another root, gives the same values back.
    const std::string text = Export(HKEY_CURRENT_USER, "Software\\Types");
    RegCloseKey(key);
    // The key must be gone before the import, or the old values would hide what the import failed
    // to restore.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Types"), ERROR_SUCCESS);
    ASSERT_EQ(RegImportText(text), ERROR_SUCCESS);
    RegDropCache();
    key = Create(HKEY_CURRENT_USER, "Software\\Types");
    ExpectAllKindsOfValues(key);
    // Comparing the text as well as the values proves that the order and the way of writing
    // survive the trip.
    EXPECT_EQ(Export(HKEY_CURRENT_USER, "Software\\Types"), text);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HiveFileIsRegedit4WithTrailer) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Vendor");
    // Quotes and backslashes are escaped with a backslash in the file, so this text covers both.
    ASSERT_EQ(SetText(key, "Name", "a \"quoted\" C:\\path"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Count", 42), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Blob", REG_BINARY, {0, 1, 0xab}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Path", REG_EXPAND_SZ, {'%', 'a', '%', 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "List", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Nothing", REG_NONE, {}), ERROR_SUCCESS);
    // A zero inside the text rules out the quoted form, so the value is written as hex(1), the
    // bytes of a REG_SZ. Read back from quotes it would have lost the "y".
    ASSERT_EQ(Set(key, "Raw", REG_SZ, {'x', 0, 'y', 0}), ERROR_SUCCESS);
    // Written last, and so it stands last in the file, as "@": the unnamed value gets no special
    // place.
    ASSERT_EQ(SetText(key, nullptr, "default"), ERROR_SUCCESS);
    RegCloseKey(key);
    // Compares the whole file, so a change of format shows here. Each parent has a section of its
    // own, even without values; 42 is written as 0000002a; and the trailer closes the file, which
    // lets a cut-off hive be recognised.
    EXPECT_EQ(ReadText(UserHive()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Vendor]\n"
              "\"Name\"=\"a \\\"quoted\\\" C:\\\\path\"\n"
              "\"Count\"=dword:0000002a\n"
              "\"Blob\"=hex:00,01,ab\n"
              "\"Path\"=hex(2):25,61,25,00\n"
              "\"List\"=hex(7):61,00,62,00,00\n"
              "\"Nothing\"=hex(0):\n"
              "\"Raw\"=hex(1):78,00,79,00\n"
              "@=\"default\"\n"
              "\n"
              "; end of hive\n");
    // The hive is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(UserHive().c_str(), &st), 0);
    // 077 masks the rights of the group and of others; none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\MixedCase");
    ASSERT_EQ(SetText(key, "ValueName", "one"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "Second", "two"), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY upper = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\MIXEDCASE", 0, KEY_ALL_ACCESS, &upper),
              ERROR_SUCCESS);
    // The handle was opened and the value is asked for in another case than the one they were
    // created with.
    EXPECT_EQ(Get(upper, "valuename"), Bytes(std::string("one\0", 4)));
    // Writing under another case replaces the value in place and keeps the first spelling.
    ASSERT_EQ(SetText(upper, "VALUENAME", "three"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(upper), (std::vector<std::string>{"ValueName", "Second"}));
    HKEY created = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "software\\mixedcase", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &created, &disposition),
              ERROR_SUCCESS);
    // A path in other letters must find the existing key, not create a second one beside it.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(created);
    RegCloseKey(upper);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(software), std::vector<std::string>{"MixedCase"});
    RegCloseKey(software);
    RegDropCache();
    // The file must hold the spelling of the first creation, although the key was opened and
    // created again in two other spellings since.
    EXPECT_NE(ReadText(UserHive()).find("[HKEY_CURRENT_USER\\Software\\MixedCase]"),
              std::string::npos);
}

// A key with many values is searched through its name index: the same rules must hold.
TEST_F(RegistryTest, ManyValuesKeepCaseInsensitiveNamesAndTheirOrder) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Many");
    std::vector<std::string> expected;
    // The values are numbered from 0, so the position in expected is the number in the name.
    for (int i = 0; i < 60; ++i) {
        std::string name = "Name";
        name += std::to_string(i);
        ASSERT_EQ(SetDword(key, name.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
        expected.push_back(name);
    }
    ASSERT_EQ(SetDword(key, "NAME7", 700), ERROR_SUCCESS);  // the same value, kept in place
    ASSERT_EQ(RegDeleteValue(key, "name3"), ERROR_SUCCESS);
    // Position 3 is "Name3", the value just deleted as "name3". "NAME7" above needs no change
    // here, since it kept its place and its first spelling.
    expected.erase(expected.begin() + 3);
    RegDropCache();  // read back from the file, parsed afresh
    EXPECT_EQ(ValueNames(key), expected);
    // 700 is 0x02BC, stored as BC 02 00 00: the later write won over the first value of 7.
    EXPECT_EQ(Get(key, "nAmE7"), (std::vector<BYTE>{0xBC, 0x02, 0, 0}));
    EXPECT_EQ(Get(key, "NAME59"), (std::vector<BYTE>{59, 0, 0, 0}));
    LONG rc = ERROR_SUCCESS;
    // The deletion must hold for the file too, not just for the cached key.
    Get(key, "Name3", nullptr, &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysEnumerateSortedAndValuesInInsertionOrder) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Order");
    // Created out of order and in mixed case. Compared in upper case, "a" comes before "b", "b"
    // before "B2", and "10" before "9", because names are compared by character and not as
    // numbers.
    for (const char* name : {"b", "_under", "C", "a", "B2", "10", "9"}) {
        RegCloseKey(Create(key, name));
    }
    // Windows compares upper-case forms: '_' (0x5F) sorts after the letters.
    EXPECT_EQ(SubkeyNames(key),
              (std::vector<std::string>{"10", "9", "a", "b", "B2", "C", "_under"}));
    for (const char* name : {"zeta", "alpha", "Mid", "beta"}) {
        ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
    }
    // Overwrites the value in place, so "alpha" keeps its second position and its spelling.
    ASSERT_EQ(SetDword(key, "ALPHA", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(key, "mid"), ERROR_SUCCESS);
    // "Mid" was deleted just before, so this is a new value: it goes to the end and takes the new
    // spelling.
    ASSERT_EQ(SetDword(key, "mid", 3), ERROR_SUCCESS);
    RegDropCache();
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta", "alpha", "beta", "mid"}));
    RegCloseKey(key);
}

// ---- The buffer protocol, as a table ------------------------------------------------------

struct QueryCase {
    const char* what;
    // Null is not used in the table; a name in other letters must find the same value.
    const char* valueName;
    bool withType;
    bool withBuffer;
    bool withSize;
    // What the caller claims the buffer holds. It counts only together with a buffer: with 999 and
    // no buffer the call still succeeds and answers 4.
    DWORD sizeIn;
    // A buffer that is too small gives ERROR_MORE_DATA and the size needed, so the caller can try
    // again: 3 in, 4 out. A missing value leaves the size as it was: 100 in, 100 out.
    LONG expected;
    DWORD sizeOut;  // checked when withSize
    // Also true for the empty value with a buffer: nothing is to be copied, and the first byte
    // must then still hold the filler.
    bool dataCopied;
};

// Values of the table's key: "Text" = REG_SZ "abc" (4 bytes), "Empty" = REG_BINARY of 0
// bytes, "LogFile" = REG_SZ of 300 bytes (the logger reads it into 260 bytes).
const QueryCase kQueryCases[] = {
    {"size only", "Text", true, false, true, 0, ERROR_SUCCESS, 4, false},
    {"size only ignores sizeIn", "Text", true, false, true, 999, ERROR_SUCCESS, 4, false},
    {"exact buffer", "Text", true, true, true, 4, ERROR_SUCCESS, 4, true},
    {"large buffer", "Text", true, true, true, 100, ERROR_SUCCESS, 4, true},
    {"one byte short", "Text", true, true, true, 3, ERROR_MORE_DATA, 4, false},
    {"zero-sized buffer", "Text", true, true, true, 0, ERROR_MORE_DATA, 4, false},
    {"type only", "Text", true, false, false, 0, ERROR_SUCCESS, 0, false},
    {"existence only", "Text", false, false, false, 0, ERROR_SUCCESS, 0, false},
    {"buffer without size", "Text", true, true, false, 0, ERROR_INVALID_PARAMETER, 0, false},
    {"missing value", "Nothing", true, true, true, 100, ERROR_FILE_NOT_FOUND, 100, false},
    {"missing value, size only", "Nothing", true, false, true, 7, ERROR_FILE_NOT_FOUND, 7, false},
    {"empty value, zero buffer", "Empty", true, true, true, 0, ERROR_SUCCESS, 0, true},
    {"empty value, size only", "Empty", true, false, true, 50, ERROR_SUCCESS, 0, false},
    {"long text, 260 bytes", "LogFile", true, true, true, 260, ERROR_MORE_DATA, 300, false},
    {"long text, 300 bytes", "LogFile", true, true, true, 300, ERROR_SUCCESS, 300, true},
    {"name without case", "TEXT", true, true, true, 4, ERROR_SUCCESS, 4, true},
};

TEST_F(RegistryTest, QueryValueBufferProtocol) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Buffers");
    ASSERT_EQ(SetText(key, "Text", "abc"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Empty", REG_BINARY, {}), ERROR_SUCCESS);
    // 299 characters and the terminator make the 300 bytes that the table expects.
    ASSERT_EQ(SetText(key, "LogFile", std::string(299, 'p')), ERROR_SUCCESS);
    for (const auto& c : kQueryCases) {
        SCOPED_TRACE(c.what);
        // Filled with 0xEE to show where the call wrote, and larger than the longest value, so
        // that buffer[size] below stays inside it.
        std::vector<BYTE> buffer(400, 0xEE);
        DWORD type = 0xDEAD;
        DWORD size = c.sizeIn;
        // Each pointer is passed or left null as the row says, which covers the forms of the call
        // that ask for the type, the size or just the existence.
        const LONG rc =
            RegQueryValueEx(key, c.valueName, nullptr, c.withType ? &type : nullptr,
                            c.withBuffer ? buffer.data() : nullptr, c.withSize ? &size : nullptr);
        EXPECT_EQ(rc, c.expected);
        if (c.withSize) {
            EXPECT_EQ(size, c.sizeOut);
        }
        // The type is told even when the data does not fit, so a caller can choose by type before
        // it fetches the bytes.
        if (c.withType && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) {
            EXPECT_EQ(type, std::string(c.valueName) == "Empty" ? REG_BINARY : REG_SZ);
        }
        if (c.dataCopied) {
            const std::vector<BYTE> expected = Get(key, c.valueName);
            EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + size), expected);
            EXPECT_EQ(buffer[size], 0xEE);  // nothing written past the data
        }
    }
    DWORD size = 4;
    // The reserved argument must be null. A valid pointer is refused, although the rest of the
    // call is in order.
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Text", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryMultipleValuesBufferProtocol) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Several");
    ASSERT_EQ(SetText(key, "A", "first"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Empty", REG_BINARY, {}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "N", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    // Arrays and not literals, because VALENT takes a pointer to writable characters. The letters
    // differ in case from the stored names on purpose.
    char a[] = "a";
    char empty[] = "EMPTY";
    char n[] = "n";
    char missing[] = "Missing";
    // "first" with its terminator, the empty value, and the DWORD: 10 bytes with no padding
    // between them.
    const DWORD total = 6 + 0 + 4;
    struct Case {
        const char* what;
        std::vector<char*> names;
        bool withBuffer;
        DWORD sizeIn;
        LONG expected;
        DWORD sizeOut;
    };
    // Unlike RegQueryValueEx, the size query answers ERROR_MORE_DATA here and not success. A
    // missing name outranks both: it gives ERROR_FILE_NOT_FOUND and leaves the size alone, even
    // without a buffer.
    const Case cases[] = {
        {"size query", {a, empty, n}, false, 0, ERROR_MORE_DATA, total},
        {"one byte short", {a, empty, n}, true, total - 1, ERROR_MORE_DATA, total},
        {"exact size", {a, empty, n}, true, total, ERROR_SUCCESS, total},
        {"a missing value", {a, missing}, true, 100, ERROR_FILE_NOT_FOUND, 100},
        {"a missing value in the size query", {missing}, false, 0, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VALENT> list;
        // Type and length start as fillers and the pointer as 0, so that an entry which the call
        // did not fill can be recognised.
        for (char* name : c.names) list.push_back(VALENT{name, 0xEE, 0, 0xEE});
        std::vector<char> buffer(128, '\x55');
        DWORD size = c.sizeIn;
        EXPECT_EQ(RegQueryMultipleValues(key, list.data(), static_cast<DWORD>(list.size()),
                                         c.withBuffer ? buffer.data() : nullptr, &size),
                  c.expected);
        EXPECT_EQ(size, c.sizeOut);
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(list[0].ve_valueptr, 0u);  // nothing filled
            continue;
        }
        EXPECT_EQ(list[0].ve_type, REG_SZ);
        EXPECT_EQ(list[0].ve_valuelen, 6u);
        EXPECT_STREQ(reinterpret_cast<const char*>(list[0].ve_valueptr), "first");
        EXPECT_EQ(list[1].ve_type, REG_BINARY);
        EXPECT_EQ(list[1].ve_valuelen, 0u);
        EXPECT_EQ(list[2].ve_type, REG_DWORD);
        ASSERT_EQ(list[2].ve_valuelen, 4u);
        EXPECT_EQ(reinterpret_cast<const BYTE*>(list[2].ve_valueptr)[0], 7);
        // The values lie one after another in the order of the list: "first" takes bytes 0 to 5,
        // the empty value none, so the DWORD starts at 6.
        EXPECT_EQ(list[2].ve_valueptr, reinterpret_cast<DWORD_PTR>(buffer.data() + 6));
        EXPECT_EQ(buffer[total], '\x55');  // nothing written past the values
    }
    RegCloseKey(key);
}

struct EnumNameCase {
    const char* what;
    DWORD sizeIn;
    LONG expected;
    // The two outcomes count differently: on success the length without the terminator, 7; when
    // the buffer is too small the room needed with it, 8.
    DWORD sizeOut;
};

// The name is "Seven77" (7 characters).
const EnumNameCase kEnumNameCases[] = {
    {"room for name and terminator", 8, ERROR_SUCCESS, 7},
    {"large buffer", 256, ERROR_SUCCESS, 7},
    {"no room for the terminator", 7, ERROR_MORE_DATA, 8},
    {"zero", 0, ERROR_MORE_DATA, 8},
};

TEST_F(RegistryTest, EnumerationBufferProtocol) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
    // The subkey and the value share one name, so the same table of sizes serves both enumeration
    // calls.
    RegCloseKey(Create(key, "Seven77"));
    ASSERT_EQ(SetText(key, "Seven77", "data"), ERROR_SUCCESS);
    for (const auto& c : kEnumNameCases) {
        SCOPED_TRACE(c.what);
        char name[300];
        DWORD size = c.sizeIn;
        FILETIME written{};
        EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, &written),
                  c.expected);
        EXPECT_EQ(size, c.sizeOut);
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_STREQ(name, "Seven77");
            // A key that was written has a time; the test can know no more than that it is not
            // zero.
            EXPECT_NE(written.dwHighDateTime, 0u);
        }
        // The first call has overwritten size, so it must be set again before the value is
        // enumerated.
        size = c.sizeIn;
        DWORD type = 0;
        DWORD dataSize = 0;
        EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr, &type, nullptr, &dataSize),
                  c.expected);
        EXPECT_EQ(size, c.sizeOut);
        // Type and data size are told even in the rows where the name does not fit. "data" and its
        // terminator make 5 bytes.
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(dataSize, 5u);
    }
    // Data too short, name fine.
    char name[16];
    // Large enough for the name, so that the two-byte data buffer is the one reason for
    // ERROR_MORE_DATA.
    DWORD nameSize = sizeof name;
    BYTE data[2];
    DWORD dataSize = sizeof data;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, nullptr, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 5u);
    // The end, and arguments that must be given.
    nameSize = sizeof name;
    // Index 1 is the first past the single subkey.
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValue(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyEx(key, 0, nullptr, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValue(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    // The class reads as empty.
    char cls[8] = "junk";
    // Goes in as 8, the buffer's size, and must come back as 0, the length; the old "junk" must be
    // ended by a terminator as well.
    DWORD clsSize = sizeof cls;
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameSize, nullptr, cls, &clsSize, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(cls, "");
    EXPECT_EQ(clsSize, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndLengths) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Info");
    RegCloseKey(Create(key, "short"));
    RegCloseKey(Create(key, "a much longer name"));
    ASSERT_EQ(SetText(key, "v", "0123456789"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "longest value name", 1), ERROR_SUCCESS);
    // maxClass starts at 9, so that the expected 0 proves it was written.
    DWORD subkeys = 0, maxSubkey = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, &maxClass,
                              &values, &maxName, &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    // "a much longer name" has 18 characters; the terminator is not counted. "longest value name"
    // below has 18 too.
    EXPECT_EQ(maxSubkey, 18u);
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 18u);
    // Data does count the terminator: ten digits and a zero make 11, more than the 4 bytes of the
    // DWORD.
    EXPECT_EQ(maxData, 11u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild");
    RegCloseKey(key);
    // Refused while "Grandchild" exists, so keys must be deleted from the bottom up, or as a whole
    // with RegDeleteTree.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild"),
              ERROR_FILE_NOT_FOUND);
    // Now that its subkey is gone the key can be deleted, and in other letters than it was created
    // with.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "software\\del\\child"), ERROR_SUCCESS);
    // Here null is a bad argument. In RegDeleteTree it has a meaning of its own: it empties the
    // key.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root
    RegDropCache();
    HKEY del = nullptr;
    // The parent must survive the deletions below it, also when it is read back from the file.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_READ, &del), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(del).empty());
    RegCloseKey(del);
}

TEST_F(RegistryTest, DeleteTreeAndDeleteValue) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tree");
    // Creates three levels in one call and closes the handle to the lowest at once, so the later
    // deletion meets no open handle.
    RegCloseKey(Create(key, "A\\B\\C"));
    ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "w", 2), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "v"), ERROR_FILE_NOT_FOUND);
    // Takes "A" with "B" and "C" below it, which RegDeleteKey would refuse. The second call shows
    // that an absent tree is an error and not silently accepted.
    EXPECT_EQ(RegDeleteTree(key, "a"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(key, "a"), ERROR_FILE_NOT_FOUND);
    // Together with the value "w" this gives the next call both a subkey and a value to remove.
    RegCloseKey(Create(key, "Again"));
    // Null subkey: empties the key itself but keeps it.
    EXPECT_EQ(RegDeleteTree(key, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(key).empty());
    EXPECT_TRUE(ValueNames(key).empty());
    HKEY still = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_READ, &still),
              ERROR_SUCCESS);
    RegCloseKey(still);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandleOfDeletedKeyAnswersKeyDeleted) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Gone");
    // Deletes the key through its path while a handle to it is still open; an open handle does not
    // prevent the deletion.
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Gone"), ERROR_SUCCESS);
    // The handle is still known but its key is gone, so the code is not ERROR_INVALID_HANDLE. The
    // write must not bring the key back either.
    EXPECT_EQ(SetDword(key, "v", 1), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    // The handle itself stays the caller's and is closed as usual.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// ---- HKEY_CLASSES_ROOT -------------------------------------------------------------------

TEST_F(RegistryTest, ClassesRootLaysTheUsersClassesOverTheMachines) {
    // ".txt" exists in both layers, spelled differently and with its unnamed value in each;
    // "CLSID" has a different subkey in each. ".zip" belongs to the machine alone and ".doc" to
    // the user alone.
    ASSERT_EQ(RegImportText("REGEDIT4\n\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.txt]\n"
                            "@=\"txtfile\"\n"
                            "\"Content Type\"=\"text/plain\"\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.zip]\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1}]\n"
                            "[HKEY_CURRENT_USER\\Software\\Classes\\.TXT]\n"
                            "@=\"usertxt\"\n"
                            "\"Perceived\"=\"text\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Classes\\.doc]\n"
                            "[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{2}]\n"),
              ERROR_SUCCESS);
    // Each name appears once, in the sorted order of the merged list. Where both layers have the
    // key, the user's spelling ".TXT" is shown.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT),
              (std::vector<std::string>{".doc", ".TXT", ".zip", "CLSID"}));
    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    // The merge goes on below the top level: one handle lists the subkeys of both layers.
    EXPECT_EQ(SubkeyNames(clsid), (std::vector<std::string>{"{1}", "{2}"}));
    RegCloseKey(clsid);

    HKEY txt = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".txt", 0, KEY_ALL_ACCESS, &txt), ERROR_SUCCESS);
    EXPECT_EQ(Get(txt, nullptr), Bytes(std::string("usertxt\0", 8)));  // the user's first
    // The user's key lacks this value, so the machine's shows through.
    EXPECT_EQ(Get(txt, "Content Type"), Bytes(std::string("text/plain\0", 11)));
    // The user's values come first, then those which the machine adds. The two layers store four
    // values, but the unnamed one is in both and counts once, which gives the 3 below.
    EXPECT_EQ(ValueNames(txt), (std::vector<std::string>{"", "Perceived", "Content Type"}));
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(txt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 3u);

    // Writes go to the machine's keys.
    ASSERT_EQ(SetText(txt, "Written", "through HKCR"), ERROR_SUCCESS);
    HKEY machine = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\.txt", 0, KEY_READ, &machine),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(machine, "Written"), Bytes(std::string("through HKCR\0", 13)));
    RegCloseKey(machine);
    HKEY doc = nullptr;  // exists for the user only
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".doc", 0, KEY_ALL_ACCESS, &doc), ERROR_SUCCESS);
    // The machine has no ".doc" yet. The write must create it there, which the open under
    // HKEY_LOCAL_MACHINE then proves.
    ASSERT_EQ(SetText(doc, nullptr, "docfile"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\.doc", 0, KEY_READ, &machine),
              ERROR_SUCCESS);
    RegCloseKey(machine);
    RegCloseKey(doc);
    HKEY created = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "Quenda.Control.1\\CLSID", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &created, &disposition),
              ERROR_SUCCESS);
    // Neither layer had this key; the two opens below show that it was created for the machine and
    // not for the user.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(created);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\Quenda.Control.1\\CLSID", 0,
                           KEY_READ, &machine),
              ERROR_SUCCESS);
    RegCloseKey(machine);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Classes\\Quenda.Control.1", 0, KEY_READ,
                           &machine),
              ERROR_FILE_NOT_FOUND);

    // Deletions remove the value or key from both layers.
    EXPECT_EQ(RegDeleteValue(txt, nullptr), ERROR_SUCCESS);
    // Had the deletion reached the user's layer alone, the machine's "txtfile" would now show
    // through.
    EXPECT_EQ(RegQueryValueEx(txt, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(txt);
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, ".txt"), ERROR_SUCCESS);
    // Both layers had this key, so a tree left in either one would still be found here.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, ".txt", 0, KEY_READ, &txt), ERROR_FILE_NOT_FOUND);
    // The merged key has subkeys, so the rule of RegDeleteKey holds for the view as well.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID"), ERROR_ACCESS_DENIED);

    // Export shows the merged view under HKEY_CLASSES_ROOT.
    EXPECT_EQ(Export(HKEY_CLASSES_ROOT, "CLSID"),
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{2}]\n\n");
}

// ---- Import and export ---------------------------------------------------------------------

TEST_F(RegistryTest, ImportAcceptsRegeditTextAndExportWritesItBack) {
    // Gathers what such files may contain: a byte order mark, CR LF line ends, a comment,
    // upper-case digits, hex data over three lines, a short dword, blanks around the equals sign
    // and the short root name HKLM.
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "\r\n"
        "; seeded by a test\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT]\r\n"
        "\"LogLevel\"=dword:0000000E\r\n"
        "\"LogFile\"=\"C:\\\\qvt\\\\log.txt\"\r\n"
        "\"Blob\"=hex:01,02,03,\\\r\n"
        "  04,05,\\\r\n"
        "  06\r\n"
        "\"Path\"=hex(2):25,00\r\n"
        "\"List\"=hex(7):61,00,00\r\n"
        "\"Short\"=dword:1\r\n"
        "\"Spaced\" = \"x\"\r\n"
        "@=\"main\"\r\n"
        "\r\n"
        "[HKLM\\SOFTWARE\\Quenda Technologies\\Quenda QVT\\QVT Validation]\r\n"
        "\"OCSP\"=\"vqvalvsp.dll\"\r\n";
    // Starts at 99 to show that a successful import sets it to 0.
    unsigned line = 99;
    ASSERT_EQ(RegImportText(text, &line), ERROR_SUCCESS);
    EXPECT_EQ(line, 0u);
    // The export has one way to write each thing: no byte order mark, plain line feeds, lower-case
    // digits, eight-digit dwords, joined hex data and the full root name. The comment is gone, and
    // the values keep the order of the import.
    const std::string expected =
        "REGEDIT4\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT]\n"
        "\"LogLevel\"=dword:0000000e\n"
        "\"LogFile\"=\"C:\\\\qvt\\\\log.txt\"\n"
        "\"Blob\"=hex:01,02,03,04,05,06\n"
        "\"Path\"=hex(2):25,00\n"
        "\"List\"=hex(7):61,00,00\n"
        "\"Short\"=dword:00000001\n"
        "\"Spaced\"=\"x\"\n"
        "@=\"main\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT\\QVT Validation]\n"
        "\"OCSP\"=\"vqvalvsp.dll\"\n"
        "\n";
    // Asked for in lower case, yet the text shows the spelling with which the keys were created.
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, "software\\quenda technologies\\quenda qvt"), expected);

    // Export to a file and import it into a fresh root: the same export comes back.
    const fs::path file = root_ / "export.reg";
    ASSERT_EQ(qvt::win::RegExportFile(HKEY_LOCAL_MACHINE, "SOFTWARE", file.string()),
              ERROR_SUCCESS);
    const fs::path other = root_ / "other";
    // The following calls must work in the new folder although the cache is not dropped here: the
    // root is taken from the environment again, not remembered from the first use.
    setenv("QVT_ROOT", other.c_str(), 1);
    setenv("QVT_MACHINE_ROOT", other.c_str(), 1);
    ASSERT_EQ(qvt::win::RegImportFile(file.string()), ERROR_SUCCESS);
    // The new root started empty, so this text can come from the imported file alone.
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT"), expected);
    EXPECT_EQ(qvt::win::RegImportFile((root_ / "missing.reg").string()), ERROR_FILE_NOT_FOUND);

    // A key that does not exist cannot be exported.
    std::string none;
    // An error and not a header without keys, so a mistyped path is noticed.
    EXPECT_EQ(RegExportText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", none), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, LongBinaryValuesAreWrappedLikeRegedit) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Wrap");
    // 60 bytes take about 180 characters as hex digits and commas, so the value cannot fit in one
    // line of 80.
    std::vector<BYTE> data(60);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<BYTE>(i);
    }
    ASSERT_EQ(Set(key, "Blob", REG_BINARY, data), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string text = Export(HKEY_CURRENT_USER, "Software\\Wrap");
    size_t longest = 0;
    size_t start = 0;
    // Measures each line without its line feed. The text must end in a line feed, as exports do:
    // the last step then sets start to the text's size, which ends the loop.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest, 80u);
    // The form of a wrapped value: a comma, a backslash at the end of the line, and two blanks
    // before the next bytes.
    EXPECT_NE(text.find(",\\\n  "), std::string::npos);
    RegDropCache();
    key = Create(HKEY_CURRENT_USER, "Software\\Wrap");
    // The wrapped lines must join to the same 60 bytes when the hive is parsed afresh.
    EXPECT_EQ(Get(key, "Blob"), data);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ImportRemovesKeysAndValues) {
    ASSERT_EQ(RegImportText("REGEDIT4\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Seed]\n"
                            "\"keep\"=\"1\"\n"
                            "\"drop\"=\"2\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Seed\\Old\\Deep]\n"
                            "\"x\"=dword:00000001\n"),
              ERROR_SUCCESS);
    // A minus before the key removes it with what is below it, here "Deep", and lines under such a
    // section are passed over. A minus as data removes the value, found without regard to case.
    // Removing what is not there is no error.
    ASSERT_EQ(RegImportText("REGEDIT4\n\n"
                            "[-HKEY_CURRENT_USER\\Software\\Seed\\Old]\n"
                            "\"ignored\"=\"in a removed key\"\n"
                            "[-HKEY_CURRENT_USER\\Software\\Seed\\NeverWas]\n"
                            "[HKEY_CURRENT_USER\\Software\\Seed]\n"
                            "\"DROP\"=-\n"
                            "\"absent\"=-\n"),
              ERROR_SUCCESS);
    RegDropCache();
    EXPECT_EQ(Export(HKEY_CURRENT_USER, "Software\\Seed"),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Seed]\n\"keep\"=\"1\"\n\n");
    unsigned line = 0;
    // The text is well formed, so this is refused for what it asks and not as ERROR_BADDB. The
    // line is told for this kind of error as well.
    EXPECT_EQ(RegImportText("REGEDIT4\n\n[-HKEY_CURRENT_USER]\n", &line), ERROR_ACCESS_DENIED);
    EXPECT_EQ(line, 3u);
}

struct BadText {
    const char* what;
    const char* text;
    unsigned line;
};

// Apart from the header cases, each text begins with a valid header and holds a single bad place,
// so the expected line can point at nothing else.
const BadText kBadTexts[] = {
    {"no header", "[HKEY_CURRENT_USER\\X]\n", 1},
    {"version 5 header", "Windows Registry Editor Version 5.00\n", 1},
    {"unknown root", "REGEDIT4\n\n[HKEY_NOWHERE\\X]\n", 3},
    {"value before key", "REGEDIT4\n\"a\"=\"b\"\n", 2},
    {"unclosed key", "REGEDIT4\n[HKEY_CURRENT_USER\\X\n", 2},
    {"empty key name", "REGEDIT4\n[HKEY_CURRENT_USER\\X\\\\Y]\n", 2},
    {"unclosed quote", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\n", 3},
    {"bad escape", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\\n\"\n", 3},
    {"bad dword", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:123456789\n", 3},
    {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:1g\n", 3},
    {"hex without comma", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:01 02\n", 3},
    {"continued at end", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:01,\\\n", 3},
    {"bad continuation", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:01,\\\n\"b\"=\"c\"\n", 4},
    {"unknown data", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=qword:1\n", 3},
    {"stray line", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\nstray\n", 3},
};

TEST_F(RegistryTest, ImportOfTextThatDoesNotParseChangesNothing) {
    ASSERT_EQ(RegImportText("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Before]\n\"v\"=\"1\"\n"),
              ERROR_SUCCESS);
    // The file's exact bytes are kept; the comparison at the end would notice even a rewrite with
    // other formatting.
    const std::string before = ReadText(UserHive());
    for (const auto& bad : kBadTexts) {
        SCOPED_TRACE(bad.what);
        // Valid lines before the bad one must not be applied either.
        std::string text = bad.text;
        unsigned line = 0;
        EXPECT_EQ(RegImportText(text, &line), ERROR_BADDB);
        EXPECT_EQ(line, bad.line);
    }
    unsigned line = 0;
    EXPECT_EQ(RegImportText("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Before]\n\"v\"=\"2\"\n"
                            "[HKEY_CURRENT_USER\\Software\\New]\n"
                            "garbage\n",
                            &line),
              ERROR_BADDB);
    EXPECT_EQ(line, 5u);
    EXPECT_EQ(ReadText(UserHive()), before);
    // None of the bad texts may lead to a machine hive being created.
    EXPECT_FALSE(fs::exists(MachineHive()));
}

// ---- Damaged hives -------------------------------------------------------------------------

class DamagedHiveTest : public RegistryTest {
protected:
    // A user hive with a few keys, and a machine hive.
    void SetUp() override {
        RegistryTest::SetUp();
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Intact");
        ASSERT_EQ(SetText(key, "a", "alpha"), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(key, "b", 2), ERROR_SUCCESS);
        // 100 bytes are too many for one line, so the hive holds a continued value, which
        // TruncatedInTheMiddleOfAContinuedValue cuts.
        std::vector<BYTE> blob(100, 0x5A);
        ASSERT_EQ(Set(key, "c", REG_BINARY, blob), ERROR_SUCCESS);
        RegCloseKey(key);
        key = Create(HKEY_LOCAL_MACHINE, "Software\\Machine");
        ASSERT_EQ(SetDword(key, "m", 1), ERROR_SUCCESS);
        RegCloseKey(key);
        // Read after the last write, so it is the complete, valid text from which each test makes
        // its damaged copy.
        good_ = ReadText(UserHive());
    }

    // Every call on HKEY_CURRENT_USER fails, the machine's root still works, and the file
    // keeps exactly the damaged bytes.
    void ExpectCorruptAndUntouched(const std::string& damaged) {
        // SetUp has used this hive in the same process, and the cache is not dropped here: the
        // change of the file alone must make the next call read it again.
        WriteFile(UserHive(), damaged);
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Intact", 0, KEY_READ, &key),
                  ERROR_REGISTRY_CORRUPT);
        // The writing calls matter most: taking the damaged hive for an empty one would replace
        // the user's data with a nearly empty file.
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "rootvalue", 1), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software"), ERROR_REGISTRY_CORRUPT);
        char name[64];
        DWORD size = sizeof name;
        EXPECT_EQ(
            RegEnumKeyEx(HKEY_CURRENT_USER, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_REGISTRY_CORRUPT);
        // The text itself is valid and would add a value to an existing key, so the code must come
        // from the hive and not from the parser.
        EXPECT_EQ(RegImportText("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Intact]\n\"d\"=\"x\"\n"),
                  ERROR_REGISTRY_CORRUPT);
        // HKEY_CLASSES_ROOT needs the user's hive too.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        // The machine's hive is another file.
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Machine", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(SetDword(key, "m", 2), ERROR_SUCCESS);
        RegCloseKey(key);
        const std::string log = testing::internal::GetCapturedStderr();
        // The message must name the damaged file, followed by a colon, so that the user can find
        // and repair it.
        EXPECT_NE(log.find(UserHive().string() + ":"), std::string::npos) << log;
        EXPECT_EQ(ReadText(UserHive()), damaged);
        // Dropping the cache changes nothing: the file is read again, and refused again.
        RegDropCache();
        // Captured to keep the expected message out of the test's output; the text is not checked
        // a second time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "rootvalue", 1), ERROR_REGISTRY_CORRUPT);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadText(UserHive()), damaged);
    }

    std::string good_;
};

TEST_F(DamagedHiveTest, TruncatedAtALineBoundary) {
    // Makes sure that the 14 bytes cut off below, 13 characters and a line feed, are the trailer
    // and nothing else. What remains is well formed line by line, so the missing trailer alone
    // must give it away.
    ASSERT_EQ(good_.substr(good_.size() - 14), "; end of hive\n");
    // Cut off the trailer line only: every key line is still whole.
    ExpectCorruptAndUntouched(good_.substr(0, good_.size() - 14));
}

TEST_F(DamagedHiveTest, TruncatedInTheMiddleOfAContinuedValue) {
    const size_t cut = good_.find(",\\\n");
    ASSERT_NE(cut, std::string::npos);
    // Keeps the comma, the backslash and the line feed, so the file ends just where the next line
    // of bytes should begin.
    ExpectCorruptAndUntouched(good_.substr(0, cut + 3));
}

TEST_F(DamagedHiveTest, TruncatedByOneByte) {
    // The last byte is the line feed after the trailer; even without that alone the hive counts as
    // cut off.
    ExpectCorruptAndUntouched(good_.substr(0, good_.size() - 1));
}

// An existing file of no bytes is damage. A file that does not exist is an empty registry, as
// MissingHiveIsEmptyAndReadsCreateNoFile shows; the two must not be confused.
TEST_F(DamagedHiveTest, EmptyFile) { ExpectCorruptAndUntouched(""); }

TEST_F(DamagedHiveTest, GarbledLine) {
    std::string damaged = good_;
    const size_t at = damaged.find("\"b\"=");
    ASSERT_NE(at, std::string::npos);
    // Replaces four characters by four, so the file keeps its length and its trailer: the damage
    // can be found by parsing the line, not from the size.
    damaged.replace(at, 4, "\x01\x02#!");
    ExpectCorruptAndUntouched(damaged);
}

TEST_F(DamagedHiveTest, KeyOfAnotherRoot) {
    std::string damaged = good_;
    const size_t at = damaged.find("[HKEY_CURRENT_USER\\Software\\Intact]");
    // The opening bracket and HKEY_CURRENT_USER make the 18 characters replaced. The section is
    // well formed, but its root does not belong in the user's file.
    damaged.replace(at, 18, "[HKEY_LOCAL_MACHINE");
    ExpectCorruptAndUntouched(damaged);
}

TEST_F(DamagedHiveTest, RepairedFileIsReadAgain) {
    WriteFile(UserHive(), good_.substr(0, good_.size() - 1));
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Intact", 0, KEY_READ, &key),
              ERROR_REGISTRY_CORRUPT);
    testing::internal::GetCapturedStderr();
    // No cache is dropped after the repair: the refusal must not be remembered once the file has
    // changed.
    WriteFile(UserHive(), good_);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Intact", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "b"), (std::vector<BYTE>{2, 0, 0, 0}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, MissingHiveIsEmptyAndReadsCreateNoFile) {
    HKEY key = nullptr;
    // A missing hive gives the answer for a missing key and not an error about the file, so a
    // first run needs no preparation.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    char name[16];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    size = sizeof name;
    EXPECT_EQ(RegEnumValue(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // With neither type, buffer nor size this asks just whether the value exists.
    EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(UserHive()));
    EXPECT_FALSE(fs::exists(MachineHive()));
}

// ---- Concurrency -----------------------------------------------------------------------------

// "<letter><n>_", built step by step (g++ 12 warns falsely on "p" + std::to_string(n) + "_").
std::string ValuePrefix(char letter, int writer) {
    // Builds one character from the letter. The underscore at the end keeps the writer's number
    // apart from the index that callers append: writer 1 and index 12 give "p1_12".
    std::string prefix(1, letter);
    prefix += std::to_string(writer);
    prefix += '_';
    return prefix;
}

TEST_F(RegistryTest, FourProcessesWritingAtOnceLoseNoValue) {
    constexpr int kProcesses = 4;
    constexpr int kValues = 200;
    std::vector<HANDLE> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The helper writes the given number of values, named by the prefix and an index from 0,
        // each a DWORD holding that index. The prefixes differ, so no child overwrites another's
        // value and each loss can be counted.
        HANDLE child =
            qvt::win::StartProcess({REGISTRY_TEST_HELPER, "write", "Software\\Concurrent",
                                    ValuePrefix('p', p), std::to_string(kValues)});
        ASSERT_NE(child, nullptr);
        children.push_back(child);
    }
    // Waiting starts after the last child was started, so that the four run at the same time.
    for (HANDLE child : children) {
        EXPECT_EQ(WaitForSingleObject(child, 300000), WAIT_OBJECT_0);
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(child, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(child);
    }
    // The children wrote the file; dropping the cache makes sure that the counts below come from
    // it.
    RegDropCache();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Concurrent", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 * 200 = 800. A writer that saved a state read before another's write would have erased
    // that write and lowered the number.
    EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kValues));
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kValues; ++i) {
            // Checks name, type and number of each value, because the right count alone would not
            // show a value with wrong data.
            const std::string name = ValuePrefix('p', p) + std::to_string(i);
            DWORD data = 0xFFFFFFFF;
            DWORD size = sizeof data;
            DWORD type = 0;
            ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&data), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(data, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(root_)) {
        // rfind with position 0 looks at the start of the name alone, so npos means that the name
        // does not begin with the prefix of the temporary files.
        EXPECT_EQ(entry.path().filename().string().rfind(".user.reg.", 0), std::string::npos)
            << entry.path();
    }
}

TEST_F(RegistryTest, TemporaryFilesOfKilledWritersGoAtTheNextWrite) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Left");
    // What a writer killed between creating and renaming its file leaves behind, and the file
    // of a writer at work, which holds it locked.
    const fs::path stale = root_ / ".user.reg.zultmpk1ll3d";
    const fs::path held = root_ / ".user.reg.zultmpn0wnow";
    // Breaks off in the middle of a key name, like a write that was never finished.
    WriteFile(stale, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft");
    WriteFile(held, "REGEDIT4\n");
    const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The lock belongs to this open file and lasts until it is closed. It is what tells a writer
    // at work from one that was killed, whose locks the system has released.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    // An ordinary write to the same hive does the tidying; there is no separate call for it.
    ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(stale));
    // Still locked, so it must stay: removing it would take the file from a writer before its
    // rename.
    EXPECT_TRUE(fs::exists(held));
    ::close(writer);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNoValue) {
    constexpr int kThreads = 4;
    constexpr int kValues = 50;
    // The threads use one handle together, so both the handle and the hive behind it are shared.
    HKEY shared = Create(HKEY_LOCAL_MACHINE, "Software\\Threads");
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([shared, t] {
            for (int i = 0; i < kValues; ++i) {
                // Each thread has its own prefix, so the 4 * 50 = 200 names are all different and
                // a lost write lowers the count.
                const std::string name = ValuePrefix('t', t) + std::to_string(i);
                EXPECT_EQ(SetDword(shared, name.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    RegDropCache();
    // Counted after the joins and from the file, so a value that reached just the cache would be
    // missed here.
    EXPECT_EQ(ValueNames(shared).size(), static_cast<size_t>(kThreads * kValues));
    RegCloseKey(shared);
}

TEST_F(RegistryTest, ReadersRunAlongsideWriters) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Busy");
    // Written before the threads start, so that the readers find at least one value from their
    // first round on.
    ASSERT_EQ(SetDword(key, "seed", 0), ERROR_SUCCESS);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.reserve(2);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([key, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string name = ValuePrefix('w', t) + std::to_string(i);
                EXPECT_EQ(SetDword(key, name.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([key, &done] {
            // The readers run until the writers have finished, however long that takes, so they
            // overlap with the writes.
            while (!done.load()) {
                DWORD values = 0;
                EXPECT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr),
                          ERROR_SUCCESS);
                EXPECT_GE(values, 1u);
                // Starts at 1, so that the stored 0 must really have been copied. The writers do
                // not touch "seed"; another number would mean a half-written state was read.
                DWORD data = 1;
                DWORD size = sizeof data;
                EXPECT_EQ(RegQueryValueEx(key, "seed", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&data), &size),
                          ERROR_SUCCESS);
                EXPECT_EQ(data, 0u);
            }
        });
    }
    // The first two threads are the writers. They must be joined before done is set, and the
    // readers after it: a reader joined earlier would wait for ever.
    threads[0].join();
    threads[1].join();
    done = true;
    threads[2].join();
    threads[3].join();
    // The two writers' 2 * 40 values and "seed".
    EXPECT_EQ(ValueNames(key).size(), 81u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledMidwayLeavesAWholeHive) {
    // Kill a writing process at several moments; the hive must always parse and hold a
    // prefix of its writes.
    size_t roundsWithValues = 0;
    for (int round = 0; round < 5; ++round) {
        // posix_spawn wants pointers to writable characters and a null at the end. The count of
        // 100000 is meant to keep the writer busy until it is killed.
        char* argv[] = {const_cast<char*>(REGISTRY_TEST_HELPER),
                        const_cast<char*>("write"),
                        const_cast<char*>("Software\\Killed"),
                        const_cast<char*>("v"),
                        const_cast<char*>("100000"),
                        nullptr};
        // Kill only once the writer has stored its first value (its start-up time varies a
        // lot on a loaded machine), then a little later each round.
        auto hasValue = [] {
            // Dropped on each try, so that the probe looks at what the writer has put in the file.
            RegDropCache();
            HKEY probe = nullptr;
            if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Killed", 0, KEY_READ, &probe) !=
                ERROR_SUCCESS) {
                return false;
            }
            const bool any = !ValueNames(probe).empty();
            RegCloseKey(probe);
            return any;
        };
        pid_t pid = 0;
        // Started directly and not through StartProcess, because kill and waitpid need the process
        // id.
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Gives up after 30 seconds, so that a writer that stores nothing cannot block the test;
        // the round then goes on to the kill.
        while (!hasValue() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Waits 0, 10, 20, 30 and 40 milliseconds in the five rounds, so that the kill falls at
        // different points of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * round));
        ::kill(pid, SIGKILL);
        // Collects the child and makes sure that it has ended, so the hive can no longer change
        // while it is examined.
        int status = 0;
        ::waitpid(pid, &status, 0);
        RegDropCache();
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Killed", 0, KEY_READ, &key);
        if (rc == ERROR_FILE_NOT_FOUND) {
            continue;  // killed before its first write
        }
        // A hive that was cut off would answer ERROR_REGISTRY_CORRUPT here; the kill must leave
        // either the old file or the new one.
        ASSERT_EQ(rc, ERROR_SUCCESS);
        const std::vector<std::string> names = ValueNames(key);
        roundsWithValues += names.empty() ? 0 : 1;
        // Values are listed in the order of writing, so a prefix means "v0", "v1" and so on
        // without a gap. Where it ends depends on the moment of the kill.
        for (size_t i = 0; i < names.size(); ++i) {
            std::string expected = "v";
            expected += std::to_string(i);
            EXPECT_EQ(names[i], expected);
        }
        RegCloseKey(key);
        // Clears the round's values. Otherwise hasValue would be true at once in the next round,
        // and the kill could come before that writer stored anything.
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Killed"), ERROR_SUCCESS);
    }
    // Without this the test would also pass if no round had got as far as a stored value.
    EXPECT_GT(roundsWithValues, 0u);
}

TEST_F(RegistryTest, ChangesOfAnotherProcessAreSeenWithoutDroppingTheCache) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Seen");
    ASSERT_EQ(SetDword(key, "mine", 1), ERROR_SUCCESS);
    // Fills the cache on purpose, so that the next listing would be out of date if the cache were
    // trusted without a look at the file.
    EXPECT_EQ(ValueNames(key).size(), 1u);  // cached now
    ASSERT_EQ(RunHelper({"write", "Software\\Seen", "theirs", "3"}), 0u);
    // The other process's values follow this one's in order of writing, and "mine" is still there:
    // the helper added to the hive and did not replace it.
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"mine", "theirs0", "theirs1", "theirs2"}));
    RegCloseKey(key);
}

}  // namespace
