// A large value file signed into a container as a host signs it, beside the provider alone.
//
//   Control/SignQVTFile/0        signQVTFile through the control created by its ProgID
//                                (silent, the signer's certificate preset, SHA-1, detached):
//                                the container read, policy enforcement, the signature and
//                                the container written back
//   Control/SignQVTFile/1        the same with the data attached (0x80000000): the container
//                                then holds the whole file
//   VqSign/Detached              VqSign's detached Sign of the same file, file to file, SHA-1
//                                with the same key: what the control adds is the difference
// Each reports bytes per second of the value file and the peak resident memory of its own
// run (peak_rss_MiB; the process's high-water mark is reset when each starts).
//
// The file holds QVT_BENCH_MIB MiB (default 1024) of pseudo-random bytes. Everything lives
// in a fresh system root under TMPDIR, removed at the end. Built only when Google Benchmark
// is found; run by hand, never as a test.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "qvtff/QVTFF.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "win/reg_key.h"
#include "workbench/IVqSign.h"
#include "zulbnr/Dnrapi.h"

namespace {

namespace fs = std::filesystem;
namespace dispid = qvt::zulbnr::dispid;

constexpr char kSha1[] = "1.3.14.3.2.26";

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The peak resident memory since the last reset (Linux: writing 5 to clear_refs).
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The system root, the servers, the signer, the value file and the control, made once.
class Bench {
public:
    Bench() {
        Check(qvt::test::AdmitCryptoApiProviders() == S_OK, "the CryptoAPI family");
        for (const char* server : {ZULBNR_MODULE, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER,
                                   KQWBUTIL_SERVER, VQSIGN_SERVER, KQSIGN_SERVER}) {
            Check(qvt::test::RegisterServer(server) == S_OK, server);
        }
        signer_ = qvt::test::MakeCapiSigner(folder_.Path() / "signer");
        MakeValue();
        Check(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               files_.OutVoid()) == S_OK,
              "the container object");
        CLSID clsid{};
        Check(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &clsid) == S_OK &&
                  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   control_.OutVoid()) == S_OK,
              "the signing control");
        driver_.AttachDispatch(control_.get(), false);
        Check(CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               sign_.OutVoid()) == S_OK,
              "VqSign");
        qvt::win::RegKey preferences;
        Check(preferences.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                                 KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                  preferences.WriteDword("EnableSigningPreferences", 0) == ERROR_SUCCESS,
              "the preference mode");
    }
    ~Bench() {
        driver_.ReleaseDispatch();
        control_.Reset();
        files_.Reset();
        sign_.Reset();
    }

    fs::path Path(const char* name) const { return folder_.Path() / name; }
    uint64_t ValueBytes() const { return valueBytes_; }

    // A container of one datum without a value at `path`.
    void NewContainer(const fs::path& path) {
        QVT_HANDLE file = 0, data = 0, datum = 0;
        Check(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file) == S_OK &&
                  files_->CreateQVTObject(QVTOBJ_DATA, 2, &data) == S_OK &&
                  files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum) == S_OK &&
                  files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1) == S_OK &&
                  files_->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                             sizeof data) == S_OK,
              "a container");
        BYTE* encoded = nullptr;
        DWORD size = 0;
        Check(files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size) == S_OK,
              "encoding a container");
        qvt::test::WriteFile(path, encoded, size);
        files_->QVTFree(encoded);
        for (const QVT_HANDLE h : {datum, data, file}) files_->ReleaseQVTObject(h);
    }

    // What a silent host presets before each signature (every signature resets it).
    void Preset() {
        qvt::com::Variant result;
        Check(driver_.InvokeMethod(dispid::setSilentMode, &result, TRUE) == S_OK, "setSilentMode");
        qvt::com::Bstr certificate =
            qvt::com::Bstr::FromBytes(signer_.certDer.data(), signer_.certDer.size());
        BSTR raw = certificate.get();
        Check(driver_.InvokeMethod(dispid::setKeyCert, &result, &raw) == S_OK, "setKeyCert");
    }

    void SignQVTFile(const fs::path& container, LONG attach) {
        qvt::com::Variant result;
        qvt::com::Variant description;
        const std::string value = Path("value.bin").string();
        Check(driver_.InvokeMethod(dispid::signQVTFile, &result, container.string().c_str(),
                                   value.c_str(), "Bench", &description,
                                   static_cast<int>(attach)) == S_OK &&
                  result.vt == VT_I4 && result.lVal == S_OK,
              "signQVTFile");
    }

    void ProviderSign(const fs::path& output) {
        std::vector<BYTE> certificate(signer_.certDer.begin(), signer_.certDer.end());
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        _KEYINFO key{};
        key.keyCert = &blob;
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        params.lpszHashAlg = kSha1;
        params.bDetached = TRUE;
        const std::string input = Path("value.bin").string();
        const std::string out = output.string();
        params.lpszInFilename = input.c_str();
        params.lpszOutFilename = out.c_str();
        Check(sign_->Sign(&params) == S_OK, "VqSign");
    }

private:
    void MakeValue() { valueBytes_ = qvt::test::WriteBenchInput(Path("value.bin"), 1024); }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"zulbnr_signing_bench"};
    qvt::test::CapiSigner signer_;
    uint64_t valueBytes_ = 0;
    qvt::com::ComPtr<IQVTFileMgmt> files_;
    qvt::com::ComPtr<IDispatch> control_;
    qvt::com::DispatchDriver driver_;
    qvt::com::ComPtr<IVqSign> sign_;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Shared().ValueBytes()));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

// range(0): 1 attached, 0 detached.
void ControlSignQVTFile(benchmark::State& state) {
    Bench& bench = Shared();
    const fs::path container = bench.Path("signed.qvt");
    const LONG attach = state.range(0) != 0 ? static_cast<LONG>(0x80000000) : 0;
    ResetPeakRss();
    for (auto _ : state) {
        state.PauseTiming();
        bench.NewContainer(container);
        state.ResumeTiming();
        bench.Preset();
        bench.SignQVTFile(container, attach);
    }
    Report(state);
}

void VqSignDetached(benchmark::State& state) {
    Bench& bench = Shared();
    ResetPeakRss();
    for (auto _ : state) bench.ProviderSign(bench.Path("detached.p7s"));
    Report(state);
}

BENCHMARK(VqSignDetached)->Name("VqSign/Detached")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ControlSignQVTFile)
    ->Name("Control/SignQVTFile")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ControlSignQVTFile)
    ->Name("Control/SignQVTFile")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
