// zulsignhelper_sign_bench [--benchmark_...]: signing a 1 GiB file ($QVT_BENCH_MIB MiB when
// set; made once in $TMPDIR) into a container, and verifying the signed container, in the
// flow environment of the tests (the signer's credential on the software token, the signing
// pages answered by a script):
//   SignFilesExport            ZulSignHelperSignFiles over the file (the container made by
//                              the policy selection server, then signed by the signing
//                              control)
//   SignQVTFileAlone           the reference: the signing control's signQVTFile over the same
//                              file, into a container made beforehand (not timed)
//   DecryptVerifyFilesExport   ZulSignHelperDecryptVerifyFiles over the signed container,
//                              silently (its extracted file shredded, not timed)
//   VerifyDecryptQVTFileAlone  the reference: the policy selection server's
//                              VerifyDecryptQVTFile over the same container, silently
// Each reports the peak resident memory of the process so far (max_rss_mib); each export
// runs before its reference, so the figures are their own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "FlowEnvironment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "win/module.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace {

namespace fs = std::filesystem;
using zuloffice::bench::ReportMemory;

// The pages that ScriptSigning answers. The numbers must match the pages the signing flow opens,
// or its answers find no page.
constexpr int kSignerPage = 243;
constexpr int kDeclarationPage = 130;

// Built on the first call and shared by the four benchmarks, each of which calls this before
// anything else, so any one of them can run alone. A failure ends the process, since no figure
// would mean anything without the environment.
zuloffice::test::FlowEnvironment& Environment() {
    static std::unique_ptr<zuloffice::test::FlowEnvironment> environment = [] {
        auto made = std::make_unique<zuloffice::test::FlowEnvironment>();
        std::string error;
        if (!made->Create(&error)) {
            std::cerr << "zulsignhelper_sign_bench: " << error << "\n";
            std::abort();
        }
        // Must be set before a flow opens a page, as the answers come from the script and not from
        // a user.
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        return made;
    }();
    return *environment;
}

fs::path Folder() { return zuloffice::bench::BenchFolder("zulsignhelper_sign_bench"); }

// Made on the first call. A file that already exists is used as it stands, so a changed
// $QVT_BENCH_MIB has no effect on it.
const fs::path& Input() {
    static const fs::path path = [] {
        const fs::path made = Folder() / "big.bin";
        if (!fs::exists(made)) qvt::test::WriteBenchInput(made, 1024);
        return made;
    }();
    return path;
}

// Queues the answers for one signing, the signer page before the declaration page. Each signing
// needs its own call beforehand, which is why the benchmarks call this inside their loops.
void ScriptSigning() {
    qvt::ui::TestScript().On(kSignerPage).Click(IDOK);
    qvt::ui::TestScript().On(kDeclarationPage).Click(IDOK);
}

// The module is loaded and the function looked up once, before the loop. Within a round the
// preparation is paused, so the time is that of the exported call.
void SignFilesExport(benchmark::State& state) {
    Environment();
    HMODULE module = LoadLibrary(ZULSIGNHELPER_MODULE);
    if (module == nullptr) std::abort();
    // The pointer type is taken from the declaration in the header, so it follows a change of the
    // signature there and a call that no longer fits does not compile.
    auto sign = reinterpret_cast<decltype(&ZulSignHelperSignFiles)>(
        GetProcAddress(module, "ZulSignHelperSignFiles"));
    const fs::path output = Folder() / "export.qvt";
    for (auto _ : state) {
        state.PauseTiming();
        // Removes the container of the round before, so that every round makes a new one.
        fs::remove(output);
        ScriptSigning();
        ZulSignHelperNames inputs{CString(Input().string())};
        ZulSignHelperNames outputs{CString(output.string())};
        ZulSignHelperResults results(1, 0);
        state.ResumeTiming();
        // A failed signing ends the process, so that its time cannot enter the figures.
        if (sign(TRUE, &inputs, &outputs, &results, "A large file") != S_OK) std::abort();
    }
    FreeLibrary(module);
    fs::remove(output);
    // Reports the size of the input and not of the container, which is already removed here.
    ReportMemory(state, fs::file_size(Input()));
}

// Calls the control directly, so this function initialises COM itself. Making the container is
// part of each round but lies in the paused stretch; the timed stretch holds the signing and the
// check of its result.
void SignQVTFileAlone(benchmark::State& state) {
    Environment();
    if (FAILED(CoInitialize(nullptr))) std::abort();
    const fs::path output = Folder() / "alone.qvt";
    {
        // Lives in a block of its own so that the control is released before CoUninitialize.
        qvt::com::DispatchDriver control;
        if (FAILED(control.CreateDispatch(qvt::zulbnr::kDidovProgId))) std::abort();
        for (auto _ : state) {
            state.PauseTiming();
            fs::remove(output);
            {
                // Released at the end of the inner block, before the control opens the same
                // container and before the clock runs again.
                qvt::com::ComPtr<ICommon3_1> server;
                if (FAILED(CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_ICommon3_1, server.OutVoid()))) {
                    std::abort();
                }
                qvt::com::Variant none, text;
                // Starts at a value that counts as failure, so a call that succeeds without
                // setting it is not taken for a success.
                LONG result = -1;
                if (FAILED(server->CreateQVTFile(qvt::com::Bstr::FromUtf8(output.string()).get(),
                                                 nullptr,
                                                 qvt::com::Bstr::FromUtf8(Input().string()).get(),
                                                 0, &none, 0, &text, &result)) ||
                    result != 0) {
                    std::abort();
                }
            }
            ScriptSigning();
            state.ResumeTiming();
            qvt::com::Variant code, text;
            // Success takes three things: the call itself goes through, its return value converts
            // to VT_I4, and that value is 0. The conversion comes before lVal is read, because the
            // member is valid only for that type.
            if (FAILED(control.InvokeMethod(
                    qvt::zulbnr::dispid::signQVTFile, &code, output.string(), Input().string(),
                    "A large file", static_cast<VARIANT*>(&text), static_cast<int>(0x80000000))) ||
                FAILED(VariantChangeType(&code, &code, 0, VT_I4)) || code.lVal != 0) {
                std::abort();
            }
        }
    }
    CoUninitialize();
    fs::remove(output);
    ReportMemory(state, fs::file_size(Input()));
}

