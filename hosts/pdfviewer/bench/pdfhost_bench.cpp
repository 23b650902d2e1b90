// qvt_pdfhost_bench [--benchmark_...]: the document is made once in $TMPDIR (1 GiB, or
// $QVT_BENCH_MIB MiB: one large stream and an unsigned signature field), then
//   Sign                  copies it (untimed) and signs the copy with qvt-pdf and the test
//                         plug-in: the original copied in pieces into the new revision, the
//                         ranges digested, the revision renamed over the document
//   DurableCopyAndMd5     dd if=<document> of=<copy> bs=1M conv=fsync, then md5sum
//                         <document> (the reference)
// Each reports the peak resident memory of its programs (max_rss_mib).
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") / "qvt_pdfhost_bench";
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
    if (spawned != 0) {
        std::abort();
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::abort();
    }
    return usage.ru_maxrss;
}

fs::path Document() {
    const fs::path path = Folder() / "large.pdf";
    if (!fs::exists(path)) {
        fs::create_directories(Folder());
        const char* mib = std::getenv("QVT_BENCH_MIB");
        Run({"python3", QVT_MAKE_LARGE_PDF, path.string(), mib != nullptr ? mib : "1024"});
    }
    return path;
}

void Sign(benchmark::State& state) {
    const fs::path document = Document();
    const fs::path copy = Folder() / "signed.pdf";
    setenv("QVT_PDF_PLUGINS", QVT_PDF_PLUGIN_DIR, 1);
    setenv("QVT_UI_BACKEND", "scripted", 1);
    long rss = 0;
    for (auto _ : state) {
        fs::copy_file(document, copy, fs::copy_options::overwrite_existing);
        const auto start = std::chrono::steady_clock::now();
        rss = std::max(rss, Run({QVT_PDF_PROGRAM, "sign", copy.string(), "--field", "Signature1"}));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["max_rss_mib"] = static_cast<double>(rss) / 1024;
    fs::remove(copy);
}

void DurableCopyAndMd5(benchmark::State& state) {
    const fs::path document = Document();
    const fs::path copy = Folder() / "copy.pdf";
    long rss = 0;
    for (auto _ : state) {
        fs::remove(copy);
        const auto start = std::chrono::steady_clock::now();
        rss = std::max(rss, Run({"dd", "if=" + document.string(), "of=" + copy.string(), "bs=1M",
                                 "conv=fsync", "status=none"}));
        rss = std::max(rss, Run({"md5sum", document.string()}));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["max_rss_mib"] = static_cast<double>(rss) / 1024;
    fs::remove(copy);
}

BENCHMARK(Sign)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DurableCopyAndMd5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
