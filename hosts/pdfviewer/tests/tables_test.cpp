// The viewer's function tables used in-process, as a plug-in uses them: Cos objects and
// their streams, copies of object graphs, raised failures, permissions and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdfhost/viewer.h"
#include "ui/user.h"
#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace {

namespace fs = std::filesystem;

// The members are initialised in the order they are declared: the viewer comes first, then its
// core table, and only then the tables that Table() fetches through core_. Moving core_ below the
// others would make Table() read it before it is set. Destruction runs the other way, so the
// viewer outlives the pointers into it.
class TablesTest : public qvt::test::SystemRootTest {
protected:
    template <class T>
    const T* Table(const char* name, ASVersion minimum = 0x40000) {
        // The viewer writes the version it found here. The tests only need the pointer, so the
        // value is dropped. A missing table is recorded as a failure but still returned, because
        // the ASSERT macros work only in functions that return void.
        ASVersion version = 0;
        const T* table = static_cast<const T*>(core_->GetHFT(name, minimum, &version));
        EXPECT_NE(table, nullptr) << name;
        return table;
    }

    // The test letter, copied to `path`.
    PDDoc Open(const fs::path& path) {
        // Tests may name folders that do not exist yet, such as drive_c/Docs. The copy keeps the
        // shared letter untouched by what a test does to its document.
        fs::create_directories(path.parent_path());
        fs::copy_file(qvt::test::LetterPdf(), path, fs::copy_options::overwrite_existing);
        return model_->DocOpen(path.c_str());
    }

    ASAtom A(const char* text) { return support_->AtomFromString(text); }

    std::string Read(CosObj stream) {
        const ASStm stm = cos_->StreamOpen(stream);
        std::string data;
        char buffer[7];  // small, so that reads end in the middle of the data
        // The loop ends at the first read that gives zero or less. The 328 bytes of the stream
        // test need at least 47 reads with a buffer of seven.
        for (ASInt32 got; (got = cos_->StmRead(buffer, sizeof buffer, stm)) > 0;) {
            data.append(buffer, static_cast<size_t>(got));
        }
        cos_->StmClose(stm);
        return data;
    }

    qvt::pdfhost::Viewer viewer_{qvt::pdfhost::ViewerOptions{}};
    const CoreHFT* core_ = viewer_.Core();
    const AcroSupportHFT* support_ = Table<AcroSupportHFT>("AcroSupport");
    const CosHFT* cos_ = Table<CosHFT>("Cos");
    const PDModelHFT* model_ = Table<PDModelHFT>("PDModel");
};

// An atom's text stays readable where AtomGetString put it while many atoms are added after
// it, as plug-ins keep the pointer.
TEST_F(TablesTest, AtomTextsStayWhereTheyAre) {
    // Taken before the loop, so that a table of texts that moved while growing would show up
    // below.
    const char* text = support_->AtomGetString(A("Quenda.QVT"));
    for (int i = 0; i < 1000; ++i) {
        A(("atom" + std::to_string(i)).c_str());
    }
    EXPECT_STREQ(text, "Quenda.QVT");
    // This compares the addresses, not the characters: asking again for the same text must lead to
    // the very same place.
    EXPECT_EQ(support_->AtomGetString(A("Quenda.QVT")), text);
}

