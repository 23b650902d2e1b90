// Validating signatures that zuladbsn made, through qvt-pdf and through the handler's
// callbacks in the test's own process over the viewer host's tables, against the doubles:
// the signing control's double verifies its DER container against the data it signed and
// writes every call of a validation step to a file, so that a test sees which calls were
// made and with what.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PlugIn.h"
#include "PlugInTest.h"
#include "pdfhost/viewer.h"
#include "resource.h"
#include "testing/Bytes.h"
#include "testing/Pdf.h"
#include "ui/script.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"

namespace {

using namespace zuladbsn_test;
using namespace qvt::zuladbsn;

constexpr char kChanged[] =
    "Signature is valid, but the document has been changed since it was signed";

class ValidationTest : public PlugInTest {
protected:
    void SetUp() override {
        PlugInTest::SetUp();
        // Tests never show windows on a desktop.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        qvt::ui::TestScript().Clear();
        qvt::ui::ClearRecords();
        qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    }

    void TearDown() override {
        for (const std::string& action : qvt::ui::TestScript().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        qvt::ui::TestScript().Clear();
        qvt::ui::SetFailureHandler(nullptr);
        qvt::ui::ClearBackend();
    }

    // The letter signed in its field "Signature1".
    fs::path Signed() {
        fs::path document = Document(false);
        Sign(document);
        return document;
    }

    // The calls of the validation steps since the last look.
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        std::ifstream in(calls_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        in.close();
        fs::remove(calls_);
        return lines;
    }

    // The digest the double signed, as hexadecimal text.
    std::string SignedDigest() {
        const std::string bytes = ReadText(signed_);
        std::string hex;
        char digits[3];
        for (unsigned char byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }

    // "dwShowVerificationBMP" of the user; absent when negative.
    void SetVerificationBitmap(int value) {
        qvt::win::RegKey block;
        ASSERT_EQ(block.Create(HKEY_CURRENT_USER, kBlockKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        if (value < 0) {
            block.DeleteValue("dwShowVerificationBMP");
        } else {
            ASSERT_EQ(block.WriteDword("dwShowVerificationBMP", static_cast<DWORD>(value)),
                      ERROR_SUCCESS);
        }
    }

    ToolResult Validate(const fs::path& document, std::vector<std::string> options = {},
                        int expected = 0) {
        options.insert(options.end(), {"validate", document.string()});
        return Pdf(options, expected);
    }

    // Appends an incremental update to `file` (written with a cross-reference table) that
    // defines the given objects anew: their numbers and the texts of their values.
    void AppendRevision(const fs::path& file,
                        const std::vector<std::pair<int, std::string>>& objects) {
        std::string bytes = ReadText(file);
        const std::string trailer = bytes.substr(bytes.rfind("trailer"));
        std::smatch size, rootRef, prev;
        ASSERT_TRUE(std::regex_search(trailer, size, std::regex("/Size (\\d+)"))) << trailer;
        ASSERT_TRUE(std::regex_search(trailer, rootRef, std::regex("/Root (\\d+ \\d+ R)")));
        const std::string tail = bytes.substr(bytes.rfind("startxref"));
        ASSERT_TRUE(std::regex_search(tail, prev, std::regex("startxref\\s+(\\d+)")));
        int count = std::stoi(size[1]);
        std::string xref = "xref\n";
        std::string section;
        for (const auto& [number, text] : objects) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", bytes.size() + section.size());
            xref += std::to_string(number) + " 1\n" + entry;
            section += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
            count = std::max(count, number + 1);
        }
        const size_t xrefAt = bytes.size() + section.size();
        section += xref + "trailer\n<< /Size " + std::to_string(count) + " /Root " +
                   rootRef[1].str() + " /Prev " + prev[1].str() + " >>\nstartxref\n" +
                   std::to_string(xrefAt) + "\n%%EOF\n";
        qvt::test::WriteFile(file, bytes + section);
    }

    // The first object number that the file's last trailer leaves free.
    static int FreeNumber(const fs::path& file) {
        const std::string bytes = ReadText(file);
        const std::string trailer = bytes.substr(bytes.rfind("trailer"));
        std::smatch size;
        return std::regex_search(trailer, size, std::regex("/Size (\\d+)")) ? std::stoi(size[1])
                                                                            : 0;
    }

    // The number of the signature dictionary of "Signature1".
    int SignatureNumber(const fs::path& file) {
        return Reference(Object(file, FieldNumber(file)), "V");
    }

    const fs::path calls_ = root_.Path() / "calls.txt";
    ScopedEnv callsEnv_{"ZULADBSN_DOUBLE_CALLS", calls_.string()};
    ScopedEnv der_{"ZULADBSN_DOUBLE_DER", "1"};
};

// ---- Through qvt-pdf --------------------------------------------------------------------------

// The signed bytes, the file's revisions and the container decide the state; the
// container handed to the control is the DER element without the room's blanks. Bytes after
// the signed revision's end leave it whole: the signature is valid and the file changed
// since (they used to make it "altered", invalid).
TEST_F(ValidationTest, ChangesToTheSignedFile) {
    SetVerificationBitmap(0);
    const auto flip = [](std::string& bytes) { bytes[11] = static_cast<char>(bytes[11] ^ 1); };
    const auto appending = [](const std::string& tail) {
        return [tail](std::string& bytes) { bytes += tail; };
    };
    const char* const grown =
        "Signature1: 4 Signature is valid, changed since signing (bytes added after it)\n";
    const struct {
        const char* what;
        std::function<void(std::string&)> change;  // null: qpdf writes the file anew
        const char* shown;
        bool verified;
        int status;  // of qvt-pdf validate: 4 when a signature is not valid, 5 changed since
    } cases[] = {
        {"untouched", [](std::string&) {}, "Signature1: 4 Signature is valid\n", true, 0},
        {"a byte flipped inside the ranges", flip, "Signature1: 2 Signature is invalid\n", true, 4},
        {"a comment appended after the last end-of-file marker", appending("% appended\n"), grown,
         true, 5},
        {"a line feed appended", appending("\n"), grown, true, 5},
        {"a carriage return and line feed appended", appending("\r\n"), grown, true, 5},
        {"a zero byte appended", appending(std::string(1, '\0')), grown, true, 5},
        {"written anew by qpdf", nullptr,
         "qvt-pdf: Inkwright: Signature is Invalid. The file has been altered.\n"
         "Signature1: 2 Signature is invalid\n",
         false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path document = Signed();
        Calls();
        if (c.change) {
            std::string bytes = ReadText(document);
            c.change(bytes);
            qvt::test::WriteFile(document, bytes);
        } else {
            const fs::path copy = root_.Path() / "copy.pdf";
            fs::copy_file(document, copy, fs::copy_options::overwrite_existing);
            Run({"qpdf", copy.string(), document.string()});
        }
        EXPECT_EQ(Validate(document, {}, c.status).output, c.shown);
        const std::vector<std::string> calls = Calls();
        if (!c.verified) {
            EXPECT_EQ(calls, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0], "setSilentMode 1");
        EXPECT_EQ(calls[1], "DecodeProfile none 0");
        // The 600 bytes of the container, not the 12,288 of the room.
        EXPECT_EQ(calls[2].substr(0, 22), "verifyQVTFileBlob 600 ");
        EXPECT_EQ(calls[2].substr(calls[2].size() - 7), " ertgoy");
        // The digest of the ranges as they are now: the one signed unless they changed.
        const bool untouched = std::string(c.what) != "a byte flipped inside the ranges";
        EXPECT_EQ(calls[2] == "verifyQVTFileBlob 600 " + SignedDigest() + " ertgoy", untouched);
        EXPECT_EQ(calls[3], "setSilentMode 0");
        EXPECT_EQ(calls[4], "clearState");
        EXPECT_EQ(calls[5], "getSigDataInFileQVTFileBlob 600 1");
    }
}

// A container that is no complete DER element goes to the control as it is, blanks and
// all; the double, a strict decoder, then cannot tell.
TEST_F(ValidationTest, ContainerThatIsNoElementGoesAsItIs) {
    ScopedEnv plain("ZULADBSN_DOUBLE_DER", "");
    const fs::path document = Signed();
    Calls();
    EXPECT_EQ(Validate(document, {}, 4).output, "Signature1: 1 validity unknown\n");
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2], "verifyQVTFileBlob 12288 " + SignedDigest() + " ertgoy");
}

// A second signature in a later revision: the first still verifies, over less than the
// whole file, and says so (the handler's text ends in a full stop, which the host's note on
// the later revision replaces); the second covers the whole file.
TEST_F(ValidationTest, SecondSignatureInALaterRevision) {
    SetVerificationBitmap(0);
    const fs::path document = Signed();
    Pdf({"sign", document.string(), "--field", "Signature2", "--page", "1", "--rect", "300", "72",
         "500", "122"});
    EXPECT_EQ(Validate(document, {}, 5).output,
              std::string("Signature1: 4 ") + kChanged +
                  ", changed since signing (1 later revision)\nSignature2: 4 Signature is valid\n");
}

// The end of the signed bytes matches an end-of-file marker whichever viewer versions
// signed and validate: the signing viewer's SubFilter and the validating viewer's marker
// convention do not have to agree.
TEST_F(ValidationTest, SigningAndValidatingViewerVersions) {
    for (const char* signer : {"4", "5", "6"}) {
        const fs::path document = Document(false);
        Sign(document, {"--viewer-version", signer});
        EXPECT_EQ(Value(SignatureDictionary(document), "SubFilter"), std::string("/") + signer);
        for (const char* validator : {"4", "5", "6"}) {
            EXPECT_EQ(Validate(document, {"--viewer-version", validator}).output,
                      "Signature1: 4 valid\n")
                << "signed under " << signer << ", validated under " << validator;
        }
    }
}

// A later revision that redefines the signature dictionary with other texts, the same
// ByteRange and Contents: the signed bytes still verify, but the dictionary shown is not
// the one signed, so the file counts as altered.
TEST_F(ValidationTest, RevisionThatRedefinesTheSignatureDictionary) {
    const fs::path document = Signed();
    const int v = SignatureNumber(document);
    std::string dict = Object(document, v);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"(Double Signer)", "(Mallory Forger)"},
          {"(Approval)", "(I approve paying 1,000,000)"}}) {
        const size_t at = dict.find(from);
        ASSERT_NE(at, std::string::npos) << dict;
        dict.replace(at, from.size(), to);
    }
    AppendRevision(document, {{v, dict}});
    ASSERT_EQ(Value(SignatureDictionary(document), "Name"), "(Mallory Forger)");
    EXPECT_EQ(Validate(document, {}, 4).output,
              "qvt-pdf: Inkwright: Signature is Invalid. The file has been altered.\n"
              "Signature1: 2 invalid\n");
}

