// vqwfqdn_bench [--benchmark_...]: a 1 GiB file and the base64 text of a 192 MiB file (about
// 256 MiB, wrapped at 76 columns) are made once in $TMPDIR, a loopback server serves them,
// and then
//   DownloadURLToFileEx  the control's member, made by its ProgID, on the 1 GiB file
//   CurlDownload         curl -s -o <file> <url> (its reference)
//   Base64Download       the download engine with document type 6 on the base64 text,
//                        stored decoded
//   CurlBase64Download   curl -s -o <file> <url>, then base64 -d <file> into another (its
//                        reference)
// Each reports the peak resident memory of this process so far (max_rss_mib; the curl and
// base64 runs are other processes, so they add nothing to it) and the bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vqwfqdn/DownloadEngine.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "testing/LoopbackHttp.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "vqwfqdn/Vqwfqdn.h"

// Times four ways of fetching large files from one shared fixture, two through the control's own
// code and two through external programs. The first benchmark to run builds the fixture through
// TheWorld(): input files, registered control, running server. That cost falls outside the timed
// loops, because each benchmark asks for the fixture before its loop starts. Child programs go
// through Run(), which aborts the whole process on failure, while the two in-process downloads
// report a benchmark error instead. Each benchmark deletes what it downloaded with the clock
// stopped, and Finish() turns the size into a rate.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSize = uint64_t{1} << 30;
constexpr uint64_t kDecodedSize = uint64_t{192} << 20;

fs::path Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") / "qvt_vqwfqdn_bench";
}

