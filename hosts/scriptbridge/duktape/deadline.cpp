// The interrupt check of the suite's Duktape (duk_config.h): a heap's udata, when it has one,
// is the deadline its scripts run until (scriptbridge::Deadline).
#include <chrono>

extern "C" int qvt_duktape_deadline_passed(void* udata) {
    if (udata == nullptr) return 0;
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(udata);
    return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}
