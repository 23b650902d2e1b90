// The provider's preparation of the kit against the kit itself, the tests' PKI, the user's
// CryptoAPI stores through VqWBUtil, and the dialogs answered by scripts.
#include <sys/stat.h>

#include <filesystem>
#include <span>

#include "KitPki.h"
#include "testing/LoopbackHttp.h"
#include "vqvalutil/Resources.h"
#include "capi/wincrypt.h"
#include "com/runtime.h"
#include "crlcache/CrlCacheLayout.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"
#include "vsp/KitPreparation.h"
#include "win/paths.h"
#include "win/registry.h"

namespace {

// Runs the kit preparation code with the test PKI's certificates and checks the chains, status
// bits, thread data, proxy prompts and certificate lists that result. The code under test finds
// its thread data through GetTLSData, which returns this pointer; KitTest aims it at data_ in
// SetUp and clears it in TearDown. Tests that build a chain call Prepare, fill the lists in data_,
// then call BuildChain, which copies those lists into kit stores, so later changes to them have no
// effect. The list and store tests hand their data over directly and need no pointer.
qvt::vsp::ValidationThreadData* g_threadData = nullptr;

}  // namespace

// A plain global rather than thread-local storage, so the kit's callbacks see the same data on
// whatever thread they run. While it is null, AddStoreCertChainHandle returns -1 and MyWriteLog
// only traces the line.
qvt::vsp::ValidationThreadData* GetTLSData() { return g_threadData; }

namespace qvt::vsp {
namespace {

using qvt::vtk::test::KitPki;

Blob Der(const std::string& name) { return KitPki::Get().Der(name); }

// Points into the caller's bytes without copying them, so the Blob must outlive the result and
// keep its size. The non-const reference refuses a temporary, which is why tests first store
// Der(...) in a local variable.
ZUL_DATA_BLOB BlobOf(Blob& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

// A validation's kit objects, prepared as the provider prepares them, released at the end.
class KitTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        g_threadData = &data_;
    }
    void TearDown() override {
        // A context of 0 means that Prepare never ran or that the test has released everything
        // itself. The release must come before the pointer is cleared, because delCertsFromList
        // finds the leaf's handle through GetTLSData. The last argument is 0 since no test here
        // creates a responder store.
        if (context_ != 0) {
            delCertsFromList(validation_, context_, trusted_, intermediate_, 0);
        }
        g_threadData = nullptr;
        ScriptedTest::TearDown();
    }

    // A test must set settings_ before this call, since the proxy, time and size options are
    // copied into the context here. The function returns void because the ASSERT macros need that.
    void Prepare(const st_VQ_VAL_UI* ui = nullptr) {
        ASSERT_EQ(prepareValicertStructures(&context_, ui, settings_), VTK_OK);
        validation_ = Vtk_ValidationNew(context_);
        ASSERT_NE(validation_, 0u);
    }

    // The stores from the thread's lists (and the caller's intermediates), and the chain of
    // the PKI's certificate `name`; the status word.
    DWORD BuildChain(const std::string& name,
                     const st_VQ_DATA_BLOB_LIST* callerIntermediates = nullptr) {
        // No trusted list is passed for the caller, so trust can come only from
        // data_.trustedRoots.
        EXPECT_EQ(prepareCertStores(context_, &intermediate_, &trusted_, nullptr,
                                    callerIntermediates, data_),
                  VTK_OK);
        Blob certificate = Der(name);
        ChainBuildRecord record;
        // AddStoreCertChainHandle ORs its result into the word. Starting from 0 lets tests compare
        // the whole word with VAL_STATUS_TRUSTED or VAL_STATUS_UNTRUSTED.
        DWORD status = 0;
        EXPECT_EQ(AddStoreCertChainHandle(context_, validation_, trusted_, intermediate_,
                                          BlobOf(certificate), record, &status),
                  VTK_OK);
        return status;
    }