// Runs a program; with `output`, its standard output goes to that file.
void Run(std::vector<std::string> arguments, const std::string& output = {}) {
    // These pointers lead into the strings of arguments, which is taken by value and so outlives
    // the spawn. The array must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t child = 0;
    // The result is an error number, not -1 with errno. The child gets this process's environment,
    // including the removal of the proxy variables in World.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::abort();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

fs::path MakeFile(const char* name, uint64_t size) {
    const fs::path path = Folder() / name;
    // A file of the right size is reused from an earlier run, so its content is not compared.
    if (fs::exists(path) && fs::file_size(path) == size) return path;
    fs::create_directories(Folder());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    // The byte pattern shifts by one every 4096 bytes: i = 0 gives 0, and i = 4096 gives 53248 +
    // 1, which is 1 after the cut to a byte.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 13 + i / 4096);
    // Only whole 1 MiB chunks are written, so size must be a multiple of 1 MiB to come out exact;
    // kSize takes 1024 chunks.
    for (uint64_t written = 0; written < size; written += chunk.size()) {
        chunk[0] = static_cast<char>(written >> 20);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return path;
}

fs::path Base64File() {
    const fs::path path = Folder() / "page.b64";
    if (fs::exists(path)) return path;
    // MakeFile runs before Run opens the output, so the folder already exists by then.
    Run({"base64", "-w", "76", MakeFile("page.pdf", kDecodedSize).string()}, path.string());
    return path;
}

double PeakResidentMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives this high-water mark in kB, and stod stops at the unit: "VmHWM: 20480
        // kB" yields 20.0. The mark doesn't fall when memory is freed, so a later benchmark also
        // shows the peak of earlier ones.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The system root with the control registered, the control, and the server, made once.
struct World {
    World() {
        // Must come before any transfer, or a configured proxy could receive the loopback
        // requests.
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
            unsetenv(name);
        }
        big = MakeFile("big.bin", kSize);
        encoded = Base64File();
        root = std::make_unique<qvt::test::ComSystemRoot>();
        // Registration has to precede CreateDispatch, which finds the control by its ProgID.
        if (qvt::test::RegisterServer(VQWFQDN_MODULE) != S_OK) std::abort();
        if (control.CreateDispatch(std::string_view(qvt::vqwfqdn::kVqwfqdnProgId)) != S_OK) {
            std::abort();
        }
        const std::string bigPath = big.string();
        const std::string encodedPath = encoded.string();
        server = std::make_unique<qvt::test::LoopbackHttpServer>(
            [bigPath, encodedPath](const qvt::test::HttpRequest& request) {
                qvt::test::HttpReply reply;
                // Every target other than /big.bin gets the base64 text.
                reply.bodyFile = request.target == "/big.bin" ? bigPath : encodedPath;
                return reply;
            },
            qvt::test::LoopbackHttpOptions{.keepBodies = false});
        fs::create_directories(Folder() / "downloads");
    }

    fs::path big;
    fs::path encoded;
    // Members are destroyed in reverse order, so the server and the control go before this root
    // does.
    std::unique_ptr<qvt::test::ComSystemRoot> root;
    qvt::com::DispatchDriver control;
    std::unique_ptr<qvt::test::LoopbackHttpServer> server;
};

World& TheWorld() {
    static World world;
    return world;
}

void Finish(benchmark::State& state, uint64_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["max_rss_mib"] = PeakResidentMib();
}

void DownloadURLToFileEx(benchmark::State& state) {
    World& world = TheWorld();
    const std::string url = world.server->Url("/big.bin");
    for (auto _ : state) {
        qvt::com::Variant path;
        world.control.InvokeMethod(qvt::vqwfqdn::dispid::DownloadURLToFileEx, &path, url, 0, "");
        const std::string file = qvt::com::BstrToUtf8(path.bstrVal);
        // The empty check comes first because file_size throws for a path that doesn't exist.
        if (file.empty() || fs::file_size(file) != kSize) state.SkipWithError("download failed");
        state.PauseTiming();
        if (!file.empty()) fs::remove(file);
        state.ResumeTiming();
    }
    Finish(state, kSize);
}

void CurlDownload(benchmark::State& state) {
    World& world = TheWorld();
    const fs::path target = Folder() / "downloads" / "curl.bin";
    for (auto _ : state) {
        Run({"curl", "-s", "-o", target.string(), world.server->Url("/big.bin")});
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    Finish(state, kSize);
}

void Base64Download(benchmark::State& state) {
    World& world = TheWorld();
    const std::string url = world.server->Url("/page.b64");
    const fs::path target = Folder() / "downloads" / "page.pdf";
    for (auto _ : state) {
        // Set afresh on each pass, since the engine receives a pointer to it.
        std::string file = target.string();
        const HRESULT hr = qvt::vqwfqdn::gDownLoadResource(qvt::vqwfqdn::DownloadProfile{}, url,
                                                           &file, 6, 0, nullptr);
        // Comparing with the decoded size also catches text stored without decoding, which would
        // be over 256 MiB instead of 192 MiB.
        if (hr != S_OK || fs::file_size(target) != kDecodedSize) {
            state.SkipWithError("download failed");
        }
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    // The rate counts encoded bytes as served, as CurlBase64Download does, so the two compare
    // directly.
    Finish(state, fs::file_size(world.encoded));
}

void CurlBase64Download(benchmark::State& state) {
    World& world = TheWorld();
    const fs::path text = Folder() / "downloads" / "curl.b64";
    const fs::path target = Folder() / "downloads" / "curl.pdf";
    for (auto _ : state) {
        Run({"curl", "-s", "-o", text.string(), world.server->Url("/page.b64")});
        // Run waits for curl to exit, so the text is complete before decoding starts, and both
        // steps count towards the time.
        Run({"base64", "-d", text.string()}, target.string());
        state.PauseTiming();
        fs::remove(text);
        fs::remove(target);
        state.ResumeTiming();
    }
    Finish(state, fs::file_size(world.encoded));
}

// Wall-clock time is needed because the curl and base64 work happens in child processes, whose CPU
// time isn't charged to this thread.
BENCHMARK(DownloadURLToFileEx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Base64Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlBase64Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
