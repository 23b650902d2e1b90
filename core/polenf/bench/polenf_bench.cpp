// Signing through policy enforcement, the enforcement core's driver (EnforcePolicy) as the
// signing control calls it, with and without a signed policy in the container, in the same
// run:
//   PolicyEnforcement/Sign/NoPolicy/Memory        the container holds no policy
//   PolicyEnforcement/Sign/SignedPolicy/Memory    the container holds a signed policy whose
//                                                 signing statement allows the signature
//   .../File                                      the same with the data in the caller's
//                                                 file instead of the datum
//   Reference/VqSign/Memory                       the same signature of the same bytes
//                                                 made by the CryptoAPI signing provider
//                                                 directly: bare signing
//   SideBySide/Sign/SignedPolicy/Memory           the signed-policy row and bare signing
//                                                 timed in turn in every iteration: ours_ms,
//                                                 reference_ms and times_bare (ours over
//                                                 bare signing)
// A signed policy is read and its signature checked on every operation, as the driver does;
// the difference between the two is what policy enforcement costs a signature.
//
// Each iteration signs one datum of a fresh container object (made and released outside the
// timing) silently, with the signer's details answered by a stand-in for the caller's
// control: the CryptoAPI signing provider, a signer whose RSA key openssl made, SHA-256.
// Everything lives in a fresh system root under TMPDIR, removed at the end. Built only when
// Google Benchmark is found; run by hand, never as a test.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PresetControl.h"
#include "QVTPEImpl.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "policyapi/QvtPolicyAPI.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/strings.h"
#include "workbench/IVqSign.h"

namespace {

namespace fs = std::filesystem;
using qvt::polenf::CQVTPEImpl;
using qvt::polenf::CQVTPERequest;
using qvt::polenf::QVTOp_Signature;
using qvt::polenf::testing::PresetControl;

constexpr char kProvider[] = MS_ENHANCED_PROV;
constexpr char kContainer[] = "bench signer";
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
// The signing operation's identifier under the system's arc.
constexpr char kSignOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.2";
constexpr DISPID kGetSignerInfo = 67;
constexpr DISPID kGetSigningPreferences = 68;
constexpr DISPID kGetApplicationAttributes = 111;
constexpr size_t kContentBytes = 4096;

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void Openssl(const std::vector<std::string>& arguments) {
    const qvt::test::ToolResult result = qvt::test::Openssl(arguments);
    Check(result.exitCode == 0, qvt::test::Describe(arguments, result));
}

// The two-call protocol of the policy library's byte getters.
template <class Get>
std::vector<uint8_t> PolicyBytes(Get get) {
    uint32_t size = 0;
    Check(get(&size, nullptr) == POLICY_E_BUFFER_TOO_SMALL, "a policy's size");
    std::vector<uint8_t> bytes(size);
    Check(get(&size, bytes.data()) == 0, "a policy's bytes");
    bytes.resize(size);
    return bytes;
}

// The system root, the signer, its policy and the content, made once.
class Bench {
public:
    Bench() {
        Check(qvt::test::AdmitCryptoApiProviders() == S_OK, "the CryptoAPI catalogue");
        for (const char* server :
             {QVTFF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER, VQSIGN_SERVER, VQVERF_SERVER}) {
            Check(qvt::test::RegisterServer(server) == S_OK, server);
        }
        MakeSigner();
        MakePolicy();
        content_.resize(kContentBytes);
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
        contentFile_ = (root_.Path() / "contract.txt").string();
        qvt::test::WriteFile(contentFile_, content_);
        core_ = std::make_unique<CQVTPEImpl>();
        Check(core_->InitResult() == S_OK, "the enforcement core");
    }
    ~Bench() {
        signer_.Reset();
        core_.reset();
    }

