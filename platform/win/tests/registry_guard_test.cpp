// The registry functions behind the boundary guard: an allocation that fails anywhere inside
// a call answers ERROR_NOT_ENOUGH_MEMORY and writes a line naming the function, and leaves
// the registry as it was or as the call would have left it.
//
// This program replaces the global operator new so that a test can make the n-th
// allocation from a point on fail; it has a file of its own because the replacement is
// process-wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "testing/SystemRoot.h"
#include "win/registry.h"

namespace {

// Allocations left before the one that fails; 0: none fails.
long g_allocationsBeforeFailure = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (g_allocationsBeforeFailure > 0 && --g_allocationsBeforeFailure == 0) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace win::test {
namespace {

// Makes the n-th allocation from now fail while the object lives.
class FailingAllocation {
public:
    explicit FailingAllocation(long n) { g_allocationsBeforeFailure = n; }
    ~FailingAllocation() { g_allocationsBeforeFailure = 0; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // Whether the failure came (the allocation was reached).
    static bool Came() { return g_allocationsBeforeFailure == 0; }
};

class RegistryGuardTest : public qvt::test::SystemRootTest {
protected:
    static std::string Text(HKEY key, const char* name) {
        char text[64] = {};
        DWORD size = sizeof text - 1;
        DWORD type = 0;
        const LONG status =
            RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        if (status != ERROR_SUCCESS) {
            std::string failed = "error ";
            failed += std::to_string(status);
            return failed;
        }
        return text;
    }
    static LONG SetText(HKEY key, const char* name, const std::string& text) {
        return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
    }
};

// Every allocation of a key's creation and of a value's write in turn is made to fail: the
// call answers the memory code with a line naming it, or succeeds when the failure was not
// reached; the registry then holds either the old state or the new one.
TEST_F(RegistryGuardTest, AFailedAllocationAnywhereAnswersNotEnoughMemory) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Guarded", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "Value", "old"), ERROR_SUCCESS);

    struct Call {
        const char* function;
        LONG (*run)(HKEY key);
        const char* expected;  // the value afterwards, when the call succeeded
    };
    const Call calls[] = {
        {"RegCreateKeyEx",
         [](HKEY key) {
             HKEY sub = nullptr;
             const LONG status =
                 RegCreateKeyEx(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
             if (status == ERROR_SUCCESS) {
                 RegCloseKey(sub);
             }
             return status;
         },
         "old"},
        {"RegSetValueEx", [](HKEY key) { return SetText(key, "Value", "new"); }, "new"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.function);
        bool succeeded = false;
        int failures = 0;
        for (long n = 1; !succeeded && n < 10000; ++n) {
            SCOPED_TRACE(n);
            LONG status;
            bool came;
            testing::internal::CaptureStderr();
            {
                FailingAllocation failing(n);
                status = call.run(key);
                came = FailingAllocation::Came();
            }
            const std::string line = testing::internal::GetCapturedStderr();
            if (!came) {
                EXPECT_EQ(status, ERROR_SUCCESS);
                succeeded = true;
            } else {
                ++failures;
                ASSERT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
                EXPECT_NE(line.find(std::string(call.function) + ": std::bad_alloc"),
                          std::string::npos)
                    << line;
            }
            const std::string value = Text(key, "Value");
            EXPECT_TRUE(value == "old" || value == call.expected) << value;
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(failures, 0);
        EXPECT_EQ(Text(key, "Value"), call.expected);
    }
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyEx(key, "Sub", 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);
}

}  // namespace
}  // namespace win::test
