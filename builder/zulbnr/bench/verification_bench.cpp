// Containers verified as a host verifies them, silently, the signer's certificate validated
// from the OCSP answer the container keeps (no network), beside references doing the bare
// cryptography:
//
//   Control/VerifyQVTFile        verifyQVTFile of a container signed detached over a value
//                                file of QVT_BENCH_MIB MiB (default 1024): the container read,
//                                policy enforcement, the value file digested, the signature
//                                checked and the certificate validated from the stored answer
//   VqVerf/Detached              VqVerf's detached Verify of a signature of the same file
//                                (VqSign, SHA-1, the same key), file and signature in
//   Control/Verify100Signers     verifyQVTFileBlob of a container signed QVT_BENCH_SIGNERS
//                                times (default 100) over one value by the authority's signer,
//                                each signature validated from the stored answer
//   Openssl/CmsVerify100         `openssl cms -verify -noverify` of each of the same signatures
//                                over its to-be-signed value, one run per signature
//   Reference/CmsVerifyInProcess100   the same signatures checked by CMS_verify in this
//                                process (each decoded from its DER, its value from memory,
//                                the signer's certificate not validated)
//   SideBySide/Verify100Signers  Control/Verify100Signers and the in-process reference timed
//                                in turn in every iteration: ours_ms, reference_ms,
//                                ours_per_signer_ms and ratio (reference over ours, so above
//                                1 is faster than the reference)
// Each reports the peak resident memory of its own run (peak_rss_MiB).
//
// The signer's certificate comes from an authority made with `openssl ca`; a loopback
// `openssl ocsp` responder answers the first verification of each container, which keeps the
// answer in it, and is stopped before anything is measured. Everything lives in a fresh
// system root under TMPDIR, removed at the end. Built only when Google Benchmark is found;
// run by hand, never as a test.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "SignatureCheck.h"
#include "ValidationService.h"
#include "capi/wincrypt.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/variant.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqVerify.h"
#include "zulbnr/Dnrapi.h"

namespace {

namespace fs = std::filesystem;
namespace dispid = qvt::zulbnr::dispid;
using qvt::test::kDay;

constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr HRESULT kValid = 0x00046804;
constexpr HRESULT kValidUpdated = 0x00046801;
const std::string kValue = "The deed, as every party signed it.";

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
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

// The host, the authority, the containers and the references, made once.
class Bench : public qvt::zulbnr::test::SigningHost {
public:
    Bench() {
        Check(qvt::test::AdmitCryptoApiProviders() == S_OK, "the CryptoAPI family");
        SetUpHost(folder_.Path());
        for (const char* server : {VQVERF_SERVER, QVTTIMESTAMP_SERVER, VQCERTVAL_SERVER}) {
            Check(qvt::test::RegisterServer(server) == S_OK, server);
        }
        Check(CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               sign_.OutVoid()) == S_OK,
              "VqSign");
        Check(CoCreateInstance(CLSID_VqVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                               verify_.OutVoid()) == S_OK,
              "VqVerf");
        SetPreferenceMode(0);
        Validation();
        Signer();
        valueBytes_ =
            qvt::test::WriteBenchInput(Path("value.bin"), FromEnvironment("QVT_BENCH_MIB", 1024));
        LargeContainer();
        ManySigners(FromEnvironment("QVT_BENCH_SIGNERS", 100));
        // Nothing measured goes to the network: the responder is gone.
        validation_->StopResponder();
        Check(Verify(Path("large.qvt")) == kValid, "the large container from its answer");
        std::string blob = many_;
        Check(VerifyBlob(&blob) == kValid && blob == many_, "the signatures from their answer");
    }
    ~Bench() {
        sign_.Reset();
        verify_.Reset();
        TearDownHost();
    }

    fs::path Path(const char* name) const { return folder_.Path() / name; }
    uint64_t ValueBytes() const { return valueBytes_; }
    size_t Signatures() const { return signatures_.size(); }

    HRESULT Verify(const fs::path& container) {
        Silent();
        qvt::com::Variant result, description;
        Check(control_.InvokeMethod(dispid::verifyQVTFile, &result, container.string().c_str(),
                                    Path("value.bin").string().c_str(), "Bench",
                                    &description) == S_OK &&
                  result.vt == VT_I4,
              "verifyQVTFile");
        Clear();
        return result.lVal;
    }

