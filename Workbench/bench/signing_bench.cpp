// Signing and verifying a large file through VqSign and VqVerf beside the openssl command on
// the same file in the same run:
//   Reference/DgstSha256        `openssl dgst -sha256 <file>`: the digest every signature needs
//   Reference/DgstSha1          `openssl dgst -sha1 <file>`: the digest of the token's signatures
//   Reference/CmsSignDetached   `openssl cms -sign -binary` (a detached signature)
//   Reference/CmsSignAttached   the same with -nodetach
//   Reference/CopyFsync         `dd ... conv=fsync`: the durable copy of the file that an
//                               attached signature, or the content a verification writes out,
//                               must make at least
//   VqSign/Detached, VqSign/Attached   Sign, file to file, SHA-256
//   VqVerf/Detached, VqVerf/Attached   Verify of those signatures, the content to a file
//   VqSign/Small                 Sign of 1 KiB in memory, detached: the fixed cost of a
//                                signature (the key, the signer's plan), in signatures a second
//   KQSign/Detached, KQSign/Attached   the token signing provider on the software token, file
//                                to file, SHA-1 (the token's signature hash)
//   KQVerf/Detached, KQVerf/Attached   the token verification provider on those signatures,
//                                the content to a file
//   SideBySide/VqSign/Detached, .../VqVerf/Detached, .../KQSign/Detached, .../KQVerf/Detached
//                                each detached row and the openssl dgst it stands on, timed in
//                                turn within every iteration (so both meet the same load):
//                                ours_ms, reference_ms, ratio (reference over ours, above 1 is
//                                faster), and the CPU seconds of both (cpu_ratio likewise)
// The token cases report the peak resident memory of their own run (peak_rss_MiB, the
// process's high-water mark reset when they start), so they need no filter.
// Each reports bytes per second of the input file and the process's peak resident memory
// so far (peak_rss_MiB; run one benchmark alone with --benchmark_filter to see its own).
// The openssl runs are child processes; their time includes starting openssl.
//
// The file holds QVT_BENCH_MIB MiB (default 1024) of pseudo-random bytes. Everything lives in
// a fresh system root under TMPDIR (registry, key container, "MY"), removed at the end. Built
// only when Google Benchmark is found; run by hand, never as a test.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestCredentials.h"
#include "capi/wincrypt.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "softtoken/cryptoki.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "token/PKCS11Driver.h"
#include "token/PKCS11DriverList.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqVerify.h"

namespace {

namespace fs = std::filesystem;

// Throws when a step failed. Nothing in this program catches it, so a failed set-up step or a
// failed call inside a timed loop ends the run instead of yielding a row with a wrong figure. The
// text is built before the call even when ok is true, so texts used inside loops are kept short.
void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Runs the command to its end and demands exit code 0. SideBySide relies on the child being
// finished here, because the system adds a child's CPU time to the parent's RUSAGE_CHILDREN figure
// once it has been waited for.
void Run(const std::vector<std::string>& argv) {
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    Check(result.exitCode == 0, qvt::test::Describe(argv, result));
}

// Puts the key of a PRIVATEKEYBLOB file into a new container of the provider and its
// certificate into the user's "MY", naming that container.
void HoldKey(const std::string& blobFile, const qvt::test::Bytes& certificate,
             const char* containerName, const char* providerName, DWORD type, const char* whose) {
    const std::string who = whose;
    const qvt::test::Bytes keyBlob = qvt::test::ReadFile(blobFile);
    HCRYPTPROV context = 0;
    HCRYPTKEY imported = 0;
    // CRYPT_NEWKEYSET creates the container and fails if one of that name exists, so each caller
    // needs a name of its own: "bench keys" for the signer, "bench recipient" for the recipient.
    // The && keeps the import from running on a context that was not acquired.
    Check(CryptAcquireContext(&context, containerName, providerName, type, CRYPT_NEWKEYSET) &&
              CryptImportKey(context, keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0, 0,
                             &imported),
          ("the " + who + "'s key"));
    // This gives up the handle, not the key pair, which stays in the container for the providers
    // to open later. The key handle goes before the context it belongs to.
    CryptDestroyKey(imported);
    CryptReleaseContext(context, 0);
    HCERTSTORE my = CertOpenSystemStore(0, "MY");
    PCCERT_CONTEXT stored = nullptr;
    // CERT_STORE_ADD_NEW refuses a certificate the store already has. The call also hands back the
    // store's own context in `stored`; the key property below has to be set on that one, since a
    // property set on a separate context would not be found through "MY".
    Check(my != nullptr && CertAddEncodedCertificateToStore(
                               my, X509_ASN_ENCODING, certificate.data(),
                               static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_NEW, &stored),
          ("the " + who + "'s certificate"));
    std::u16string container = qvt::win::Utf8ToUtf16(containerName);
    std::u16string provider = qvt::win::Utf8ToUtf16(providerName);
    // The structure holds bare pointers into the two UTF-16 strings, so both must stay alive until
    // the property is set. AT_KEYEXCHANGE is right for the signer too: openssl writes an RSA key
    // in MSBLOB form as a key exchange key, and the import puts it in that place of the container.
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), type, 0, 0,
                             nullptr,          AT_KEYEXCHANGE};
    Check(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info),
          ("the " + who + " key's property"));
    CertFreeCertificateContext(stored);
    CertCloseStore(my, 0);
}

