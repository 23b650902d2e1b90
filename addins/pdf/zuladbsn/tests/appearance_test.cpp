// The signature's appearance built over the viewer host's own tables in the test's process:
// the outer form and FRM of the viewer's layered builder and of the plug-in's own (viewers of
// version 4), the signature layer's text lines and stroke drawing, the validity layer by
// state, and the records' lists of open documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PlugIn.h"
#include "esig/StrokeData.h"
#include "pdfhost/viewer.h"
#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/SystemRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::zuladbsn;

// The tests call CreateAppearance in their own process and read the content streams it makes back
// as text. Open has to run first: it fills the shared State().tables from a viewer and opens a
// fresh copy of the letter. Record then builds a widget and its SigInfo in that document, Layers
// has the appearance made and walks from the outer form through FRM to the layers, and Read
// returns a layer's content for comparison. TearDown empties the shared state, so that nothing of
// one test's viewer reaches the next.
constexpr ASFixed Fixed(double value) { return static_cast<ASFixed>(value * 65536); }

// Stroke data of a red pen with points between 20 and 80.
std::string StrokeFile() {
    qvt::esig::st_ESIGN_DATA record;
    record.rcSign = RECT{20, 20, 80, 80};
    // A COLORREF holds red in its low byte: 0xFF / 255.0 gives the "1.000000 0.000000 0.000000 RG"
    // that the layer test looks for.
    record.crPenColor = 0x000000FF;
    record.nPenWidth = 2;
    record.nWidth = 120;
    record.nHeight = 120;
    // Each point is x, y and a flag, 0 to move and 1 to draw, so these are two crossing lines. The
    // drawing mirrors y: {20, 20, 0} becomes "20.000000 -20.000000 m" and {80, 80, 1} becomes
    // "80.000000 -80.000000 l".
    record.points = {{20, 20, 0}, {80, 80, 1}, {20, 80, 0}, {80, 20, 1}};
    std::vector<BYTE> flat;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(qvt::esig::FlattenStrokeData(record, &flat), S_OK);
    return std::string(flat.begin(), flat.end());
}

class AppearanceTest : public qvt::test::SystemRootTest {
protected:
    // A document of a viewer of `version` (the same viewer as before when its version is).
    void Open(int version) {
        // With the same version the viewer is kept, so documents of earlier calls stay usable
        // beside the new one. Another version destroys the old viewer, and handles obtained
        // through it must not be used afterwards.
        if (viewer_ == nullptr || version != version_) {
            viewer_ =
                std::make_unique<qvt::pdfhost::Viewer>(qvt::pdfhost::ViewerOptions{version, {}});
            version_ = version;
        }
        const CoreHFT* core = viewer_->Core();
        ViewerTables& tables = State().tables;
        // Cleared before refilling, so that no pointer into a replaced viewer's tables is left
        // behind.
        tables = ViewerTables{};
        tables.core = core;
        ASVersion obtained = 0;
        tables.support =
            static_cast<const AcroSupportHFT*>(core->GetHFT("AcroSupport", 0x40000, &obtained));
        tables.cos = static_cast<const CosHFT*>(core->GetHFT("Cos", 0x40000, &obtained));
        tables.model = static_cast<const PDModelHFT*>(core->GetHFT("PDModel", 0x40000, &obtained));
        tables.view = static_cast<const AcroViewHFT*>(core->GetHFT("AcroView", 0x40000, &obtained));
        // Every GetHFT call here writes to the same variable, so AcroView's version has to be
        // taken before the next request overwrites it.
        tables.viewVersion = obtained;
        tables.pageContent = static_cast<const PagePDEContentHFT*>(
            core->GetHFT("PagePDEContent", 0x40000, &obtained));
        tables.forms = static_cast<const FormsHFT*>(core->GetHFT("Forms", 0x10001, &obtained));
        // A failure here leaves only Open, not the test: doc_ and cosDoc_ then keep their previous
        // values.
        ASSERT_EQ(ViewerMajor(), version);
        // The counter gives each call its own file (letter1.pdf, letter2.pdf), since copy_file
        // fails when the target already exists.
        const fs::path copy = root_ / ("letter" + std::to_string(++documents_) + ".pdf");
        fs::copy_file(qvt::test::LetterPdf(), copy);
        doc_ = tables.model->DocOpen(copy.c_str());
        cosDoc_ = tables.model->DocGetCosDoc(doc_);
    }

