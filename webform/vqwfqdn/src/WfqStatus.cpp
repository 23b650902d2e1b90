/*
 * Turns string table ids into the status text that the page reads. Each call replaces the text
 * before it, so the status tells only the last outcome.
 */
#include "WfqStatus.h"

#include <cstdio>

#include "com/server.h"
#include "log/DirectLog.h"
#include "res/resources.h"

namespace qvt::vqwfqdn {

namespace {
constexpr char kTag[] = "VQWFQDN";
// The composed texts' buffer of 1024 characters with its terminator.
constexpr size_t kComposedMax = 1023;
}  // namespace

void WfqStatus::SetStatus(UINT id) {
    char text[1024] = {};
    if (LoadString(com::ThisModule(), id, text, sizeof text) <= 0) {
        QVT_DIRECT_ERROR(kTag, "Invalid status ID %d", static_cast<int>(id));
        text_.clear();
        return;
    }
    text_ = text;
}

void WfqStatus::SetComposed(UINT id, const std::string& detail) {
    SetStatus(id);
    // SetStatus has put the id's text into text_; "Failed :" and "x" give " Failed : x".
    std::string composed = " " + text_ + " " + detail;
    if (composed.size() > kComposedMax) composed.resize(kComposedMax);
    text_ = std::move(composed);
}

}  // namespace qvt::vqwfqdn
