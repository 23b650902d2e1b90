// The viewer's forms layer used in-process, as a plug-in uses it: a field's text settings,
// the layered appearance of a signature widget, the list form and the merging of forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdfhost/viewer.h"
#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/SystemRoot.h"

namespace {

namespace fs = std::filesystem;

// Scales to 16.16 fixed point, and the cast drops what is left below 1/65536: 0.5 becomes 32768
// exactly, but 0.45 is 29491.2 and becomes 29491. Values that pass through here are therefore
// compared after rounding, or against another result of Fixed.
constexpr ASFixed Fixed(double value) { return static_cast<ASFixed>(value * 65536); }

// The plug-in's rectangle record from PDF order [left bottom right top].
constexpr ASFixedRect Rect(double left, double bottom, double right, double top) {
    // The record holds left, top, right, bottom, so the second and fourth arguments change places:
    // Rect(10, 20, 210, 60) is stored as {10, 60, 210, 20}. Filling an ASFixedRect by hand in PDF
    // order would turn the box upside down.
    return ASFixedRect{Fixed(left), Fixed(top), Fixed(right), Fixed(bottom)};
}

// Gives each test its own viewer, the function tables a plug-in would ask for, and an open copy of
// the letter PDF to create objects in. The helpers wrap the Cos table so that a test can build
// forms and dictionaries in doc_ and read results back as plain strings and numbers. No plug-in is
// loaded; the tests call the tables directly.
class FormsTest : public qvt::test::SystemRootTest {
protected:
    // The version reaches the viewer before any table is asked for, so a derived fixture can run
    // the same setup as an older viewer.
    explicit FormsTest(int version = 6) : viewer_(qvt::pdfhost::ViewerOptions{version, {}}) {
        core_ = viewer_.Core();
        support_ = Table<AcroSupportHFT>("AcroSupport", 0x40000);
        cos_ = Table<CosHFT>("Cos", 0x40000);
        model_ = Table<PDModelHFT>("PDModel", 0x40000);
        forms_ = Table<FormsHFT>("Forms", 0x10001);
        page_ = Table<PagePDEContentHFT>("PagePDEContent", 0x40000);
        // The document opened is a copy under the test's own root, which leaves the shared sample
        // file out of reach of the changes made here.
        fs::copy_file(qvt::test::LetterPdf(), root_ / "letter.pdf");
        pd_ = model_->DocOpen((root_ / "letter.pdf").c_str());
        doc_ = model_->DocGetCosDoc(pd_);
    }

    // T has to be the table type that belongs to the name, since the cast checks nothing. The
    // check is EXPECT_NE because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    template <class T>
    const T* Table(const char* name, ASVersion minimum) {
        const T* table = static_cast<const T*>(core_->GetHFT(name, minimum, nullptr));
        EXPECT_NE(table, nullptr) << name;
        return table;
    }

    // Dictionary keys and PDF names travel as atoms, so keys written as text go through here
    // first; Name is the way back.
    ASAtom A(const char* text) { return support_->AtomFromString(text); }
    std::string Name(ASAtom atom) { return support_->AtomGetString(atom); }

    // Returns the content after the stream's filters are undone: the merged form that carries
    // FlateDecode is read through here and compared as plain operators.
    std::string Read(CosObj stream) {
        const ASStm stm = cos_->StreamOpen(stream);
        std::string data;
        char buffer[256];
        // Collects pieces of up to 256 bytes until a read gives nothing more. Only the bytes
        // counted by `got` are appended, since the last piece may fill just part of the buffer.
        for (ASInt32 got; (got = cos_->StmRead(buffer, sizeof buffer, stm)) > 0;) {
            data.append(buffer, static_cast<size_t>(got));
        }
        cos_->StmClose(stm);
        return data;
    }

    CosObj Get(CosObj dict, const char* key) { return cos_->DictGet(dict, A(key)); }

    // The numbers of an array, to four decimals (as the viewer writes them).
    std::vector<double> Numbers(CosObj array) {
        std::vector<double> numbers;
        for (ASInt32 i = 0; i < cos_->ArrayLength(array); ++i) {
            // The rounding takes back what the fixed-point form lost: 0.45 is held as 29491, which
            // divides to 0.449997 and rounds to 0.45 again, so the vectors can be compared with
            // ==.
            const double value = cos_->FixedValue(cos_->ArrayGet(array, i)) / 65536.0;
            numbers.push_back(std::round(value * 10000) / 10000);
        }
        return numbers;
    }

