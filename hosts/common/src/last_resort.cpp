// The last resort of every host program: an exception that nothing in the program caught
// ends it with one line in words on standard error and status 3 (the work failed), never
// with an abort. Files the program writes are replaced whole, so none is left half-written.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

[[noreturn]] void EndInWords() {
    std::string what = "the program stopped on an error it did not expect";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
            what = "an error of an unknown kind";
        }
    }
    std::fprintf(stderr, "%s: internal error: %s\n", program_invocation_short_name, what.c_str());
    std::fflush(nullptr);
    std::_Exit(3);
}

[[maybe_unused]] const std::terminate_handler kPrevious = std::set_terminate(EndInWords);

}  // namespace
