// What the shell extension's tests share: a system root in which zulshellext is registered,
// the desktop add-in's machine settings (its Office add-in a stand-in that takes every
// document for signed unless its name holds "unsigned"), a folder of files, the object made
// through the registry, and qvt-shell run as a file manager runs it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "shell/shlext.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"
#include "zulshellext/ZulShellExt.h"

namespace zulshellext::test {

namespace fs = std::filesystem;

class ShellExtTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit ShellExtTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_TRUE(zulsignhelper::test::WriteMachineSettings(
            root_.Path() / "install", root_.Path() / "log.txt", KQOFFICE_STANDIN));
        ASSERT_EQ(qvt::test::RegisterServer(ZULSHELLEXT_MODULE), S_OK);
        fs::create_directories(folder_);
    }

    // A file of the test folder with some text.
    fs::path File(const std::string& name, const std::string& text = "some text\n") {
        const fs::path path = folder_ / name;
        fs::create_directories(path.parent_path());
        qvt::test::WriteFile(path, text);
        return path;
    }

    // The object initialised with the files (and the folder dropped on): its answer.
    HRESULT Initialize(const std::vector<fs::path>& files, qvt::com::ComPtr<IContextMenu>& menu,
                       const fs::path& dropFolder = {}) {
        qvt::com::ComPtr<IShellExtInit> init;
        HRESULT hr = CoCreateInstance(CLSID_KVRShSgn, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellExtInit, reinterpret_cast<void**>(&init));
        if (FAILED(hr)) return hr;
        std::vector<std::string> names;
        for (const fs::path& file : files) names.push_back(file.string());
        qvt::com::ComPtr<IDataObject> data;
        if (hr = qvt::shell::CreateFileDataObject(names, &data); FAILED(hr)) return hr;
        LPITEMIDLIST folder =
            dropFolder.empty() ? nullptr : ILCreateFromPath(dropFolder.string().c_str());
        hr = init->Initialize(folder, data.get(), nullptr);
        if (folder != nullptr) ILFree(folder);
        init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
        return hr;
    }

    // Runs qvt-shell with the words given (an answers file first when rules are given).
    qvt::test::ToolResult Shell(std::vector<std::string> words, const std::string& rules = {}) {
        std::vector<std::string> argv{QVT_SHELL};
        if (!rules.empty()) {
            const fs::path answers = root_.Path() / "test.answers";
            qvt::test::WriteFile(answers, rules);
            argv.push_back("--answers");
            argv.push_back(answers.string());
        }
        argv.insert(argv.end(), words.begin(), words.end());
        return qvt::test::RunTool(argv);
    }

    // Simple MAPI loads when the user's mail program is named.
    void NameMailProgram() {
        const fs::path program = root_.Path() / "mailer";
        qvt::test::WriteFile(program, "#!/bin/sh\nexit 0\n");
        fs::permissions(program, fs::perms::owner_all);
        qvt::win::RegKey mail;
        ASSERT_EQ(mail.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT\\Mail",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(mail.WriteString("Program", program.string()), ERROR_SUCCESS);
    }

    qvt::test::ComSystemRoot root_;
    const fs::path folder_ = root_.Path() / "files";
};

}  // namespace zulshellext::test