    // Keeps the array's order and any repeats, so a comparison with a vector checks the exact list
    // and not just membership.
    std::vector<std::string> Names(CosObj array) {
        std::vector<std::string> names;
        for (ASInt32 i = 0; i < cos_->ArrayLength(array); ++i) {
            names.push_back(Name(cos_->NameValue(cos_->ArrayGet(array, i))));
        }
        return names;
    }

    // A form of the document over `box` with the given content and resources (or none).
    CosObj Form(const std::string& content, std::vector<double> box, CosObj resources = 0) {
        // No Matrix is written, which in PDF means the identity. A Matrix found on such a form
        // later was put there by the operation under test.
        CosObj attributes = cos_->NewDict(doc_, false, 4);
        cos_->DictPut(attributes, A("Subtype"), cos_->NewName(doc_, false, A("Form")));
        CosObj bbox = cos_->NewArray(doc_, false, 4);
        for (double value : box) {
            cos_->ArrayAppend(bbox, cos_->NewFixed(doc_, false, Fixed(value)));
        }
        cos_->DictPut(attributes, A("BBox"), bbox);
        if (resources != 0) {
            cos_->DictPut(attributes, A("Resources"), resources);
        }
        // The length is passed explicitly, and the attributes become the stream's dictionary,
        // where the tests later look up or remove BBox.
        return cos_->NewStream(doc_, content.data(), content.size(), attributes);
    }

    // Lets nested resources be written as one expression. The 2 is only a starting size: the
    // Courier font below puts three entries in.
    CosObj Dict(std::initializer_list<std::pair<const char*, CosObj>> entries) {
        CosObj dict = cos_->NewDict(doc_, false, 2);
        for (const auto& [key, value] : entries) {
            cos_->DictPut(dict, A(key), value);
        }
        return dict;
    }

