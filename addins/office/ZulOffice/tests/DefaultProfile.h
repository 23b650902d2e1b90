// The installation's default profile for the flow tests: built with the policy library, signed
// by the token signer's self-issued certificate, which the machine is made to trust, and
// named in the product's settings; forgotten again when the object goes.
#pragma once

#include <filesystem>
#include <vector>

#include "psui_test_support.h"

namespace zuloffice::test {

class DefaultProfile {
public:
    // `certificate` (DER) and its PEM files sign the profile of the statements.
    DefaultProfile(std::vector<POLICY_HANDLE> statements, const std::string& certificate,
                   const std::filesystem::path& keyFile,
                   const std::filesystem::path& certificateFile,
                   const std::filesystem::path& scratch);
    ~DefaultProfile();
    DefaultProfile(const DefaultProfile&) = delete;
    DefaultProfile& operator=(const DefaultProfile&) = delete;
};

}  // namespace zuloffice::test