    // The names of the PKI's certificates in chainCerts.
    std::vector<std::string> Chain() {
        // Names come out in chain order, leaf first. A certificate that matches none of the four
        // names adds nothing, so an unexpected one shows up as a shorter list.
        std::vector<std::string> names;
        for (VTK_CERT handle : data_.chainCerts) {
            VTK_BUFFER* der = nullptr;
            EXPECT_EQ(Vtk_CertExport(context_, handle, VTK_FORMAT_DER, &der), VTK_OK);
            for (const char* name : {"good", "intermediate", "root", "stranger"}) {
                if (Blob(der->data, der->data + der->length) == Der(name)) names.push_back(name);
            }
            // Each export hands out a new buffer, which has to be released on every pass.
            Vtk_BufferDelete(der);
        }
        return names;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    qvt::test::SystemRoot root_;
    ValidationThreadData data_;
    KitSettings settings_;
    // Zero means not created yet; delCertsFromList skips handles that are 0, so a test that stops
    // halfway can still be released.
    VTK_CTX context_ = 0;
    VTK_VALIDATION validation_ = 0;
    VTK_CERTSTORE trusted_ = 0;
    VTK_CERTSTORE intermediate_ = 0;
};

// The intermediate comes through the caller's list instead of data_.caCerts, which exercises the
// other source of the intermediate store. The leaf is put into chainCerts first, then CBchainbuild
// appends each issuer as the kit finds it, giving good, intermediate, root. Of these three only
// index 1, the intermediate, is checked for being allowed to have document signers under it.
TEST_F(KitTest, ChainBuildingFillsTheChainAndTheTrust) {
    Prepare();
    data_.trustedRoots = {Der("root")};
    Blob intermediate = Der("intermediate");
    ZUL_DATA_BLOB intermediates[] = {BlobOf(intermediate)};
    const st_VQ_DATA_BLOB_LIST callerIntermediates{1, intermediates};
    const DWORD status = BuildChain("good", &callerIntermediates);
    EXPECT_EQ(SSLEnabling(context_, trusted_), VTK_OK);
    EXPECT_EQ(status, VAL_STATUS_TRUSTED);
    EXPECT_EQ(Chain(), (std::vector<std::string>{"good", "intermediate", "root"}));

    // The issuers are named for CRL checking: the kit finds the leaf's distribution point.
    VTK_VADATA none = 0;
    // Index 0 is the leaf and index 1 its issuer, for which CBchainbuild has already set the CRL
    // options.
    EXPECT_EQ(
        Vtk_ValidationAddCert(context_, validation_, data_.chainCerts[0], data_.chainCerts[1], 0),
        VTK_OK);
    EXPECT_EQ(Vtk_ValidationVaDataGetith(context_, validation_, 0, &none), VTK_ERR_NOT_FOUND);
}

// The trusted store holds only an unrelated certificate. The intermediate is still found and
// appended, so the chain stops at two entries. BuildChain also expects VTK_OK here: a missing root
// is reported in the status word, not as a failed call.
TEST_F(KitTest, MissingRootMarksTheChainUntrusted) {
    Prepare();
    data_.trustedRoots = {Der("stranger")};
    data_.caCerts = {Der("intermediate")};
    const DWORD status = BuildChain("good");
    EXPECT_EQ(status, VAL_STATUS_UNTRUSTED);
    EXPECT_EQ(Chain(), (std::vector<std::string>{"good", "intermediate"}));
}

TEST_F(KitTest, ReleaseDeletesTheProvidersOwnCertificate) {
    Prepare();
    data_.trustedRoots = {Der("root")};
    data_.caCerts = {Der("intermediate")};
    ASSERT_EQ(BuildChain("good"), VAL_STATUS_TRUSTED);
    // Copies are taken because the release empties chainCerts and the test then needs the old
    // handles.
    const VTK_CTX context = context_;
    const VTK_CERT first = data_.chainCerts.front();
    delCertsFromList(validation_, context_, trusted_, intermediate_, 0);
    // Keeps TearDown from releasing the same objects a second time. validation_ keeps its old
    // value on purpose, for the last check.
    context_ = 0;
    EXPECT_TRUE(data_.chainCerts.empty());
    EXPECT_EQ(Vtk_CertDelete(context, first), VTK_ERR_BAD_HANDLE);
    EXPECT_EQ(Vtk_ValidationDelete(validation_), VTK_ERR_BAD_HANDLE);
}

// One log line with its type, and what the thread data must hold afterwards. An empty expectation
// means that the line must leave that field empty.
struct LogCase {
    const char* name;
    int lineType;
    std::string line;
    std::string rawResponse;  // as text
    std::string cachePath;
    std::string signatureError;
};

TEST_F(KitTest, LogLinesFillTheThreadData) {
    // The response marker counts in information and data lines but not in trace lines, and the
    // signature marker only in error lines. In the first case three blanks are skipped and
    // b2NzcA== decodes to the four bytes of "ocsp".
    const LogCase cases[] = {
        {"response with spaces", VTK_LOG_DATA, "OCSP Response:   b2NzcA==", "ocsp", "", ""},
        {"response as information", VTK_LOG_INFO, "OCSP Response: YWJj", "abc", "", ""},
        {"response in a trace line", VTK_LOG_TRACE, "OCSP Response: YWJj", "", "", ""},
        {"cached CRL", VTK_LOG_INFO,
         "Vtk_GetCRLFromCache Getting CRL from /tmp/crlCache/AB/latest.crl", "",
         "/tmp/crlCache/AB/latest.crl", ""},
        {"signature", VTK_LOG_ERROR, "crlCheck: Signature verification failed", "", "",
         "crlCheck: Signature verification failed"},
        {"signature as information", VTK_LOG_INFO, "crlCheck: Signature verification failed", "",
         "", ""},
    };
    for (const LogCase& c : cases) {
        // Starts each case from empty data, or a value from an earlier line could satisfy a later
        // check. The assignment keeps the object's address, so g_threadData stays valid.
        data_ = ValidationThreadData{};
        // Without a record at index currentResponse the decoded bytes would have nowhere to go and
        // the line would be ignored.
        data_.responses.push_back(std::make_unique<GenericResponse>());
        data_.currentResponse = 0;
        MyWriteLog(nullptr, c.lineType, c.line.c_str(), c.line.size());
        const Blob& raw = data_.responses[0]->rawResponse;
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.rawResponse) << c.name;
        EXPECT_EQ(data_.crlCachePath, c.cachePath) << c.name;
        EXPECT_EQ(data_.crlSignatureError, c.signatureError) << c.name;
    }
    // Without thread data MyWriteLog must return after tracing the line. No context was prepared
    // in this test, so TearDown has nothing to release.
    g_threadData = nullptr;
    const std::string line = "Vtk_GetCRLFromCache Getting CRL from /x";
    MyWriteLog(nullptr, VTK_LOG_INFO, line.c_str(), line.size());  // only logged
}

// The kit's CRL check of the leaf, its cached file reported through the log.
TEST_F(KitTest, KitsCachedCrlReachesTheThreadData) {
    Prepare();
    data_.trustedRoots = {Der("root")};
    data_.caCerts = {Der("intermediate")};
    ASSERT_EQ(BuildChain("good"), VAL_STATUS_TRUSTED);
    const std::string cache = win::TempFolder() + "crlCache";
    ASSERT_EQ(Vtk_CtxtSetOption(context_, VTK_OPT_CRL_CACHE_DIR, cache.c_str()), VTK_OK);
    // The mapped path and the file URL below name the same file, once for the test and once for
    // the kit.
    qvt::test::WriteFile(win::MapPath("C:\\latest.crl"), KitPki::Get().Crl("intermediate"));
    const VTK_VA_OPTIONS options{0, 1, 0};
    // The settings go to chainCerts[1] because the issuer publishes the CRL that covers the leaf.
    // CBchainbuild gave it no URL and let the kit look in the certificate; here a URL is given
    // with no source flags, so the check needs no server.
    ASSERT_EQ(Vtk_CtxtSetVaInfo(context_, data_.chainCerts[1], "file:///c:/latest.crl", VTK_VM_CRL,
                                &options, 0),
              VTK_OK);
    ASSERT_EQ(
        Vtk_ValidationAddCert(context_, validation_, data_.chainCerts[0], data_.chainCerts[1], 0),
        VTK_OK);
    int kitStatus = 0;
    ASSERT_EQ(Vtk_ValidationValidate(context_, validation_, &kitStatus), VTK_OK);
    EXPECT_EQ(kitStatus, VTK_STATUS_GOOD);
    // The path arrives only through MyWriteLog, which cuts it out of the kit's log line. It is
    // asserted first because the next check opens that file.
    ASSERT_TRUE(data_.crlCachePath.starts_with(cache + "/")) << data_.crlCachePath;
    EXPECT_EQ(qvt::test::ReadFile(data_.crlCachePath), KitPki::Get().Crl("intermediate"));
    EXPECT_EQ(Vtk_CloseLog(context_), VTK_OK);
}

// A proxy asking for credentials: the user is asked only when the validation may show dialogs.
class ProxyKitTest : public KitTest {
protected:
    // Answers 407 until the request carries the expected credentials, then serves the
    // intermediate's CRL whatever the target. The realm sent here is the one that the dialog must
    // show.
    qvt::test::HttpReply Proxy(const qvt::test::HttpRequest& request) {
        qvt::test::HttpReply reply;
        const auto credentials = request.headers.find("proxy-authorization");
        if (credentials == request.headers.end() ||
            credentials->second != "Basic YWxpY2U6czNjcmV0") {  // alice:s3cret
            reply.status = 407;
            reply.headers = {"Proxy-Authenticate: Basic realm=\"Staff\""};
            return reply;
        }
        reply.body = KitPki::Get().Crl("intermediate");
        return reply;
    }