    // Declared first and so constructed first; the constructor body then asks it for the core
    // table that every other table comes from.
    qvt::pdfhost::Viewer viewer_;
    const CoreHFT* core_;
    const AcroSupportHFT* support_;
    const CosHFT* cos_;
    const PDModelHFT* model_;
    const FormsHFT* forms_;
    const PagePDEContentHFT* page_;
    PDDoc pd_;
    CosDoc doc_;
};

// FRM's content, line by line, and the outer form's, for a widget of 200 x 50 turned by 0,
// 90 and 270 degrees: n1 at the identity, n2 moved by (10 5), n3 left to the standard layer
// scaled as an icon, n4 with the identity when given; the keys of both forms.
TEST_F(FormsTest, LayeredAppearanceTurnsEveryLayerAboutTheCentre) {
    struct Case {
        ASInt32 rotation;
        bool n4;
        const char* frm;
    };
    // The icon's numbers: a layer 100 units square is scaled to nine tenths of the shorter side,
    // 0.9 x 50 / 100 = 0.45, and centred, (200 - 45) / 2 = 77.5 and (50 - 45) / 2 = 2.5. Turned by
    // 90 degrees it is centred in the 50 x 200 box at (2.5 77.5), which [0 1 -1 0 200 0] takes to
    // (200 - 77.5, 2.5) = (122.5 2.5).
    const Case cases[] = {
        {0, false,
         "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n1 Do Q\nq 1 0 0 1 10 5 cm /n2 Do Q\n"
         "q 0.45 0 0 0.45 77.5 2.5 cm /n3 Do Q\n"},
        {0, true,
         "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n1 Do Q\nq 1 0 0 1 10 5 cm /n2 Do Q\n"
         "q 0.45 0 0 0.45 77.5 2.5 cm /n3 Do Q\nq 1 0 0 1 0 0 cm /n4 Do Q\n"},
        // The inner box is 50 x 200; [0 1 -1 0] takes its centre (25 100) to (100 25).
        {90, false,
         "q 0 1 -1 0 200 0 cm /n0 Do Q\nq 0 1 -1 0 200 0 cm /n1 Do Q\n"
         "q 0 1 -1 0 195 10 cm /n2 Do Q\nq 0 0.45 -0.45 0 122.5 2.5 cm /n3 Do Q\n"},
        {270, false,
         "q 0 -1 1 0 0 50 cm /n0 Do Q\nq 0 -1 1 0 0 50 cm /n1 Do Q\n"
         "q 0 -1 1 0 5 40 cm /n2 Do Q\nq 0 -0.45 0.45 0 77.5 47.5 cm /n3 Do Q\n"},
    };
    // The shift is applied before the turn, in the inner box's coordinates. At 90 degrees (10 5)
    // goes to (200 - 5, 10) = (195 10), at 270 to (5, 50 - 10) = (5 40), which are the n2 offsets
    // expected above.
    const ASFixedMatrix moved{Fixed(1), 0, 0, Fixed(1), Fixed(10), Fixed(5)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        // Entry i of the array is drawn as n(i+1), since n0 is made from the border data. A null
        // matrix leaves the layer where it is. A null form is replaced in the third place but
        // simply left out in the fourth.
        const FormsLayer layers[4] = {{forms_->StandardLayer(doc_, 2), nullptr},
                                      {forms_->StandardLayer(doc_, 4), &moved},
                                      {0, nullptr},
                                      {c.n4 ? forms_->StandardLayer(doc_, 1) : 0, nullptr}};
        // Neither width nor colours, yet FRM still names and draws n0.
        const FormsBorderData none{};
        const CosObj outer =
            forms_->LayeredAppearance(doc_, layers, 4, &none, Fixed(200), Fixed(50), c.rotation);
        // The outer form only draws FRM, unturned; the rotation is found in the layers' own
        // matrices inside FRM.
        EXPECT_EQ(Read(outer), "q 1 0 0 1 0 0 cm /FRM Do Q");
        const CosObj frm = Get(Get(Get(outer, "Resources"), "XObject"), "FRM");
        EXPECT_EQ(Read(frm), c.frm);

        struct Keys {
            const char* form;
            CosObj object;
            std::vector<std::string> xobjects;
            bool matrix;
        };
        const Keys keys[] = {
            {"outer", outer, {"FRM"}, false},
            {"FRM", frm,
             c.n4 ? std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}
                  : std::vector<std::string>{"n0", "n1", "n2", "n3"},
             true},
        };
        for (const Keys& k : keys) {
            SCOPED_TRACE(k.form);
            // Both boxes stay 200 x 50 at every rotation, because they are in the widget's
            // coordinates. Only the inner box of the layers swaps its sides.
            EXPECT_EQ(Numbers(Get(k.object, "BBox")), (std::vector<double>{0, 0, 200, 50}));
            EXPECT_EQ(Name(cos_->NameValue(Get(k.object, "Subtype"))), "Form");
            const CosObj resources = Get(k.object, "Resources");
            EXPECT_EQ(Names(Get(resources, "ProcSet")), std::vector<std::string>{"PDF"});
            const CosObj xobjects = Get(resources, "XObject");
            for (const std::string& name : k.xobjects) {
                EXPECT_TRUE(cos_->DictKnown(xobjects, A(name.c_str()))) << name;
            }
            // The name after the last layer must be free: n5 when n4 was given, otherwise n4
            // itself.
            EXPECT_FALSE(cos_->DictKnown(xobjects, A(c.n4 ? "n5" : "n4")));
            if (k.matrix) {
                EXPECT_EQ(Numbers(Get(k.object, "Matrix")),
                          (std::vector<double>{1, 0, 0, 1, 0, 0}));
            } else {
                EXPECT_FALSE(cos_->DictKnown(k.object, A("Matrix")));
            }
        }
        // The layers named in FRM are the ones given, the replacement n3 a new blank layer.
        const CosObj n = Get(Get(frm, "Resources"), "XObject");
        // ObjEqual compares identity, so a copy of the layer with the same content would not pass.
        EXPECT_TRUE(cos_->ObjEqual(Get(n, "n1"), layers[0].form));
        EXPECT_TRUE(cos_->ObjEqual(Get(n, "n2"), layers[1].form));
        EXPECT_EQ(Read(Get(n, "n3")), "");
    }
}