// New streams are encoded by their filters and read back decoded.
TEST_F(TablesTest, StreamsReadBackWhatWasGiven) {
    const PDDoc doc = Open(root_ / "letter.pdf");
    const CosDoc cos = model_->DocGetCosDoc(doc);
    // The repeated letters give FlateDecode something to compress, and the length makes Read()
    // take many rounds.
    const std::string data = "BT /F1 12 Tf (signed) Tj ET\n" + std::string(300, 'x');
    struct Case {
        const char* what;
        std::vector<const char*> filters;
    };
    const Case cases[] = {
        {"no filter", {}},
        {"ASCIIHexDecode", {"ASCIIHexDecode"}},
        {"FlateDecode", {"FlateDecode"}},
        {"both, hexadecimal text of compressed data", {"ASCIIHexDecode", "FlateDecode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CosObj attributes = cos_->NewDict(cos, false, 1);
        // PDF lets Filter be a single name or an array of names, and both forms are covered.
        // Without a filter the key is left out altogether.
        if (c.filters.size() == 1) {
            cos_->DictPut(attributes, A("Filter"), cos_->NewName(cos, false, A(c.filters[0])));
        } else if (!c.filters.empty()) {
            const CosObj filters = cos_->NewArray(cos, false, 2);
            // The array lists the filters in the order of decoding. For the last case the writer
            // must therefore compress first and turn the result into hexadecimal text second.
            for (const char* filter : c.filters) {
                cos_->ArrayAppend(filters, cos_->NewName(cos, false, A(filter)));
            }
            cos_->DictPut(attributes, A("Filter"), filters);
        }
        // The data goes in plain, and the attributes only say how it is to be stored. That is why
        // one expected text serves every case.
        const CosObj stream = cos_->NewStream(cos, data.data(), data.size(), attributes);
        EXPECT_EQ(cos_->ObjGetType(stream), CosStream);
        // PDF allows streams only as indirect objects, and NewStream takes no flag for it, unlike
        // NewDict.
        EXPECT_TRUE(cos_->ObjIsIndirect(stream));
        EXPECT_EQ(Read(stream), data);
    }
    model_->DocClose(doc);
}

// A graph that refers to one indirect object twice is copied with one copy of it.
TEST_F(TablesTest, CopiesASharedIndirectObjectOnce) {
    const PDDoc doc = Open(root_ / "letter.pdf");
    const CosDoc cos = model_->DocGetCosDoc(doc);
    // Only this dictionary is indirect. The root and the list are direct and belong to the graph
    // that is copied around it.
    const CosObj shared = cos_->NewDict(cos, true, 1);
    cos_->DictPut(shared, A("Name"), cos_->NewString(cos, false, "x", 1));
    const CosObj root = cos_->NewDict(cos, false, 2);
    const CosObj list = cos_->NewArray(cos, false, 2);
    cos_->ArrayAppend(list, shared);
    cos_->ArrayAppend(list, shared);
    cos_->DictPut(root, A("List"), list);
    cos_->DictPut(root, A("Again"), shared);

    // The copy stays in the same document, where a reference to the old object would still
    // resolve. Only the inequality below shows that a new object was made.
    const CosObj copy = cos_->ObjCopy(root, cos);
    const CosObj copiedList = cos_->DictGet(copy, A("List"));
    const CosObj first = cos_->ArrayGet(copiedList, 0);
    // The three ways to the object, both list places and the key Again, must meet in one copy.
    EXPECT_TRUE(cos_->ObjEqual(first, cos_->ArrayGet(copiedList, 1)));
    EXPECT_TRUE(cos_->ObjEqual(first, cos_->DictGet(copy, A("Again"))));
    EXPECT_FALSE(cos_->ObjEqual(first, shared));
    size_t length = 0;
    // The text comes back with a separate length, so the string is built from both and does not
    // rely on a closing zero.
    const char* text = cos_->StringValue(cos_->DictGet(first, A("Name")), &length);
    EXPECT_EQ(std::string(text, length), "x");
    model_->DocClose(doc);
}

// A failing operation raises the viewer's exception with its code, caught by the frame.
TEST_F(TablesTest, FailuresRaiseTheViewersException) {
    const PDDoc doc = Open(root_ / "letter.pdf");
    const CosDoc cos = model_->DocGetCosDoc(doc);
    struct Case {
        const char* what;
        std::function<void()> operation;
        ASInt32 code;
    };
    const CosObj number = cos_->NewInteger(cos, false, 7);
    // The operations are kept as functions so that each one raises inside the frame of the loop
    // below and not while this table is being built.
    const Case cases[] = {
        {"a dictionary operation on an integer", [&] { cos_->DictGet(number, A("Type")); },
         kASErrWrongType},
        {"a handle that is no object", [&] { cos_->IntegerValue(doc); }, kASErrBadParameter},
        {"a stream filter the viewer cannot write",
         [&] {
             const CosObj attributes = cos_->NewDict(cos, false, 1);
             cos_->DictPut(attributes, A("Filter"), cos_->NewName(cos, false, A("DCTDecode")));
             cos_->NewStream(cos, "x", 1, attributes);
         },
         kASErrNotSupported},
        {"a file that is no PDF", [&] { model_->DocOpen(qvt::test::LetterText().c_str()); },
         kASErrFileOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays 0 when the operation returns normally, so a failure that is not raised shows up as
        // a wrong code.
        ASInt32 raised = 0;
        DURING
        c.operation();
        // What follows runs only after a raise, and ERRORCODE has its value only here.
        HANDLER
        raised = ERRORCODE;
        END_HANDLER
        EXPECT_EQ(raised, c.code);
    }
    model_->DocClose(doc);
}

// The signature permission follows whether the revision writer can add to the document;
// the device-independent path names a drive of the system root as PDF 1.7 §7.11.2 does.
TEST_F(TablesTest, PermissionAndDeviceIndependentPath) {
    const fs::path onDrive = root_ / "drive_c" / "Docs" / "a.pdf";
    const PDDoc doc = Open(onDrive);
    const ASText path = model_->FileGetDIPath(model_->DocGetFile(doc));
    EXPECT_STREQ(support_->TextGetUtf8(path), "/C/Docs/a.pdf");
    support_->TextDestroy(path);
    // Zero means that the permission is granted.
    EXPECT_EQ(model_->DocPermRequest(doc, PDPermReqObjDoc, PDPermReqOprModify, nullptr), 0);
    model_->DocClose(doc);

    const fs::path elsewhere = root_ / "elsewhere" / "b.pdf";
    const PDDoc other = Open(elsewhere);
    // This file lies outside drive_c and has no drive letter, so the plain absolute path is
    // expected.
    const ASText linuxPath = model_->FileGetDIPath(model_->DocGetFile(other));
    EXPECT_EQ(support_->TextGetUtf8(linuxPath),
              fs::absolute(elsewhere).lexically_normal().string());
    model_->DocClose(other);

    // Encrypted with an empty user password: qpdf opens it, the writer could not add to it.
    const fs::path encrypted = root_ / "encrypted.pdf";
    // The first password is the user's and is empty, the second is the owner's, 256 is the key
    // length, and the bare dashes end the encryption options.
    const auto result = qvt::test::RunTool({"qpdf", "--encrypt", "", "owner", "256", "--",
                                            qvt::test::LetterPdf().string(), encrypted.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // Opening succeeds without a password, so the refusal below concerns changing the document and
    // not reading it.
    const PDDoc locked = model_->DocOpen(encrypted.c_str());
    EXPECT_NE(model_->DocPermRequest(locked, PDPermReqObjDoc, PDPermReqOprModify, nullptr), 0);
    model_->DocClose(locked);
}

// The signature field of a name, its widget's rectangle, validity and rotation (MK /R, taken
// modulo 360).
TEST_F(TablesTest, FindsSignatureFieldsAndTheirWidgets) {
    const fs::path letter = root_ / "letter.pdf";
    const fs::path withField = root_ / "field.pdf";
    Open(letter);
    // The tool reads the copy of the letter and writes a second file with the field in it.
    const auto made = qvt::test::RunTool({QVT_ADD_SIG_FIELD, letter.string(), withField.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const PDDoc doc = model_->DocOpen(withField.c_str());
    // An unknown name gives 0 and raises nothing.
    EXPECT_EQ(model_->DocGetSigField(doc, "Missing"), 0u);
    const CosObj field = model_->DocGetSigField(doc, "Signature1");
    ASSERT_NE(field, 0u);
    const PDAnnot widget = model_->FieldGetWidget(field);
    ASSERT_TRUE(model_->AnnotIsValid(widget));
    ASFixedRect rect{};
    model_->AnnotGetRect(widget, &rect);
    // In points the widget is 272 - 72 = 200 wide and 122 - 72 = 50 high.
    EXPECT_EQ(rect.left, 72 * kFixedOne);
    EXPECT_EQ(rect.bottom, 72 * kFixedOne);
    EXPECT_EQ(rect.right, 272 * kFixedOne);
    EXPECT_EQ(rect.top, 122 * kFixedOne);

    const CosDoc cos = model_->DocGetCosDoc(doc);
    struct Case {
        ASInt32 r;
        ASInt32 rotation;
    };
    // 450 is one full turn past 90. For -90 the C++ remainder by 360 would still be -90, so a turn
    // has to be added to reach 270.
    for (const Case c : {Case{0, 0}, Case{90, 90}, Case{450, 90}, Case{-90, 270}}) {
        const CosObj mk = cos_->NewDict(cos, false, 1);
        cos_->DictPut(mk, A("R"), cos_->NewInteger(cos, false, c.r));
        // Each round puts a new MK dictionary in place of the last, so no earlier rotation is left
        // over.
        cos_->DictPut(widget, A("MK"), mk);
        EXPECT_EQ(model_->AnnotGetRotation(widget), c.rotation) << c.r;
    }
    // An empty dictionary is a proper object but has nothing that makes it an annotation.
    EXPECT_FALSE(model_->AnnotIsValid(cos_->NewDict(cos, false, 0)));
    model_->DocClose(doc);
}

// The document's window owns the plug-in's dialogs while the document is open.
TEST_F(TablesTest, DocumentWindowLivesWithTheDocument) {
    // Must be set before the window is first asked for, and holds until the end of the test.
    const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const auto* view = Table<AcroViewHFT>("AcroView");
    const auto* win = Table<WinHFT>("Win");
    const PDDoc doc = Open(root_ / "letter.pdf");
    const HWND window = win->DocGetWindow(view->DocFromPDDoc(doc));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    // Asking again must give the same window, not a second one.
    EXPECT_EQ(win->DocGetWindow(view->DocFromPDDoc(doc)), window);
    model_->DocClose(doc);
    // Closing the document alone has to destroy the window; the test never does so itself.
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
