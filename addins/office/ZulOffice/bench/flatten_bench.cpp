// zuloffice_bench [--benchmark_...]: the flattened image of a 1 GiB compound document (made
// once in $TMPDIR: sixteen 64 MiB streams in two storages and a small root stream) beside a
// durable copy of the document's bytes.
//   Flatten          opens the document and writes its image to a new temporary file, as a
//                    signing or verification does
//   DdDurableCopy    dd if=<document> of=<copy> bs=1M conv=fsync (the reference)
// Each reports the peak resident memory of the process so far (max_rss_mib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FlattenStorage.h"
#include "com/com_ptr.h"
#include "win/files.h"
#include "win/strings.h"

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;
using zuloffice::bench::ReportMemory;
using zuloffice::bench::Run;

fs::path Folder() { return zuloffice::bench::BenchFolder("zuloffice_bench"); }

fs::path Document() {
    const fs::path path = Folder() / "big.doc";
    zuloffice::bench::MakeDocument(path, {u"Book", u"Pictures"}, 8, 64);
    return path;
}

void Flatten(benchmark::State& state) {
    const std::u16string name = qvt::win::Utf8ToUtf16(Document().string());
    const fs::path image = Folder() / "image.bin";
    for (auto _ : state) {
        ComPtr<IStorage> root;
        if (FAILED(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0,
                                  &root))) {
            std::abort();
        }
        qvt::win::UniqueFd out(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (FAILED(qvt::zuloffice::FlattenStorage(0, root.get(), out.Get(), false))) std::abort();
    }
    fs::remove(image);
    ReportMemory(state, fs::file_size(Document()));
}

void DdDurableCopy(benchmark::State& state) {
    const std::string path = Document().string();
    const std::string copy = (Folder() / "copy.doc").string();
    for (auto _ : state) {
        Run({"dd", "if=" + path, "of=" + copy, "bs=1M", "conv=fsync"});
    }
    fs::remove(copy);
    ReportMemory(state, fs::file_size(Document()));
}

}  // namespace

BENCHMARK(Flatten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DdDurableCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
