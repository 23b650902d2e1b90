// The document flows end to end: LibreOffice documents signed, verified and changed through
// ZulOffice's exports with the real signing control, policy selection server and software
// token, the dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "FlowFixture.h"
#include "StorageTestSupport.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "storage/storage.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Tool.h"
#include "ui/recorder.h"
#include "win/paths.h"
#include "zulbpsui/Common.h"
#include "zuloffice/ZulOffice.h"

namespace zuloffice::test {
namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;
using qvt::test::ReadText;

constexpr HRESULT kValid = 0x46804;
constexpr int kSignerListDialog = 203;
// What the control answers for a ".p7s" signature: direct verification of a CMS file is not
// provided, so such a signature is never reported as verified.
constexpr HRESULT kNotProvided = E_NOTIMPL;  // the verification's list of signers

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// Returns once the wall clock's second has changed.
void WaitForTheNextSecond() {
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Every text of a window and its descendants, one a line.
std::string AllText(const qvt::ui::WindowSnapshot& window) {
    std::string text = window.text + "\n";
    for (const auto& child : window.children) text += AllText(child);
    return text;
}

// The document's "Quenda-30" bytes ("" when it has none).
std::string SignatureStream(const fs::path& document) {
    ComPtr<IStorage> root = qvt::storage::test::Open(document, STGM_READ | STGM_SHARE_DENY_NONE);
    if (!root) return {};
    return qvt::storage::test::GetStream(root.get(), kZulOfficeSignatureStream);
}

class DocumentFlowTest : public FlowTest {
protected:
    // The identifier the signer's signatures carry: its certificate's issuer (RFC 4514) and
    // serial number, as openssl prints them.
    static std::string SignerId() {
        const auto printed =
            qvt::test::Openssl({"x509", "-in", SignerFiles().certificate.string(), "-noout",
                                "-issuer", "-serial", "-nameopt", "RFC2253"});
        std::string issuer, serial;
        std::istringstream lines(printed.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("issuer=", 0) == 0) issuer = line.substr(7);
            if (line.rfind("serial=", 0) == 0) serial = line.substr(7);
        }
        while (serial.size() > 2 && serial.rfind("00", 0) == 0) serial.erase(0, 2);
        return issuer + "; " + serial;
    }
    // The last signer's id as the export answers it ("<none>" for no text).
    std::string LastSignerId(const fs::path& document) {
        VARIANT id = EXPORT(ZulOfficeGetLastSignerId)(document.c_str());
        std::string text =
            id.vt == VT_BSTR ? qvt::com::BstrToUtf8(id.bstrVal) : std::string("<none>");
        VariantClear(&id);
        return text;
    }

    int Sign(const fs::path& document) {
        ScriptSigning();
        return EXPORT(ZulOfficeSignCompoundDocument)(document.c_str(), "Ann", "Report", "Acme",
                                                     "Figures");
    }
    HRESULT BatchVerify(const fs::path& document) {
        return EXPORT(ZulOfficeBatchVerifyDocument)(document.c_str(), TRUE, FALSE);
    }
    // The signature count and each signature's result and id after an interactive
    // verification (its dialogs closed), then the verification ended.
    struct Verified {
        int result = -1;
        std::vector<std::pair<std::string, std::string>> signatures;  // result, id
    };
    Verified Verify(const fs::path& document) {
        script().On(kSignerListDialog).Click(IDOK);
        Verified verified;
        verified.result = EXPORT(ZulOfficeVerifyCompoundDocument)(document.c_str(), TRUE);
        const int count = EXPORT(ZulOfficeGetSignatureCount)();
        for (int index = 0; index < count; ++index) {
            VARIANT id{};
            const int code = EXPORT(ZulOfficeGetSignerIdAndVerfResult)(index, &id);
            verified.signatures.emplace_back(
                Hex(code), id.vt == VT_BSTR ? qvt::com::BstrToUtf8(id.bstrVal) : "<none>");
            VariantClear(&id);
        }
        EXPORT(ZulOfficeVerifyComplete)();
        return verified;
    }
};

TEST_F(DocumentFlowTest, SigningTwiceAddsTwoSignaturesOverTheSameImage) {
    const fs::path document = CopyFixture("fixture.doc", "report.doc");
    const std::string before = ElementsWithoutSignature(document);
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    EXPECT_NE(Listing(document).find("Quenda-30\n"), std::string::npos) << Listing(document);
    EXPECT_EQ(ElementsWithoutSignature(document), before);
    const std::string once = SignatureStream(document);
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    EXPECT_EQ(ElementsWithoutSignature(document), before);
    EXPECT_GT(SignatureStream(document).size(), once.size());
    EXPECT_TRUE(script().Empty());

    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kValid));
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    // The interactive verification lists both signers; each signature's own result is the
    // same (intact content, a valid signer).
    const Verified verified = Verify(document);
    EXPECT_EQ(verified.result, kZulOfficeDone);
    ASSERT_EQ(verified.signatures.size(), 2u);
    EXPECT_EQ(verified.signatures[0], verified.signatures[1]);
    EXPECT_EQ(verified.signatures[0].first.substr(0, 3), "0x0") << verified.signatures[0].first;
    // Each signature's id names its signer.
    EXPECT_EQ(verified.signatures[0].second, SignerId());

    // LibreOffice still reads the signed document.
    if (!qvt::storage::test::HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    const fs::path out = Folder() / "pdf";
    fs::create_directories(out);
    ASSERT_TRUE(qvt::storage::test::Convert({document}, "pdf", out));
    const qvt::test::ToolResult text =
        qvt::test::RunTool({"pdftotext", (out / "report.pdf").string(), "-"});
    EXPECT_NE(text.output.find("The quick marsupial signs the document."), std::string::npos)
        << text.output;
}

