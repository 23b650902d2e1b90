// Validating one certificate offline by CRL through the certificate validation object and
// through its validation provider VqValVSP, beside OpenSSL's own check in the same run:
//   Reference/OpensslCrlCheck    X509_verify_cert in this process with X509_V_FLAG_CRL_CHECK |
//                                X509_V_FLAG_CRL_CHECK_ALL: a new store with the root, the
//                                intermediate as untrusted, both CRLs read from their files
//                                in each iteration (the certificates decoded once)
//   CertVal/Object               eWardenValidateCertificate (offline, CRL) of one object made
//                                once: per certificate the object loads, initialises, calls,
//                                uninitialises and unloads the provider
//   CertVal/ProviderLoadedOnce   VqValVSP loaded once; per certificate the cycle the object
//                                runs: VqVSP_Initialize, VqVSP_ValidateCert, the records
//                                freed, VqVSP_UnInitialize
//   CertVal/ProviderInitialisedOnce   the same, initialised once: VqVSP_ValidateCert alone
// Each validates the same leaf of a fresh PKI (root, intermediate, leaf; root and intermediate
// each with a CRL), the root trusted and the intermediate given; the CRLs are installed with
// crlinst, and the whole chain is checked (ValidateCompleteCertChain, as by default). The
// set-up checks that each path finds the leaf good and a revoked sibling revoked. Argument 0
// runs on that PKI's small CRLs; argument 1 on a second intermediate ("big") whose CRL lists
// 20,000 certificates besides its revoked one, with its own leaf.
//
// Everything lives in a fresh system root under TMPDIR (registry, stores, CRL cache), removed
// at the end. Built only when Google Benchmark is found; run by hand, never as a test.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "certval/ICertValidation.h"
#include "certval/ValidationRecords.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr DWORD kGood = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
constexpr DWORD kRevoked = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_REVOKED;

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void Run(const std::vector<std::string>& argv) {
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    Check(result.exitCode == 0, qvt::test::Describe(argv, result));
}

ZUL_DATA_BLOB BlobOf(Bytes& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

// The extensions of the PKI's certificates (`openssl x509 -extfile`).
constexpr char kExtensions[] = R"([ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.bench.test/root.crl
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://crl.bench.test/intermediate.crl
)";

// The provider's five functions, found in the loaded library.
class Provider {
public:
    Provider() {
        module_ = LoadLibrary(VQVALVSP_PROVIDER);
        Check(module_ != nullptr, "VqValVSP");
        initialize = Find<PFN_VqVSP_Initialize>(kVqVspInitialize);
        validate = Find<PFN_VqVSP_ValidateCert>(kVqVspValidateCert);
        freeResponse = Find<PFN_VqVSP_FreeResponse>(kVqVspFreeResponse);
        freeChain = Find<PFN_VqVSP_FreeCertChain>(kVqVspFreeCertChain);
        uninitialize = Find<PFN_VqVSP_UnInitialize>(kVqVspUnInitialize);
    }
    ~Provider() { FreeLibrary(module_); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    PFN_VqVSP_Initialize initialize;
    PFN_VqVSP_ValidateCert validate;
    PFN_VqVSP_FreeResponse freeResponse;
    PFN_VqVSP_FreeCertChain freeChain;
    PFN_VqVSP_UnInitialize uninitialize;

private:
    template <typename F>
    F Find(const char* name) {
        const F found = reinterpret_cast<F>(GetProcAddress(module_, name));
        Check(found != nullptr, name);
        return found;
    }
    HMODULE module_ = nullptr;
};

// The system root, the PKI, the installed CRLs, the object and the provider, made once.
class Bench {
public:
    Bench()
        : root_("certval_bench"),
          qvtRoot_("QVT_ROOT", root_.Path().string()),
          machineRoot_("QVT_MACHINE_ROOT", root_.Path().string()),
          tmpdir_("TMPDIR", (root_.Path() / "tmp").string()),
          dialogs_("QVT_UI_BACKEND", "scripted") {
        fs::create_directories(root_.Path() / "tmp");
        fs::create_directories(Path("pki"));
        MakePki();
        Register();
        for (const char* name : {"root", "intermediate", "big"}) {
            const std::string base = Path("pki") + "/" + name;
            Run({CRLINST_PROGRAM, "-crl", base + ".crl", "-cer", base + ".cer"});
        }
        Check(CoInitialize(nullptr) == S_OK, "CoInitialize");
        Check(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICertValidation, object_.OutVoid()) == S_OK,
              "the validation object");
        provider_ = std::make_unique<Provider>();
        for (const char* name : {"leaf", "revoked", "bigleaf", "bigrevoked"}) {
            const DWORD expected = std::string(name).ends_with("leaf") ? kGood : kRevoked;
            Check(ValidateByObject(name) == expected, std::string("the object on ") + name);
            Check(ValidateByProvider(name, true) == expected,
                  std::string("the provider on ") + name);
            const int verdict = expected == kGood ? X509_V_OK : X509_V_ERR_CERT_REVOKED;
            Check(ValidateByOpenssl(name) == verdict, std::string("openssl on ") + name);
        }
    }
    ~Bench() {
        provider_.reset();
        object_.Reset();
        CoUninitialize();
    }