    HRESULT VerifyBlob(std::string* container) {
        Silent();
        // The control replaces the container's string when it updates it.
        BSTR rawBlob = qvt::com::AllocBstrFromBytes(container->data(), container->size());
        const struct Release {
            BSTR& string;
            ~Release() { SysFreeString(string); }
        } release{rawBlob};
        qvt::com::Bstr value = qvt::com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        qvt::com::Variant result, description;
        Check(control_.InvokeMethod(dispid::verifyQVTFileBlob, &result, &rawBlob, &rawValue,
                                    "Bench", &description) == S_OK &&
                  result.vt == VT_I4,
              "verifyQVTFileBlob");
        *container = qvt::com::BstrBytes(rawBlob);
        Clear();
        return result.lVal;
    }
    const std::string& Many() const { return many_; }

    void ProviderVerify() {
        const std::string value = Path("value.bin").string();
        const std::string signature = Path("detached.p7s").string();
        VERF_OPN_PARAMS params{};
        params.lpszInDataFilename = value.c_str();
        params.lpszSigFilename = signature.c_str();
        const HRESULT hr = verify_->Verify(&params);
        Check(hr == S_OK, "VqVerf: " + std::to_string(hr));
    }

    void OpensslVerifyAll() {
        for (size_t i = 0; i < signatures_.size(); ++i) {
            const std::string n = std::to_string(i);
            const auto verified = qvt::test::Openssl(
                {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                 Path("sig").string() + n + ".p7s", "-content", Path("tbs").string() + n + ".bin",
                 "-noverify", "-certfile", signer_.certPem.string(), "-out", "/dev/null"});
            Check(verified.exitCode == 0, "openssl cms -verify " + n + ": " + verified.errors);
        }
    }

    // CMS_verify of every signature over its to-be-signed value, in this process.
    void InProcessVerifyAll() {
        for (size_t i = 0; i < signatures_.size(); ++i) {
            const std::string& der = signatures_[i];
            const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
            CMS_ContentInfo* cms =
                d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size()));
            BIO* content = BIO_new_mem_buf(tbs_[i].data(), static_cast<int>(tbs_[i].size()));
            const int verified = cms != nullptr && content != nullptr
                                     ? CMS_verify(cms, certificates_.get(), nullptr, content,
                                                  nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY)
                                     : 0;
            BIO_free(content);
            CMS_ContentInfo_free(cms);
            Check(verified == 1, "CMS_verify " + std::to_string(i));
        }
    }