    // One signature through the driver, in seconds; the container object is made before the
    // timing and released after it.
    double Sign(bool policy, bool inFile) {
        IQVTFileMgmt* files = core_->FileMgmt();
        QVT_HANDLE file = 0, datum = 0, list = 0;
        Check(files->CreateQVTObject(QVTOBJ_FILE, 2, &file) == S_OK &&
                  files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum) == S_OK,
              "the container");
        if (policy) {
            Check(files->SetQVTObjectValues(file, QVTFILE_POLICY, policy_.data(),
                                            static_cast<DWORD>(policy_.size())) == S_OK,
                  "the container's policy");
        }
        if (!inFile) {
            Check(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                            reinterpret_cast<BYTE*>(content_.data()),
                                            static_cast<DWORD>(content_.size())) == S_OK,
                  "the datum's value");
        }
        const qvt::com::ComPtr<PresetControl> control = Control();
        CQVTPERequest request;
        request.eOperation = QVTOp_Signature;
        request.bSilent = 1;
        request.hQVTFile = file;
        request.hQVTDatum = datum;
        request.piCaller = control.get();
        if (inFile) request.szDataFile = contentFile_.data();
        request.Append(QVTOp_Signature);
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = core_->EnforcePolicy(1, request, nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Check(hr == S_OK, "EnforcePolicy: " + std::to_string(static_cast<unsigned>(hr)) + " " +
                              request.szResultText);
        Check(files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0) == S_OK,
              "the signature's operation list");
        request.szDataFile = nullptr;
        core_->FreeOpInfo(request);
        for (const QVT_HANDLE h : {list, datum, file}) files->ReleaseQVTObject(h);
        return seconds;
    }

    // The same signature of the content made by the signing provider directly (detached,
    // SHA-256, with the signer's certificate), in seconds.
    double SignBare() {
        if (!signer_) {
            Check(CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                                   signer_.OutVoid()) == S_OK,
                  "VqSign");
        }
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(certificate_.size()),
                                  reinterpret_cast<BYTE*>(certificate_.data())};
        ZUL_DATA_BLOB content{static_cast<DWORD>(content_.size()),
                              reinterpret_cast<BYTE*>(content_.data())};
        _KEYINFO key{};
        key.keyCert = &certificate;
        ZUL_DATA_BLOB signature{};
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        params.lpszHashAlg = kSha256;
        params.bDetached = TRUE;
        params.certsToInclude = ADD_USER_CERT;
        params.pDataToSign = &content;
        params.pSignedData = &signature;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = signer_->Sign(&params);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Check(hr == S_OK, "VqSign: " + std::to_string(static_cast<unsigned>(hr)));
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signature));
        return seconds;
    }