TEST_F(DocumentFlowTest, EachFailureGivesItsResultAndMessage) {
    const fs::path unsigned_ = CopyFixture("fixture.doc", "plain.doc");
    const fs::path text = Folder() / "notes.doc";
    qvt::test::WriteFile(text, "not a compound file");
    const std::string original = ReadText(unsigned_);
    const struct {
        const char* name;
        std::function<HRESULT()> run;
        HRESULT result;
        const char* message;  // nullptr: nothing shown
    } cases[] = {
        {"cancel on the signing page",
         [&] {
             script().On(kSignerPage).Click(IDCANCEL);
             return EXPORT(ZulOfficeSignCompoundDocument)(unsigned_.c_str(), "", "", "", "");
         },
         kZulOfficeCancelled, nullptr},
        {"a document another holds exclusively",
         [&] {
             ComPtr<IStorage> held =
                 qvt::storage::test::Open(unsigned_, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
             EXPECT_TRUE(held);
             return EXPORT(ZulOfficeSignCompoundDocument)(unsigned_.c_str(), "", "", "", "");
         },
         kZulOfficeFailed, "The current document is in use by another process "},
        {"a file that is no compound document",
         [&] { return EXPORT(ZulOfficeSignCompoundDocument)(text.c_str(), "", "", "", ""); },
         kZulOfficeFailed, "File cannot be signed because it is not a MS Office file"},
        {"verifying an unsigned document without messages",
         [&] { return EXPORT(ZulOfficeVerifyCompoundDocument)(unsigned_.c_str(), FALSE); },
         kZulOfficeCancelled, nullptr},
        {"verifying an unsigned document with messages",
         [&] { return EXPORT(ZulOfficeVerifyCompoundDocument)(unsigned_.c_str(), TRUE); },
         kZulOfficeFailed, "File not signed"},
        {"a missing document in batch",
         [&] {
             return EXPORT(ZulOfficeBatchVerifyDocument)((Folder() / "gone.doc").c_str(), TRUE,
                                                         FALSE);
         },
         STG_E_FILENOTFOUND, nullptr},
        {"the last signer of an unsigned document",
         [&] {
             VARIANT id = EXPORT(ZulOfficeGetLastSignerId)(unsigned_.c_str());
             const HRESULT hr = id.vt == VT_EMPTY ? S_OK : E_UNEXPECTED;
             VariantClear(&id);
             return hr;
         },
         S_OK, nullptr},
        {"the policy of an unsigned document",
         [&] { return EXPORT(ZulOfficePolicyView)(unsigned_.c_str()); }, kZulOfficeFailed,
         "No policy present in file specified for Viewing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t shownBefore = qvt::ui::ShownMessageBoxes().size();
        if (c.message != nullptr) script().ExpectMessageBox(c.message, IDOK);
        EXPECT_EQ(Hex(c.run()), Hex(c.result));
        EXPECT_TRUE(script().Empty());
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), shownBefore + (c.message ? 1 : 0));
        for (size_t i = shownBefore; i < qvt::ui::ShownMessageBoxes().size(); ++i) {
            EXPECT_EQ(qvt::ui::ShownMessageBoxes()[i].caption, kCaption);
        }
        EXPECT_EQ(ReadText(unsigned_), original);
    }
    // A negative index of a verification's results.
    VARIANT id{};
    EXPECT_EQ(EXPORT(ZulOfficeGetSignerIdAndVerfResult)(-1, &id), static_cast<int>(0xC0000000));
    EXPECT_EQ(id.vt, VT_EMPTY);
}