private:
    struct CertificatesFree {
        void operator()(STACK_OF(X509) * certificates) const {
            sk_X509_pop_free(certificates, X509_free);
        }
    };

    // The signer's certificate for CMS_verify, read once.
    void ReadCertificate() {
        BIO* file = BIO_new_file(signer_.certPem.string().c_str(), "r");
        X509* certificate =
            file != nullptr ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(file);
        Check(certificate != nullptr, "the signer's certificate");
        certificates_.reset(sk_X509_new_null());
        sk_X509_push(certificates_.get(), certificate);
    }

    void Silent() {
        qvt::com::Variant result;
        Check(control_.InvokeMethod(dispid::setSilentMode, &result, TRUE) == S_OK, "silent");
    }
    // Verification keeps its results for the getters; a host clears them between files.
    void Clear() {
        qvt::com::Variant result;
        Check(control_.InvokeMethod(dispid::clearState, &result) == S_OK, "clearState");
    }

    // Validation through the OCSP provider asking the loopback responder; the authority
    // trusted.
    void Validation() {
        validation_ = std::make_unique<qvt::zulbnr::test::ValidationService>(Path("authority"));
        const std::string failed = validation_->Configure(VQVALVSP_PROVIDER);
        Check(failed.empty(), failed);
    }

    void Signer() {
        const int64_t now = std::time(nullptr);
        const fs::path folder = Path("signer");
        validation_->Pki().IssueSigner(folder, "Bench Signer", now - kDay, now + 30 * kDay);
        signer_ = qvt::test::InstallCapiSigner(folder, "Bench Signer");
    }

    void Preset() {
        Silent();
        Check(SetKeyCert(signer_.certDer) == S_OK, "setKeyCert");
    }

    // The value file signed detached into a container, verified once to keep the answer; the
    // reference signature of the same file made by VqSign.
    void LargeContainer() {
        const fs::path container = Path("large.qvt");
        qvt::test::WriteFile(container, qvt::zulbnr::test::NewContainer(files_.get()));
        Preset();
        qvt::com::Variant result, description;
        Check(control_.InvokeMethod(dispid::signQVTFile, &result, container.string().c_str(),
                                    Path("value.bin").string().c_str(), "Bench", &description,
                                    0) == S_OK &&
                  result.vt == VT_I4 && result.lVal == S_OK,
              "signQVTFile");
        Check(Verify(container) == kValidUpdated, "the large container's answer kept");

        std::vector<BYTE> certificate(signer_.certDer.begin(), signer_.certDer.end());
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        _KEYINFO key{};
        key.keyCert = &blob;
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        params.lpszHashAlg = kSha1;
        params.bDetached = TRUE;
        params.certsToInclude = ADD_USER_CERT;  // as the control's signatures carry it
        const std::string input = Path("value.bin").string();
        const std::string output = Path("detached.p7s").string();
        params.lpszInFilename = input.c_str();
        params.lpszOutFilename = output.c_str();
        Check(sign_->Sign(&params) == S_OK, "VqSign");
    }

    // One container signed `count` times over kValue, the value kept out; each signature and
    // its to-be-signed value written out for openssl (checked once here). Verified once to
    // keep the answer.
    void ManySigners(uint64_t count) {
        std::string container = qvt::zulbnr::test::NewContainer(files_.get());
        for (uint64_t i = 0; i < count; ++i) {
            qvt::com::Variant blob;
            blob.vt = VT_BSTR;
            blob.bstrVal = qvt::com::AllocBstrFromBytes(container.data(), container.size());
            qvt::com::Bstr value = qvt::com::Bstr::FromBytes(kValue.data(), kValue.size());
            BSTR rawValue = value.get();
            qvt::com::Variant result, description;
            Preset();
            Check(control_.InvokeMethod(dispid::signQVTFileBlob, &result, &blob, &rawValue, "Bench",
                                        &description, 0) == S_OK &&
                      result.vt == VT_I4 && result.lVal == S_OK,
                  "signQVTFileBlob");
            container = qvt::com::BstrBytes(blob.bstrVal);
        }
        const size_t first = handles_.size();
        const std::vector<QVT_HANDLE> datums = qvt::zulbnr::test::DatumsOf(*this, container);
        Check(datums.size() == 1, "a signed container");
        const QVT_HANDLE file = handles_.at(first);
        ZUL_DATA_BLOB content{static_cast<DWORD>(kValue.size()),
                              reinterpret_cast<BYTE*>(const_cast<char*>(kValue.data()))};
        QVT_HANDLE list = 0;
        while (
            SUCCEEDED(files_->EnumerateQVTObjects(datums[0], QVTDATUM_OPLISTS, list, &list, 0)) &&
            list != 0) {
            const qvt::polenf::testing::StoredSignature stored = Record(list);
            const std::string tbs = qvt::polenf::testing::RebuiltSignedValue(
                *operations_, stored, &content, file, datums[0]);
            const std::string n = std::to_string(signatures_.size());
            qvt::test::WriteFile(Path("sig").string() + n + ".p7s", stored.cms);
            qvt::test::WriteFile(Path("tbs").string() + n + ".bin", tbs);
            signatures_.push_back(stored.cms);
            tbs_.push_back(tbs);
        }
        Check(signatures_.size() == count, "every signature in its list");
        OpensslVerifyAll();
        ReadCertificate();
        InProcessVerifyAll();
        many_ = container;
        const HRESULT hr = VerifyBlob(&container);
        Check(hr == kValidUpdated, "the signatures' answer kept: " + std::to_string(hr));
        many_ = container;
    }

    // The signature record of an operation list and the signature it holds.
    qvt::polenf::testing::StoredSignature Record(QVT_HANDLE list) {
        qvt::polenf::testing::StoredSignature stored;
        QVT_HANDLE operation = 0, signature = 0;
        Check(files_->EnumerateQVTObjects(list, QVTOPLIST_OP_SIGNATURE_RECORD, 0, &operation, 0) ==
                  S_OK,
              "a signature record");
        stored.record = qvt::polenf::testing::ReadObjectValue(files_.get(), operation, QVTOP_VALUE);
        Check(files_->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr,
                                      reinterpret_cast<BYTE*>(stored.record.data()),
                                      static_cast<DWORD>(stored.record.size()), &signature) == S_OK,
              "decoding a signature record");
        stored.cms =
            qvt::polenf::testing::ReadObjectValue(files_.get(), signature, QVTSIGNATURE_DIGSIG);
        for (const QVT_HANDLE h : {operation, signature}) files_->ReleaseQVTObject(h);
        return stored;
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"zulbnr_verification_bench"};
    std::unique_ptr<qvt::zulbnr::test::ValidationService> validation_;
    qvt::test::CapiSigner signer_;
    uint64_t valueBytes_ = 0;
    std::string many_;
    std::vector<std::string> signatures_;
    std::vector<std::string> tbs_;
    std::unique_ptr<STACK_OF(X509), CertificatesFree> certificates_;
    qvt::com::ComPtr<IVqSign> sign_;
    qvt::com::ComPtr<IVqVerify> verify_;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

