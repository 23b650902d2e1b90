// The boundary guard: codes for what escapes a body, the report and the call site.
#include "win/guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win::test {
namespace {

// Owned strings, since the text behind an exception's what() goes when the exception is destroyed,
// and the tests read it after Guard has returned.
struct Report {
    std::string file;
    int line;
    std::string function;
    std::string what;
};
std::vector<Report> g_reports;

// Because this is noexcept, a failed allocation in push_back would end the program instead of
// reaching the test. The text must not be null: it is turned into a std::string.
void Record(const qvt::win::GuardSite& where, const char* what) noexcept {
    g_reports.push_back({where.file, where.line, where.function, what});
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override { g_reports.clear(); }
};

// The first code answers std::bad_alloc and the second any other exception; the reporter comes
// last.
constexpr qvt::win::GuardCodes<int> kCodes{2, 1, Record};

TEST_F(GuardTest, ExceptionsBecomeTheCallersCodes) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int expected;
        const char* reported;  // null: nothing reported
    };
    // The throwing lambdas spell out "-> int" because a body that only throws would be deduced as
    // void and not fit std::function<int()>. bad_array_new_length derives from bad_alloc, so it
    // gets 2 as well but keeps its own text. The thrown int has no what(), hence the fixed
    // wording.
    const Case cases[] = {
        {"result", [] { return 7; }, 7, nullptr},
        {"bad_alloc", []() -> int { throw std::bad_alloc(); }, 2, "std::bad_alloc"},
        {"bad_array_new_length", []() -> int { throw std::bad_array_new_length(); }, 2,
         "std::bad_array_new_length"},
        {"std::exception", []() -> int { throw std::runtime_error("broken"); }, 1, "broken"},
        {"other", []() -> int { throw 42; }, 1, "an exception of unknown type"},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not per case: without this the second throwing case would find
        // two reports.
        g_reports.clear();
        EXPECT_EQ(qvt::win::Guard(kCodes, c.body), c.expected) << c.name;
        if (c.reported == nullptr) {
            EXPECT_TRUE(g_reports.empty()) << c.name;
        } else {
            // Must stop the test here, as the next line indexes the vector.
            ASSERT_EQ(g_reports.size(), 1u) << c.name;
            EXPECT_EQ(g_reports[0].what, c.reported) << c.name;
        }
    }
}

TEST_F(GuardTest, ReportNamesTheCallSite) {
    // Holds only while the guarded call stands on the very next line; anything put between the two
    // makes the expected number wrong.
    const int line = __LINE__ + 1;
    EXPECT_EQ(qvt::win::Guard(kCodes, []() -> int { throw std::logic_error("x"); }), 1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].file, __FILE__);
    EXPECT_EQ(g_reports[0].line, line);
    // TEST_F puts the body into a method of this name.
    EXPECT_EQ(g_reports[0].function, "TestBody");
}

// The cut is at the first "<" of a closed argument list: cutting "Read<std::vector<unsigned char>
// >" at the last one would leave "Read<std::vector". The two operators have only one bracket each
// and stay whole.
TEST(GuardFunctionNameTest, ReportsTheBareNameOfATemplateInstance) {
    const struct {
        const char* function;
        std::string_view shown;
    } cases[] = {
        {"TestBody", "TestBody"},
        {"CreateInstance<>", "CreateInstance"},
        {"Read<std::vector<unsigned char> >", "Read"},
        {"operator<", "operator<"},
        {"operator>", "operator>"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::win::GuardFunctionName(c.function), c.shown)
            << (c.function != nullptr ? c.function : "null");
    }
}

TEST_F(GuardTest, NoReporterStillAnswersTheCodes) {
    constexpr qvt::win::GuardCodes<LONG> kQuiet{ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR};
    EXPECT_EQ(qvt::win::Guard(kQuiet, []() -> LONG { throw std::bad_alloc(); }),
              ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(qvt::win::Guard(kQuiet, []() -> LONG { throw std::out_of_range("r"); }),
              ERROR_INTERNAL_ERROR);
    EXPECT_EQ(qvt::win::Guard(kQuiet, [] { return ERROR_SUCCESS; }), ERROR_SUCCESS);
}

TEST_F(GuardTest, HResultMethodsAnswerOutOfMemoryOrTheirFailure) {
    EXPECT_EQ(qvt::win::Guard(qvt::win::HResultGuard(Record),
                              []() -> HRESULT { throw std::bad_alloc(); }),
              E_OUTOFMEMORY);
    EXPECT_EQ(qvt::win::Guard(qvt::win::HResultGuard(Record),
                              []() -> HRESULT { throw std::runtime_error("r"); }),
              E_FAIL);
    // The second argument takes the place of E_FAIL. The cast is needed because the literal is too
    // large for a signed 32-bit integer.
    constexpr HRESULT kDispException = static_cast<HRESULT>(0x80020009);
    EXPECT_EQ(qvt::win::Guard(qvt::win::HResultGuard(nullptr, kDispException),
                              []() -> HRESULT { throw std::runtime_error("r"); }),
              kDispException);
    EXPECT_EQ(qvt::win::Guard(qvt::win::HResultGuard(), [] { return S_FALSE; }), S_FALSE);
    // Two of the four calls both throw and have a reporter; the third throws without one and the
    // fourth returns normally.
    EXPECT_EQ(g_reports.size(), 2u);
}

TEST_F(GuardTest, AFunctionWithoutAResultOnlyReports) {
    int ran = 0;
    qvt::win::Guard(Record, [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(g_reports.empty());
    qvt::win::Guard(Record, [] { throw std::runtime_error("lost"); });
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].what, "lost");
    EXPECT_EQ(g_reports[0].file, __FILE__);
}

TEST_F(GuardTest, TheGuardItselfNeverThrows) {
    auto throwing = []() -> int { throw 1; };
    // Checked at compile time; the call is never run. The lambda itself may throw, so the promise
    // has to come from Guard.
    static_assert(noexcept(qvt::win::Guard(kCodes, throwing)));
}

}  // namespace
}  // namespace win::test