    int CheckThroughProxy(const st_VQ_VAL_UI* ui) {
        // Must be set before Prepare, which hands the kit a pointer to this string for the
        // credentials callback. Changing it later would leave that pointer dangling.
        settings_.httpProxy = "127.0.0.1:" + std::to_string(proxy_.Port());
        Prepare(ui);
        data_.trustedRoots = {Der("root")};
        data_.caCerts = {Der("intermediate")};
        EXPECT_EQ(BuildChain("good"), VAL_STATUS_TRUSTED);
        // The leaf names http://crl.example.test/intermediate.crl; only the proxy answers.
        EXPECT_EQ(Vtk_ValidationAddCert(context_, validation_, data_.chainCerts[0],
                                        data_.chainCerts[1], 0),
                  VTK_OK);
        int kitStatus = 0;
        // Returns the result of the call, not the certificate's status, so callers can tell a
        // failed exchange from a completed check.
        return Vtk_ValidationValidate(context_, validation_, &kitStatus);
    }

    // Runs from construction of the fixture, so its port is known before any test body starts.
    qvt::test::LoopbackHttpServer proxy_{
        [this](const qvt::test::HttpRequest& request) { return Proxy(request); }};
};

TEST_F(ProxyKitTest, InteractiveValidationAsksForProxyCredentials) {
    // The answers are scripted in advance because the dialog opens inside Vtk_ValidationValidate,
    // while the test is blocked in that call.
    script()
        .On(IDD_PROXY_AUTH)
        .Inspect([this](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_PROXY_NAME).text, settings_.httpProxy);
            EXPECT_EQ(s.Control(IDC_PROXY_REALM).text, "Staff");
        })
        .Type(IDC_PROXY_USER, "alice")
        .Type(IDC_PROXY_PASSWORD, "s3cret")
        .Click(IDOK);
    // The first field is bSilentMode; 0 makes prepareValicertStructures register the credentials
    // callback.
    st_VQ_VAL_UI ui{0, nullptr, nullptr, nullptr};
    EXPECT_EQ(CheckThroughProxy(&ui), VTK_OK);
    // The first request gets the 407 and the second repeats it with the credentials. A request to
    // a proxy names the full URL as its target.
    ASSERT_EQ(proxy_.Requests().size(), 2u);
    EXPECT_EQ(proxy_.Requests()[1].target, "http://crl.example.test/intermediate.crl");
}