void ControlVerifyQVTFile(benchmark::State& state) {
    Bench& bench = Shared();
    ResetPeakRss();
    for (auto _ : state) Check(bench.Verify(bench.Path("large.qvt")) == kValid, "verifyQVTFile");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.ValueBytes()));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void VqVerfDetached(benchmark::State& state) {
    Bench& bench = Shared();
    ResetPeakRss();
    for (auto _ : state) bench.ProviderVerify();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.ValueBytes()));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void ControlVerifyManySigners(benchmark::State& state) {
    Bench& bench = Shared();
    ResetPeakRss();
    for (auto _ : state) {
        std::string container = bench.Many();
        Check(bench.VerifyBlob(&container) == kValid, "verifyQVTFileBlob");
    }
    state.counters["signatures"] = static_cast<double>(bench.Signatures());
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void OpensslCmsVerifyMany(benchmark::State& state) {
    Bench& bench = Shared();
    ResetPeakRss();
    for (auto _ : state) bench.OpensslVerifyAll();
    state.counters["signatures"] = static_cast<double>(bench.Signatures());
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void InProcessCmsVerifyMany(benchmark::State& state) {
    Bench& bench = Shared();
    for (auto _ : state) bench.InProcessVerifyAll();
    state.counters["signatures"] = static_cast<double>(bench.Signatures());
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Ours and the in-process reference in turn, the order swapped every iteration.
void SideBySideManySigners(benchmark::State& state) {
    Bench& bench = Shared();
    double ours = 0, reference = 0;
    bool referenceFirst = true;
    for (auto _ : state) {
        double mine = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            if ((turn == 0) == referenceFirst) {
                bench.InProcessVerifyAll();
                reference += Seconds(start);
            } else {
                std::string container = bench.Many();
                Check(bench.VerifyBlob(&container) == kValid, "verifyQVTFileBlob");
                mine = Seconds(start);
                ours += mine;
            }
        }
        referenceFirst = !referenceFirst;
        state.SetIterationTime(mine);
    }
    const double n = static_cast<double>(state.iterations());
    const double signers = static_cast<double>(bench.Signatures());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["reference_ms"] = reference / n * 1e3;
    state.counters["ours_per_signer_ms"] = ours / n * 1e3 / signers;
    state.counters["ratio"] = ours > 0 ? reference / ours : 0;
}

BENCHMARK(VqVerfDetached)->Name("VqVerf/Detached")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ControlVerifyQVTFile)
    ->Name("Control/VerifyQVTFile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OpensslCmsVerifyMany)
    ->Name("Openssl/CmsVerify100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ControlVerifyManySigners)
    ->Name("Control/Verify100Signers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(InProcessCmsVerifyMany)
    ->Name("Reference/CmsVerifyInProcess100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SideBySideManySigners)
    ->Name("SideBySide/Verify100Signers")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