    void TearDown() override {
        State().documents.reset();
        // viewer_ is destroyed only after TearDown, with the fixture, so the shared tables are
        // emptied while what they point to still exists.
        State().tables = ViewerTables{};
    }

    const CosHFT* Cos() { return Tables().cos; }

    // A signature widget of 200 x 50, turned by `rotation`, and a record for it.
    std::unique_ptr<SigInfo> Record(int rotation = 0, ASInt32 flags = kShowAll) {
        // The widget is made an indirect object, while the values put into it below are direct
        // ones.
        CosObj widget = Cos()->NewDict(cosDoc_, true, 4);
        Cos()->DictPut(widget, Atom("Type"), Cos()->NewName(cosDoc_, false, Atom("Annot")));
        Cos()->DictPut(widget, Atom("Subtype"), Cos()->NewName(cosDoc_, false, Atom("Widget")));
        Cos()->DictPut(widget, Atom("FT"), Cos()->NewName(cosDoc_, false, Atom("Sig")));
        Cos()->DictPut(widget, Atom("Rect"), FixedArray(cosDoc_, {0, 0, Fixed(200), Fixed(50)}));
        // Without a rotation the widget gets no MK entry at all, so the case of 0 also covers a
        // field that lacks it.
        if (rotation != 0) {
            CosObj mk = Cos()->NewDict(cosDoc_, false, 1);
            Cos()->DictPut(mk, Atom("R"), Cos()->NewInteger(cosDoc_, false, rotation));
            Cos()->DictPut(widget, Atom("MK"), mk);
        }
        auto record = std::make_unique<SigInfo>();
        record->document = doc_;
        // One dictionary serves as both field and annotation, the merged form PDF allows for a
        // field with a single widget.
        record->field = widget;
        record->annotation = widget;
        // The size repeats the widget's Rect and must be changed with it. It stays 200 x 50 for a
        // turned widget too.
        record->width = Fixed(200);
        record->height = Fixed(50);
        record->name = "Double Signer";
        record->reason = "Approval";
        record->location = "Lisbon";
        record->dateKey = Atom("D:20260715120000Z");
        record->position = Atom("Top");
        record->flags = flags;
        return record;
    }

    std::string Read(CosObj stream) {
        const ASStm stm = Cos()->StreamOpen(stream);
        std::string data;
        char buffer[512];
        // The stream is read in pieces of up to 512 bytes until a read yields nothing or fails; an
        // empty stream therefore gives "".
        for (ASInt32 got; (got = Cos()->StmRead(buffer, sizeof buffer, stm)) > 0;) {
            data.append(buffer, static_cast<size_t>(got));
        }
        Cos()->StmClose(stm);
        return data;
    }

    CosObj XObject(CosObj form, const char* name) {
        const CosObj resources = Cos()->DictGet(Cos()->StreamDict(form), Atom("Resources"));
        return Cos()->DictGet(Cos()->DictGet(resources, Atom("XObject")), Atom(name));
    }

    // The outer form, FRM and the layers of an appearance.
    struct Forms {
        CosObj outer = 0, frm = 0, n1 = 0, n2 = 0, n3 = 0;
    };
    Forms Layers(SigInfo* record) {
        Forms forms;
        const CosObj ap = CreateAppearance(record, 0);
        EXPECT_NE(ap, 0u);
        // N is the normal appearance. Each form names the next in its own resources: the outer one
        // holds FRM, and FRM holds the layers.
        forms.outer = Cos()->DictGet(ap, Atom("N"));
        forms.frm = XObject(forms.outer, "FRM");
        forms.n1 = XObject(forms.frm, "n1");
        forms.n2 = XObject(forms.frm, "n2");
        forms.n3 = XObject(forms.frm, "n3");
        return forms;
    }

    std::string WriteStrokes(const std::string& bytes) {
        // A new name per call keeps two records of one test from sharing a file, which matters
        // where the deletion of one file must leave the other.
        const fs::path file = root_ / ("strokes" + std::to_string(++files_) + ".lin");
        qvt::test::WriteFile(file, bytes);
        return file.string();
    }