// Counts this process alone. In the rows that run openssl or dd the figure is therefore the
// benchmark's own memory, not that of the child doing the work.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The system root, the signer and the file, made once.
class Bench {
public:
    // Set-up runs in a fixed order: the redirected environment, the gate value, the CryptoAPI
    // catalogue, the two servers, the signer and input file, then COM and the two objects. A later
    // step uses what earlier ones left in the system root, so steps cannot be moved freely.
    Bench()
        : root_("signing_bench"),
          qvtRoot_("QVT_ROOT", root_.Path().string()),
          machineRoot_("QVT_MACHINE_ROOT", root_.Path().string()),
          tmpdir_("TMPDIR", (root_.Path() / "tmp").string()) {
        // TMPDIR already names this directory, for this process and for the children it starts, so
        // it has to exist before the first of them wants a temporary file.
        fs::create_directories(root_.Path() / "tmp");
        qvt::win::RegKey gate;
        const DWORD one = 1;
        Check(
            gate.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS) ==
                    ERROR_SUCCESS &&
                gate.WriteData("Sec_Frk", REG_DWORD,
                               {reinterpret_cast<const BYTE*>(&one), sizeof one}) == ERROR_SUCCESS,
            "Sec_Frk");
        // Called directly in this process, while the servers below are registered by a child that
        // inherits the redirected environment and so writes to the same root. It must come before
        // MakeSigner, whose CryptAcquireContext asks for a provider by name.
        Check(DllRegisterServer() == S_OK, "the CryptoAPI catalogue");
        Run({QVT_REGSVR, "/s", VQSIGN_SERVER});
        Run({QVT_REGSVR, "/s", VQVERF_SERVER});
        MakeSigner();
        MakeInput();
        // Only S_OK passes. A thread on which COM is already initialised gets S_FALSE, which would
        // stop the run here. The token and enveloping benches create their objects under this same
        // initialisation and make no call of their own.
        Check(CoInitialize(nullptr) == S_OK, "CoInitialize");
        Check(CoCreateInstance(CLSID_VqSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               sign_.OutVoid()) == S_OK,
              "VqSign");
        Check(CoCreateInstance(CLSID_VqVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                               verify_.OutVoid()) == S_OK,
              "VqVerf");
    }
    // The pointers are released by hand because members are destroyed after this body, which would
    // be after CoUninitialize, when the servers may no longer be called.
    ~Bench() {
        sign_.Reset();
        verify_.Reset();
        CoUninitialize();
    }

    fs::path Path(const char* name) const { return root_.Path() / name; }
    uint64_t InputBytes() const { return inputBytes_; }
    IVqSign* Signer() const { return sign_.get(); }
    IVqVerify* Verifier() const { return verify_.get(); }
    const std::vector<BYTE>& Certificate() const { return certificate_; }

private:
    // One RSA-2048 key is written in two forms. The PEM pair serves `openssl cms` in CmsSign; the
    // MSBLOB and the DER certificate go through HoldKey into the container and "MY" for VqSign.
    // Both sides of the comparison thus sign with the same key and certificate.
    void MakeSigner() {
        const std::string key = Path("signer.key").string();
        const std::string cert = Path("signer.pem").string();
        const std::string blob = Path("signer.blob").string();
        const std::string der = Path("signer.der").string();
        Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
             cert, "-days", "2", "-subj", "/CN=Bench Signer", "-addext",
             "keyUsage=digitalSignature,nonRepudiation"});
        Run({"openssl", "rsa", "-in", key, "-outform", "MSBLOB", "-out", blob});
        Run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", der});
        certificate_ = qvt::test::ReadFile(der);
        HoldKey(blob, certificate_, "bench keys", MS_ENHANCED_PROV, PROV_RSA_FULL, "signer");
    }

    void MakeInput() { inputBytes_ = qvt::test::WriteBenchInput(Path("input.bin"), 1024); }

    // Declared first because the three environment members take their values from its path during
    // construction. Destruction runs the other way, so the directory outlives the variables that
    // point into it. TMPDIR is also changed only after this directory has been placed under the
    // old one.
    qvt::test::TempDir root_;
    qvt::test::ScopedEnv qvtRoot_;
    qvt::test::ScopedEnv machineRoot_;
    qvt::test::ScopedEnv tmpdir_;
    std::vector<BYTE> certificate_;
    uint64_t inputBytes_ = 0;
    qvt::com::ComPtr<IVqSign> sign_;
    qvt::com::ComPtr<IVqVerify> verify_;
};

// Built at the first call, from inside a benchmark function and ahead of its loop, so the set-up
// is not timed. Google Benchmark may call a function several times with growing iteration counts;
// the static makes them share one root, signer and input file.
Bench& Shared() {
    static Bench bench;
    return bench;
}

// Call this after the loop, when the iteration count is final. The library divides the total bytes
// by the row's time. With the default 1024 MiB input, 4 iterations make 4,294,967,296 bytes, which
// no longer fits 32 bits, hence the 64-bit product.
void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Shared().InputBytes()));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void DgstSha256(benchmark::State& state) {
    const std::string input = Shared().Path("input.bin").string();
    for (auto _ : state) Run({"openssl", "dgst", "-sha256", input});
    Report(state);
}

void CopyFsync(benchmark::State& state) {
    Bench& bench = Shared();
    const std::string input = "if=" + bench.Path("input.bin").string();
    const std::string output = "of=" + bench.Path("copy.bin").string();
    // dd truncates copy.bin when it opens it, so every iteration writes the whole file again. With
    // conv=fsync it exits only after the data has been flushed, which puts the flush inside the
    // measured time.
    for (auto _ : state) Run({"dd", input, output, "bs=1M", "conv=fsync", "status=none"});
    Report(state);
}