    void Initialize() { provider_->initialize(); }
    void UnInitialize() { provider_->uninitialize(); }

    std::string Path(const std::string& name) const { return (root_.Path() / name).string(); }
    const Bytes& Der(const std::string& name) { return der_.at(Index(name)); }

    // eWardenValidateCertificate of the PKI's certificate `name`: its status word.
    DWORD ValidateByObject(const std::string& name) {
        Bytes certificate = Der(name);
        ZUL_DATA_BLOB blob = BlobOf(certificate);
        Bytes intermediate = Der(IssuerOf(name));
        ZUL_DATA_BLOB intermediateBlob = BlobOf(intermediate);
        st_VQ_DATA_BLOB_LIST intermediates{1, &intermediateBlob};
        Bytes root = Der("root");
        ZUL_DATA_BLOB rootBlob = BlobOf(root);
        st_VQ_DATA_BLOB_LIST trusted{1, &rootBlob};
        st_VQ_VAL_MECHANISM mechanism{VQ_CRL, nullptr};
        st_VQ_VAL_UI silent{1, nullptr, nullptr, nullptr};
        DWORD status = 0;
        const HRESULT hr = object_->eWardenValidateCertificate(
            &blob, nullptr, VQ_CHECK_OFFLINE, &mechanism, &intermediates, &trusted, &silent, 0,
            nullptr, 0, nullptr, &status);
        Check(hr == S_OK, "eWardenValidateCertificate");
        return status;
    }

    // VqVSP_ValidateCert of `name` with the arguments the object passes, inside an
    // Initialize / UnInitialize cycle when `cycle`.
    DWORD ValidateByProvider(const std::string& name, bool cycle) {
        Bytes certificate = Der(name);
        ZUL_DATA_BLOB blob = BlobOf(certificate);
        Bytes intermediate = Der(IssuerOf(name));
        ZUL_DATA_BLOB intermediateBlob = BlobOf(intermediate);
        st_VQ_DATA_BLOB_LIST intermediates{1, &intermediateBlob};
        Bytes root = Der("root");
        ZUL_DATA_BLOB rootBlob = BlobOf(root);
        st_VQ_DATA_BLOB_LIST trusted{1, &rootBlob};
        st_VQ_VAL_MECHANISM mechanism{VQ_CRL, nullptr};
        st_VQ_VAL_UI silent{1, nullptr, nullptr, nullptr};
        if (cycle) provider_->initialize();
        VqVspCertChain* chain = nullptr;
        st_VQ_VAL_RESPONSE* response = nullptr;
        DWORD status = 0;
        const HRESULT hr = provider_->validate(&blob, &mechanism, VQ_CHECK_OFFLINE, &intermediates,
                                               &trusted, &silent, 1, 0, &chain, &response, &status);
        provider_->freeChain(chain);
        provider_->freeResponse(response);
        if (cycle) provider_->uninitialize();
        Check(hr == S_OK, "VqVSP_ValidateCert");
        // The object adds the unknown bit when no revocation finding came back.
        return (status & (VAL_STATUS_REVOKED | VAL_STATUS_GOOD)) != 0 ? status
                                                                      : status | VAL_STATUS_UNKNOWN;
    }

