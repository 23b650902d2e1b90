// xferlink_bench [--benchmark_...]: a 1 GiB file is made once in $TMPDIR, a loopback server
// drops what is uploaded and serves the file to downloads, and then
//   Upload        HtransCtl::UploadFile of the file (its probe, then the streamed POST)
//   CurlUpload    curl -s -T <file> -X POST -H "Expect:" -o /dev/null <url> (the reference:
//                 the file streamed as the body of a POST; curl's --data-binary @<file> reads
//                 the file into memory and refuses one of 1 GiB)
//   Download      HtransCtl::DownloadFile of the file into a folder
//   CurlDownload  curl -s -o <file> <url> (the reference)
// Each reports the peak resident memory of this process so far (max_rss_mib; the curl runs
// are other processes, so they add nothing to it) and the bytes per second.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/LoopbackHttp.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "xferlink/HtransCtl.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qvt::com::Bstr;
using qvt::com::ComPtr;

constexpr uint64_t kSize = uint64_t{1} << 30;

fs::path Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") / "qvt_xferlink_bench";
}

fs::path BigFile() {
    const fs::path path = Folder() / "big.bin";
    if (fs::exists(path) && fs::file_size(path) == kSize) return path;
    fs::create_directories(Folder());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 13 + i / 4096);
    for (uint64_t written = 0; written < kSize; written += chunk.size()) {
        chunk[0] = static_cast<char>(written >> 20);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return path;
}

double PeakResidentMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void Run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// The system root with the server registered, the object, and the server, made once.
struct World {
    World() {
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
            unsetenv(name);
        }
        file = BigFile();
        root = std::make_unique<qvt::test::ComSystemRoot>();
        if (qvt::test::RegisterServer(XFERLINK_MODULE) != S_OK) std::abort();
        CLSID clsid{};
        if (CLSIDFromProgID(u"xferlink.HtransCtl.1", &clsid) != S_OK ||
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IHtransCtl,
                             object.OutVoid()) != S_OK) {
            std::abort();
        }
        object->SetSilentMode(1);
        const std::string served = file.string();
        server = std::make_unique<qvt::test::LoopbackHttpServer>(
            [served](const qvt::test::HttpRequest& request) {
                // The upload's probe and its POST get an empty answer.
                qvt::test::HttpReply reply;
                if (request.method == "GET" && request.target == "/big.bin") {
                    reply.bodyFile = served;
                }
                return reply;
            },
            qvt::test::LoopbackHttpOptions{.keepBodies = false});
        fs::create_directories(Folder() / "downloads");
    }

    fs::path file;
    std::unique_ptr<qvt::test::ComSystemRoot> root;
    ComPtr<IHtransCtl> object;
    std::unique_ptr<qvt::test::LoopbackHttpServer> server;
};

World& TheWorld() {
    static World world;
    return world;
}

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.counters["max_rss_mib"] = PeakResidentMib();
}

void Upload(benchmark::State& state) {
    World& world = TheWorld();
    const Bstr path = Bstr::FromUtf8(world.file.string());
    const Bstr url = Bstr::FromUtf8(world.server->Url("/upload"));
    for (auto _ : state) {
        BSTR response = nullptr;
        world.object->UploadFile(path.get(), nullptr, url.get(), nullptr, &response);
        SysFreeString(response);
        LONG code = -1;
        world.object->GetOperationStatusCode(&code);
        if (code != 0) state.SkipWithError("the upload failed");
    }
    Finish(state);
}

void CurlUpload(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        Run({"curl", "-s", "-T", world.file.string(), "-X", "POST", "-H", "Expect:", "-o",
             "/dev/null", world.server->Url("/upload")});
    }
    Finish(state);
}

void Download(benchmark::State& state) {
    World& world = TheWorld();
    const Bstr url = Bstr::FromUtf8(world.server->Url("/big.bin"));
    const Bstr folder = Bstr::FromUtf8((Folder() / "downloads").string());
    for (auto _ : state) {
        BSTR name = nullptr;
        world.object->DownloadFile(url.get(), folder.get(), 0, &name);
        LONG code = -1;
        world.object->GetOperationStatusCode(&code);
        if (code != 0) state.SkipWithError("the download failed");
        state.PauseTiming();
        if (name != nullptr) fs::remove(qvt::com::BstrToUtf8(name));
        SysFreeString(name);
        state.ResumeTiming();
    }
    Finish(state);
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
    Finish(state);
}

BENCHMARK(Upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