void CmsSign(benchmark::State& state) {
    Bench& bench = Shared();
    // `cms -sign` leaves the content out unless -nodetach is given, so one argument separates the
    // two rows. -binary keeps openssl from translating line ends, which would change the bytes
    // being signed. Both rows overwrite the same openssl.p7s, which nothing here reads.
    std::vector<std::string> argv = {"openssl",  "cms",
                                     "-sign",    "-binary",
                                     "-in",      bench.Path("input.bin").string(),
                                     "-signer",  bench.Path("signer.pem").string(),
                                     "-inkey",   bench.Path("signer.key").string(),
                                     "-outform", "DER",
                                     "-out",     bench.Path("openssl.p7s").string()};
    if (state.range(0) != 0) argv.push_back("-nodetach");
    for (auto _ : state) Run(argv);
    Report(state);
}

// range(0): 1 attached, 0 detached.
void VqSignFile(benchmark::State& state) {
    Bench& bench = Shared();
    const bool attached = state.range(0) != 0;
    const std::string input = bench.Path("input.bin").string();
    // VqVerfFile reads these two names and creates neither, so the matching signing row has to run
    // before it in the same process. The order of registration at the end of the file provides for
    // that.
    const std::string output = bench.Path(attached ? "attached.p7s" : "detached.p7s").string();
    // A copy, because the blob wants a pointer to writable bytes and Certificate() returns a const
    // reference. It lives outside the loop, so copying is not timed and the pointer stays valid
    // for all iterations.
    std::vector<BYTE> certificate = bench.Certificate();
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    for (auto _ : state) {
        // The structures are cleared anew each time, so nothing one Sign call may have written
        // into them reaches the next. The zeroed fields also matter: with file names set and the
        // data pointers null, the call works from file to file.
        _KEYINFO key{};
        key.keyCert = &blob;
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        // The dotted identifier of SHA-256, which makes `openssl dgst -sha256` the matching
        // reference for this row.
        params.lpszHashAlg = "2.16.840.1.101.3.4.2.1";
        params.bDetached = attached ? FALSE : TRUE;
        params.certsToInclude = ADD_USER_CERT;
        params.lpszInFilename = input.c_str();
        params.lpszOutFilename = output.c_str();
        Check(bench.Signer()->Sign(&params) == S_OK, "Sign");
    }
    Report(state);
}

void VqSignSmall(benchmark::State& state) {
    Bench& bench = Shared();
    std::vector<BYTE> certificate = bench.Certificate();
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    std::vector<BYTE> data(1024, 0x5A);
    ZUL_DATA_BLOB content{static_cast<DWORD>(data.size()), data.data()};
    for (auto _ : state) {
        _KEYINFO key{};
        key.keyCert = &blob;
        // Starts empty because Sign fills it with a signature it allocates. The buffer goes back
        // through VqSignFree of the same object, with eZULDataBlob telling what kind of pointer it
        // is. The release stays in the loop, and in the timing, since each iteration gets a new
        // buffer.
        ZUL_DATA_BLOB signature{};
        SIGN_OPN_PARAMS params{};
        params.pKeyInfo = &key;
        params.lpszHashAlg = "2.16.840.1.101.3.4.2.1";
        params.bDetached = TRUE;
        params.certsToInclude = ADD_USER_CERT;
        params.pDataToSign = &content;
        params.pSignedData = &signature;
        Check(bench.Signer()->Sign(&params) == S_OK, "Sign");
        bench.Signer()->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signature));
    }
    // kIsRate makes the library divide the count by the elapsed time: 500 iterations in 2 seconds
    // are shown as 250 signatures a second. Report is not used here, because its byte count is
    // that of the large input file.
    state.counters["signatures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void VqVerfFile(benchmark::State& state) {
    Bench& bench = Shared();
    const bool attached = state.range(0) != 0;
    const std::string input = bench.Path("input.bin").string();
    const std::string signature = bench.Path(attached ? "attached.p7s" : "detached.p7s").string();
    const std::string content = bench.Path("content.out").string();
    for (auto _ : state) {
        VERF_OPN_PARAMS params{};
        params.lpszSigFilename = signature.c_str();
        // An attached signature carries the content, so the call gets a name to write it to. A
        // detached one carries none: it gets the original file to check against, and no output is
        // asked for. The attached row therefore includes writing a file of the input's size, the
        // detached row does not.
        if (attached) {
            params.lpszOutFilename = content.c_str();
        } else {
            params.lpszInDataFilename = input.c_str();
        }
        Check(bench.Verifier()->Verify(&params) == S_OK, "Verify");
    }
    Report(state);
}

// ---- The token providers -------------------------------------------------------------------

// The process's peak resident memory since ResetPeakRss (VmHWM), in MiB.
void ResetPeakRss() {
    // On Linux, writing 5 here sets the high-water mark back to the memory resident at this
    // moment, not to zero, so whatever the set-up still holds counts in the next figure. The
    // stream is flushed when it is destroyed on return, so the reset has happened by the time the
    // caller goes on.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}
double OwnPeakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is 6 characters long, so parsing starts just behind it; strtod skips the
        // blanks and stops at the unit. A line "VmHWM: 524288 kB" gives 524288 / 1024 = 512 MiB.
        // If the line is absent, the getrusage figure is used instead.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return PeakRssMiB();
}

constexpr char kTokenPassword[] = "bench secret";
// The dotted identifier of SHA-1. The reference rows set beside the token providers use `openssl
// dgst -sha1` to match it; changing one means changing the other.
constexpr char kSha1[] = "1.3.14.3.2.26";

