// Validating signatures that zuladbsn made, through qvt-pdf and through the handler's
// callbacks in the test's own process over the viewer host's tables, against the doubles:
// the signing control's double verifies its DER container against the data it signed and
// writes every call of a validation step to a file, so that a test sees which calls were
// made and with what.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PlugIn.h"
#include "PlugInTest.h"
#include "pdfhost/viewer.h"
#include "resource.h"
#include "testing/Bytes.h"
#include "ui/script.h"
#include "ui/user.h"

namespace {

using namespace zuladbsn_test;
using namespace qvt::zuladbsn;

constexpr char kChanged[] =
    "Signature is valid, but the document has been changed since it was signed.";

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
        const fs::path document = Document(false);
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

    const fs::path calls_ = root_.Path() / "calls.txt";
    ScopedEnv callsEnv_{"ZULADBSN_DOUBLE_CALLS", calls_.string()};
    ScopedEnv der_{"ZULADBSN_DOUBLE_DER", "1"};
};

// ---- Through qvt-pdf --------------------------------------------------------------------------

// The signed bytes, the file's revisions and the container decide the state; the
// container handed to the control is the DER element without the room's blanks.
TEST_F(ValidationTest, ChangesToTheSignedFile) {
    SetVerificationBitmap(0);
    const auto flip = [](std::string& bytes) { bytes[11] = static_cast<char>(bytes[11] ^ 1); };
    const auto append = [](std::string& bytes) { bytes += "% appended\n"; };
    const struct {
        const char* what;
        std::function<void(std::string&)> change;  // null: qpdf writes the file anew
        const char* shown;
        bool verified;
    } cases[] = {
        {"untouched", [](std::string&) {}, "Signature1: 4 Signature is valid\n", true},
        {"a byte flipped inside the ranges", flip, "Signature1: 2 Signature is invalid\n", true},
        {"bytes appended after the last end-of-file marker", append,
         "qvt-pdf: Inkwright: Signature is Invalid. The file has been altered.\n"
         "Signature1: 2 Signature is invalid\n",
         false},
        {"written anew by qpdf", nullptr,
         "qvt-pdf: Inkwright: Signature is Invalid. The file has been altered.\n"
         "Signature1: 2 Signature is invalid\n",
         false},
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
        EXPECT_EQ(Validate(document).output, c.shown);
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
        // The digest of the ranges as they are now: the one signed only when untouched.
        const bool untouched = std::string(c.what) == "untouched";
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
    EXPECT_EQ(Validate(document).output, "Signature1: 1 validity unknown\n");
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2], "verifyQVTFileBlob 12288 " + SignedDigest() + " ertgoy");
}

// A second signature in a later revision: the first still verifies, over less than the
// whole file, and says so; the second covers the whole file.
TEST_F(ValidationTest, SecondSignatureInALaterRevision) {
    SetVerificationBitmap(0);
    const fs::path document = Signed();
    Pdf({"sign", document.string(), "--field", "Signature2", "--page", "1", "--rect", "300", "72",
         "500", "122"});
    EXPECT_EQ(Validate(document).output,
              std::string("Signature1: 4 ") + kChanged + "\nSignature2: 4 Signature is valid\n");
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
    EXPECT_EQ(Validate(document).output, "Signature1: 1 validity unknown\n");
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
// reverting brings the validation's state back; the properties show the dictionary's texts.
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
        shown, std::regex("Inkwright Plug-In - Signature Properties: \\| Double Signer "
                          "D:\\d{14}\\S* Approval Lisbon\nSignature1: properties 1\n")))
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

    // Opens the signed letter with a viewer of the given major version.
    void Open(int major) {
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
        doc_ = tables.model->DocOpen(document_.string().c_str());
        ASSERT_NE(doc_, 0u);
        field_ = tables.model->DocGetSigField(doc_, "Signature1");
        ASSERT_NE(field_, 0u);
        annot_ = tables.model->FieldGetWidget(field_);
    }

    ASInt32 Validate() { return DSValidateSig(doc_, field_, annot_); }
    ASInt32 Stored() { return DSGetValidState(doc_, field_, annot_); }
    std::string ValidityText() {
        const ASText text = DSGetValidityText(doc_, field_, annot_);
        const std::string utf8 = Tables().support->TextGetUtf8(text);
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
            EXPECT_EQ(s.Control(IDC_SIGNED_BY).text, "Double Signer");
            EXPECT_TRUE(std::regex_match(s.Control(IDC_DATE).text,
                                         std::regex(R"(D:\d{14}(Z|[+-]\d\d'\d\d'))")))
                << s.Control(IDC_DATE).text;
            EXPECT_EQ(s.Control(IDC_REASON).text, "Approval");
            EXPECT_EQ(s.Control(IDC_LOCATION).text, "Lisbon");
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
                          "\\d{1,2}% of document, revision 1 of 2\\.")))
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

// The dialog as Qt draws it has the template's size of 336 x 228 dialog units.
TEST_F(HandlerPictureTest, PropertiesDialogSize) {
    Open(6);
    const fs::path png = root_.Path() / "properties.png";
    RECT expected{0, 0, 336, 228};
    qvt::ui::TestScript()
        .On(IDD_SIGNATURE_PROPERTIES)
        .Do([&](HWND hwnd) {
            MapDialogRect(hwnd, &expected);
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
}

}  // namespace
