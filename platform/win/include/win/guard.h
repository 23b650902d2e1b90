// The boundary guard: the one place where an exception stops at a C export or a COM method.
//
// A function that crosses a component boundary answers a result code, never an exception.
// Its body runs inside Guard, which turns std::bad_alloc into the caller's out-of-memory
// code, any other exception into the caller's failure code, and hands the exception's text
// to a reporter (the deliverable's logger, see LogGuardFailure in log/QvtLog.h). The
// platform layer sits below the logger, so the reporter is a plain function pointer that
// the caller supplies; null reports nothing. The platform's own functions (the registry,
// the component runtime's objects of classes that name no reporter) report through
// ReportToStandardError, like the platform's other diagnostics.
//
// The codes and the reporter are fixed per deliverable (or per kind of method), so the call
// site is one line:
//
//   constexpr char kLogTag[] = "ASNKIT";
//   constexpr qvt::win::GuardCodes<int> kGuard{AU_ERR_MEMORY, AU_ERR_INTERNAL,
//                                              LogGuardFailure<kLogTag>};
//   int AU_Something(...) { return qvt::win::Guard(kGuard, [&] { return Something(...); }); }
//
// A function without a result passes only the reporter: Guard(Report, [&] { ... }).
//
// HRESULT methods use HResultGuard (E_OUTOFMEMORY, and E_FAIL unless another failure code
// is given, e.g. DISP_E_EXCEPTION for IDispatch::Invoke):
//
//   STDMETHODIMP Sign(...) { return qvt::win::Guard(qvt::win::HResultGuard(Report), [&] {...}); }
//
// The place of the call (file, line, function) is taken from the call site without a macro.
// Nothing here allocates; the guard itself never throws (a reporter must not either).
#pragma once

#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

#include "win/types.h"

namespace qvt::win {

// Where a guarded body ran: the guard's call site.
struct GuardSite {
    const char* file;
    int line;
    const char* function;
};

// The function's name as reports show it. g++ names an instance of a function template with
// its argument list ("CreateInstance<>"), clang without it: reports show the bare name, the
// same from both compilers.
QVT_WIN_API std::string_view GuardFunctionName(const char* function) noexcept;

// Receives what escaped a guarded body; `what` is the exception's text, never null.
using GuardReporter = void (*)(const GuardSite& where, const char* what) noexcept;

// The answers of a guarded function when its body throws.
template <class Code>
struct GuardCodes {
    Code outOfMemory;  // std::bad_alloc
    Code failure;      // any other exception
    GuardReporter report = nullptr;
};

// A reporter that writes one line to the standard error stream:
//   "qvt: <file>(<line>) <function>: <text>"
QVT_WIN_API void ReportToStandardError(const GuardSite& where, const char* what) noexcept;

// The reporter of a class's methods: the class's own when it names one,
//   static constexpr qvt::win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;
// and ReportToStandardError otherwise. Used by the component runtime's object templates.
template <class T>
constexpr GuardReporter ReporterOf() {
    if constexpr (requires { T::kGuardReporter; }) {
        return T::kGuardReporter;
    } else {
        return ReportToStandardError;
    }
}

// The codes of a method that answers an HRESULT.
constexpr GuardCodes<HRESULT> HResultGuard(GuardReporter report = nullptr,
                                           HRESULT failure = E_FAIL) {
    return GuardCodes<HRESULT>{E_OUTOFMEMORY, failure, report};
}

// Runs `body` (which returns a value convertible to Code) and answers its result, or the
// code for the exception that left it. The last three arguments are filled in at the call
// site; callers never pass them.
template <class Code, class Body>
Code Guard(const GuardCodes<Code>& codes, Body&& body, const char* file = __builtin_FILE(),
           int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) noexcept {
    static_assert(std::is_convertible_v<std::invoke_result_t<Body&>, Code>,
                  "a guarded body answers the guard's code type");
    // The text belongs to the exception, so it is reported inside the handler.
    auto report = [&](const char* what) noexcept {
        if (codes.report != nullptr) {
            codes.report(GuardSite{file, line, function}, what != nullptr ? what : "");
        }
    };
    try {
        return static_cast<Code>(body());
    } catch (const std::bad_alloc& e) {
        report(e.what());
        return codes.outOfMemory;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("an exception of unknown type");
    }
    return codes.failure;
}

// The same for a function that answers nothing: the body runs, and what escapes it is only
// reported.
template <class Body>
void Guard(GuardReporter report, Body&& body, const char* file = __builtin_FILE(),
           int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) noexcept {
    static_assert(std::is_void_v<std::invoke_result_t<Body&>>,
                  "a body with a result needs the codes form");
    const GuardCodes<int> codes{0, 0, report};
    Guard(
        codes,
        [&] {
            body();
            return 0;
        },
        file, line, function);
}

}  // namespace qvt::win