// The older form: a detached PKCS #7 signature in "Quenda-" (openssl's, over the image of
// the document as it was before) reaches the control as a ".p7s" signature, and the type is
// cleared again for the next verification; signing such a document starts a new container
// and keeps "Quenda-", which the new signature covers.
TEST_F(DocumentFlowTest, TheOlderSignatureIsVerifiedAsADetachedSignatureAndKept) {
    const fs::path document = CopyFixture("fixture.doc", "older.doc");
    const fs::path image = Folder() / "image.bin";
    const qvt::test::ToolResult flattened = qvt::test::RunTool(
        {"/usr/bin/python3", FLATTEN_IMAGE_SCRIPT, document.string(), image.string()});
    ASSERT_EQ(flattened.exitCode, 0) << flattened.errors;
    const fs::path signature = Folder() / "older.p7s";
    qvt::test::OpensslExpectingSuccess({"cms", "-sign", "-binary", "-outform", "DER", "-in",
                                        image.string(), "-signer",
                                        SignerFiles().certificate.string(), "-inkey",
                                        SignerFiles().key.string(), "-out", signature.string()});
    {
        ComPtr<IStorage> root =
            qvt::storage::test::Open(document, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        ASSERT_TRUE(root);
        ASSERT_EQ(qvt::storage::test::PutStream(root.get(), kZulOfficeOlderSignatureStream,
                                                ReadText(signature)),
                  S_OK);
    }
    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kNotProvided));
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());

    ASSERT_EQ(Sign(document), kZulOfficeDone);
    EXPECT_NE(Listing(document).find("Quenda-\n"), std::string::npos);
    EXPECT_NE(Listing(document).find("Quenda-30\n"), std::string::npos);
    EXPECT_EQ(SignatureStream(document).empty(), false);
    // With both streams a signing drops "Quenda-30" first; cancelled after that, it leaves
    // the document as it was, signature and all.
    const std::string both = ReadText(document);
    script().On(kSignerPage).Click(IDCANCEL);
    EXPECT_EQ(EXPORT(ZulOfficeSignCompoundDocument)(document.c_str(), "", "", "", ""),
              kZulOfficeCancelled);
    EXPECT_EQ(ReadText(document), both);
    {
        ComPtr<IStorage> root =
            qvt::storage::test::Open(document, STGM_READ | STGM_SHARE_DENY_NONE);
        EXPECT_EQ(qvt::storage::test::GetStream(root.get(), kZulOfficeOlderSignatureStream),
                  ReadText(signature));
    }
    // The type is ".p7s" no longer: the new container verifies.
    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kValid));
}