    std::unique_ptr<qvt::pdfhost::Viewer> viewer_;
    int version_ = 0;
    // The document of the latest Open. Record builds into it, so a record for an earlier document
    // must be made before the next Open.
    PDDoc doc_ = 0;
    CosDoc cosDoc_ = 0;
    int documents_ = 0;
    int files_ = 0;
};

// The plug-in's own layered form for viewers of version 4 is the viewer's, line for line.
TEST_F(AppearanceTest, OwnLayeredFormMatchesTheViewers) {
    // The n3 numbers centre a square of 45 units in the 200 x 50 field: (200 - 45) / 2 = 77.5 and
    // (50 - 45) / 2 = 2.5. Turned by 90 the x axis runs backwards, so the offset is the square's
    // right edge, 77.5 + 45 = 122.5. For the other layers that edge is the field's own, 200.
    const struct {
        int rotation;
        const char* frm;
    } cases[] = {
        {0,
         "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n1 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q\n"
         "q 0.45 0 0 0.45 77.5 2.5 cm /n3 Do Q\n"},
        {90,
         "q 0 1 -1 0 200 0 cm /n0 Do Q\nq 0 1 -1 0 200 0 cm /n1 Do Q\n"
         "q 0 1 -1 0 200 0 cm /n2 Do Q\nq 0 0.45 -0.45 0 122.5 2.5 cm /n3 Do Q\n"},
    };
    for (const auto& c : cases) {
        // Both builders are held to the same literal text, so a change in either one shows up by
        // itself.
        for (int version : {6, 4}) {
            SCOPED_TRACE("viewer " + std::to_string(version) + ", rotation " +
                         std::to_string(c.rotation));
            Open(version);
            auto record = Record(c.rotation);
            const Forms forms = Layers(record.get());
            // The outer form stays unturned in both cases; the rotation appears only in FRM's
            // matrices.
            EXPECT_EQ(Read(forms.outer), "q 1 0 0 1 0 0 cm /FRM Do Q");
            EXPECT_EQ(Read(forms.frm), c.frm);
        }
    }
}

// The signature layer: the text lines the flags ask for, then the stroke drawing.
TEST_F(AppearanceTest, SignatureLayerTextAndImage) {
    const std::string strokes = StrokeFile();
    std::string bitmap = strokes;
    // Only the first two bytes change. They alone make StrokeDrawing refuse the data, before the
    // stroke reader sees it.
    bitmap.replace(0, 2, "BM");
    // A null file leaves the record without a signature-data file. The case with only
    // kShowSignText cleared expects no "Tj" whatever, although the flags for the single lines are
    // still set.
    const struct {
        const char* what;
        ASInt32 flags;
        const char* reason;
        const std::string* file;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    } cases[] = {
        {"text with labels and the image",
         kShowAll,
         "Approval",
         &strokes,
         {"(Digitally signed by: Double Signer)", "(Date: 2026-07-15 12:00:00 UTC)",
          "(Reason:  Approval)", "(Location:  Lisbon)", "% Quenda Logo",
          "1.000000 0.000000 0.000000 RG", "20.000000 -20.000000 m", "80.000000 -80.000000 l"},
         {}},
        {"labels off",
         kShowAll & ~kShowLabels,
         "Approval",
         &strokes,
         {"(Double Signer)", "(Lisbon)"},
         {"Digitally signed by", "Location:"}},
        {"an empty reason", kShowAll, "", &strokes, {"(Location:  Lisbon)"}, {"Reason:"}},
        {"text off with an image",
         kShowAll & ~kShowSignText,
         "Approval",
         &strokes,
         {"% Quenda Logo"},
         {"Tj"}},
        {"image off",
         kShowAll & ~kShowSignBmp,
         "Approval",
         &strokes,
         {"(Reason:  Approval)"},
         {"Quenda Logo"}},
        {"a bitmap for a signature-data file",
         kShowAll,
         "Approval",
         &bitmap,
         {"(Reason:  Approval)"},
         {"Quenda Logo"}},
        {"no subject, time or location",
         kShowSignText | kShowReason | kShowLabels,
         "Approval",
         nullptr,
         {"(Reason:  Approval)"},
         {"Double Signer", "Date:", "Lisbon"}},
    };
    Open(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = Record(0, c.flags);
        record->reason = c.reason;
        if (c.file != nullptr) record->sigDataFile = WriteStrokes(*c.file);
        const std::string n2 = Read(Layers(record.get()).n2);
        for (const char* text : c.shown) {
            EXPECT_NE(n2.find(text), std::string::npos) << text << "\n" << n2;
        }
        for (const char* text : c.absent) {
            EXPECT_EQ(n2.find(text), std::string::npos) << text << "\n" << n2;
        }
        // Checked only where both parts occur: the last text operator must precede the first line
        // of the drawing, as later content is painted over earlier.
        if (n2.find("Tj") != std::string::npos && n2.find("Quenda Logo") != std::string::npos) {
            EXPECT_LT(n2.rfind("Tj"), n2.find("Quenda Logo")) << "the image is drawn last";
        }
    }
}

