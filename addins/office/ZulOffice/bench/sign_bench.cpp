// zuloffice_sign_bench [--benchmark_...]: signing a 512 MiB compound document (made once in
// $TMPDIR: eight 64 MiB streams and a small root stream) through the add-in's interactive
// export, in the flow environment of the tests (the signer's credential on the software
// token, the signing pages answered by a script), beside the work it cannot avoid:
//   SignThroughTheExport  a fresh copy of the unsigned document signed (the copy not timed)
//   References            two durable copies of the document (the image and the rewrite)
//                         and `openssl cms -sign -binary` detached over it, with the
//                         signer's key
// Each reports the peak resident memory of the process so far (max_rss_mib); the signing
// runs first, so its figure is the signing's own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FlowEnvironment.h"
#include "com/com_ptr.h"
#include "storage/storage.h"
#include "ui/script.h"
#include "win/module.h"
#include "win/strings.h"
#include "zuloffice/ZulOffice.h"

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;
using zuloffice::bench::ReportMemory;
using zuloffice::bench::Run;

zuloffice::test::FlowEnvironment& Environment() {
    static std::unique_ptr<zuloffice::test::FlowEnvironment> environment = [] {
        auto made = std::make_unique<zuloffice::test::FlowEnvironment>();
        std::string error;
        if (!made->Create(&error)) {
            std::cerr << "zuloffice_sign_bench: " << error << "\n";
            std::abort();
        }
        return made;
    }();
    return *environment;
}

fs::path Folder() { return zuloffice::bench::BenchFolder("zuloffice_sign_bench"); }

fs::path Document() {
    const fs::path path = Folder() / "big.doc";
    zuloffice::bench::MakeDocument(path, {}, 8, 64);
    return path;
}

void SignThroughTheExport(benchmark::State& state) {
    Environment();
    qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
    HMODULE module = LoadLibrary(ZULOFFICE_MODULE);
    if (module == nullptr) std::abort();
    auto sign = reinterpret_cast<decltype(&ZulOfficeSignCompoundDocument)>(
        GetProcAddress(module, "ZulOfficeSignCompoundDocument"));
    const fs::path work = Folder() / "work.doc";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(Document(), work, fs::copy_options::overwrite_existing);
        qvt::ui::TestScript().On(243).Click(IDOK);
        qvt::ui::TestScript().On(130).Click(IDOK);
        state.ResumeTiming();
        if (sign(work.c_str(), "", "", "", "") != kZulOfficeDone) std::abort();
    }
    FreeLibrary(module);
    fs::remove(work);
    ReportMemory(state, fs::file_size(Document()));
}

void References(benchmark::State& state) {
    const std::string document = Document().string();
    const std::string copy = (Folder() / "copy.doc").string();
    const std::string signature = (Folder() / "detached.p7s").string();
    const std::string key = Environment().SignerKeyFile().string();
    const std::string certificate = Environment().SignerCertificateFile().string();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            Run({"dd", "if=" + document, "of=" + copy, "bs=1M", "conv=fsync"});
        }
        Run({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", document, "-signer",
             certificate, "-inkey", key, "-out", signature});
    }
    fs::remove(copy);
    fs::remove(signature);
    ReportMemory(state, fs::file_size(Document()));
}

}  // namespace

BENCHMARK(SignThroughTheExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(References)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