// The software token listed in the system root of Shared(), a credential of its own kept on
// the token with its password (so that no prompt comes), and the token providers registered
// and created, made once.
class TokenBench {
public:
    // Taking Shared() first is more than convenience: it redirects the registry to the temporary
    // root and initialises COM, and both must be done before the registrations and
    // CoCreateInstance calls below.
    TokenBench() : bench_(Shared()) {
        qvt::win::RegKey vendor;
        const std::string key =
            std::string(qvt::token::kProvidersKey) + "\\" + qvt::token::kOwnVendor;
        // Records the module to load and, under the provider's name, its slot number. This must
        // precede KeepCredential, whose driver list would otherwise not find the software token.
        Check(
            vendor.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                vendor.WriteString(qvt::token::kDllNameValue, SOFTTOKEN_MODULE) == ERROR_SUCCESS &&
                vendor.WriteDword(kSoftTokenProviderName, kSoftTokenSlot) == ERROR_SUCCESS,
            "the software token's registration");
        Run({QVT_REGSVR, "/s", KQSIGN_SERVER});
        Run({QVT_REGSVR, "/s", KQVERF_SERVER});
        KeepCredential();
        Check(CoCreateInstance(CLSID_KQSign, nullptr, CLSCTX_INPROC_SERVER, IID_IVqSign,
                               sign_.OutVoid()) == S_OK,
              "KQSign");
        Check(CoCreateInstance(CLSID_KQVerify, nullptr, CLSCTX_INPROC_SERVER, IID_IVqVerify,
                               verify_.OutVoid()) == S_OK,
              "KQVerf");
        CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName),
                         static_cast<LONG>(kSoftTokenSlot)};
        // Exactly one key is demanded because Sign uses keys_.pKeys[0] without looking further. It
        // has to follow KeepCredential, which puts that key on the token. EnvelopeBench adds a
        // second credential to the same token; its rows are registered after the token rows, so
        // this enumeration is done by then.
        Check(sign_->EnumCSPKeys(&provider, &keys_) == S_OK && keys_.nKeys == 1, "the token's key");
    }
    // The key array was filled by sign_ and is released through it, so this comes before the
    // pointer is reset. Both pointers are gone before the shared Bench ends COM.
    ~TokenBench() {
        sign_->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys_));
        sign_.Reset();
        verify_.Reset();
    }

    Bench& Files() const { return bench_; }

    // The input file signed file to file, SHA-1, with the signer's certificate.
    HRESULT Sign(bool attached, const std::string& output) {
        const std::string input = bench_.Path("input.bin").string();
        SIGN_OPN_PARAMS params{};
        // The key description that EnumCSPKeys returned is passed as it is, unlike in VqSignFile,
        // where the key is named by its certificate alone. It stays valid until the destructor
        // frees keys_.
        params.pKeyInfo = &keys_.pKeys[0];
        params.lpszHashAlg = kSha1;
        params.bDetached = attached ? FALSE : TRUE;
        params.certsToInclude = ADD_USER_CERT;
        params.lpszInFilename = input.c_str();
        params.lpszOutFilename = output.c_str();
        return sign_->Sign(&params);
    }
    IVqVerify* Verifier() const { return verify_.get(); }

private:
    void KeepCredential() {
        const fs::path folder = bench_.Path("token");
        fs::create_directories(folder);
        const auto credential =
            softtoken::test::MakeTestCredential(folder, kTokenPassword, "bench");
        // The list reads the registered providers when it is made.
        list_ = std::make_unique<qvt::token::CPKCS11DriverList>();
        std::unique_ptr<qvt::token::CPKCS11Driver> driver;
        Check(list_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver) ==
                      CKR_OK &&
                  driver != nullptr,
              "the software token");
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        Check(driver->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                    &session) == CKR_OK,
              "a session of the software token");
        CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
        // The attributes below hold pointers, not copies, so these values need writable storage
        // that lasts until C_CreateObject returns. The two strings are passed with their closing
        // zero byte: the 12 characters of "bench secret" are given as length 13.
        std::string file = credential.file.string();
        std::string password = kTokenPassword;
        CK_CERTIFICATE_TYPE kind = CKC_QVT_OWN_CREDENTIAL;
        CK_BYTE temporary = 1;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                                     {CKA_QVT_NAME, file.data(), file.size() + 1},
                                     {CKA_QVT_PASSWORD, password.data(), password.size() + 1},
                                     {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                     {CKA_QVT_TEMPORARY, &temporary, 1}};
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        const CK_RV created = driver->C_CreateObject(session, attributes, 5, &handle);
        // The session is closed before the result is checked, so it does not stay open when
        // creation failed. The driver is then moved into the member, which keeps it for as long as
        // this bench lives.
        driver->C_CloseSession(session);
        Check(created == CKR_OK, "the credential on the token");
        driver_ = std::move(driver);
    }

    Bench& bench_;
    // Declared ahead of driver_ so that the driver, which came from this list, is destroyed before
    // it. EnvelopeBench keeps the same order by hand in its destructor.
    std::unique_ptr<qvt::token::CPKCS11DriverList> list_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    qvt::com::ComPtr<IVqSign> sign_;
    qvt::com::ComPtr<IVqVerify> verify_;
    KEYINFO_ARR keys_{};
};

// Its constructor calls Shared(), so the shared Bench is complete first and, as statics are
// destroyed in reverse, goes last. That keeps the system root and COM available while ~TokenBench
// releases its objects.
TokenBench& SharedToken() {
    static TokenBench bench;
    return bench;
}