// The container SignFilesExport left, signed (made again when missing).
const fs::path& SignedContainer() {
    // Signed on the first call under a name of its own, since the signing benchmarks remove their
    // containers when they end. It stays in the folder, and a later run that finds it skips the
    // signing. Callers must have called Environment first, because the signing needs the
    // credential and the scripted pages.
    static const fs::path path = [] {
        const fs::path made = Folder() / "signed.qvt";
        if (fs::exists(made)) return made;
        HMODULE module = LoadLibrary(ZULSIGNHELPER_MODULE);
        if (module == nullptr) std::abort();
        auto sign = reinterpret_cast<decltype(&ZulSignHelperSignFiles)>(
            GetProcAddress(module, "ZulSignHelperSignFiles"));
        ScriptSigning();
        ZulSignHelperNames inputs{CString(Input().string())};
        ZulSignHelperNames outputs{CString(made.string())};
        ZulSignHelperResults results(1, 0);
        if (sign(TRUE, &inputs, &outputs, &results, "A large file") != S_OK) std::abort();
        FreeLibrary(module);
        return made;
    }();
    return path;
}

// The container is fetched before the loop, so a signing that is needed to make it is not timed.
void DecryptVerifyFilesExport(benchmark::State& state) {
    Environment();
    const fs::path& container = SignedContainer();
    HMODULE module = LoadLibrary(ZULSIGNHELPER_MODULE);
    if (module == nullptr) std::abort();
    auto verify = reinterpret_cast<decltype(&ZulSignHelperDecryptVerifyFiles)>(
        GetProcAddress(module, "ZulSignHelperDecryptVerifyFiles"));
    auto shred = reinterpret_cast<decltype(&ZulSignHelperShredFile)>(
        GetProcAddress(module, "ZulSignHelperShredFile"));
    for (auto _ : state) {
        ZulSignHelperNames files{CString(container.string())}, originals, temporaries;
        ZulSignHelperResults results(1, 0);
        // S_OK covers the call, while results[0] holds the outcome for the one file.
        // VerifyDecryptQVTFileAlone demands the same value, so both benchmarks measure the same
        // outcome.
        if (verify(&files, &originals, &temporaries, &results, TRUE) != S_OK ||
            results[0] != 0x46013) {
            std::abort();
        }
        state.PauseTiming();
        // Each round leaves an extracted copy about as large as the input, so without this step
        // the copies would pile up on the disk. An empty name means there is no copy to shred.
        for (const CString& temporary : temporaries) {
            if (!temporary.IsEmpty()) shred(temporary);
        }
        state.ResumeTiming();
    }
    FreeLibrary(module);
    ReportMemory(state, fs::file_size(container));
}

// One server serves all rounds, and it is created and silenced before the loop, so the timed
// stretch is little more than the verification.
void VerifyDecryptQVTFileAlone(benchmark::State& state) {
    Environment();
    const fs::path& container = SignedContainer();
    if (FAILED(CoInitialize(nullptr))) std::abort();
    {
        // The block releases the server before CoUninitialize, as in SignQVTFileAlone.
        qvt::com::ComPtr<ICommon3_1> server;
        if (FAILED(CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                                    server.OutVoid()))) {
            std::abort();
        }
        server->SetSilentMode(1);
        const qvt::com::Bstr name = qvt::com::Bstr::FromUtf8(container.string());
        for (auto _ : state) {
            qvt::com::Variant original, temporary, text;
            LONG result = -1;
            if (FAILED(server->VerifyDecryptQVTFile(name.get(), nullptr, 1, &original, &temporary,
                                                    &text, &result)) ||
                result != 0x46013) {
                std::abort();
            }
            state.PauseTiming();
            // The type is checked first because bstrVal is valid only for VT_BSTR. The copy is
            // simply removed here and not shredded, and the clock is paused meanwhile.
            if (temporary.vt == VT_BSTR) fs::remove(qvt::com::BstrToUtf8(temporary.bstrVal));
            state.ResumeTiming();
        }
    }
    CoUninitialize();
    ReportMemory(state, fs::file_size(container));
}

}  // namespace

// Wall-clock time is used because waiting for the disk does not show in processor time. The
// benchmarks run in the order of these lines, and the peak memory of a process never falls, so a
// reference moved before its export would raise the figure of the export.
BENCHMARK(SignFilesExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SignQVTFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecryptVerifyFilesExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VerifyDecryptQVTFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Supplies main, which reads the --benchmark_ options; with --benchmark_filter a single benchmark
// can be run, as each prepares what it needs.
BENCHMARK_MAIN();
