// qvt_storage_bench [--benchmark_...]: the document is made once in $TMPDIR (1 GiB: sixteen
// 64 MiB streams in four storages and a few small ones), then
//   ReadEveryStream/N    opens it, walks it and reads every stream in pieces of N bytes
//                        (64 KiB as the flattening of signed documents reads, and 1 MiB)
//   DdRead, DdRead64K    dd if=<document> of=/dev/null bs=1M and bs=64K (the references)
//   AddStreamAndRelease  opens it for writing, replaces a 4 KiB root stream, releases
//   DdDurableCopy        dd if=<document> of=<copy> bs=1M conv=fsync (the reference)
// and a second document of many streams (256 MiB: 4,096 streams of 64 KiB in four storages),
// where what each stream's open costs shows:
//   ReadManyStreams      reads every stream of it in pieces of 64 KiB
//   DdReadMany64K        dd if=<it> of=/dev/null bs=64K (the reference)
// Each reports the peak resident memory of the process so far (max_rss_mib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;

constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

fs::path Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") / "qvt_storage_bench";
}

// Makes the document once: `storages` storages of `streams` streams of `pieces` times 64 KiB,
// and eight small root streams.
fs::path MakeDocument(const char* file, int storages, int streams, int pieces) {
    const fs::path path = Folder() / file;
    if (fs::exists(path)) return path;
    fs::create_directories(Folder());
    ComPtr<IStorage> root;
    const std::u16string name = qvt::win::Utf8ToUtf16(path.string());
    if (FAILED(StgCreateDocfile(name.c_str(), kWrite | STGM_CREATE, 0, &root))) std::abort();
    std::vector<char> chunk(64 << 10);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + i / 4096);
    for (int s = 0; s < storages; ++s) {
        ComPtr<IStorage> sub;
        const std::u16string subName = u"Part" + qvt::win::Utf8ToUtf16(std::to_string(s));
        if (FAILED(root->CreateStorage(subName.c_str(), kWrite, 0, 0, &sub))) std::abort();
        for (int k = 0; k < streams; ++k) {
            ComPtr<IStream> stream;
            const std::u16string streamName = u"Data" + qvt::win::Utf8ToUtf16(std::to_string(k));
            if (FAILED(sub->CreateStream(streamName.c_str(), kWrite, 0, 0, &stream))) {
                std::abort();
            }
            for (int m = 0; m < pieces; ++m) {
                chunk[0] = static_cast<char>(m);
                if (FAILED(
                        stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr))) {
                    std::abort();
                }
            }
        }
    }
    for (int k = 0; k < 8; ++k) {
        ComPtr<IStream> stream;
        const std::u16string small = u"Small" + std::u16string(1, char16_t(u'0' + k));
        root->CreateStream(small.c_str(), kWrite, 0, 0, &stream);
        stream->Write(chunk.data(), 1000 + 100 * static_cast<ULONG>(k), nullptr);
    }
    return path;
}

// 1 GiB: sixteen 64 MiB streams.
fs::path Document() { return MakeDocument("big.doc", 4, 4, 1024); }
// 256 MiB: 4,096 streams of 64 KiB.
fs::path ManyDocument() { return MakeDocument("many.doc", 4, 1024, 1); }

void Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void ReportMemory(benchmark::State& state, const fs::path& document) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(document)));
}

void Read(IStorage* storage, std::vector<char>& buffer) {
    ComPtr<IEnumSTATSTG> elements;
    storage->EnumElements(0, nullptr, 0, &elements);
    STATSTG st{};
    while (elements->Next(1, &st, nullptr) == S_OK) {
        if (st.type == STGTY_STORAGE) {
            ComPtr<IStorage> sub;
            storage->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                 &sub);
            Read(sub.get(), buffer);
        } else {
            ComPtr<IStream> stream;
            storage->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
            ULONG got = 0;
            while (
                SUCCEEDED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) &&
                got > 0) {
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        CoTaskMemFree(st.pwcsName);
    }
}

void ReadAll(benchmark::State& state, const fs::path& document, size_t piece) {
    const std::u16string name = qvt::win::Utf8ToUtf16(document.string());
    std::vector<char> buffer(piece);
    for (auto _ : state) {
        ComPtr<IStorage> root;
        if (FAILED(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0,
                                  &root))) {
            std::abort();
        }
        Read(root.get(), buffer);
    }
    ReportMemory(state, document);
}

void ReadEveryStream(benchmark::State& state) {
    ReadAll(state, Document(), static_cast<size_t>(state.range(0)));
}

void ReadManyStreams(benchmark::State& state) { ReadAll(state, ManyDocument(), 64 << 10); }

void DdRead(benchmark::State& state) {
    const std::string path = Document().string();
    for (auto _ : state) Run({"dd", "if=" + path, "of=/dev/null", "bs=1M"});
    ReportMemory(state, path);
}

// The same in the pieces the reader reads in.
void DdRead64K(benchmark::State& state) {
    const std::string path = Document().string();
    for (auto _ : state) Run({"dd", "if=" + path, "of=/dev/null", "bs=64K"});
    ReportMemory(state, path);
}

void DdReadMany64K(benchmark::State& state) {
    const std::string path = ManyDocument().string();
    for (auto _ : state) Run({"dd", "if=" + path, "of=/dev/null", "bs=64K"});
    ReportMemory(state, path);
}

void AddStreamAndRelease(benchmark::State& state) {
    const std::u16string name = qvt::win::Utf8ToUtf16(Document().string());
    std::vector<char> signature(4096);
    int round = 0;
    for (auto _ : state) {
        ComPtr<IStorage> root;
        if (FAILED(StgOpenStorage(name.c_str(), nullptr, kWrite, nullptr, 0, &root))) {
            std::abort();
        }
        ComPtr<IStream> stream;
        root->CreateStream(u"Quenda-30", kWrite | STGM_CREATE, 0, 0, &stream);
        signature[0] = static_cast<char>(++round);
        stream->Write(signature.data(), static_cast<ULONG>(signature.size()), nullptr);
        stream.Reset();
        root.Reset();
    }
    ReportMemory(state, Document());
}

void DdDurableCopy(benchmark::State& state) {
    const std::string path = Document().string();
    const std::string copy = (Folder() / "copy.doc").string();
    for (auto _ : state) Run({"dd", "if=" + path, "of=" + copy, "bs=1M", "conv=fsync"});
    fs::remove(copy);
    ReportMemory(state, path);
}

BENCHMARK(ReadEveryStream)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DdRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DdRead64K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadManyStreams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DdReadMany64K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AddStreamAndRelease)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DdDurableCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