// A revision appended after signing that draws on the page: the signature still verifies
// over its own revision, and in every configuration the line and the exit status say that
// the document changed since.
TEST_F(ValidationTest, RevisionThatChangesThePage) {
    const fs::path document = Signed();
    const std::string pages = Run({"qpdf", "--show-pages", document.string()}).output;
    std::smatch page;
    ASSERT_TRUE(std::regex_search(pages, page, std::regex("page 1: (\\d+) 0 R"))) << pages;
    const int number = std::stoi(page[1]);
    std::string dict = Object(document, number);
    std::smatch contents;
    ASSERT_TRUE(std::regex_search(dict, contents, std::regex("/Contents (\\d+ 0 R)"))) << dict;
    const int added = FreeNumber(document);
    ASSERT_NE(added, 0);
    dict.replace(static_cast<size_t>(contents.position(0)), static_cast<size_t>(contents.length(0)),
                 "/Contents [" + contents[1].str() + " " + std::to_string(added) + " 0 R]");
    const std::string drawing = "q 1 0 0 RG 8 w 72 400 m 540 400 l S Q";
    AppendRevision(document, {{number, dict},
                              {added, "<< /Length " + std::to_string(drawing.size()) +
                                          " >>\nstream\n" + drawing + "\nendstream"}});
    const struct {
        int bitmap;  // "dwShowVerificationBMP", absent when negative
        const char* shown;
    } cases[] = {
        {-1, "Signature1: 4 valid, changed since signing (1 later revision)\n"},
        {1, "Signature1: 4 valid, changed since signing (1 later revision)\n"},
        {0,
         "Signature1: 4 Signature is valid, but the document has been changed since it was "
         "signed, changed since signing (1 later revision)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitmap);
        SetVerificationBitmap(c.bitmap);
        EXPECT_EQ(Validate(document, {}, 5).output, c.shown);
    }
}

// A field that already holds a signature is not signed again: the earlier signature would
// be lost. The document stays as it was.
TEST_F(ValidationTest, SignedFieldIsNotSignedAgain) {
    const fs::path document = Signed();
    const std::string before = ReadText(document);
    const ToolResult again = Sign(document, {}, 6);
    EXPECT_EQ(again.output,
              "qvt-pdf: \"Signature1\" is already signed; sign a new field "
              "(--field NAME --page P --rect X1 Y1 X2 Y2)\n");
    EXPECT_EQ(ReadText(document), before);
    EXPECT_EQ(Validate(document).output, "Signature1: 4 valid\n");
}

// The host's test plug-in writes a dictionary of the same shape and filter but leaves the
// reserved room blank: the signature was never filled in, and the control is not asked.
TEST_F(ValidationTest, ContentsNeverFilled) {
    const fs::path document = Document(false);
    {
        const fs::path module = install_ / "lib" / "pdfplugins" / "zuladbsn.so";
        fs::remove(module);
        ScopedEnv plugins("QVT_PDF_PLUGINS", QVT_PDF_TEST_PLUGIN_DIR);
        ScopedEnv filter("QVT_TEST_PLUGIN_FILTER", "Quenda.QVT");
        ScopedEnv fault("QVT_TEST_PLUGIN_FAULT", "blanks");
        Sign(document);
        fs::create_symlink(ZULADBSN_MODULE, module);
    }
    EXPECT_EQ(Value(SignatureDictionary(document), "Filter"), "/Quenda.QVT");
    Calls();
    EXPECT_EQ(Validate(document, {}, 4).output, "Signature1: 1 validity unknown\n");
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Without the policy selection server the verification-only components verify: the same
// steps, with the same arguments, go to their methods 1, 2, 27 and 35.
TEST_F(ValidationTest, VerificationOnlyModeCallsTheSameSteps) {
    const fs::path document = Signed();
    Calls();
    EXPECT_EQ(Validate(document).output, "Signature1: 4 valid\n");
    const std::vector<std::string> full = Calls();
    ASSERT_EQ(::RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\CommonAPI.Common.1"),
              ERROR_SUCCESS);
    EXPECT_EQ(Validate(document).output, "Signature1: 4 valid\n");
    const std::vector<std::string> reader = Calls();
    ASSERT_EQ(full.size(), 6u);
    const std::string verified = full[2].substr(std::string("verifyQVTFileBlob").size());
    const std::string sigData = full[5].substr(std::string("getSigDataInFileQVTFileBlob").size());
    EXPECT_EQ(reader, (std::vector<std::string>{"1 none 0", "2" + verified, "35", "27" + sigData}));
}

// The viewer's commands after a validation: un-validating leaves the state unknown,
// reverting brings the validation's state back; the properties show the dictionary's texts
// as the signer's claims.
TEST_F(ValidationTest, ViewerCommands) {
    const fs::path document = Signed();
    const struct {
        const char* command;
        const char* shown;
    } cases[] = {
        {"unvalidate", "Signature1: 1 validity unknown\n"},
        {"revert", "Signature1: 4 valid\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pdf({c.command, document.string(), "--field", "Signature1"}).output, c.shown)
            << c.command;
    }
    const fs::path rules = root_.Path() / "properties.rules";
    qvt::test::WriteFile(rules, "106 = click 1\n");
    const std::string shown = Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", rules.string(),
                                   "properties", document.string(), "--field", "Signature1"})
                                  .output;
    EXPECT_TRUE(std::regex_match(
        shown, std::regex("Inkwright Plug-In - Signature Properties: \\| Double Signer \\(claimed, "
                          "not signed\\) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                          "(UTC|[+-]\\d\\d:\\d\\d) Approval \\(claimed, not signed\\) Lisbon "
                          "\\(claimed, not signed\\)\nSignature1: properties 1\n")))
        << shown;
}

// ---- The handler's callbacks in this process ------------------------------------------------

// The handler's parts over the tables of a viewer host in this process, bound to the
// doubles as the module binds itself.
class HandlerTest : public ValidationTest {
protected:
    void SetUp() override {
        ValidationTest::SetUp();
        if (HasFatalFailure()) return;
        document_ = Signed();
        Calls();
    }

    void TearDown() override {
        if (doc_ != 0) Tables().model->DocClose(doc_);
        ReleaseSigningObjects();
        State().tables = ViewerTables{};
        ValidationTest::TearDown();
    }

    // Opens the signed letter (or another file) with a viewer of the given major version.
    void Open(int major, const fs::path& file = {}) {
        viewer_ = std::make_unique<qvt::pdfhost::Viewer>(qvt::pdfhost::ViewerOptions{major, {}});
        const CoreHFT* core = viewer_->Core();
        ViewerTables& tables = State().tables;
        const auto get = [&](const char* name, ASVersion minimum, ASVersion* obtained = nullptr) {
            ASVersion version = 0;
            const void* table = core->GetHFT(name, minimum, &version);
            if (obtained != nullptr) *obtained = version;
            return table;
        };
        tables.core = core;
        tables.support = static_cast<const AcroSupportHFT*>(get("AcroSupport", 0x40000));
        tables.cos = static_cast<const CosHFT*>(get("Cos", 0x40000));
        tables.model = static_cast<const PDModelHFT*>(get("PDModel", 0x40000));
        tables.view =
            static_cast<const AcroViewHFT*>(get("AcroView", 0x40000, &tables.viewVersion));
        tables.win = static_cast<const WinHFT*>(get("Win", 0x40000));
        tables.sysFont = static_cast<const PDSysFontHFT*>(get("PDSysFont", 0x40000));
        tables.pageContent = static_cast<const PagePDEContentHFT*>(get("PagePDEContent", 0x40000));
        tables.digSig = static_cast<const DigSigHFT*>(get("DigSigHFT", 1));
        tables.forms = static_cast<const FormsHFT*>(get("Forms", 0x10001));
        ASSERT_TRUE(CreateSigningObjects());
        doc_ = tables.model->DocOpen((file.empty() ? document_ : file).string().c_str());
        ASSERT_NE(doc_, 0u);
        if (!file.empty()) return;
        field_ = tables.model->DocGetSigField(doc_, "Signature1");
        ASSERT_NE(field_, 0u);
        annot_ = tables.model->FieldGetWidget(field_);
    }

    ASInt32 Validate() { return DSValidateSig(doc_, field_, annot_); }
    ASInt32 Stored() { return DSGetValidState(doc_, field_, annot_); }
    std::string ValidityText() {
        const ASText text = DSGetValidityText(doc_, field_, annot_);
        std::string utf8 = Tables().support->TextGetUtf8(text);
        Tables().support->TextDestroy(text);
        return utf8;
    }
    // The annotation's normal appearance.
    CosObj Appearance() {
        const CosHFT* cos = Tables().cos;
        return cos->DictGet(cos->DictGet(annot_, Atom("AP")), Atom("N"));
    }

    fs::path document_;
    std::unique_ptr<qvt::pdfhost::Viewer> viewer_;
    PDDoc doc_ = 0;
    CosObj field_ = 0;
    PDAnnot annot_ = 0;
};

// No signature dictionary, or one without ByteRange or Contents: state 2 and the message.
TEST_F(HandlerTest, MissingSignatureEntries) {
    const struct {
        const char* removed;
        bool fromField;
        const char* message;
    } cases[] = {
        {"V", true, "Inkwright: Signature is Invalid. There is not a signature field."},
        {"ByteRange", false, "Inkwright: Signature is Invalid. There is no ByteRange."},
        {"Contents", false, "Inkwright: Signature is Invalid. There is no Contents."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        Open(6);
        const CosHFT* cos = Tables().cos;
        const CosObj owner = c.fromField ? field_ : cos->DictGet(field_, Atom("V"));
        cos->DictRemove(owner, Atom(c.removed));
        qvt::ui::TestScript().ExpectMessageBox(c.message, IDOK);
        EXPECT_EQ(Validate(), 2);
        EXPECT_EQ(Stored(), 2);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        Tables().model->DocClose(doc_);
        doc_ = 0;
        ReleaseSigningObjects();
    }
}

// ByteRange must be exactly [0 a b c], its gap the Contents object's place in the file: a
// range list of another shape, or one whose gap leaves signed bytes out or takes bytes of
// the Contents in, is refused even when the control would accept the container.
TEST_F(HandlerTest, ByteRangeOfAnotherShape) {
    ScopedEnv verified("ZULADBSN_DOUBLE_VERIFY", "0x46801");
    const char* const altered = "Inkwright: Signature is Invalid. The file has been altered.";
    const char* const none = "Inkwright: Signature is Invalid. There is no ByteRange.";
    const struct {
        const char* what;
        std::function<std::vector<ASInt32>(ASInt32, ASInt32, ASInt32)> ranges;  // of a, b, c
        const char* message;                                                    // null: valid
    } cases[] = {
        {"as signed",
         [](ASInt32 a, ASInt32 b, ASInt32 c) {
             return std::vector{0, a, b, c};
         },
         nullptr},
        {"not from the start",
         [](ASInt32 a, ASInt32 b, ASInt32 c) {
             return std::vector{1, a - 1, b, c};
         },
         altered},
        {"a third range",
         [](ASInt32 a, ASInt32 b, ASInt32 c) { return std::vector{0, a, b, c, 0, 0}; }, none},
        {"a gap that starts early",
         [](ASInt32 a, ASInt32 b, ASInt32 c) {
             return std::vector{0, a - 1, b, c};
         },
         altered},
        {"a gap that ends late",
         [](ASInt32 a, ASInt32 b, ASInt32 c) {
             return std::vector{0, a, b + 1, c - 1};
         },
         altered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(6);
        const CosHFT* cos = Tables().cos;
        const CosObj v = cos->DictGet(field_, Atom("V"));
        const CosObj signedRanges = cos->DictGet(v, Atom("ByteRange"));
        ASSERT_EQ(cos->ArrayLength(signedRanges), 4);
        const auto item = [&](ASInt32 i) {
            return cos->IntegerValue(cos->ArrayGet(signedRanges, i));
        };
        const CosDoc cosDoc = Tables().model->DocGetCosDoc(doc_);
        const CosObj ranges = cos->NewArray(cosDoc, false, 6);
        for (ASInt32 value : c.ranges(item(1), item(2), item(3))) {
            cos->ArrayAppend(ranges, cos->NewInteger(cosDoc, false, value));
        }
        cos->DictPut(v, Atom("ByteRange"), ranges);
        if (c.message != nullptr) qvt::ui::TestScript().ExpectMessageBox(c.message, IDOK);
        EXPECT_EQ(Validate(), c.message != nullptr ? 2 : 4);
        Tables().model->DocClose(doc_);
        doc_ = 0;
        ReleaseSigningObjects();
    }
}

// The name beside a valid state is the signer of the verified container; the dictionary's
// texts are shown as what they are, the signer's claims that no signature covers.
TEST_F(HandlerTest, SignerNameComesFromTheContainer) {
    Open(6);
    std::vector<std::string> shown;
    const auto look = [&](const qvt::ui::WindowSnapshot& s) {
        shown.push_back(s.Control(IDC_SIGNED_BY).text + "|" + s.Control(IDC_REASON).text + "|" +
                        s.Control(IDC_LOCATION).text);
    };
    qvt::ui::TestScript()
        .On(IDD_SIGNATURE_PROPERTIES)
        .Inspect(look)
        .Click(IDC_VALIDATE)
        .Inspect(look)
        .Click(IDOK);
    EXPECT_EQ(DSProperties(doc_, field_, annot_), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Double Signer (claimed, not signed)|Approval (claimed, not signed)|"
                         "Lisbon (claimed, not signed)",
                         "Container Signer|Approval (claimed, not signed)|"
                         "Lisbon (claimed, not signed)"}));
}

// A record handed out for a new signature that the viewer never commits still belongs to
// the document: closing the document frees it and deletes its signature-data file.
TEST_F(HandlerTest, UncommittedSignatureGoesWithTheDocument) {
    const fs::path strokes = root_.Path() / "strokes.lin";
    qvt::test::WriteFile(strokes, "strokes");
    ScopedEnv sigData("ZULADBSN_DOUBLE_SIGDATA", strokes.string());
    Open(6);
    void* data = nullptr;
    ASSERT_TRUE(DSNewSigData(doc_, nullptr, &data));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(fs::exists(strokes));
    DSDocCloseAdb45(doc_);
    EXPECT_FALSE(fs::exists(strokes));
}

// The handler itself puts no new dictionary in place of a signature: the commit of a signed
// field is refused with a message, and the field keeps its signature.
TEST_F(HandlerTest, SignedFieldIsNotCommittedAgain) {
    Open(6);
    const CosHFT* cos = Tables().cos;
    const CosObj before = cos->DictGet(field_, Atom("V"));
    void* data = nullptr;
    ASSERT_TRUE(DSNewSigData(doc_, nullptr, &data));
    qvt::ui::TestScript().ExpectMessageBox(
        "Inkwright: Error:The signature field is signed already. Sign another field.", IDOK);
    DSEntry* entries = nullptr;
    ASInt32 count = 0;
    EXPECT_FALSE(DSCommitSign(doc_, data, field_, annot_, &entries, &count));
    EXPECT_TRUE(cos->ObjEqual(cos->DictGet(field_, Atom("V")), before));
}

// A file of 2 GiB or more cannot hold the 32-bit offsets of a signature: new signature data
// refuses it at once, with a message.
TEST_F(HandlerTest, FileOfTwoGibibytesIsNotSigned) {
    const fs::path large = root_.Path() / "large.pdf";
    // A page and one stream whose data is a hole of 2 GiB in a sparse file.
    qvt::test::PdfFile("1.4")
        .Add("<< /Type /Catalog /Pages 2 0 R >>")
        .Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .AddZeroStream(uint64_t{1} << 31)
        .Write(large);
    ASSERT_GE(fs::file_size(large), uintmax_t{1} << 31);
    Open(6, large);
    qvt::ui::TestScript().ExpectMessageBox(
        "Inkwright: Error:The document is 2 GB or larger and cannot be signed.", IDOK);
    void* data = nullptr;
    EXPECT_FALSE(DSNewSigData(doc_, nullptr, &data));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Un-validating once forgets the validation and redraws; a second time does nothing;
// reverting gives the state before back, redrawn again.
TEST_F(HandlerTest, UnvalidateAndRevert) {
    SetVerificationBitmap(-1);
    Open(6);
    EXPECT_EQ(Validate(), 4);
    EXPECT_EQ(Stored(), 4);
    const CosObj validated = Appearance();
    DSUnValidateSig(doc_, field_, annot_);
    EXPECT_EQ(Stored(), 1);
    const CosObj unvalidated = Appearance();
    EXPECT_FALSE(Tables().cos->ObjEqual(unvalidated, validated));
    SigInfo* record = FindSigInfo(doc_, field_);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->unvalidated, 1);
    EXPECT_EQ(record->revision, 0);
    EXPECT_EQ(record->eofCount, 0);

    DSUnValidateSig(doc_, field_, annot_);  // nothing happens
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(record->previousState, 4);
    EXPECT_TRUE(Tables().cos->ObjEqual(Appearance(), unvalidated));

    DSRevertValidity(doc_, field_, annot_);
    EXPECT_EQ(Stored(), 4);
    EXPECT_EQ(record->unvalidated, 0);
    EXPECT_FALSE(Tables().cos->ObjEqual(Appearance(), unvalidated));
}

// A field never seen has state 1 and gets no record by being asked; reverting it makes
// none either.
TEST_F(HandlerTest, UnseenFieldHasNoRecord) {
    Open(6);
    EXPECT_EQ(Stored(), 1);
    DSRevertValidity(doc_, field_, annot_);
    EXPECT_EQ(FindSigInfo(doc_, field_), nullptr);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Validity changes keep the document's needs-save flag as it was: set by the user's edits,
// it stays; clear, it stays clear.
TEST_F(HandlerTest, ValidityChangesKeepTheNeedsSaveFlag) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "clean");
        Open(6);
        const PDModelHFT* model = Tables().model;
        if (edited) model->DocSetFlags(doc_, PDDocNeedsSave);
        const auto needsSave = [&] { return (model->DocGetFlags(doc_) & PDDocNeedsSave) != 0; };
        Validate();
        EXPECT_EQ(needsSave(), edited);
        DSUnValidateSig(doc_, field_, annot_);
        EXPECT_EQ(needsSave(), edited);
        DSRevertValidity(doc_, field_, annot_);
        EXPECT_EQ(needsSave(), edited);
        model->DocClose(doc_);
        doc_ = 0;
        ReleaseSigningObjects();
    }
}