TEST_F(ProxyKitTest, SilentValidationFailsWithoutAsking) {
    // With bSilentMode at 1 the callback is never registered, so the kit cannot ask. The single
    // request ends with the 407 and validation fails with VTK_ERR_SEND.
    st_VQ_VAL_UI ui{1, nullptr, nullptr, nullptr};
    EXPECT_EQ(CheckThroughProxy(&ui), VTK_ERR_SEND);
    EXPECT_EQ(proxy_.Requests().size(), 1u);
}

// Certificate lists: trust anchors and the extra files of the CRL cache.
class ListTest : public ::testing::Test {
protected:
    // Modes are set with chmod after creation because the umask would alter them otherwise. The
    // folder must be 0700 here: ReadExtraFile rejects a folder that others may write before it
    // looks at the file, which would hide the effect of the file's own mode.
    void WriteExtra(const char* name, const Blob& der, mode_t mode = 0600) {
        const std::filesystem::path folder = qvt::crlcache::CacheFolder();
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), 0700);
        qvt::test::WriteFile(folder / name, der);
        chmod((folder / name).c_str(), mode);
    }

    qvt::test::SystemRoot root_;
    ValidationThreadData data_;
    KitSettings settings_;
};

// The extra certificate is appended after those of the list, hence root before stranger. The
// second call passes an empty list and shows that the extra file is read even then.
TEST_F(ListTest, ExtraFilesJoinTheLists) {
    WriteExtra("x2.cer", Der("stranger"));
    WriteExtra("x2a.cer", Der("intermediate"));
    Blob root = Der("root");
    ZUL_DATA_BLOB blobs[] = {BlobOf(root)};
    const st_VQ_DATA_BLOB_LIST list{1, blobs};
    AddCertsToList(data_, list, VQ_TRUSTED_CERTS, settings_);
    AddCertsToList(data_, {0, nullptr}, VQ_INTERMEDIATE_CA_CERTS, settings_);
    EXPECT_EQ(data_.trustedRoots, (std::vector<Blob>{Der("root"), Der("stranger")}));
    EXPECT_EQ(data_.caCerts, (std::vector<Blob>{Der("intermediate")}));
}