// n0 is the widget's background and border over the inner box, and a null n1 is the
// question mark scaled as an icon.
TEST_F(FormsTest, LayeredAppearanceDrawsBackgroundAndReplacesMissingLayers) {
    FormsBorderData border{};
    border.width = Fixed(2);
    border.style = A("S");
    // The first member counts the components and so picks the operator: three give RG or rg, one
    // gives G or g. Unused places stay 0.
    border.border = FormsColor{3, {0, 0, Fixed(1), 0}};
    border.background = FormsColor{1, {Fixed(0.5), 0, 0, 0}};
    const FormsLayer layers[3] = {{0, nullptr}, {0, nullptr}, {0, nullptr}};
    const CosObj outer =
        forms_->LayeredAppearance(doc_, layers, 3, &border, Fixed(200), Fixed(50), 90);
    const CosObj frm = Get(Get(Get(outer, "Resources"), "XObject"), "FRM");
    const CosObj n = Get(Get(frm, "Resources"), "XObject");
    EXPECT_EQ(Read(Get(n, "n0")),
              "q\n0.5 g\n0 0 50 200 re f\nQ\nq\n0 0 1 RG\n2 w\n1 1 48 198 re S\nQ\n");
    EXPECT_EQ(Numbers(Get(Get(n, "n0"), "BBox")), (std::vector<double>{0, 0, 50, 200}));
    EXPECT_NE(Read(Get(n, "n1")).find("50 92 c"), std::string::npos) << "the question mark";
    // The replacement for n1 gets the icon's scaling although no matrix was given. The numbers are
    // those of n3 at 90 degrees in the test above.
    EXPECT_NE(Read(frm).find("q 0 0.45 -0.45 0 122.5 2.5 cm /n1 Do Q"), std::string::npos);
}