// A viewer of version 6 without the verification bitmap keeps the state plus 5; the
// validation answers the state itself and the text is that of the state.
TEST_F(HandlerTest, StoredFormWithoutTheVerificationBitmap) {
    const struct {
        int major;
        int bitmap;
        ASInt32 stored;
    } cases[] = {
        {6, 0, 9},
        {6, 1, 4},
        {6, -1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("viewer " + std::to_string(c.major) + ", bitmap " + std::to_string(c.bitmap));
        SetVerificationBitmap(c.bitmap);
        Open(c.major);
        EXPECT_EQ(Validate(), 4);
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(ValidityText(), "Signature is valid");
        Tables().model->DocClose(doc_);
        doc_ = 0;
        ReleaseSigningObjects();
    }
}

// The properties dialog: the dictionary's texts, an unknown extent before any validation,
// then an interactive validation through "&Validate" and the texts refreshed.
TEST_F(HandlerTest, PropertiesDialog) {
    Pdf({"sign", document_.string(), "--field", "Signature2", "--page", "1", "--rect", "300", "72",
         "500", "122"});
    Calls();
    Open(6);
    std::string before, after;
    qvt::ui::TestScript()
        .On(IDD_SIGNATURE_PROPERTIES)
        .Inspect([&](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Inkwright Plug-In - Signature Properties");
            EXPECT_EQ(s.Control(IDC_SIGNED_BY).text, "Double Signer (claimed, not signed)");
            EXPECT_TRUE(std::regex_match(
                s.Control(IDC_DATE).text,
                std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (UTC|[+-]\d\d:\d\d))")))
                << s.Control(IDC_DATE).text;
            EXPECT_EQ(s.Control(IDC_REASON).text, "Approval (claimed, not signed)");
            EXPECT_EQ(s.Control(IDC_LOCATION).text, "Lisbon (claimed, not signed)");
            for (int id : {IDC_SIGNED_BY, IDC_DATE, IDC_REASON, IDC_LOCATION}) {
                EXPECT_FALSE(s.Control(id).enabled) << id;
            }
            EXPECT_FALSE(s.Control(IDC_SHOW_POLICY).visible);
            EXPECT_FALSE(s.Control(IDC_SHOW_CERTIFICATE).visible);
            EXPECT_TRUE(s.Control(IDC_VALIDATE).visible);
            before = s.Control(IDC_VALIDITY).text + "|" + s.Control(IDC_EXTENT).text;
        })
        .Click(IDC_VALIDATE)
        .Inspect([&](const qvt::ui::WindowSnapshot& s) {
            after = s.Control(IDC_VALIDITY).text + "|" + s.Control(IDC_EXTENT).text;
        })
        .Click(IDOK);
    EXPECT_EQ(DSProperties(doc_, field_, annot_), 1);
    EXPECT_EQ(before,
              "The signature's validity is unknown. For more information click Validate.|Unknown");
    EXPECT_TRUE(std::regex_match(
        after, std::regex("The signature is valid, but the document has been changed since it "
                          "was signed\\. For more information click Validate\\.\\|"
                          "\\d{1,2}% of document, revision 2 of 3\\.")))
        << after;
    // The validation was the interactive one; the next is silent again.
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "setSilentMode 0");
    Validate();
    EXPECT_EQ(Calls().at(0), "setSilentMode 1");
}

// Closing the dialog ends it as OK does.
TEST_F(HandlerTest, PropertiesDialogClosed) {
    Open(6);
    qvt::ui::TestScript().On(IDD_SIGNATURE_PROPERTIES).Close();
    EXPECT_EQ(DSProperties(doc_, field_, annot_), 1);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

class HandlerPictureTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        qvt::ui::SetBackend(qvt::ui::BackendKind::Qt);
    }
};