void DgstSha1(benchmark::State& state) {
    const std::string input = Shared().Path("input.bin").string();
    for (auto _ : state) Run({"openssl", "dgst", "-sha1", input});
    Report(state);
}

void ReportOwn(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Shared().InputBytes()));
    state.counters["peak_rss_MiB"] = OwnPeakRssMiB();
}

// The "kq-" prefix keeps these files apart from the ones VqSignFile writes in the same folder,
// which carry another signer's certificate and another digest.
std::string TokenSignature(bool attached) {
    return Shared().Path(attached ? "kq-attached.p7s" : "kq-detached.p7s").string();
}

// range(0): 1 attached, 0 detached.
void KQSignFile(benchmark::State& state) {
    TokenBench& token = SharedToken();
    const bool attached = state.range(0) != 0;
    const std::string output = TokenSignature(attached);
    // Placed after SharedToken(), which on first use runs the whole set-up, so a peak reached
    // there is not charged to this row.
    ResetPeakRss();
    for (auto _ : state) Check(token.Sign(attached, output) == S_OK, "KQSign");
    ReportOwn(state);
}

void KQVerfFile(benchmark::State& state) {
    TokenBench& token = SharedToken();
    const bool attached = state.range(0) != 0;
    const std::string input = Shared().Path("input.bin").string();
    const std::string signature = TokenSignature(attached);
    const std::string content = Shared().Path("kq-content.out").string();
    // Makes the signature when no signing row has left one, so this row can run alone. It is done
    // ahead of the reset and the loop, so neither its time nor its peak memory is reported.
    if (!fs::exists(signature)) Check(token.Sign(attached, signature) == S_OK, "KQSign");
    ResetPeakRss();
    for (auto _ : state) {
        VERF_OPN_PARAMS params{};
        params.lpszSigFilename = signature.c_str();
        if (attached) {
            params.lpszOutFilename = content.c_str();
        } else {
            params.lpszInDataFilename = input.c_str();
        }
        Check(token.Verifier()->Verify(&params) == S_OK, "Verify");
    }
    ReportOwn(state);
}

// ---- Side by side ------------------------------------------------------------------------

double CpuSeconds(int who) {
    // User and system time are added, whole seconds and microseconds apart, so no carry is needed:
    // 1 s 500,000 us of user and 0 s 750,000 us of system time give 1 + 1.25 = 2.25 seconds.
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times `ours` and `openssl dgst -<digest>` of the input file in turn within each iteration,
// the order swapped every other iteration; the iteration's time is ours.
void SideBySide(benchmark::State& state, const char* digest, const std::function<void()>& ours) {
    using Clock = std::chrono::steady_clock;
    const std::vector<std::string> reference = {"openssl", "dgst", std::string("-") + digest,
                                                Shared().Path("input.bin").string()};
    double oursWall = 0, referenceWall = 0, oursCpu = 0, referenceCpu = 0;
    bool referenceFirst = true;
    for (auto _ : state) {
        double oursTime = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // With referenceFirst true, turn 0 gives true == true, the reference, and turn 1 gives
            // false == true, ours. With it false, turn 0 is ours and turn 1 the reference. Each
            // iteration thus runs both once, and neither side regularly profits from a file cache
            // the other has just warmed.
            const bool isReference = (turn == 0) == referenceFirst;
            // openssl does its work in a child process and ours in this one, so each is read from
            // its own counter. Both are running totals, hence the difference taken after the run.
            // What this process spends on starting the child is not in the reference's CPU figure.
            const double cpu = CpuSeconds(isReference ? RUSAGE_CHILDREN : RUSAGE_SELF);
            const auto start = Clock::now();
            if (isReference) {
                Run(reference);
            } else {
                ours();
            }
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const double used = CpuSeconds(isReference ? RUSAGE_CHILDREN : RUSAGE_SELF) - cpu;
            (isReference ? referenceWall : oursWall) += wall;
            (isReference ? referenceCpu : oursCpu) += used;
            if (!isReference) oursTime = wall;
        }
        referenceFirst = !referenceFirst;
        // The reference is left out of the row's time, though it still lengthens the run. The
        // value counts only for rows registered with UseManualTime, as the four SideBySide rows
        // are.
        state.SetIterationTime(oursTime);
    }
    const double n = static_cast<double>(state.iterations());
    // The sums become means per iteration: 6 seconds over 3 iterations are 2000 ms. The ratios
    // come from the sums themselves: 4.5 seconds of reference against 3 of ours is 1.5. A zero sum
    // on our side yields 0 instead of a division by zero.
    state.counters["ours_ms"] = oursWall / n * 1e3;
    state.counters["reference_ms"] = referenceWall / n * 1e3;
    state.counters["ratio"] = oursWall > 0 ? referenceWall / oursWall : 0;
    state.counters["ours_cpu_s"] = oursCpu / n;
    state.counters["reference_cpu_s"] = referenceCpu / n;
    state.counters["cpu_ratio"] = oursCpu > 0 ? referenceCpu / oursCpu : 0;
    // The input is counted once per iteration although both sides read it, because the iteration
    // time set above is ours alone. The rate shown is therefore our throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Shared().InputBytes()));
}

