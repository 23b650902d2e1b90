// The small exports of zulSignHelper, the module loaded by path in a test system root whose
// install directory holds KqOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "officetest/NewerWordSignature.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace zulsignhelper::test {
namespace {

namespace fs = std::filesystem;

// Checks exports that answer without running a whole signing flow: questions about a document, the
// policy view, error texts and argument checks. The fixture writes the machine settings and puts a
// document copy and a folder named like one under a temporary root; each test then loads its own
// Module, so the settings are there first. Whether KQOffice.dll is in the process shows if a call
// went through the add-in. The root is declared before the paths built from it, as members
// initialise in that order.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteMachineSettings(install_, root_.Path() / "log.txt"));
        fs::copy_file(qvt::test::DataPath("fixture.doc"), document_);
        fs::create_directories(folder_);
    }

    // GetModuleHandle only finds a module already in the process and does not load it, so asking
    // does not change the answer.
    bool OfficeLoaded() const {
        return GetModuleHandle(
                   qvt::win::InstalledFile(install_.string(), "KQOffice.dll").c_str()) != nullptr;
    }

    qvt::test::ComSystemRoot root_;
    const fs::path install_ = root_.Path() / "install";
    const fs::path document_ = root_.Path() / "report.doc";
    const fs::path folder_ = root_.Path() / "folder.doc";
};

TEST_F(ExportsTest, OrdinalsNameTheExportsOfTheList) {
    Module module;
    std::ifstream list(ZULSIGNHELPER_EXPORTS);
    ASSERT_TRUE(list) << ZULSIGNHELPER_EXPORTS;
    std::string line;
    int bound = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        int ordinal = 0;
        std::string name;
        // Lines that do not begin with a number and a name are passed over; the total checked at
        // the end catches entries lost this way.
        if (line.empty() || line[0] == '#' || !(fields >> ordinal >> name)) continue;
        EXPECT_EQ(GetProcAddress(module.get(), MAKEINTRESOURCEA(ordinal)),
                  GetProcAddress(module.get(), name.c_str()))
            << ordinal << " " << name;
        ++bound;
    }
    EXPECT_EQ(bound, 16);  // the settings-page provider's three and the add-in's thirteen
}

// The order matters: the add-in must still be absent after the folder and missing-path calls, so
// they come before the first call on a real document.
TEST_F(ExportsTest, AFolderIsNotAskedAboutAndLoadsNoAddIn) {
    Module module;
    EXPECT_EQ(ZSH(module, ZulSignHelperIsDocumentSigned)(CString(folder_.string()), 0), FALSE);
    EXPECT_EQ(ZSH(module, ZulSignHelperIsNewVerSigPresent)(CString(folder_.string())), 0);
    EXPECT_EQ(ZSH(module, ZulSignHelperIsDocumentSigned)(CString("/no/such/file.doc"), 1), FALSE);
    EXPECT_FALSE(OfficeLoaded());
    // A document is asked about through the add-in, which then stays for the next flow.
    EXPECT_EQ(ZSH(module, ZulSignHelperIsDocumentSigned)(CString(document_.string()), 0), FALSE);
    EXPECT_TRUE(OfficeLoaded());
    EXPECT_EQ(ZSH(module, ZulSignHelperViewPolicy)(CString(document_.string())),
              ZULSH_S_NOT_SIGNED);
    // Viewing the policy lets go of the add-in that the signed check left loaded, even when the
    // document has no signature.
    EXPECT_FALSE(OfficeLoaded());
}

TEST_F(ExportsTest, PolicyOfANewerWordSignatureIsNotShown) {
    ASSERT_EQ(officetest::MarkNewerWordSignature(document_.string()), S_OK);
    Module module;
    EXPECT_EQ(ZSH(module, ZulSignHelperIsNewVerSigPresent)(CString(document_.string())), 1);
    EXPECT_EQ(ZSH(module, ZulSignHelperViewPolicy)(CString(document_.string())),
              ZULSH_E_NEW_WORD_SIGNATURE_POLICY);
    // The newer signature is recognised without loading the add-in.
    EXPECT_FALSE(OfficeLoaded());
}

TEST_F(ExportsTest, ErrorTextsComeFromTheCertificateUtility) {
    Module module;
    // Not empty at the start, to show that the call replaces the text.
    CString text = "left over";
    EXPECT_EQ(ZSH(module, ZulSignHelperFormatErrorMessage)(ZULSH_E_NEW_WORD_SIGNATURE, text),
              ZULSH_E_VQWBUTIL);
    EXPECT_EQ(text, "Failed in CoCreateInstance() of VQWBUTIL");
    // The utility loads under a security framework.
    qvt::win::RegKey vendor;
    ASSERT_EQ(vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
    // Registered only now, since the first call needs the utility to be missing.
    ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
    EXPECT_EQ(ZSH(module, ZulSignHelperFormatErrorMessage)(ZULSH_E_NEW_WORD_SIGNATURE, text), S_OK);
    EXPECT_EQ(text, "Cannot sign the document. Use Inkwright Word plug-in to sign the document.");
}

TEST_F(ExportsTest, ListsThatDoNotMatchAreRefusedBeforeAnythingStarts) {
    Module module;
    ZulSignHelperNames inputs = Names({root_.Path() / "a.txt", root_.Path() / "b.txt"});
    ZulSignHelperNames outputs = Names({root_.Path() / "a.qvt"});
    // Two entries match the two inputs, so in the first call only the output list has the wrong
    // length.
    ZulSignHelperResults results(2, 0);
    ZulSignHelperResults short_(1, 0);
    EXPECT_EQ(ZSH(module, ZulSignHelperSignFiles)(FALSE, &inputs, &outputs, &results, ""),
              E_INVALIDARG);
    // Now the outputs match, which leaves the one-entry result list as the only mismatch.
    outputs = inputs;
    EXPECT_EQ(ZSH(module, ZulSignHelperEncryptFiles)(FALSE, &inputs, &outputs, &short_, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(ZSH(module, ZulSignHelperSignAndEncryptFiles)(FALSE, nullptr, &outputs, &results, ""),
              E_INVALIDARG);
    EXPECT_EQ(ZSH(module, ZulSignHelperOverwriteLastSignature)(&inputs, nullptr, ""), E_INVALIDARG);
    EXPECT_EQ(ZSH(module, ZulSignHelperMailFiles)(nullptr), E_INVALIDARG);
    // The refused calls given this list wrote no code into it.
    EXPECT_EQ(results, (ZulSignHelperResults{0, 0}));
}

}  // namespace
}  // namespace zulsignhelper::test