// The validity layer n1 and, for viewers of version 4, n3 by state.
TEST_F(AppearanceTest, ValidityLayersByState) {
    const struct {
        int version;
        ASInt32 state;
        const char* n1;  // a text of n1's content; "" for an empty content
        const char* n3;
    } cases[] = {
        {4, 4, "56.484 62.421 m", "84 80"},  // the own check mark; the viewer's layer 4
        {4, 3, "0 0.51 0 rg", "84 80"},
        {4, 2, "0.75 0 0", ""},  // the viewer's cross; n3 blank
        {4, 0, "", ""},
        {5, 4, "0 0.5 0", ""},  // the viewer's valid mark
        {5, 9, "0 0.5 0", ""},  // stored as state + 5
        {6, 4, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("viewer " + std::to_string(c.version) + ", state " + std::to_string(c.state));
        Open(c.version);
        auto record = Record();
        record->state = c.state;
        const Forms forms = Layers(record.get());
        const std::string n1 = Read(forms.n1);
        // An empty expectation needs its own comparison: find("") succeeds at position 0 of any
        // string and would accept every content.
        if (*c.n1 == '\0') {
            EXPECT_EQ(n1, "");
        } else {
            EXPECT_NE(n1.find(c.n1), std::string::npos) << n1;
        }
        const std::string n3 = Read(forms.n3);
        if (*c.n3 == '\0') {
            EXPECT_EQ(n3, "");
        } else {
            EXPECT_NE(n3.find(c.n3), std::string::npos) << n3;
        }
    }
}

// Each open document keeps its own records; closing it deletes their signature-data files,
// and the unload deletes those of documents still open.
TEST_F(AppearanceTest, DocumentListsAndSignatureDataFiles) {
    Open(6);
    const PDDoc first = doc_;
    auto firstRecord = Record();
    // The same version again, so the first document remains open in the same viewer.
    Open(6);
    const PDDoc second = doc_;
    auto secondRecord = Record();
    DSDocOpen(first);
    DSDocOpen(second);
    firstRecord->sigDataFile = WriteStrokes(StrokeFile());
    secondRecord->sigDataFile = WriteStrokes(StrokeFile());
    // Paths and fields are copied out now, because the moves below leave both record pointers
    // null.
    const fs::path firstFile = firstRecord->sigDataFile, secondFile = secondRecord->sigDataFile;
    const CosObj firstField = firstRecord->field, secondField = secondRecord->field;
    FileSigInfo(first, std::move(firstRecord));
    FileSigInfo(second, std::move(secondRecord));
    EXPECT_NE(FindSigInfo(first, firstField), nullptr);
    EXPECT_EQ(FindSigInfo(first, secondField), nullptr);
    EXPECT_NE(FindSigInfo(second, secondField), nullptr);

    DSDocCloseAdb45(first);
    EXPECT_FALSE(fs::exists(firstFile));
    EXPECT_TRUE(fs::exists(secondFile));
    EXPECT_EQ(FindSigInfo(first, firstField), nullptr);
    EXPECT_NE(FindSigInfo(second, secondField), nullptr);

    // The second document has not been closed, so its file can only go through this release.
    ReleaseSigningObjects();
    EXPECT_FALSE(fs::exists(secondFile));
}

}  // namespace
