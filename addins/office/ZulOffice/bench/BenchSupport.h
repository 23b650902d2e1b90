// What the add-in's benchmarks share: their large compound documents, made once in $TMPDIR,
// the programs they run as references, and the figures they report.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

extern char** environ;

namespace zuloffice::bench {

// $TMPDIR/<name>, made when missing.
inline std::filesystem::path BenchFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// A document at `path` (kept when it exists): in each storage named (the root when none is),
// `streams` streams "Part<n>" of `mebibytes` MiB each, and a small root stream
// "WordDocument". Aborts when the storage layer refuses.
inline void MakeDocument(const std::filesystem::path& path,
                         const std::vector<const char16_t*>& storages, int streams, int mebibytes) {
    if (std::filesystem::exists(path)) return;
    constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    qvt::com::ComPtr<IStorage> root;
    const std::u16string name = qvt::win::Utf8ToUtf16(path.string());
    if (FAILED(StgCreateDocfile(name.c_str(), kWrite | STGM_CREATE, 0, &root))) std::abort();
    std::vector<char> piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 13 + i / 512);
    auto fill = [&](IStorage* storage) {
        for (int s = 0; s < streams; ++s) {
            qvt::com::ComPtr<IStream> stream;
            const std::u16string streamName = u"Part" + qvt::win::Utf8ToUtf16(std::to_string(s));
            if (FAILED(storage->CreateStream(streamName.c_str(), kWrite, 0, 0, &stream))) {
                std::abort();
            }
            for (int m = 0; m < mebibytes; ++m) {
                piece[0] = static_cast<char>(m);
                const ULONG size = static_cast<ULONG>(piece.size());
                if (FAILED(stream->Write(piece.data(), size, nullptr))) std::abort();
            }
        }
    };
    if (storages.empty()) fill(root.get());
    for (const char16_t* storage : storages) {
        qvt::com::ComPtr<IStorage> sub;
        if (FAILED(root->CreateStorage(storage, kWrite, 0, 0, &sub))) std::abort();
        fill(sub.get());
    }
    qvt::com::ComPtr<IStream> small;
    if (FAILED(root->CreateStream(u"WordDocument", kWrite, 0, 0, &small)) ||
        FAILED(small->Write(piece.data(), 5000, nullptr))) {
        std::abort();
    }
}

// Runs a program (found on PATH) with its standard error discarded and waits for it; aborts
// when it cannot start or does not exit with 0.
inline void Run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// The peak resident memory of the process so far (max_rss_mib), and `bytes` processed per
// iteration.
inline void ReportMemory(benchmark::State& state, uintmax_t bytes) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace zuloffice::bench
