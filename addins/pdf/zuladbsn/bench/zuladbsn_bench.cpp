// zuladbsn_bench [--benchmark_...]: the document is made once in $TMPDIR (1 GiB, or
// $QVT_BENCH_MIB MiB: one large stream and an unsigned signature field), then
//   SignWithZuladbsn   copies it (untimed) and signs the copy with qvt-pdf and zuladbsn, the
//                      policy selection server and the signing control being the tests'
//                      doubles in a system root of the run's own
//   SignWithHostOnly   the same with the host's test plug-in: the viewer's own incremental
//                      save and digest of the ranges (the reference)
// Each reports the peak resident memory of qvt-pdf (max_rss_mib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "win/reg_key.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The document's folder, under the TMPDIR the run was started with.
const fs::path& Folder() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp != nullptr ? tmp : "/tmp") / "zuladbsn_bench";
    }();
    return folder;
}

// Runs a program with its output dropped; its peak resident size in KiB (aborts when it
// fails).
long Run(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::abort();
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::abort();
    }
    return usage.ru_maxrss;
}

const fs::path& Document() {
    static const fs::path path = [] {
        const fs::path made = Folder() / "large.pdf";
        if (!fs::exists(made)) {
            fs::create_directories(Folder());
            const char* mib = std::getenv("QVT_BENCH_MIB");
            Run({"python3", QVT_MAKE_LARGE_PDF, made.string(), mib != nullptr ? mib : "1024"});
        }
        return made;
    }();
    return path;
}

// The system root the plug-in runs in: the doubles and the certificate utility registered,
// the plug-in alone in a folder of its own.
struct Environment {
    Environment() {
        qvt::win::RegKey vendor;
        vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS);
        vendor.WriteDword("Sec_Frk", 1);
        if (FAILED(qvt::test::RegisterServer(DOUBLES_MODULE)) ||
            FAILED(qvt::test::RegisterServer(VQWBUTIL_SERVER))) {
            std::abort();
        }
        fs::create_directories(plugins);
        fs::create_symlink(ZULADBSN_MODULE, plugins / "zuladbsn.so");
    }
    qvt::test::ComSystemRoot root;
    const fs::path plugins = root.Path() / "plugins";
};

void Sign(benchmark::State& state, const std::string& pluginFolder) {
    const fs::path copy = Folder() / "signed.pdf";
    setenv("QVT_PDF_PLUGINS", pluginFolder.c_str(), 1);
    setenv("QVT_UI_BACKEND", "scripted", 1);
    setenv("ZULADBSN_DOUBLE_BYTES", "2048", 1);
    long rss = 0;
    for (auto _ : state) {
        fs::copy_file(Document(), copy, fs::copy_options::overwrite_existing);
        const auto start = std::chrono::steady_clock::now();
        rss = std::max(rss, Run({QVT_PDF_PROGRAM, "sign", copy.string(), "--field", "Signature1"}));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["max_rss_mib"] = static_cast<double>(rss) / 1024;
    fs::remove(copy);
}

const Environment* gEnvironment = nullptr;

void SignWithZuladbsn(benchmark::State& state) { Sign(state, gEnvironment->plugins.string()); }

void SignWithHostOnly(benchmark::State& state) { Sign(state, QVT_PDF_PLUGIN_DIR); }

BENCHMARK(SignWithZuladbsn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SignWithHostOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Document();  // before the system root points TMPDIR elsewhere
    {
        const Environment environment;
        gEnvironment = &environment;
        benchmark::RunSpecifiedBenchmarks();
        gEnvironment = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