// One complete detached signature, with its paths and structures built inside the call, so that
// SideBySide can time it as a unit; that preparation is tiny beside hashing the file. It writes
// the same detached.p7s as VqSignFile, so either can supply the verification rows.
void VqSignDetachedOnce() {
    Bench& bench = Shared();
    const std::string input = bench.Path("input.bin").string();
    const std::string output = bench.Path("detached.p7s").string();
    std::vector<BYTE> certificate = bench.Certificate();
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    _KEYINFO key{};
    key.keyCert = &blob;
    SIGN_OPN_PARAMS params{};
    params.pKeyInfo = &key;
    params.lpszHashAlg = "2.16.840.1.101.3.4.2.1";
    params.bDetached = TRUE;
    params.certsToInclude = ADD_USER_CERT;
    params.lpszInFilename = input.c_str();
    params.lpszOutFilename = output.c_str();
    Check(bench.Signer()->Sign(&params) == S_OK, "Sign");
}

// Takes the verifier as an argument because both families implement IVqVerify; the caller must
// pair it with a signature of the same family. No output name is set, so hashing the input is the
// bulk of the work, as it is for the reference.
void VerifyDetachedOnce(IVqVerify* verifier, const std::string& signature) {
    const std::string input = Shared().Path("input.bin").string();
    VERF_OPN_PARAMS params{};
    params.lpszSigFilename = signature.c_str();
    params.lpszInDataFilename = input.c_str();
    Check(verifier->Verify(&params) == S_OK, "Verify");
}

void SideBySideVqSign(benchmark::State& state) { SideBySide(state, "sha256", VqSignDetachedOnce); }

void SideBySideVqVerf(benchmark::State& state) {
    const std::string signature = Shared().Path("detached.p7s").string();
    // Runs ahead of SideBySide so that a missing signature is made outside the measured turns; one
    // left by an earlier row is reused.
    if (!fs::exists(signature)) VqSignDetachedOnce();
    SideBySide(state, "sha256", [&] { VerifyDetachedOnce(Shared().Verifier(), signature); });
}

void SideBySideKQSign(benchmark::State& state) {
    TokenBench& token = SharedToken();
    const std::string output = TokenSignature(false);
    // The digest name has to follow the one TokenBench::Sign uses, SHA-1, or the ratio would
    // compare two different hashes.
    SideBySide(state, "sha1", [&] { Check(token.Sign(false, output) == S_OK, "KQSign"); });
}

void SideBySideKQVerf(benchmark::State& state) {
    TokenBench& token = SharedToken();
    const std::string signature = TokenSignature(false);
    if (!fs::exists(signature)) Check(token.Sign(false, signature) == S_OK, "KQSign");
    SideBySide(state, "sha1", [&] { VerifyDetachedOnce(token.Verifier(), signature); });
}

// ---- Enveloping --------------------------------------------------------------------------
//
// Encrypting the file for one recipient and opening it again through both provider families,
// file to file, with AES-256-CBC (2.16.840.1.101.3.4.1.42, the cipher openssl enc runs here):
//   Reference/EncAes256Cbc, Reference/DecAes256Cbc   `openssl enc [-d] -aes-256-cbc -K -iv`
//   VqEncr/File, VqDecr/File   the CryptoAPI providers, the recipient's key in a container
//   KQEncr/File, KQDecr/File   the token providers, the recipient's key on the software token
// Beside Reference/CopyFsync: both families write their output durably, as that copy does.
// Each reports the peak resident memory of its own run (peak_rss_MiB, the high-water mark
// reset before it starts) besides bytes per second of the input file.

constexpr char kAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
// Used twice, and both uses must agree: MakeRecipient seals recipient.p12 with it, and PutOnToken
// gives it to the token together with that file.
constexpr char kRecipientPassword[] = "bench recipient";

// The recipient (key in a CryptoAPI container with its certificate in "MY", and the same key
// as a credential on the software token), the four servers and the token, made once.
class EnvelopeBench {
public:
    // Shared() comes first for the redirected registry and COM. MakeRecipient must precede
    // PutOnToken, which hands the token the recipient.p12 written there, and the servers are
    // registered before the objects are created.
    EnvelopeBench() : bench_(Shared()) {
        MakeRecipient();
        Run({QVT_REGSVR, "/s", VQENCR_SERVER});
        Run({QVT_REGSVR, "/s", VQDECR_SERVER});
        Run({QVT_REGSVR, "/s", KQENCR_SERVER});
        Run({QVT_REGSVR, "/s", KQDECR_SERVER});
        PutOnToken();
        Check(CoCreateInstance(CLSID_VqEncrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt,
                               vqEncrypt_.OutVoid()) == S_OK &&
                  CoCreateInstance(CLSID_VqDecrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                                   vqDecrypt_.OutVoid()) == S_OK &&
                  CoCreateInstance(CLSID_KQEncrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqEncrypt,
                                   kqEncrypt_.OutVoid()) == S_OK &&
                  CoCreateInstance(CLSID_KQDecrypt, nullptr, CLSCTX_INPROC_SERVER, IID_IVqDecrypt,
                                   kqDecrypt_.OutVoid()) == S_OK,
              "the encryption servers");
    }
    // The servers are released first, while the token still holds the credential. Then the object
    // is destroyed in its open session, the session is closed, and the driver goes before the list
    // it came from.
    ~EnvelopeBench() {
        vqEncrypt_.Reset();
        vqDecrypt_.Reset();
        kqEncrypt_.Reset();
        kqDecrypt_.Reset();
        if (session_ != CK_INVALID_HANDLE) {
            if (credential_ != CK_INVALID_HANDLE) driver_->C_DestroyObject(session_, credential_);
            driver_->C_CloseSession(session_);
        }
        driver_.reset();
        drivers_.reset();
    }

