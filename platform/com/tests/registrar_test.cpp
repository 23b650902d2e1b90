// Registry scripts run against a fresh registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "com/registrar.h"
#include "testing/SystemRoot.h"
#include "win/registry.h"

namespace {

class RegistrarTest : public qvt::test::SystemRootTest {
protected:
    static std::string Export() {
        std::string text;
        qvt::win::RegExportText(HKEY_LOCAL_MACHINE, "Software", text);
        return text;
    }
    static HRESULT Run(const std::string& script, bool registering) {
        const qvt::com::RegistrarReplacement replacements[] = {{"MODULE", "/opt/qvt/x.so"}};
        return qvt::com::RegistrarRunScript(script, replacements, registering);
    }
    static void Import(const std::string& text) {
        ASSERT_EQ(qvt::win::RegImportText("REGEDIT4\n\n" + text), ERROR_SUCCESS);
    }
};

TEST_F(RegistrarTest, RegistersValuesOfEachType) {
    ASSERT_EQ(Run(R"(HKLM
{
    NoRemove Software
    {
        Test = s 'it''s %MODULE% at 100%%'
        {
            val Number = d '0x2A'
            val Decimal = d '4294967295'
            val Bytes = b '00ff10'
            'With Space' = s ''
        }
    }
})",
                  true),
              S_OK);
    const std::string text = Export();
    EXPECT_NE(text.find("@=\"it's /opt/qvt/x.so at 100%\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Number\"=dword:0000002a"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Decimal\"=dword:ffffffff"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Bytes\"=hex:00,ff,10"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Test\\With Space]"), std::string::npos)
        << text;
}

TEST_F(RegistrarTest, ForceRemoveReplacesAndDeleteDeletes) {
    Import(
        "[HKEY_LOCAL_MACHINE\\Software\\Forced\\Stale]\n\"Old\"=\"x\"\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Gone\\Deep]\n\n");
    ASSERT_EQ(Run(R"(HKLM
{
    NoRemove Software
    {
        ForceRemove Forced = s 'fresh'
        Delete Gone
    }
})",
                  true),
              S_OK);
    const std::string text = Export();
    EXPECT_EQ(text.find("Stale"), std::string::npos) << text;
    EXPECT_EQ(text.find("Gone"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Forced]\n@=\"fresh\""), std::string::npos)
        << text;
}

TEST_F(RegistrarTest, RemovalKeepsWhatOthersPutThere) {
    const char* script = R"(HKLM
{
    NoRemove Software
    {
        Shared = s 'ours'
        {
            Mine = s 'ours too'
            val Flag = d '1'
        }
        Alone = s 'ours'
    }
})";
    Import("[HKEY_LOCAL_MACHINE\\Software\\Shared\\Theirs]\n\n");
    ASSERT_EQ(Run(script, true), S_OK);
    ASSERT_EQ(Run(script, false), S_OK);
    // "Shared" holds someone else's subkey, so it stays; what is ours alone goes.
    const std::string text = Export();
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Shared\\Theirs]"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Mine"), std::string::npos) << text;
    EXPECT_EQ(text.find("Flag"), std::string::npos) << text;
    EXPECT_EQ(text.find("Alone"), std::string::npos) << text;

    // Without anyone else's entries, removal leaves the registry as it was.
    Import("[-HKEY_LOCAL_MACHINE\\Software\\Shared]\n\n");
    const std::string empty = Export();
    ASSERT_EQ(Run(script, true), S_OK);
    ASSERT_EQ(Run(script, false), S_OK);
    EXPECT_EQ(Export(), empty);
}

TEST_F(RegistrarTest, RefusesBadScriptsWithoutChangingAnything) {
    const char* const scripts[] = {
        "HKLM { Software = s 'x' ",            // unclosed block
        "HKXX { Software }",                   // unknown root
        "HKLM { Software = q 'x' }",           // unknown value type
        "HKLM { Software = d 'x' }",           // not a number
        "HKLM { Software = d '4294967296' }",  // too large
        "HKLM { Software = b 'abc' }",         // odd digits
        "HKLM { Software = s '%UNKNOWN%' }",   // unknown replacement
        "HKLM { Software = s 'unterminated }",
        "HKLM { val Top = s 'x' }",                       // a value outside any key
        "HKLM { Software { A = s 'fine' } } HKLM { = }",  // error after a good part
    };
    const std::string before = Export();
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        EXPECT_EQ(Run(script, true), DISP_E_EXCEPTION);
        EXPECT_EQ(Export(), before);
    }
    std::string deep = "HKLM {";
    for (int i = 0; i < 40; ++i) deep += " K {";
    for (int i = 0; i < 40; ++i) deep += " }";
    deep += " }";
    EXPECT_EQ(Run(deep, true), DISP_E_EXCEPTION);
}

}  // namespace