private:
    void MakeSigner() {
        const fs::path folder = root_.Path();
        const std::string key = (folder / "signer.key").string();
        const std::string blob = (folder / "signer.blob").string();
        const std::string der = (folder / "signer.der").string();
        certPem_ = (folder / "signer.pem").string();
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certPem_,
                 "-days", "2", "-subj", "/CN=Bench Signer", "-addext",
                 "keyUsage=digitalSignature,nonRepudiation"});
        Openssl({"rsa", "-in", key, "-outform", "MSBLOB", "-out", blob});
        Openssl({"x509", "-in", certPem_, "-outform", "DER", "-out", der});
        keyPem_ = key;
        const qvt::test::Bytes certificate = qvt::test::ReadFile(der);
        certificate_.assign(certificate.begin(), certificate.end());
        const qvt::test::Bytes keyBlob = qvt::test::ReadFile(blob);

        qvt::capi::ProviderHandle context;
        qvt::capi::KeyHandle imported;
        Check(CryptAcquireContext(context.Out(), kContainer, kProvider, PROV_RSA_FULL,
                                  CRYPT_NEWKEYSET) &&
                  CryptImportKey(context.Get(), keyBlob.data(), static_cast<DWORD>(keyBlob.size()),
                                 0, 0, imported.Out()),
              "the signer's key");
        const qvt::capi::StoreHandle my(CertOpenSystemStore(0, "MY"));
        PCCERT_CONTEXT stored = nullptr;
        Check(my && CertAddEncodedCertificateToStore(
                        my.Get(), X509_ASN_ENCODING, certificate.data(),
                        static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_NEW, &stored),
              "the signer's certificate");
        const qvt::capi::CertificateHandle owner(stored);
        std::u16string container = qvt::win::Utf8ToUtf16(kContainer);
        std::u16string provider = qvt::win::Utf8ToUtf16(kProvider);
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.pwszProvName = provider.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        Check(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info),
              "the key's property");
    }

    // A policy with one statement, for signing, whose one rule allows it; signed by the
    // signer with openssl (a detached CMS signature over the to-be-signed bytes).
    void MakePolicy() {
        POLICY_HANDLE statement = 0, rule = 0, conditional = 0, policy = 0;
        Check(POLICY_CreateStmt(0, kSignOperation, 0, nullptr, &statement) == 0 &&
                  POLICY_CreateRule(statement, nullptr, "Signing is allowed", 0, 0, nullptr,
                                    &rule) == 0 &&
                  POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                                 nullptr, 0, nullptr, &conditional) == 0,
              "the policy's statement");
        uint8_t id[] = {'B', '-', '1'};
        QVT_POLICY_INFO info{};
        info.cbPolicyId = sizeof id;
        info.pbPolicyId = id;
        info.szPolicyDesc = const_cast<char*>("Signing policy");
        info.dwBodyKind = POLICY_BODY_STATEMENTS;
        Check(POLICY_CreatePolicy(&info, 1, &statement, &policy) == 0, "the policy");
        const std::vector<uint8_t> tbs = PolicyBytes([&](uint32_t* size, uint8_t* bytes) {
            return POLICY_GetTBSPolicyData(policy, size, bytes, false);
        });
        const fs::path tbsFile = root_.Path() / "policy.tbs";
        const fs::path signature = root_.Path() / "policy.sig";
        qvt::test::WriteFile(tbsFile, tbs.data(), tbs.size());
        Openssl({"cms", "-sign", "-binary", "-md", "sha256", "-in", tbsFile.string(), "-signer",
                 certPem_, "-inkey", keyPem_, "-outform", "DER", "-out", signature.string()});
        const qvt::test::Bytes value = qvt::test::ReadFile(signature);
        Check(POLICY_SetSignature(policy, static_cast<uint32_t>(value.size()), value.data()) == 0,
              "the policy's signature");
        policy_ = PolicyBytes([&](uint32_t* size, uint8_t* bytes) {
            return POLICY_EncodePolicy(policy, size, bytes);
        });
        POLICY_Release(policy);
    }

    // The caller's control: the signer, SHA-256 with the signing time and no bitmap, no
    // application attributes.
    qvt::com::ComPtr<PresetControl> Control() const {
        using qvt::polenf::testing::SetBytes;
        using qvt::polenf::testing::SetLong;
        using qvt::polenf::testing::SetText;
        qvt::com::ComPtr<PresetControl> control = PresetControl::Create();
        control->On(kGetSignerInfo, [this](PresetControl::Args args) {
            if (args.size() < 6) return DISP_E_BADPARAMCOUNT;
            SetLong(args[0], PROV_RSA_FULL);
            SetText(args[1], kProvider);
            SetText(args[2], kContainer);
            SetLong(args[3], AT_SIGNATURE);
            SetBytes(args[4], certificate_);
            SetText(args[5], "Bench Signer");
            return S_OK;
        });
        control->On(kGetSigningPreferences, [](PresetControl::Args args) {
            if (args.size() < 4) return DISP_E_BADPARAMCOUNT;
            SetText(args[0], kSha256);
            qvt::polenf::testing::SetBool(args[2], true);
            SetLong(args[3], 0);  // no signature bitmap
            return S_OK;
        });
        control->On(kGetApplicationAttributes, [](PresetControl::Args) { return S_OK; });
        return control;
    }

    qvt::test::ComSystemRoot root_;
    std::string certPem_, keyPem_, certificate_;
    std::vector<uint8_t> policy_;
    std::string content_;
    std::string contentFile_;
    std::unique_ptr<CQVTPEImpl> core_;
    qvt::com::ComPtr<IVqSign> signer_;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

// range(0): 1 with the signed policy in the container; range(1): 1 data in a file.
void SignThroughDriver(benchmark::State& state) {
    Bench& bench = Shared();
    for (auto _ : state) {
        state.SetIterationTime(bench.Sign(state.range(0) != 0, state.range(1) != 0));
    }
}

void SignBare(benchmark::State& state) {
    Bench& bench = Shared();
    for (auto _ : state) state.SetIterationTime(bench.SignBare());
}

// The signed-policy row and bare signing in turn, the order swapped every other iteration.
void SideBySide(benchmark::State& state) {
    Bench& bench = Shared();
    double ours = 0, bare = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        double mine = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == bareFirst) {
                bare += bench.SignBare();
            } else {
                mine = bench.Sign(true, false);
                ours += mine;
            }
        }
        bareFirst = !bareFirst;
        state.SetIterationTime(mine);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["reference_ms"] = bare / n * 1e3;
    state.counters["times_bare"] = bare > 0 ? ours / bare : 0;
}

}  // namespace

BENCHMARK(SignThroughDriver)
    ->Name("PolicyEnforcement/Sign/NoPolicy/Memory")
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SignThroughDriver)
    ->Name("PolicyEnforcement/Sign/SignedPolicy/Memory")
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SignThroughDriver)
    ->Name("PolicyEnforcement/Sign/NoPolicy/File")
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SignThroughDriver)
    ->Name("PolicyEnforcement/Sign/SignedPolicy/File")
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(SignBare)
    ->Name("Reference/VqSign/Memory")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SideBySide)
    ->Name("SideBySide/Sign/SignedPolicy/Memory")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