    fs::path Path(const char* name) const { return bench_.Path(name); }
    // The family's servers: the token's when `token`.
    IVqEncrypt* Encrypter(bool token) const { return token ? kqEncrypt_.get() : vqEncrypt_.get(); }
    IVqDecrypt* Decrypter(bool token) const { return token ? kqDecrypt_.get() : vqDecrypt_.get(); }
    // The CSPINFO points into the member strings, which is why they are members and not constants:
    // the field wants writable characters, and the result may be used as long as this object
    // lives. The second field is the slot number for the token and the provider type for
    // CryptoAPI.
    CSPINFO Provider(bool token) {
        return token ? CSPINFO{tokenName_.data(), static_cast<LONG>(kSoftTokenSlot)}
                     : CSPINFO{aesProvider_.data(), PROV_RSA_AES};
    }
    std::vector<BYTE>& Certificate() { return certificate_; }

private:
    // The same key pair goes to both families: as MSBLOB into a CryptoAPI container and as PKCS
    // #12 for the token. One certificate can therefore be the recipient in either case. -legacy
    // makes openssl protect the PKCS #12 file with its older algorithms.
    void MakeRecipient() {
        const std::string key = Path("recipient.key").string();
        const std::string cert = Path("recipient.pem").string();
        const std::string blob = Path("recipient.blob").string();
        const std::string der = Path("recipient.der").string();
        Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
             cert, "-days", "2", "-subj", "/CN=Bench Recipient", "-addext",
             "keyUsage=keyEncipherment,dataEncipherment"});
        Run({"openssl", "rsa", "-in", key, "-outform", "MSBLOB", "-out", blob});
        Run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", der});
        Run({"openssl", "pkcs12", "-export", "-legacy", "-inkey", key, "-in", cert, "-out",
             Path("recipient.p12").string(), "-passout",
             std::string("pass:") + kRecipientPassword});
        certificate_ = qvt::test::ReadFile(der);
        HoldKey(blob, certificate_, "bench recipient", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                "recipient");
    }

    // The software token registered on its slot, and the recipient's credential on it, which
    // the token keeps with its password for the process's life.
    void PutOnToken() {
        // Writes the same key and values as TokenBench does. Create opens a key that is already
        // there, so the two benches can be made in either order, or this one alone, without
        // disturbing the registration.
        qvt::win::RegKey vendor;
        const std::string path =
            std::string(qvt::token::kProvidersKey) + "\\" + qvt::token::kOwnVendor;
        Check(
            vendor.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                vendor.WriteString(qvt::token::kDllNameValue, SOFTTOKEN_MODULE) == ERROR_SUCCESS &&
                vendor.WriteDword(kSoftTokenProviderName, kSoftTokenSlot) == ERROR_SUCCESS,
            "the token's registration");
        drivers_ = std::make_unique<qvt::token::CPKCS11DriverList>();
        Check(drivers_->GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot,
                                                    driver_) == CKR_OK &&
                  driver_->C_OpenSession(kSoftTokenSlot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                         &session_) == CKR_OK,
              "the software token");
        CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
        std::string name = Path("recipient.p12").string();
        std::string password = kRecipientPassword;
        CK_CERTIFICATE_TYPE kind = CKC_QVT_OWN_CREDENTIAL;
        CK_BYTE temporary = 1;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                                     {CKA_QVT_NAME, name.data(), name.size() + 1},
                                     {CKA_QVT_PASSWORD, password.data(), password.size() + 1},
                                     {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                     {CKA_QVT_TEMPORARY, &temporary, 1}};
        // Unlike in TokenBench, the session and the object's handle are kept, because the
        // destructor needs both to take the credential off the token again.
        Check(driver_->C_CreateObject(session_, attributes, 5, &credential_) == CKR_OK,
              "the recipient's credential on the token");
    }

    Bench& bench_;
    std::vector<BYTE> certificate_;
    std::string aesProvider_ = MS_ENH_RSA_AES_PROV;
    std::string tokenName_ = kSoftTokenProviderName;
    std::unique_ptr<qvt::token::CPKCS11DriverList> drivers_;
    std::unique_ptr<qvt::token::CPKCS11Driver> driver_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE credential_ = CK_INVALID_HANDLE;
    qvt::com::ComPtr<IVqEncrypt> vqEncrypt_;
    qvt::com::ComPtr<IVqDecrypt> vqDecrypt_;
    qvt::com::ComPtr<IVqEncrypt> kqEncrypt_;
    qvt::com::ComPtr<IVqDecrypt> kqDecrypt_;
};

// Like SharedToken, it finishes after the shared Bench it refers to and so is destroyed before it,
// with COM still initialised.
EnvelopeBench& SharedEnvelope() {
    static EnvelopeBench bench;
    return bench;
}

void ReportEnvelope(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Shared().InputBytes()));
    state.counters["peak_rss_MiB"] = OwnPeakRssMiB();
}

