// Wiping and comparing secrets, over OpenSSL's primitives made for that, and keeping the
// process out of core files while it holds one.
#include "win/secret.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

#include <mutex>

namespace qvt::win {

namespace {

struct Holds {
    std::mutex lock;
    size_t count = 0;
    int dumpableBefore = 0;  // the process's setting when the first hold began
};
Holds& SecretHolds() {
    static auto* holds = new Holds;  // lives until the process ends: secrets may outlive statics
    return *holds;
}

}  // namespace

// prctl(2) PR_SET_DUMPABLE: a process that is not dumpable writes no core file (unless the
// machine's administrator asks for cores of such processes, readable by root alone), and
// other processes of the user cannot attach to it or read its memory.
void HoldSecretMemory() noexcept {
    Holds& holds = SecretHolds();
    const std::lock_guard guard(holds.lock);
    if (holds.count++ == 0) {
        holds.dumpableBefore = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        if (holds.dumpableBefore > 0) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

void ReleaseSecretMemory() noexcept {
    Holds& holds = SecretHolds();
    const std::lock_guard guard(holds.lock);
    if (holds.count > 0 && --holds.count == 0 && holds.dumpableBefore > 0) {
        prctl(PR_SET_DUMPABLE, holds.dumpableBefore, 0, 0, 0);
    }
}

void CleanseMemory(void* data, size_t size) noexcept {
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

bool ConstantTimeEqual(const void* a, const void* b, size_t size) noexcept {
    return size == 0 || CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace qvt::win
