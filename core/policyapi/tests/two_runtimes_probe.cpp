// Stands in for asnkit: a shared object with its own copy of the ASN.1 runtime and codec and
// its own schema tables, loaded into the same process as the policy library.
#include <memory>
#include <vector>

#include "asn1codec/codec.h"
#include "asn1rt/runtime.h"
#include "codectest/QVTPolicyModule.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::vector<std::unique_ptr<asn1codec::FrameHold>> g_held;
}

PROBE_EXPORT void probe_set_error(int code) { asn1rt::set_last_error(code, "probe %d", code); }
PROBE_EXPORT int probe_error_code() { return asn1rt::last_error().code; }

// Takes every recovery frame of this copy of the codec; answers the frames in use.
PROBE_EXPORT int probe_hold_all_frames() {
    while (asn1codec::asn_frames_in_use() < asn1codec::kMaxFrames) {
        g_held.push_back(std::make_unique<asn1codec::FrameHold>());
    }
    return asn1codec::asn_frames_in_use();
}
PROBE_EXPORT void probe_release_frames() { g_held.clear(); }

// Decodes a UserInfo with this copy's tables: 0, or -1.
PROBE_EXPORT int probe_decode_user(const uint8_t* bytes, int len) {
    asn1rt::PE* pe = asn1rt::str2pe(bytes, len);
    if (pe == nullptr) return -1;
    void* value = nullptr;
    int rc = asn1codec::asn_decode_value(codectest::QVTPolicyModule::UserInfo_desc, pe, 1, &value);
    asn1rt::pe_free(pe);
    asn1codec::asn_free_value(codectest::QVTPolicyModule::UserInfo_desc, value);
    return rc;
}
