// The fixture of the tests that drive qvt-pdf with zuladbsn from the install directory,
// against doubles of the policy selection server and the signing control: a system root
// with the plug-in installed and the doubles registered, the host's letter with its unsigned
// field, and readers of the signature dictionary as qpdf shows it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace zuladbsn_test {

namespace fs = std::filesystem;
using qvt::test::Describe;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::ScopedEnv;
using qvt::test::ToolResult;

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kBlockKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";

class PlugInTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {DOUBLES_MODULE, VQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        fs::create_directories(install_ / "lib" / "pdfplugins");
        fs::create_symlink(ZULADBSN_MODULE, install_ / "lib" / "pdfplugins" / "zuladbsn.so");
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        ASSERT_EQ(product.WriteDword("LogLevel", 8), ERROR_SUCCESS);
        ASSERT_EQ(product.WriteString("LogFile", log_.string()), ERROR_SUCCESS);
        qvt::test::WriteFile(answers_, "msgbox \"\" = 1\n");
    }

    // The LibreOffice letter with the unsigned field "Signature1" at [72 72 272 122],
    // optionally with object streams, in the test's folder "docs".
    fs::path Document(bool objectStreams) {
        const fs::path document = root_.Path() / "docs" / "letter.pdf";
        qvt::test::CopySignableLetter(objectStreams, document);
        return document;
    }

    ToolResult Run(const std::vector<std::string>& argv, int expected = 0) {
        ToolResult result = RunTool(argv);
        EXPECT_EQ(result.exitCode, expected) << Describe(argv, result);
        return result;
    }

    ToolResult Pdf(std::vector<std::string> arguments, int expected = 0) {
        arguments.insert(arguments.begin(),
                         {QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers_.string()});
        return Run(arguments, expected);
    }

    ToolResult Sign(const fs::path& document, std::vector<std::string> options = {},
                    int expected = 0) {
        options.insert(options.end(), {"sign", document.string(), "--field", "Signature1"});
        return Pdf(options, expected);
    }

    // The text of an object as qpdf shows it.
    std::string Object(const fs::path& file, int number) {
        return Run({"qpdf", "--show-object=" + std::to_string(number), file.string()}).output;
    }

    // The number of the object a key of a dictionary's text refers to.
    static int Reference(const std::string& dict, const std::string& key) {
        std::smatch match;
        const std::regex pattern("/" + key + " (\\d+) 0 R");
        return std::regex_search(dict, match, pattern) ? std::stoi(match[1]) : 0;
    }

    // The signature field's object number.
    int FieldNumber(const fs::path& file) {
        const std::string json =
            Run({"qpdf", "--json", "--json-key=acroform", file.string()}).output;
        std::smatch match;
        EXPECT_TRUE(std::regex_search(json, match, std::regex("\"object\": \"(\\d+) 0 R\"")))
            << json;
        return match.empty() ? 0 : std::stoi(match[1]);
    }

    // The signature dictionary's text, "" when the field has none.
    std::string SignatureDictionary(const fs::path& file) {
        const int v = Reference(Object(file, FieldNumber(file)), "V");
        return v == 0 ? std::string() : Object(file, v);
    }

    // The private temporary folder's files of the plug-in and the signing control ("ZUL" and
    // "Zul" names).
    std::vector<std::string> TemporaryZulFiles() {
        char folder[MAX_PATH + 1] = {};
        GetTempPath(sizeof folder, folder);
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name.rfind("ZUL", 0) == 0 || name.rfind("Zul", 0) == 0) names.push_back(name);
        }
        return names;
    }

    qvt::test::ComSystemRoot root_;
    const fs::path install_ = root_.Path() / "install";
    const fs::path answers_ = root_.Path() / "answers.txt";
    const fs::path log_ = root_.Path() / "qvt.log";
    const fs::path signed_ = root_.Path() / "signed.bin";
    ScopedEnv signedEnv_{"ZULADBSN_DOUBLE_SIGNED", signed_.string()};
    ScopedEnv bytes_{"ZULADBSN_DOUBLE_BYTES", "600"};
    ScopedEnv noPlugins_{"QVT_PDF_PLUGINS", ""};
};

// A value of the signature dictionary's text: the text after "/Key " up to the next key.
inline std::string Value(const std::string& dict, const std::string& key) {
    std::smatch match;
    const std::regex pattern("/" + key +
                             " ((\\([^)]*\\))|(\\[[^\\]]*\\])|([^ /]+ 0 R)|(/?[^ /]+))");
    return std::regex_search(dict, match, pattern) ? match[1].str() : std::string("absent");
}

}  // namespace zuladbsn_test