TEST_F(DocumentFlowTest, DeletingTheLastSignatureLetsTheNextSigningReplaceIt) {
    const fs::path document = CopyFixture("fixture.doc", "deed.doc");
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    const std::string twice = ReadText(document);
    const std::string twoSignatures = SignatureStream(document);

    ASSERT_EQ(EXPORT(ZulOfficeDeleteLastSignature)(document.c_str()), kZulOfficeDone);
    EXPECT_EQ(ReadText(document), twice) << "the deletion itself changes nothing";
    // The replacing signature gets a signing time of its own (times are in whole seconds).
    WaitForTheNextSecond();
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    EXPECT_NE(SignatureStream(document), twoSignatures);
    const Verified verified = Verify(document);
    EXPECT_EQ(verified.result, kZulOfficeDone);
    EXPECT_EQ(verified.signatures.size(), 2u) << "the last signature was replaced";
    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kValid));

    // A deletion kept for one document is never signed into another.
    const fs::path other = CopyFixture("fixture.doc", "other.doc");
    ASSERT_EQ(Sign(other), kZulOfficeDone);
    ASSERT_EQ(EXPORT(ZulOfficeDeleteLastSignature)(document.c_str()), kZulOfficeDone);
    ASSERT_EQ(Sign(other), kZulOfficeDone);
    EXPECT_EQ(Verify(other).signatures.size(), 2u);
    EXPECT_EQ(Hex(BatchVerify(other)), Hex(kValid));
}

TEST_F(DocumentFlowTest, TheSignatureStreamGoesOutAndBackAndNamesItsLastSigner) {
    const fs::path document = CopyFixture("fixture.xls", "book.xls");
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    const std::string signedBytes = ReadText(document);
    const fs::path exported = Folder() / "exported.qvt";
    ASSERT_EQ(Hex(EXPORT(ZulOfficeReturnStream)(document.c_str(), exported.c_str())), Hex(S_OK));
    EXPECT_EQ(ReadText(exported), SignatureStream(document));

    // Back into the unsigned document: the same bytes as signing made.
    const fs::path copy = CopyFixture("fixture.xls", "copy.xls");
    ASSERT_EQ(Hex(EXPORT(ZulOfficeAttachStream)(exported.c_str(), copy.c_str())), Hex(S_OK));
    EXPECT_EQ(SignatureStream(copy), ReadText(exported));
    EXPECT_EQ(ElementsWithoutSignature(copy), ElementsWithoutSignature(document));
    EXPECT_EQ(Hex(BatchVerify(copy)), Hex(kValid));

    EXPECT_EQ(ReadText(document), signedBytes);
    // The last signer is named by its certificate, and the verification gives each signature
    // the same id.
    EXPECT_EQ(LastSignerId(document), SignerId());
    EXPECT_EQ(LastSignerId(copy), SignerId());

    // Without a signature stream nothing goes out; a missing container goes nowhere.
    const fs::path plain = CopyFixture("fixture.xls", "plain.xls");
    EXPECT_EQ(EXPORT(ZulOfficeReturnStream)(plain.c_str(), (Folder() / "x.qvt").c_str()), E_FAIL);
    EXPECT_EQ(EXPORT(ZulOfficeAttachStream)((Folder() / "none.qvt").c_str(), plain.c_str()),
              E_FAIL);
    EXPECT_EQ(SignatureStream(plain), "");
    // Bytes that are no container never take the place of a document's signatures.
    const fs::path junk = Folder() / "junk.qvt";
    qvt::test::WriteFile(junk, "no container at all\n");
    EXPECT_EQ(EXPORT(ZulOfficeAttachStream)(junk.c_str(), document.c_str()), E_FAIL);
    EXPECT_EQ(ReadText(document), signedBytes);
}