// The items of a list, placed and merged: a form wider than its rectangle scaled to fit,
// text lines at their baselines, an item too low skipped, none placed giving none.
TEST_F(FormsTest, ListToFormPlacesItems) {
    // A list of lines ends with a null pointer, so `none` is a valid list that holds no lines.
    const char* const three[] = {"Alpha", "Beta", "Gamma", nullptr};
    const char* const none[] = {nullptr};
    struct Case {
        const char* what;
        bool text;  // a text item (three lines), else a form of 200 x 50
        const char* const* lines;
        ASFixedRect rect;
        ASFixed border;
        bool centred;
        ASFixed scale;
        std::vector<double> matrix;  // the form's Matrix afterwards
        const char* content;         // what the merged content holds
    };
    // The first case fits 200 x 50 into 100 x 100: the smaller of 100/200 and 100/50 is 0.5, the
    // form becomes 25 high, and (100 - 25) / 2 = 37.5 centres it. In the second, 96/200 = 0.48 is
    // the fit inside the border and the item's own scale halves it to 0.24, with the corner at (4
    // 4). An item scale of 0 changes nothing.
    const Case cases[] = {
        {"wide form, centred",
         false,
         nullptr,
         Rect(0, 0, 100, 100),
         0,
         true,
         0,
         {0.5, 0, 0, 0.5, 0, 37.5},
         "q\n0.5 0 0 0.5 0 37.5 cm\n0 0 200 50 re W n\n% wide\nQ\n"},
        {"wide form, from the corner inside the border, half size",
         false,
         nullptr,
         Rect(0, 0, 100, 100),
         Fixed(2),
         false,
         Fixed(0.5),
         {0.24, 0, 0, 0.24, 4, 4},
         "q\n0.24 0 0 0.24 4 4 cm\n"},
        // 40 high: three lines of 12 take 41.4 > 40 - 2, so the size is 10; baselines at
        // 40 - 1 - 10 - k x 11.5.
        {"three lines",
         true,
         three,
         Rect(10, 20, 210, 60),
         0,
         false,
         0,
         {},
         "q\n1 0 0 1 10 20 cm\n0 0 200 40 re W n\n/Tx BMC\nq\n0 g\nBT\n/Helv 10 Tf\n"
         "1 0 0 1 1 29 Tm\n(Alpha) Tj\n1 0 0 1 1 17.5 Tm\n(Beta) Tj\n1 0 0 1 1 6 Tm\n"
         "(Gamma) Tj\nET\nQ\nEMC\n"},
        {"a rectangle under one unit high",
         false,
         nullptr,
         Rect(0, 0, 100, 0.9),
         0,
         false,
         0,
         {},
         nullptr},
        {"a text item without lines", true, none, Rect(0, 0, 100, 100), 0, false, 0, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed first, so that `next` is null and the list holds this one item, and the kind of
        // item is told by whether `lines` or `form` is set.
        FormsListItem item{};
        item.rect = c.rect;
        item.centreHorizontally = c.centred;
        item.centreVertically = c.centred;
        item.scale = c.scale;
        if (c.text) {
            item.lines = c.lines;
        } else {
            item.form = Form("% wide", {0, 0, 200, 50});
        }
        FormsBorderData border{};
        border.width = c.border;
        // Larger than any item's rectangle, so the BBox check below shows that the merged form
        // takes the caller's box and not the extent of its items.
        const ASFixedRect box = Rect(0, 0, 300, 100);
        const CosObj merged = forms_->ListToForm(doc_, &box, &item, nullptr, &border, false);
        if (c.content == nullptr) {
            EXPECT_EQ(merged, 0u);
            continue;
        }
        ASSERT_NE(merged, 0u);
        // Only the beginning is compared, as the second case lists no more than its opening
        // operators.
        EXPECT_EQ(Read(merged).substr(0, std::string(c.content).size()), c.content);
        EXPECT_EQ(Numbers(Get(merged, "BBox")), (std::vector<double>{0, 0, 300, 100}));
        if (!c.matrix.empty()) {
            // The placing is also written to the item's own form, with the same numbers as the cm
            // in the merged content.
            EXPECT_EQ(Numbers(Get(item.form, "Matrix")), c.matrix);
        }
    }
    const ASFixedRect box = Rect(0, 0, 100, 100);
    // An empty list gives no form and no error, and null font and border data are accepted with
    // it.
    EXPECT_EQ(forms_->ListToForm(doc_, &box, nullptr, nullptr, nullptr, false), 0u);
}

// The merged form is compressed and carries both items' resources; a name two items use
// for different objects is renamed in the later one's content, and with the flag the item
// marked destroy-after-use is gone.
TEST_F(FormsTest, ListToFormMergesResourcesApart) {
    FormsFontData font{};
    font.fontName = A("Helv");
    font.size = Fixed(9);
    font.color = FormsColor{3, {Fixed(1), 0, 0, 0}};
    // Courier is deliberately filed under the name Helv, which the text item's font data uses for
    // Helvetica. GS0 is used by one item only and so has no rival.
    const CosObj courier = Dict({{"Type", cos_->NewName(doc_, false, A("Font"))},
                                 {"Subtype", cos_->NewName(doc_, false, A("Type1"))},
                                 {"BaseFont", cos_->NewName(doc_, false, A("Courier"))}});
    const CosObj state = Dict({{"CA", cos_->NewFixed(doc_, false, Fixed(0.5))}});
    const CosObj resources =
        Dict({{"Font", Dict({{"Helv", courier}})}, {"ExtGState", Dict({{"GS0", state}})}});
    const char* const lines[] = {"Signed", nullptr};
    // Built before `text` because `text` points to it. The list runs from text to image, which
    // makes the image the later item and the one whose Helv has to give way.
    FormsListItem image{};
    image.form = Form("/GS0 gs BT /Helv 5 Tf (x) Tj ET", {0, 0, 100, 100}, resources);
    image.rect = Rect(150, 0, 250, 100);
    image.destroyAfterUse = true;
    FormsListItem text{};
    text.next = &image;
    text.lines = lines;
    text.rect = Rect(0, 0, 150, 100);
    const ASFixedRect box = Rect(0, 0, 250, 100);
    // The last argument is the flag that lets marked items be destroyed; only the image is marked.
    const CosObj merged = forms_->ListToForm(doc_, &box, &text, &font, nullptr, true);

    EXPECT_EQ(Name(cos_->NameValue(Get(merged, "Filter"))), "FlateDecode");
    const CosObj merges = Get(merged, "Resources");
    const CosObj fonts = Get(merges, "Font");
    // The earlier item keeps the plain name, and the later one's font moves to Helv_1.
    EXPECT_EQ(Name(cos_->NameValue(Get(Get(fonts, "Helv"), "BaseFont"))), "Helvetica");
    EXPECT_EQ(Name(cos_->NameValue(Get(Get(fonts, "Helv_1"), "BaseFont"))), "Courier");
    EXPECT_TRUE(cos_->DictKnown(Get(merges, "ExtGState"), A("GS0")));
    const std::string content = Read(merged);
    EXPECT_NE(content.find("1 0 0 rg\nBT\n/Helv 9 Tf"), std::string::npos) << content;
    // The name is changed in the resources and in the content together; changing only one would
    // draw the text in the wrong font. GS0 keeps its name, having no clash.
    EXPECT_NE(content.find("/GS0 gs BT /Helv_1 5 Tf (x) Tj ET"), std::string::npos) << content;
    // Asking for the dictionary of a destroyed stream throws, which is how the test sees that the
    // form is gone.
    EXPECT_THROW(cos_->StreamDict(image.form), ASException) << "destroyed after use";
}

// A list that cannot be drawn leaves the caller's forms as they were.
TEST_F(FormsTest, ListToFormThatFailsPutsMatricesBack) {
    // The broken item comes second, so the failure arises with another item ahead of it in the
    // list. Its BBox is removed after building, since Form always writes one.
    FormsListItem broken{};
    broken.form = Form("% no box", {0, 0, 10, 10});
    cos_->DictRemove(cos_->StreamDict(broken.form), A("BBox"));
    broken.rect = Rect(50, 0, 100, 50);
    FormsListItem first{};
    first.next = &broken;
    first.form = Form("% fine", {0, 0, 10, 10});
    first.rect = Rect(0, 0, 50, 50);
    // Marked and run with the flag on, yet the form has to survive: destruction may only follow a
    // merge that succeeded.
    first.destroyAfterUse = true;
    const ASFixedRect box = Rect(0, 0, 100, 50);
    // A try block instead of EXPECT_THROW, because the error code is checked as well. ADD_FAILURE
    // is reached only if nothing was thrown.
    try {
        forms_->ListToForm(doc_, &box, &first, nullptr, nullptr, true);
        ADD_FAILURE() << "drawn without a box";
    } catch (const ASException& e) {
        EXPECT_EQ(e.Code(), kASErrWrongType);
    }
    // Covers two things at once: StreamDict would throw if the form had been destroyed, and a
    // Matrix left behind would shift the form wherever the caller drew it next.
    EXPECT_FALSE(cos_->DictKnown(cos_->StreamDict(first.form), A("Matrix")));
}

// The widget's background and border by style; nothing when it has neither colour.
TEST_F(FormsTest, BackgroundAndBorderByStyle) {
    struct Case {
        const char* style;
        bool border;
        bool background;
        std::vector<const char*> holds;  // parts of the content
        const char* lacks;               // a part it must not hold
    };
    const Case cases[] = {
        {"S", false, false, {}, nullptr},
        {"S", false, true, {"0.5 g\n0 0 40 20 re f\n"}, "RG"},
        {"S", true, false, {"1 0 0 RG\n2 w\n1 1 38 18 re S\n"}, " re f"},
        {"D", true, false, {"[3] 0 d\n1 1 38 18 re S"}, nullptr},
        {"U", true, false, {"0 1 m 40 1 l S"}, "re S"},
        {"B", true, true, {"1 1 38 18 re S", "1 g\n2 2 m 2 18 l", "0.5 g\n38 18 m"}, nullptr},
        {"I", true, true, {"0.5 g\n2 2 m", "0.75 g\n38 18 m"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.border ? " border" : "") +
                     (c.background ? " background" : ""));
        FormsBorderData border{};
        border.style = A(c.style);
        if (c.border) {
            border.width = Fixed(2);
            border.border = FormsColor{3, {Fixed(1), 0, 0, 0}};
        }
        if (c.background) {
            border.background = FormsColor{1, {Fixed(0.5), 0, 0, 0}};
        }
        const CosObj form = forms_->DrawBackgroundAndBorder(doc_, &border, Fixed(40), Fixed(20));
        // An empty `holds` stands for the case in which no form at all is made.
        if (c.holds.empty()) {
            EXPECT_EQ(form, 0u);
            continue;
        }
        ASSERT_NE(form, 0u);
        const std::string content = Read(form);
        for (const char* part : c.holds) {
            EXPECT_NE(content.find(part), std::string::npos) << part << " in\n" << content;
        }
        if (c.lacks != nullptr) {
            EXPECT_EQ(content.find(c.lacks), std::string::npos) << c.lacks << " in\n" << content;
        }
        EXPECT_EQ(Numbers(Get(form, "BBox")), (std::vector<double>{0, 0, 40, 20}));
    }
}

// Forms merged through the page-content table keep each form's matrix and box.
TEST_F(FormsTest, MergeFormsDrawsEachFormAsItsXObjectWould) {
    // This form has no Matrix, and the merge writes the identity for it. The second one's box does
    // not start at the origin, so its clip must be written as corner and size: [-5 -5 5 5] becomes
    // -5 -5 10 10.
    const CosObj first = Form("0 g 0 0 10 10 re f", {0, 0, 10, 10});
    CosObj second = Form("1 g 0 0 10 10 re f", {-5, -5, 5, 5});
    cos_->DictPut(cos_->StreamDict(second), A("Matrix"), [&] {
        CosObj m = cos_->NewArray(doc_, false, 6);
        for (int v : {2, 0, 0, 2, 20, 30}) {
            cos_->ArrayAppend(m, cos_->NewInteger(doc_, false, v));
        }
        return m;
    }());
    // The order of the array is the order of painting, so the second form covers the first where
    // they overlap.
    const CosObj forms[] = {first, second};
    const ASFixedRect box = Rect(0, 0, 40, 40);
    const CosObj merged = page_->MergeForms(doc_, forms, 2, &box);
    EXPECT_EQ(Read(merged),
              "q\n1 0 0 1 0 0 cm\n0 0 10 10 re W n\n0 g 0 0 10 10 re f\nQ\n"
              "q\n2 0 0 2 20 30 cm\n-5 -5 10 10 re W n\n1 g 0 0 10 10 re f\nQ\n");
    // StreamDict throws for a destroyed object, so a quiet call proves the form still exists.
    EXPECT_NO_THROW(cos_->StreamDict(first)) << "the forms stay";
}

// What a plug-in reads of a field: DA of the field, of its parent, or the defaults.
TEST_F(FormsTest, FieldFontDataComesFromDefaultAppearance) {
    struct Case {
        const char* what;
        const char* da;        // the field's DA, or none
        const char* parentDA;  // its parent's DA, or none
        bool hasDA;
        const char* font;
        double size;
        std::vector<double> color;
    };
    // The defaults are Helv, size 0 and one gray component of 0. The component count follows the
    // operator, 1 for g, 3 for rg and 4 for k, and an inherited DA counts as having one.
    const Case cases[] = {
        {"no DA", nullptr, nullptr, false, "Helv", 0, {0}},
        {"size 0 and gray", "/Helv 0 Tf 0 g", nullptr, true, "Helv", 0, {0}},
        {"a colour", "/TiRo 9.5 Tf 0 0.5 1 rg", nullptr, true, "TiRo", 9.5, {0, 0.5, 1}},
        {"CMYK, the last operator counts",
         "0 g /Cour 7 Tf 0 0 0 1 k",
         nullptr,
         true,
         "Cour",
         7,
         {0, 0, 0, 1}},
        {"the parent's", nullptr, "/Helv 12 Tf 1 g", true, "Helv", 12, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The field is a loose dictionary, never entered in the document's form, so what is read
        // can come only from its own entries, its Parent or the defaults.
        CosObj field = cos_->NewDict(doc_, true, 3);
        cos_->DictPut(field, A("FT"), cos_->NewName(doc_, false, A("Sig")));
        if (c.da != nullptr) {
            cos_->DictPut(field, A("DA"), cos_->NewString(doc_, false, c.da, strlen(c.da)));
        }
        if (c.parentDA != nullptr) {
            CosObj parent = cos_->NewDict(doc_, true, 1);
            cos_->DictPut(parent, A("DA"),
                          cos_->NewString(doc_, false, c.parentDA, strlen(c.parentDA)));
            cos_->DictPut(field, A("Parent"), parent);
        }
        FormsFontData data{};
        forms_->GetFieldFontData(field, &data);
        EXPECT_EQ(data.hasDA != 0, c.hasDA);
        EXPECT_EQ(Name(data.fontName), c.font);
        // Helvetica in each case, TiRo and Cour included: the test defines no font under those
        // names.
        EXPECT_EQ(Name(data.baseFont), "Helvetica");
        EXPECT_EQ(data.size, Fixed(c.size));
        std::vector<double> color;
        for (ASInt32 i = 0; i < data.color.count; ++i) {
            // Rounded to three decimals for the same reason as in Numbers; the count decides how
            // many components are read.
            color.push_back(std::round(data.color.value[i] / 65536.0 * 1000) / 1000);
        }
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(data.alignment, 0);
    }
}

// What a plug-in reads of a widget: MK's colours and rotation, BS's width and style.
TEST_F(FormsTest, WidgetBorderComesFromMkAndBs) {
    struct Case {
        const char* what;
        const char* mk;  // the widget's MK and BS, written with blanks around brackets
        double width;
        const char* style;
        ASInt32 border;
        ASInt32 background;
        ASInt32 rotation;
    };
    // The width counts only with a usable border colour: it is 1 if BS gives none, but 0 for the
    // background-only case even though W is 4. A colour must have 1, 3 or 4 components here, so
    // the pair in the last case counts as none and brings the width to 0 with it. A rotation of
    // -90 is reported as 270.
    const Case cases[] = {
        {"nothing", "", 0, "S", 0, 0, 0},
        {"border colour, default width", "/MK << /BC [ 0 0 1 ] >>", 1, "S", 3, 0, 0},
        {"dashed, 3 wide, turned",
         "/MK << /BC [ 0.5 ] /BG [ 1 1 1 ] /R 270 >> /BS << /W 3 /S /D >>", 3, "D", 1, 3, 270},
        {"background only: no border drawn", "/MK << /BG [ 0 0 0 0 ] /R -90 >> /BS << /W 4 >>", 0,
         "S", 0, 4, 270},
        {"a colour of two numbers is none", "/MK << /BC [ 1 0 ] >>", 0, "S", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CosObj widget = cos_->NewDict(doc_, true, 2);
        std::string text = c.mk;
        // The entries through the Cos table: each case names at most MK and BS.
        auto parse = [&](const std::string& key) -> std::string {
            const size_t at = text.find("/" + key + " <<");
            if (at == std::string::npos) {
                return "";
            }
            // Skips the slash, the key and the blank with its two brackets, key.size() + 4
            // characters, and stops before the next ">>". For "/MK << /BC [ 0 0 1 ] >>" that
            // leaves " /BC [ 0 0 1 ] ". A nested dictionary would end the text too early.
            return text.substr(at + key.size() + 4, text.find(">>", at) - at - key.size() - 4);
        };
        for (const char* key : {"MK", "BS"}) {
            const std::string body = parse(key);
            // The key is then not written at all, so the viewer meets a widget without MK or BS
            // and not one with an empty dictionary.
            if (body.empty()) {
                continue;
            }
            CosObj dict = cos_->NewDict(doc_, false, 3);
            std::istringstream words(body);
            std::string word;
            while (words >> word) {
                // Words come in pairs, an entry with its slash and then its value. The first
                // character of the value tells an array, a name or an integer apart, which is why
                // brackets need blanks around them.
                const std::string entry = word.substr(1);
                words >> word;
                if (word == "[") {
                    CosObj array = cos_->NewArray(doc_, false, 4);
                    while (words >> word && word != "]") {
                        cos_->ArrayAppend(array,
                                          cos_->NewFixed(doc_, false, Fixed(std::stod(word))));
                    }
                    cos_->DictPut(dict, A(entry.c_str()), array);
                } else if (word[0] == '/') {
                    cos_->DictPut(dict, A(entry.c_str()),
                                  cos_->NewName(doc_, false, A(word.substr(1).c_str())));
                } else {
                    cos_->DictPut(dict, A(entry.c_str()),
                                  cos_->NewInteger(doc_, false, std::stoi(word)));
                }
            }
            cos_->DictPut(widget, A(key), dict);
        }
        FormsBorderData data{};
        forms_->GetWidgetBorder(widget, &data);
        EXPECT_EQ(data.width, Fixed(c.width));
        EXPECT_EQ(Name(data.style), c.style);
        EXPECT_EQ(data.border.count, c.border);
        EXPECT_EQ(data.background.count, c.background);
        EXPECT_EQ(data.rotation, c.rotation);
        // The separate rotation call has to agree with the border record, including the change
        // from -90 to 270.
        EXPECT_EQ(forms_->GetWidgetRotation(widget), c.rotation);
    }
}

// Runs the same setup as a version 4 viewer, which still has to hand out all the tables at the
// versions asked for; only single operations differ.
class FormsVersion4Test : public FormsTest {
protected:
    FormsVersion4Test() : FormsTest(4) {}
};

// A viewer below 5 has no layered-appearance and list-to-form operations: the plug-in
// builds them itself.
TEST_F(FormsVersion4Test, LayeredAndListOperationsAreRefused) {
    const FormsLayer layers[3] = {};
    const FormsBorderData none{};
    const ASFixedRect box = Rect(0, 0, 10, 10);
    try {
        forms_->LayeredAppearance(doc_, layers, 3, &none, Fixed(10), Fixed(10), 0);
        ADD_FAILURE() << "not refused";
    } catch (const ASException& e) {
        EXPECT_EQ(e.Code(), kASErrNotSupported);
    }
    // With version 6 a null list returns 0 without an error, so the exception here comes from the
    // viewer's version and not from the arguments.
    EXPECT_THROW(forms_->ListToForm(doc_, &box, nullptr, nullptr, nullptr, false), ASException);
    // A plug-in that builds the appearance itself can still fetch the standard layers from the
    // same table.
    EXPECT_NE(forms_->StandardLayer(doc_, 2), 0u) << "the layers stay";
}

}  // namespace
