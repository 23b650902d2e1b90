// The fixture of the profile manager's tests: the toolkit stand-in's profiles made by the
// openssl command once per program, a fresh system root per test with the stored profile
// list's key, INI files of that root, and the list of logged-in objects emptied around
// each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProfileState.h"
#include "ToolkitOps.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"
#include "win/registry.h"

namespace qvt::entprofile::test {

class EntDeskTest : public ui::testing::ScriptedTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A file of the profiles' folder (see make-profiles.sh), and its bytes.
    static std::string File(const std::string& name);
    static qvt::test::Bytes Der(const std::string& name);
    // An INI file of the test's system root with the Entrust section's lines.
    std::string Ini(const std::string& lines, const std::string& name = "entrust.ini");
    // A setting of the main key under HKEY_CURRENT_USER.
    void SetSetting(const char* name, const std::string& text);
    void SetSetting(const char* name, DWORD value);
    // Answers the next login prompt with a password (and another profile path when given).
    void AnswerPrompt(const std::string& password, const std::string& profile = "");

    // A profile record over texts that live as long as the test.
    EntrustProfile Profile(const std::string& profile, const std::string& ini,
                           const char* password = nullptr);
    // The current profile file of the object at `index` of the list.
    static std::string ProfileOf(size_t index);

    qvt::test::SystemRoot systemRoot_;

private:
    std::vector<std::unique_ptr<std::string>> texts_;
    static inline std::unique_ptr<qvt::test::TempDir> folder_;
};

}  // namespace qvt::entprofile::test
