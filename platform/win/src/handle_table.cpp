// The process's one handle number space (see win/handle_table.h).
#include "win/handle_table.h"

namespace qvt::win {

namespace {
// Trivially destructible, so it stays usable while other statics are being destroyed.
constinit HandleNumbers g_processHandleNumbers;
}  // namespace

HandleNumbers& ProcessHandleNumbers() noexcept { return g_processHandleNumbers; }

}  // namespace qvt::win