// The dialog as Qt draws it has the template's size of 336 x 228 dialog units, the
// validity statement in black and the signer's claimed properties in the gray of their
// read-only fields.
TEST_F(HandlerPictureTest, PropertiesDialogPicture) {
    Open(6);
    const fs::path png = root_.Path() / "properties.png";
    RECT expected{0, 0, 336, 228};
    RECT validity{}, signer{};
    qvt::ui::TestScript()
        .On(IDD_SIGNATURE_PROPERTIES)
        .Do([&](HWND hwnd) {
            MapDialogRect(hwnd, &expected);
            const qvt::ui::WindowSnapshot shown = qvt::ui::TakeSnapshot(hwnd);
            validity = qvt::ui::testing::PlaceInPicture(shown, IDC_VALIDITY);
            signer = qvt::ui::testing::PlaceInPicture(shown, IDC_SIGNED_BY);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(DSProperties(doc_, field_, annot_), 1);
    // The PNG header: the width and height as big-endian numbers at bytes 16 and 20.
    const std::string bytes = ReadText(png);
    ASSERT_GT(bytes.size(), 24u);
    const auto number = [&](size_t at) {
        return static_cast<long>(static_cast<unsigned char>(bytes[at]) << 24 |
                                 static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                 static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                 static_cast<unsigned char>(bytes[at + 3]));
    };
    EXPECT_EQ(number(16), expected.right - expected.left);
    EXPECT_EQ(number(20), expected.bottom - expected.top);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    using qvt::ui::testing::CountPixels;
    using qvt::ui::testing::DarkInk;
    using qvt::ui::testing::GrayInk;
    EXPECT_GT(CountPixels(picture, validity, DarkInk), 20);
    EXPECT_EQ(CountPixels(picture, signer, DarkInk, 3), 0);
    EXPECT_GT(CountPixels(picture, signer, GrayInk, 3), 20);
}

}  // namespace