// range(0): 1 decrypts what an encryption made first, 0 encrypts.
void OpensslEnc(benchmark::State& state) {
    Bench& bench = Shared();
    const bool decrypting = state.range(0) != 0;
    const std::string sealed = bench.Path("openssl-enc.bin").string();
    const auto argv = [&](bool decrypt) {
        // -K and -iv take the raw values in hexadecimal: 64 digits are 32 bytes, the 256-bit key,
        // and 32 digits are 16 bytes, one AES block. With the key given directly openssl derives
        // none from a password, so the row measures the cipher and the file traffic.
        std::vector<std::string> args = {
            "openssl",           "enc", "-aes-256-cbc", "-K", std::string(64, '4'), "-iv",
            std::string(32, '2')};
        if (decrypt) args.push_back("-d");
        args.insert(args.end(), {"-in", decrypt ? sealed : bench.Path("input.bin").string(), "-out",
                                 decrypt ? bench.Path("openssl-dec.bin").string() : sealed});
        return args;
    };
    // Makes the ciphertext the decryption reads, outside the timed loop, so the row does not
    // depend on the encryption row having run.
    if (decrypting) Run(argv(false));
    for (auto _ : state) Run(argv(decrypting));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bench.InputBytes()));
}

// Encrypt of the input file into `sealed`, the recipient data into `recipients` (released
// with VqEncrFree).
void EncryptFile(bool token, const std::string& sealed, ZUL_DATA_BLOB* recipients) {
    EnvelopeBench& bench = SharedEnvelope();
    const std::string input = Shared().Path("input.bin").string();
    CSPINFO csp = bench.Provider(token);
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(bench.Certificate().size()),
                              bench.Certificate().data()};
    // Filled by position, so the values must follow the field order of ENCR_OPN_PARAMS. Content
    // goes from file to file; what the recipient needs to open it comes back separately in
    // `recipients`, and the caller must keep it for Decrypt.
    ENCR_OPN_PARAMS params{input.c_str(), nullptr,        &csp,    kAes256Cbc, 0, 1,
                           &certificate,  sealed.c_str(), nullptr, recipients};
    Check(bench.Encrypter(token)->Encrypt(&params) == S_OK, "Encrypt");
}

// range(0): 1 the token family, 0 the CryptoAPI family.
void EncryptBench(benchmark::State& state) {
    EnvelopeBench& bench = SharedEnvelope();
    const bool token = state.range(0) != 0;
    const std::string sealed = bench.Path("sealed.p7").string();
    ResetPeakRss();
    for (auto _ : state) {
        ZUL_DATA_BLOB recipients{0, nullptr};
        EncryptFile(token, sealed, &recipients);
        // Each Encrypt returns a new recipient blob, so it is released within the iteration, by
        // the server of the family that allocated it.
        bench.Encrypter(token)->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipients));
    }
    ReportEnvelope(state);
}

void DecryptBench(benchmark::State& state) {
    EnvelopeBench& bench = SharedEnvelope();
    const bool token = state.range(0) != 0;
    const std::string sealed = bench.Path("sealed.p7").string();
    const std::string opened = bench.Path("opened.bin").string();
    ZUL_DATA_BLOB recipients{0, nullptr};
    // Encrypts afresh even if sealed.p7 exists, since both families write that one name and the
    // recipient blob must belong to this very file. Time and peak memory of this step stay out of
    // the row, because the loop and the reset come later.
    EncryptFile(token, sealed, &recipients);
    ResetPeakRss();
    for (auto _ : state) {
        DECR_OPN_PARAMS params{sealed.c_str(), nullptr, &recipients, opened.c_str(), nullptr};
        Check(bench.Decrypter(token)->Decrypt(&params) == S_OK, "Decrypt");
    }
    ReportEnvelope(state);
    // Freed only after the loop, as each iteration decrypts with the same blob, and through the
    // encrypting server, which allocated it.
    bench.Encrypter(token)->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipients));
}

}  // namespace

// UseRealTime bases iteration counts and rates on wall-clock time. The reference rows spend their
// time waiting for a child, so this process's CPU time would say almost nothing about them.
BENCHMARK(DgstSha256)->Name("Reference/DgstSha256")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyFsync)->Name("Reference/CopyFsync")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CmsSign)
    ->Name("Reference/CmsSignDetached")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CmsSign)
    ->Name("Reference/CmsSignAttached")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The signing rows stand before the verification rows because benchmarks run in the order of
// registration and VqVerfFile needs the files written here. The Arg value reaches the function as
// state.range(0).
BENCHMARK(VqSignFile)
    ->Name("VqSign/Detached")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(VqSignFile)
    ->Name("VqSign/Attached")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(VqSignSmall)->Name("VqSign/Small")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VqVerfFile)
    ->Name("VqVerf/Detached")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(VqVerfFile)
    ->Name("VqVerf/Attached")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DgstSha1)->Name("Reference/DgstSha1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KQSignFile)
    ->Name("KQSign/Detached")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(KQSignFile)
    ->Name("KQSign/Attached")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(KQVerfFile)
    ->Name("KQVerf/Detached")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(KQVerfFile)
    ->Name("KQVerf/Attached")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// UseManualTime makes the library take the value given to SetIterationTime. With UseRealTime the
// openssl turn would be counted in our row as well.
BENCHMARK(SideBySideVqSign)
    ->Name("SideBySide/VqSign/Detached")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SideBySideVqVerf)
    ->Name("SideBySide/VqVerf/Detached")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SideBySideKQSign)
    ->Name("SideBySide/KQSign/Detached")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(SideBySideKQVerf)
    ->Name("SideBySide/KQVerf/Detached")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(OpensslEnc)
    ->Name("Reference/EncAes256Cbc")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OpensslEnc)
    ->Name("Reference/DecAes256Cbc")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same two functions serve both families; the argument picks one, 0 for CryptoAPI and 1 for
// the token, and must agree with the row's name.
BENCHMARK(EncryptBench)->Name("VqEncr/File")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecryptBench)->Name("VqDecr/File")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncryptBench)->Name("KQEncr/File")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecryptBench)->Name("KQDecr/File")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
