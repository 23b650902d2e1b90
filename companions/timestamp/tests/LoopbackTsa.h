// A loopback time-stamping authority for tests: made by make_tsa.sh in a folder of its own
// and served on a free port of 127.0.0.1 by loopback_tsa.py (around `openssl ts -reply`), in
// a process that lives as long as the object. `scripts` is the folder of the two scripts.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

extern char** environ;

namespace qvt::timestamp::test {

class LoopbackTsa {
public:
    explicit LoopbackTsa(const std::filesystem::path& scripts) {
        const auto made = qvt::test::RunTool(
            {"bash", (scripts / "make_tsa.sh").string(), folder_.Path().string()});
        if (made.exitCode != 0) {
            ADD_FAILURE() << qvt::test::Describe({"make_tsa.sh"}, made);
            return;
        }
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = (scripts / "loopback_tsa.py").string();
        const std::string folder = folder_.Path().string();
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
        EXPECT_GT(port_, 0) << "the loopback TSA did not start";
    }
    ~LoopbackTsa() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    LoopbackTsa(const LoopbackTsa&) = delete;
    LoopbackTsa& operator=(const LoopbackTsa&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::filesystem::path File(const char* name) const { return folder_.Path() / name; }

    // Makes the authority the time-stamp provider of that name in the machine's settings (the
    // address "/tsa" and the authority's certificate as the trust anchor), as a policy's
    // time-stamp statement names its provider.
    void ProvideAs(const std::string& provider) const {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                             ("Software\\Quenda Technologies\\quenda QVT\\TimeStamp\\Providers\\" +
                              provider)
                                 .c_str(),
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("URL", Url("/tsa")), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("TrustAnchors", File("ca.pem").string()), ERROR_SUCCESS);
    }

private:
    qvt::test::TempDir folder_{"loopback_tsa"};
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qvt::timestamp::test
