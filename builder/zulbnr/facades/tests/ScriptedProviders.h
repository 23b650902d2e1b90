// Scripted provider objects for the facades' tests: a server module whose ten classes stand
// in for the two provider families (registered by the test under the real class
// identifiers, or left out to make a family missing). Each call is written to a journal as
// "<family>:<method>" ("PKI" or "PIN"), answers what the test scripted (S_OK unless told
// otherwise), and on success fills its outputs with small known values. Every output is
// counted until it comes back through the object's free method, so a test sees whether the
// facade gave each provider copy back to the provider that made it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace facades::test {

struct ProviderScript {
    // "<family>:<method>" -> the answer; absent: S_OK.
    std::map<std::string, HRESULT> answers;
    // "<family>:<method>" -> a flag written by flag methods (IsValidCSP,
    // DoesCertContainPvtKey...); absent: 1.
    std::map<std::string, LONG> flags;
    // Families whose GetCertCSPInfo answers success without a provider name.
    std::vector<std::string> unnamedKeyInfo;
    std::vector<std::string> journal;
    // Outputs handed out and not yet given back, per family.
    std::map<std::string, int> outstanding;
    int liveObjects = 0;

    void Reset() { *this = ProviderScript{}; }
};

// The module's one script ("ScriptedProviderScript", looked up with dlsym).
using ScriptAccess = ProviderScript* (*)();

}  // namespace facades::test