TEST_F(ListTest, ExtraFileOthersCouldWriteIsIgnored) {
    // Mode 0662 masked with the group and other write bits, 0022, leaves 0022, so the file is
    // refused although its owner is right.
    WriteExtra("x2.cer", Der("stranger"), 0662);
    AddCertsToList(data_, {0, nullptr}, VQ_TRUSTED_CERTS, settings_);
    EXPECT_TRUE(data_.trustedRoots.empty());
    // Nor through a link to a file elsewhere.
    const std::filesystem::path folder = qvt::crlcache::CacheFolder();
    std::filesystem::remove(folder / "x2.cer");
    qvt::test::TempDir elsewhere("vsp_planted");
    qvt::test::WriteFile(elsewhere.Path() / "x.cer", Der("stranger"));
    // The link has the expected name, but O_NOFOLLOW makes the open fail. The regular file had to
    // be removed first, since a link cannot replace an existing name.
    std::filesystem::create_symlink(elsewhere.Path() / "x.cer", folder / "x2.cer");
    AddCertsToList(data_, {0, nullptr}, VQ_TRUSTED_CERTS, settings_);
    EXPECT_TRUE(data_.trustedRoots.empty());
}

// The intermediate is offered as a root but equals no anchor byte for byte, so it is dropped. The
// extra file has acceptable permissions, yet it is not read at all while restrictTrust is set.
TEST_F(ListTest, RestrictedTrustKeepsOnlyTrustAnchors) {
    WriteExtra("x2.cer", Der("stranger"));
    settings_.restrictTrust = 1;
    settings_.trustAnchors = {Der("root")};
    Blob root = Der("root");
    Blob intermediate = Der("intermediate");
    ZUL_DATA_BLOB blobs[] = {BlobOf(intermediate), BlobOf(root)};
    AddCertsToList(data_, {2, blobs}, VQ_TRUSTED_CERTS, settings_);
    EXPECT_EQ(data_.trustedRoots, (std::vector<Blob>{Der("root")}));
}

// The lists from the user's CryptoAPI stores through the certificate utility.
class InitialiseTest : public ::testing::Test {
protected:
    static void AddToStore(const char* store, const Blob& der) {
        HCERTSTORE handle = CertOpenSystemStore(0, store);
        ASSERT_NE(handle, nullptr);
        // Replacing an existing entry lets the same certificate be added again without an error.
        EXPECT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(handle, 0);
    }

    qvt::test::ComSystemRoot root_;
};

TEST_F(InitialiseTest, ListsComeFromTheUsersStores) {
    // The CryptoAPI servers load where the security framework allows them.
    const qvt::test::ScopedKey vendor(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies",
                                      qvt::test::ScopedKey::Mode::Create);
    const DWORD cryptoApi = 1;
    ASSERT_EQ(RegSetValueEx(vendor, "Sec_Frk", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&cryptoApi), sizeof cryptoApi),
              ERROR_SUCCESS);
    // Initialise creates the utility through CoCreateInstance and returns that call's error, so
    // the server has to be registered first.
    ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
    AddToStore("ROOT", Der("root"));
    AddToStore("CA", Der("intermediate"));
    ValidationThreadData data;
    ASSERT_EQ(Initialise(data, KitSettings{}), S_OK);
    // For the roots it is enough that the added one is present; the CA list is compared whole, so
    // any additional entry fails the test.
    EXPECT_NE(std::find(data.trustedRoots.begin(), data.trustedRoots.end(), Der("root")),
              data.trustedRoots.end());
    EXPECT_EQ(data.caCerts, (std::vector<Blob>{Der("intermediate")}));
}

}  // namespace
}  // namespace qvt::vsp