// The given-policy form signs with the caller's control and server, under the caller's text.
TEST_F(DocumentFlowTest, TheCallersControlSignsUnderTheCallersText) {
    const fs::path document = CopyFixture("fixture.doc", "given.doc");
    CLSID signing{};
    ASSERT_EQ(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &signing), S_OK);
    ComPtr<IDispatch> control;
    ASSERT_EQ(
        CoCreateInstance(signing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.OutVoid()),
        S_OK);
    ComPtr<ICommon3_1> server;
    ASSERT_EQ(CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                               server.OutVoid()),
              S_OK);
    qvt::com::Variant noPolicy;
    script().On(kSignerPage).Click(IDOK);
    script()
        .On(kDeclarationPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_NE(AllText(page).find("Signed for the board"), std::string::npos);
        })
        .Click(IDOK);
    EXPECT_EQ(Hex(EXPORT(ZulOfficeSignDocWithPolicyBlob)(document.c_str(), control.get(),
                                                         server.get(), &noPolicy,
                                                         "Signed for the board", FALSE, FALSE)),
              Hex(S_OK));
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kValid));
    // The signature names its signer: the last signer's id is the signer's certificate.
    EXPECT_EQ(LastSignerId(document), SignerId());
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
}

// A policy given for the signing of a document signed already: its container keeps the policy
// its signatures were made under (here none) and takes no other, so the signing is refused and
// the document stays as it was. It used to sign without the policy (a signer or a hash the
// policy forbids signed, and no policy was attached).
TEST_F(DocumentFlowTest, APolicyGivenForASignedDocumentIsRefusedUnlessItsContainerCarriesIt) {
    const fs::path document = CopyFixture("fixture.doc", "signed.doc");
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    const std::string before = ReadText(document);
    CLSID signing{};
    ASSERT_EQ(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &signing), S_OK);
    ComPtr<IDispatch> control;
    ASSERT_EQ(
        CoCreateInstance(signing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.OutVoid()),
        S_OK);
    ComPtr<ICommon3_1> server;
    ASSERT_EQ(CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                               server.OutVoid()),
              S_OK);
    qvt::com::Variant policy;
    policy.vt = VT_BSTR;
    const std::string bytes = "a policy the container does not carry";
    policy.bstrVal = qvt::com::Bstr::FromBytes(bytes.data(), bytes.size()).Detach();
    EXPECT_EQ(Hex(EXPORT(ZulOfficeSignDocWithPolicyBlob)(document.c_str(), control.get(),
                                                         server.get(), &policy, "", FALSE, TRUE)),
              Hex(static_cast<HRESULT>(0x80070032)));
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(ReadText(document), before);
    EXPECT_EQ(Hex(BatchVerify(document)), Hex(kValid));
}

TEST_F(DocumentFlowTest, AResponseIsNotWrittenIntoAReadOnlyDocument) {
    const fs::path document = CopyFixture("fixture.doc", "locked.doc");
    ASSERT_EQ(Sign(document), kZulOfficeDone);
    fs::permissions(document, fs::perms::owner_read);
    script().ExpectMessageBox(document.string() + "  file is read only.", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)(document.c_str()), 1);
    // Writable but with no response kept: nothing is written.
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = ReadText(document);
    script().ExpectMessageBox("General Fail", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)(document.c_str()), 1);
    EXPECT_EQ(ReadText(document), before);
}

TEST_F(DocumentFlowTest, ADownloadGivesTheFilesPathOrAnEmptyText) {
    const std::string content = "a document from the server";
    qvt::test::LoopbackHttpServer server([&](const qvt::test::HttpRequest& request) {
        qvt::test::HttpReply reply;
        if (request.target != "/form.doc") {
            reply.status = 404;
            return reply;
        }
        reply.body.assign(content.begin(), content.end());
        return reply;
    });
    VARIANT path = EXPORT(ZulOfficeGetTempFilePath)(server.Url("/form.doc").c_str());
    ASSERT_EQ(path.vt, VT_BSTR);
    const std::string downloaded = qvt::com::BstrToUtf8(path.bstrVal);
    VariantClear(&path);
    EXPECT_EQ(ReadText(qvt::win::MapPath(downloaded)), content) << downloaded;
    fs::remove(qvt::win::MapPath(downloaded));

    path = EXPORT(ZulOfficeGetTempFilePath)(server.Url("/missing.doc").c_str());
    ASSERT_EQ(path.vt, VT_BSTR);
    EXPECT_EQ(qvt::com::BstrToUtf8(path.bstrVal), "");
    VariantClear(&path);
}

}  // namespace
}  // namespace zuloffice::test