    // X509_verify_cert of `name`: a store with the root trusted, the intermediate untrusted,
    // both CRLs read from their files now (the certificates were decoded once); the
    // verification's error (X509_V_OK when it verified).
    int ValidateByOpenssl(const std::string& name) {
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, Decoded("root"));
        for (const std::string& crlName : {std::string("root"), IssuerOf(name)}) {
            const std::string path = Path("pki") + "/" + crlName + ".crl";
            FILE* file = std::fopen(path.c_str(), "rb");
            X509_CRL* crl = file != nullptr ? d2i_X509_CRL_fp(file, nullptr) : nullptr;
            if (file != nullptr) std::fclose(file);
            X509_STORE_add_crl(store, crl);
            X509_CRL_free(crl);
        }
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        sk_X509_push(untrusted, Decoded(IssuerOf(name)));
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, store, Decoded(name), untrusted);
        const int verified = X509_verify_cert(context);
        const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
        X509_STORE_CTX_free(context);
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        return error;
    }

    // The leaf of the small or the large CRL.
    static const char* Leaf(int64_t large) { return large != 0 ? "bigleaf" : "leaf"; }

private:
    static std::string IssuerOf(const std::string& name) {
        return name.starts_with("big") ? "big" : "intermediate";
    }

    static size_t Index(const std::string& name) {
        static const char* const kNames[] = {"root", "intermediate", "leaf",      "revoked",
                                             "big",  "bigleaf",      "bigrevoked"};
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (name == kNames[i]) return i;
        }
        throw std::runtime_error("no certificate " + name);
    }

    void MakePki() {
        const fs::path pki = Path("pki");
        const auto file = [&](const std::string& name) { return (pki / name).string(); };
        qvt::test::WriteFile(pki / "ext.cnf", std::string_view(kExtensions));
        Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             file("root.key"), "-out", file("root.pem"), "-days", "30", "-subj",
             "/O=Quenda Bench/CN=Bench Root", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        const auto issue = [&](const std::string& name, const std::string& subject,
                               const std::string& issuer, const std::string& serial,
                               const std::string& extensions) {
            Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 file(name + ".key"), "-out", file(name + ".csr"), "-subj", subject});
            Run({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA",
                 file(issuer + ".pem"), "-CAkey", file(issuer + ".key"), "-set_serial", serial,
                 "-days", "30", "-extfile", file("ext.cnf"), "-extensions", extensions, "-out",
                 file(name + ".pem")});
        };
        issue("intermediate", "/O=Quenda Bench/CN=Bench Intermediate", "root", "0x1001", "ca");
        issue("leaf", "/O=Quenda Bench/CN=Bench Leaf", "intermediate", "0x2001", "leaf");
        issue("revoked", "/O=Quenda Bench/CN=Bench Revoked", "intermediate", "0x2002", "leaf");
        issue("big", "/O=Quenda Bench/CN=Bench Big", "root", "0x1002", "ca");
        issue("bigleaf", "/O=Quenda Bench/CN=Bench Big Leaf", "big", "0x3001", "leaf");
        issue("bigrevoked", "/O=Quenda Bench/CN=Bench Big Revoked", "big", "0x3002", "leaf");
        for (const char* name :
             {"root", "intermediate", "leaf", "revoked", "big", "bigleaf", "bigrevoked"}) {
            Run({"openssl", "x509", "-in", file(std::string(name) + ".pem"), "-outform", "DER",
                 "-out", file(std::string(name) + ".cer")});
            der_.push_back(qvt::test::ReadFile(file(std::string(name) + ".cer")));
            const unsigned char* cursor = der_.back().data();
            x509_.emplace_back(d2i_X509(nullptr, &cursor, static_cast<long>(der_.back().size())));
            Check(x509_.back() != nullptr, name);
        }
        // root's CRL lists nothing; intermediate's lists "revoked".
        qvt::test::WriteFile(pki / "root.index", std::string_view(""));
        qvt::test::WriteFile(
            pki / "intermediate.index",
            std::string_view("R\t351231235959Z\t250601120000Z,keyCompromise\t2002\tunknown\t"
                             "/O=Quenda Bench/CN=Bench Revoked\n"));
        std::string bigIndex =
            "R\t351231235959Z\t250601120000Z,keyCompromise\t3002\tunknown\t"
            "/O=Quenda Bench/CN=Bench Big Revoked\n";
        for (int serial = 0x100000; serial < 0x100000 + 20000; ++serial) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "R\t351231235959Z\t250601120000Z,superseded\t%X\tunknown\t"
                          "/O=Quenda Bench/CN=Gone %X\n",
                          serial, serial);
            bigIndex += line;
        }
        qvt::test::WriteFile(pki / "big.index", bigIndex);
        for (const std::string name : {"root", "intermediate", "big"}) {
            qvt::test::WriteFile(pki / (name + ".crlnumber"), std::string_view("1000\n"));
            const std::string config =
                "[ca]\ndefault_ca = own\n[own]\ndatabase = " + file(name + ".index") +
                "\ncrlnumber = " + file(name + ".crlnumber") +
                "\ncertificate = " + file(name + ".pem") +
                "\nprivate_key = " + file(name + ".key") +
                "\ndefault_md = sha256\ndefault_crl_days = 30\n";
            qvt::test::WriteFile(pki / (name + ".cnf"), config);
            Run({"openssl", "ca", "-config", file(name + ".cnf"), "-gencrl", "-out",
                 file(name + ".crl.pem")});
            Run({"openssl", "crl", "-in", file(name + ".crl.pem"), "-outform", "DER", "-out",
                 file(name + ".crl")});
        }
    }

    // The servers as installed: the validation object, the certificate utility the provider
    // reads the user's stores through, the signing server crlinst checks CRLs with (the
    // CryptoAPI servers load where the security framework allows them), and the provider's
    // path.
    void Register() {
        qvt::win::RegKey gate;
        Check(gate.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS) ==
                      ERROR_SUCCESS &&
                  gate.WriteDword("Sec_Frk", 1) == ERROR_SUCCESS,
              "Sec_Frk");
        for (const char* server : {VQCERTVAL_SERVER, VQWBUTIL_SERVER, VQSIGN_SERVER}) {
            Check(qvt::test::RegisterServer(server) == S_OK, server);
        }
        qvt::win::RegKey validation;
        Check(validation.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS) ==
                      ERROR_SUCCESS &&
                  validation.WriteString("Valicert", VQVALVSP_PROVIDER) == ERROR_SUCCESS,
              "Valicert");
    }

    qvt::test::TempDir root_;
    qvt::test::ScopedEnv qvtRoot_;
    qvt::test::ScopedEnv machineRoot_;
    qvt::test::ScopedEnv tmpdir_;
    qvt::test::ScopedEnv dialogs_;
    struct X509Free {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    X509* Decoded(const std::string& name) { return x509_.at(Index(name)).get(); }

    std::vector<Bytes> der_;
    std::vector<std::unique_ptr<X509, X509Free>> x509_;
    qvt::com::ComPtr<ICertValidation> object_;
    std::unique_ptr<Provider> provider_;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

void OpensslCrlCheck(benchmark::State& state) {
    Bench& bench = Shared();
    const char* leaf = Bench::Leaf(state.range(0));
    for (auto _ : state) Check(bench.ValidateByOpenssl(leaf) == X509_V_OK, "openssl");
}

void Object(benchmark::State& state) {
    Bench& bench = Shared();
    const char* leaf = Bench::Leaf(state.range(0));
    for (auto _ : state) Check(bench.ValidateByObject(leaf) == kGood, "the object");
}

void ProviderLoadedOnce(benchmark::State& state) {
    Bench& bench = Shared();
    const char* leaf = Bench::Leaf(state.range(0));
    for (auto _ : state) Check(bench.ValidateByProvider(leaf, true) == kGood, "the provider");
}

void ProviderInitialisedOnce(benchmark::State& state) {
    Bench& bench = Shared();
    const char* leaf = Bench::Leaf(state.range(0));
    // The contract keeps a thread's data from its Initialize to its UnInitialize.
    bench.Initialize();
    for (auto _ : state) Check(bench.ValidateByProvider(leaf, false) == kGood, "the provider");
    bench.UnInitialize();
}

}  // namespace

BENCHMARK(OpensslCrlCheck)
    ->Name("Reference/OpensslCrlCheck")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Object)
    ->Name("CertVal/Object")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ProviderLoadedOnce)
    ->Name("CertVal/ProviderLoadedOnce")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ProviderInitialisedOnce)
    ->Name("CertVal/ProviderInitialisedOnce")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
