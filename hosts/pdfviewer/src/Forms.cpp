// The forms layer of the viewer: the tables Forms, PDSysFont and PagePDEContent. Each
// operation runs inside Raising, the one boundary between a plug-in and the viewer; the
// drawing rules (layers, text layout) are written down in pdfhost/plugin.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "Helvetica.h"
#include "Host.h"
#include "win/scope_exit.h"

#include <qpdf/Pl_QPDFTokenizer.hh>

namespace qvt::pdfhost {

namespace {

Host& H() { return Host::Current(); }

// ASFixed carries 16 integer and 16 fraction bits, so 65536 stands for 1.0; 98304 comes back as
// 1.5.
double ToDouble(ASFixed value) { return value / 65536.0; }

// Rounds to the nearest 1/65536 and saturates: 1.5 becomes 98304, while anything from 32768
// upwards stops at the largest 32-bit value. NaN has to be caught first, because clamp would pass
// it through and casting it to an integer is undefined.
ASFixed ToFixed(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double scaled = std::round(value * 65536.0);
    return static_cast<ASFixed>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// A number of content text: the viewer's fixed-to-text form with at most four decimals.
std::string Num(double value) { return FixedToText(ToFixed(value), 4); }

// Goes through Num, so a number in a dictionary has the same four-decimal form as one in content
// text.
QPDFObjectHandle Number(double value) { return QPDFObjectHandle::newReal(Num(value)); }

// A PDF matrix [a b c d e f] (PDF 1.7 §8.3.4); points are row vectors, so A then B is A x B.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // The order matters: this matrix is applied first, m second. Translation(10,
    // 0).Then(Scaling(2)) gives e = 10 * 2 + 0 = 20, whereas Scaling(2).Then(Translation(10, 0))
    // gives e = 10.
    Matrix Then(const Matrix& m) const {
        return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
    // The six operands in the order that cm expects; the caller appends the operator itself.
    std::string Text() const {
        return Num(a) + " " + Num(b) + " " + Num(c) + " " + Num(d) + " " + Num(e) + " " + Num(f);
    }
    QPDFObjectHandle Array() const {
        auto array = QPDFObjectHandle::newArray();
        for (double value : {a, b, c, d, e, f}) {
            array.appendItem(Number(value));
        }
        return array;
    }
};

Matrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
Matrix Scaling(double s) { return {s, 0, 0, s, 0, 0}; }

Matrix FromFixed(const ASFixedMatrix& m) {
    return {ToDouble(m.a), ToDouble(m.b), ToDouble(m.c),
            ToDouble(m.d), ToDouble(m.h), ToDouble(m.v)};
}

// A missing entry, or an array that does not have six items, counts as the identity. Six items of
// which one is not a number are refused instead, since a partly read matrix would misplace the
// drawing.
Matrix MatrixOf(QPDFObjectHandle dict) {
    QPDFObjectHandle array = dict.getKey("/Matrix");
    std::vector<double> v;
    if (array.isArray() && array.getArrayNItems() == 6) {
        for (auto& item : array.getArrayAsVector()) {
            double number = 0;
            if (!item.getValueAsNumber(number)) {
                throw ASException(kASErrWrongType);
            }
            v.push_back(number);
        }
        return {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return {};
}

struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
    double Width() const { return right - left; }
    double Height() const { return top - bottom; }
    QPDFObjectHandle Array() const {
        auto array = QPDFObjectHandle::newArray();
        for (double value : {left, bottom, right, top}) {
            array.appendItem(Number(value));
        }
        return array;
    }
};

// Sorts the corners, so a rectangle given upside down or mirrored still has a width and height of
// zero or more.
Box FromFixed(const ASFixedRect& r) {
    return {ToDouble(std::min(r.left, r.right)), ToDouble(std::min(r.bottom, r.top)),
            ToDouble(std::max(r.left, r.right)), ToDouble(std::max(r.bottom, r.top))};
}

// Unlike /Matrix, a box has no usable default, so anything but four numbers raises. The corners
// may be stored in either order; [10 20 0 0] is read as left 0, bottom 0, right 10, top 20.
Box BBoxOf(QPDFObjectHandle dict) {
    QPDFObjectHandle array = dict.getKey("/BBox");
    double v[4];
    if (!array.isArray() || array.getArrayNItems() != 4) {
        throw ASException(kASErrWrongType);
    }
    for (int i = 0; i < 4; ++i) {
        if (!array.getArrayItem(i).getValueAsNumber(v[i])) {
            throw ASException(kASErrWrongType);
        }
    }
    return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The box that a form's BBox covers after its Matrix (PDF 1.7 §8.10.1).
Box Transformed(const Box& box, const Matrix& m) {
    // Starts inside out, so that the first corner replaces all four sides. All four corners are
    // mapped because a turn can make any of them the extreme one: the box 0 0 10 20 under [0 1 -1
    // 0 0 0] becomes left -20, bottom 0, right 0, top 10.
    Box out{1e300, 1e300, -1e300, -1e300};
    for (double x : {box.left, box.right}) {
        for (double y : {box.bottom, box.top}) {
            const double tx = m.a * x + m.c * y + m.e;
            const double ty = m.b * x + m.d * y + m.f;
            out.left = std::min(out.left, tx);
            out.right = std::max(out.right, tx);
            out.bottom = std::min(out.bottom, ty);
            out.top = std::max(out.top, ty);
        }
    }
    return out;
}

// The number of components selects the colour space: one is gray, three RGB, four CMYK. A count of
// 0 yields an empty string, which callers take as "no colour"; LayoutTextForm replaces it with
// black.
std::string ColorOperator(const FormsColor& color, bool stroke) {
    std::string text;
    for (int i = 0; i < color.count; ++i) {
        text += Num(ToDouble(color.value[i])) + " ";
    }
    switch (color.count) {
        case 1:
            return text + (stroke ? "G" : "g");
        case 3:
            return text + (stroke ? "RG" : "rg");
        case 4:
            return text + (stroke ? "K" : "k");
        default:
            return "";
    }
}

// ---- Forms as objects of a document ----

QPDFObjectHandle ProcSetResources(const char* const* procSets) {
    // The list ends at the null pointer, and its names include the leading slash that newName
    // needs.
    auto resources = QPDFObjectHandle::newDictionary();
    auto array = QPDFObjectHandle::newArray();
    for (; *procSets != nullptr; ++procSets) {
        array.appendItem(QPDFObjectHandle::newName(*procSets));
    }
    resources.replaceKey("/ProcSet", array);
    return resources;
}

QPDFObjectHandle PdfResources() {
    static const char* const kPdf[] = {"/PDF", nullptr};
    return ProcSetResources(kPdf);
}

// A new indirect form XObject of the document (PDF 1.7 §8.10.2); `compress` writes its data
// with FlateDecode.
QPDFObjectHandle NewForm(Document& document, const std::string& content, const Box& box,
                         QPDFObjectHandle resources, const Matrix* matrix, bool compress) {
    // The data is encoded here and /Filter is set further down under the same flag; the two must
    // agree, or a reader would decode plain bytes or show compressed ones.
    QPDFObjectHandle stream =
        document.Pdf().newStream(compress ? EncodeStreamData("/FlateDecode", content) : content);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/BBox", box.Array());
    // Without the entry a reader assumes the identity matrix, so a null pointer changes what is
    // written but not how the form is drawn.
    if (matrix != nullptr) {
        dict.replaceKey("/Matrix", matrix->Array());
    }
    dict.replaceKey("/Resources", resources);
    if (compress) {
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    }
    document.MarkNew(stream.getObjGen());
    return stream;
}

// The plain variant for drawings without fonts or nested forms: an explicit identity matrix, /PDF
// as the sole procedure set, uncompressed data.
QPDFObjectHandle NewForm(Document& document, const std::string& content, const Box& box) {
    const Matrix identity;
    return NewForm(document, content, box, PdfResources(), &identity, false);
}

// A form handed in by a plug-in: an indirect stream of the document.
QPDFObjectHandle FormOf(const std::shared_ptr<Document>& document, CosObj handle) {
    auto entry = H().Find<CosObject>(handle);
    // A form of another document is refused because its object number means nothing here, and a
    // reference to it from a new form would point at an unrelated object or at none.
    if (!entry->object.isStream() || entry->document != document) {
        throw ASException(kASErrBadParameter);
    }
    return entry->object;
}

// Releases a handle of a form and drops the form from its document (Cos ObjDestroy).
void Destroy(CosObj handle) {
    // The handle is taken out of the table before its object is dropped. The cast gives null for
    // an entry that is not a Cos object, and then nothing is dropped.
    auto entry = std::dynamic_pointer_cast<CosObject>(H().Objects().Remove(handle));
    // A direct object has no object number of its own and lives inside its container, so there is
    // nothing to drop for it.
    if (entry && entry->document && entry->object.isIndirect()) {
        entry->document->Drop(entry->object.getObjGen());
    }
}

// ---- The field's text settings and the widget's border (PDF 1.7 §12.7.3.3, §12.5.4) ----

// An inheritable entry of a field: the field's, its nearest ancestor's, or the AcroForm's.
QPDFObjectHandle Inherited(const CosObject& field, const char* key) {
    QPDFObjectHandle node = field.object;
    if (node.isStream()) {
        node = node.getDict();
    }
    // The limit of 64 levels ends the walk when /Parent links form a loop. A node that is not a
    // dictionary, such as the null above the root field, ends it as well.
    for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
        // A key whose value is null counts as absent in PDF, so the search goes on to the parent.
        if (node.hasKey(key) && !node.getKey(key).isNull()) {
            return node.getKey(key);
        }
        node = node.getKey("/Parent");
    }
    // The last resort is the AcroForm dictionary, which holds document-wide defaults for /DA and
    // /Q. The result is null when that has no entry either, so callers test the type of what they
    // get.
    if (field.document) {
        QPDFObjectHandle form = field.document->Pdf().getRoot().getKey("/AcroForm");
        if (form.isDictionary()) {
            return form.getKey(key);
        }
    }
    return QPDFObjectHandle::newNull();
}

// Returns count 0, meaning no colour, for a missing array, for a length other than 1, 3 or 4, and
// for an array with an item that is not a number. The count is set after the loop, once every
// component has been read.
FormsColor ColorOf(QPDFObjectHandle array) {
    FormsColor color{};
    if (!array.isArray()) {
        return color;
    }
    const int count = array.getArrayNItems();
    if (count != 1 && count != 3 && count != 4) {
        return color;
    }
    for (int i = 0; i < count; ++i) {
        double value = 0;
        if (!array.getArrayItem(i).getValueAsNumber(value)) {
            return FormsColor{};
        }
        // Colour components run from 0 to 1, so 1.2 is stored as 1 and -0.1 as 0.
        color.value[i] = ToFixed(std::clamp(value, 0.0, 1.0));
    }
    color.count = count;
    return color;
}

// Reads DA's operators (PDF 1.7 §12.7.3.3): the last Tf gives font and size, the last of
// g, rg and k the colour.
void ReadDefaultAppearance(const std::string& da, FormsFontData& data) {
    // The string is split at white space and handled like content: operands pile up until an
    // operator arrives. For "/Helv 12 Tf 0 0 1 rg", Tf sees the operands /Helv and 12, and rg sees
    // 0, 0 and 1.
    std::istringstream words(da);
    std::vector<std::string> operands;
    for (std::string word; words >> word;) {
        // A word that starts with a slash, a sign, a point or a digit is an operand; every other
        // word is treated as an operator.
        const bool operand = word[0] == '/' || word[0] == '-' || word[0] == '+' || word[0] == '.' ||
                             std::isdigit(static_cast<unsigned char>(word[0])) != 0;
        if (operand) {
            operands.push_back(word);
            continue;
        }
        // Counts from the end, so number(1) is the operand right before the operator. The caller
        // must have checked that enough operands are there, as the index is not tested here.
        auto number = [&](size_t fromEnd) {
            return std::strtod(operands[operands.size() - fromEnd].c_str(), nullptr);
        };
        const size_t needed = word == "Tf"   ? 2
                              : word == "g"  ? 1
                              : word == "rg" ? 3
                              : word == "k"  ? 4
                                             : 0;
        // An operator with too few operands is passed over and leaves the earlier setting in
        // force.
        if (needed != 0 && operands.size() >= needed) {
            if (word == "Tf") {
                const std::string& name = operands[operands.size() - 2];
                if (name.size() > 1 && name[0] == '/') {
                    data.fontName = H().Atom(name.substr(1));
                }
                // A negative size becomes 0. LayoutTextForm does not take 0 as a size to use and
                // picks one from its own list instead.
                data.size = ToFixed(std::max(0.0, number(1)));
            } else {
                data.color = FormsColor{};
                data.color.count = static_cast<ASInt32>(needed);
                for (size_t i = 0; i < needed; ++i) {
                    // Operands are read from the back and stored from the front: for rg, i = 0
                    // takes number(3), the red component, and i = 2 takes number(1), the blue one.
                    data.color.value[i] = ToFixed(std::clamp(number(needed - i), 0.0, 1.0));
                }
            }
        }
        // Cleared after unknown operators too, so that their operands cannot be mistaken for those
        // of the next Tf or colour operator.
        operands.clear();
    }
}

void GetFieldFontData(CosObj field, FormsFontData* data) {
    Raising([&] {
        auto entry = H().Find<CosObject>(field);
        if (data == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        // The result is gathered in a local value and copied out at the end, so the caller's
        // structure stays as it was when something raises on the way.
        FormsFontData read{};
        read.fontName = H().Atom("Helv");
        read.color.count = 1;  // black
        QPDFObjectHandle da = Inherited(*entry, "/DA");
        // hasDA tells the plug-in whether the font name, size and colour were read from a /DA
        // string or are just the defaults set above.
        if (da.isString()) {
            read.hasDA = true;
            ReadDefaultAppearance(da.getStringValue(), read);
        }
        // The base font is Helvetica whatever name /DA gives, which is also the one base font that
        // CreateFontDict and TextWidth accept.
        read.baseFont = H().Atom("Helvetica");
        QPDFObjectHandle q = Inherited(*entry, "/Q");
        // 0, 1 and 2 are left, centred and right. Any other value leaves the zero from the
        // initialisation, so the text is aligned left.
        if (q.isInteger() && q.getIntValue() >= 0 && q.getIntValue() <= 2) {
            read.alignment = q.getIntValueAsInt();
        }
        *data = read;
    });
}

QPDFObjectHandle WidgetDict(PDAnnot widget) {
    auto entry = H().Find<CosObject>(widget);
    if (!entry->object.isDictionary()) {
        throw ASException(kASErrWrongType);
    }
    return entry->object;
}

ASInt32 RotationOf(QPDFObjectHandle widget) {
    QPDFObjectHandle mk = widget.getKey("/MK");
    QPDFObjectHandle r = mk.isDictionary() ? mk.getKey("/R") : QPDFObjectHandle();
    const int degrees = r.isInteger() ? r.getIntValueAsInt() : 0;
    // Brings the angle into 0 to 270 and rounds down to a quarter turn: -90 gives 270, 450 gives
    // 90, and 100 gives 100 / 90 * 90 = 90. Adding 360 is needed because % keeps the sign of a
    // negative number.
    return ((degrees % 360) + 360) % 360 / 90 * 90;
}

void GetWidgetBorder(PDAnnot widget, FormsBorderData* data) {
    Raising([&] {
        QPDFObjectHandle dict = WidgetDict(widget);
        if (data == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        FormsBorderData read{};
        QPDFObjectHandle mk = dict.getKey("/MK");
        if (mk.isDictionary()) {
            read.border = ColorOf(mk.getKey("/BC"));
            read.background = ColorOf(mk.getKey("/BG"));
        }
        read.rotation = RotationOf(dict);
        // PDF 1.7 §12.5.4 Table 166: W defaults to 1 and S to solid.
        double width = 1;
        std::string style = "S";
        QPDFObjectHandle bs = dict.getKey("/BS");
        if (bs.isDictionary()) {
            double value = 0;
            // A negative or non-numeric width leaves the default of 1, while an explicit 0 is kept
            // and means that no border is drawn.
            if (bs.getKey("/W").getValueAsNumber(value) && value >= 0) {
                width = value;
            }
            const std::string s = bs.getKey("/S").isName() ? bs.getKey("/S").getName() : "";
            // Names outside the five standard styles fall back to solid. The slash is cut off
            // because the style is handed over as an atom such as "S" or "B", the form
            // BackgroundAndBorder compares with.
            if (s == "/S" || s == "/D" || s == "/B" || s == "/I" || s == "/U") {
                style = s.substr(1);
            }
        }
        // Without a border colour nothing is stroked, so the width is reported as 0. The layout
        // code derives its insets from this field and would otherwise leave room for a border that
        // is not there.
        read.width = read.border.count != 0 ? ToFixed(width) : 0;
        read.style = H().Atom(style);
        *data = read;
    });
}

ASInt32 GetWidgetRotation(PDAnnot widget) {
    return Raising([&] { return RotationOf(WidgetDict(widget)); });
}

// ---- Drawing ----

// The background and border over [0 0 w h]; empty when there is neither.
std::string BackgroundAndBorder(const FormsBorderData& border, double w, double h) {
    std::string content;
    // The fill has its own q and Q, so its colour does not reach the border drawn after it.
    if (border.background.count != 0) {
        content += "q\n" + ColorOperator(border.background, false) + "\n0 0 " + Num(w) + " " +
                   Num(h) + " re f\nQ\n";
    }
    const double b = ToDouble(border.width);
    if (border.border.count == 0 || b <= 0) {
        return content;
    }
    // An atom without text is treated as the solid style.
    const std::string* style = H().AtomText(border.style);
    const std::string s = style == nullptr ? "S" : *style;
    content += "q\n" + ColorOperator(border.border, true) + "\n" + Num(b) + " w\n";
    if (s == "U") {
        // The underline is centred at half its width above the lower edge, so the whole stroke
        // lies inside the box.
        content += "0 " + Num(b / 2) + " m " + Num(w) + " " + Num(b / 2) + " l S\nQ\n";
        return content;
    }
    if (s == "D") {
        // Dashes of 3 units with gaps of 3. The setting lasts until the Q after the stroke.
        content += "[3] 0 d\n";
    }
    // A stroke spreads half its width to both sides of the path, hence the inset of b / 2. With w
    // = 100, h = 20 and b = 2 the rectangle is 1 1 98 18, and its stroke reaches exactly to the
    // edges of the box.
    content += Num(b / 2) + " " + Num(b / 2) + " " + Num(w - b) + " " + Num(h - b) + " re S\nQ\n";
    if (s == "B" || s == "I") {
        // The bevel: an inner band as wide as the border, lighter along the upper and left
        // edges and darker along the lower and right ones (inset: the other way round).
        const std::string upper = s == "B" ? "1 g" : "0.5 g";
        const std::string lower = s == "B" ? "0.5 g" : "0.75 g";
        auto point = [](double x, double y) { return Num(x) + " " + Num(y); };
        // Two L-shaped polygons that meet on the diagonals of the lower left and upper right
        // corners. With w = 100, h = 20 and b = 2 the upper one runs through (2, 2), (2, 18), (98,
        // 18), (96, 16), (4, 16) and (4, 4); the lower one closes the band on the other two sides.
        content += "q\n" + upper + "\n" + point(b, b) + " m " + point(b, h - b) + " l " +
                   point(w - b, h - b) + " l " + point(w - 2 * b, h - 2 * b) + " l " +
                   point(2 * b, h - 2 * b) + " l " + point(2 * b, 2 * b) + " l f\n" + lower + "\n" +
                   point(w - b, h - b) + " m " + point(w - b, b) + " l " + point(b, b) + " l " +
                   point(2 * b, 2 * b) + " l " + point(w - 2 * b, 2 * b) + " l " +
                   point(w - 2 * b, h - 2 * b) + " l f\nQ\n";
    }
    return content;
}

// Returns null both without border data and when there is nothing to draw. The callers treat that
// differently: DrawBackgroundAndBorder hands out handle 0, LayeredAppearance substitutes an empty
// form.
QPDFObjectHandle BackgroundForm(Document& document, const FormsBorderData* border, double w,
                                double h) {
    if (border == nullptr) {
        return QPDFObjectHandle::newNull();
    }
    const std::string content = BackgroundAndBorder(*border, w, h);
    if (content.empty()) {
        return QPDFObjectHandle::newNull();
    }
    return NewForm(document, content, Box{0, 0, w, h});
}

// A filled circle of four Bézier arcs (k = 0.5523 of the radius: the usual cubic fit).
std::string Disc(double x, double y, double r) {
    // k is already multiplied by the radius, so it is a distance. The path starts at the right and
    // runs counter-clockwise through top, left and bottom. For Disc(50, 18, 7), k is 3.8661 and
    // the first arc goes from (57, 18) to (50, 25).
    const double k = 0.5523 * r;
    auto p = [](double a, double b) { return Num(a) + " " + Num(b) + " "; };
    return p(x + r, y) + "m\n" + p(x + r, y + k) + p(x + k, y + r) + p(x, y + r) + "c\n" +
           p(x - k, y + r) + p(x - r, y + k) + p(x - r, y) + "c\n" + p(x - r, y - k) +
           p(x - k, y - r) + p(x, y - r) + "c\n" + p(x + k, y - r) + p(x + r, y - k) + p(x + r, y) +
           "c\nf\n";
}

// An open, stroked path in a 100 by 100 square. It sets neither colour nor line width, so the same
// mark can be drawn black by kind 4 and green by ValidMarkLayer.
constexpr char kCheckMarkPath[] = "18 52 m\n40 24 l\n84 80 l\nS\n";

// The drawings are made for a 100 by 100 square: 0 is empty, 1 a question mark built from a
// stroked hook and a filled dot, 2 a red cross, 4 a black check mark. Any other kind raises, 3
// included.
std::string StandardLayerContent(ASInt32 kind) {
    switch (kind) {
        case 0:
            return "";
        case 1:
            return "q\n0 g\n0 G\n10 w\n1 J\n30 68 m\n30 86 40 92 50 92 c\n62 92 72 84 72 72 c\n"
                   "72 58 50 54 50 40 c\nS\n" +
                   Disc(50, 18, 7) + "Q\n";
        case 2:
            return "q\n0.75 0 0 RG\n12 w\n1 J\n20 20 m\n80 80 l\n20 80 m\n80 20 l\nS\nQ\n";
        case 4:
            return std::string("q\n0 G\n12 w\n1 J\n1 j\n") + kCheckMarkPath + "Q\n";
        default:
            throw ASException(kASErrBadParameter);
    }
}

// The box must stay 100 by 100, because LayeredAppearance scales these forms by d / 100. An
// unknown kind raises while the content is being built, before any object has been added to the
// document.
QPDFObjectHandle StandardLayerForm(Document& document, ASInt32 kind) {
    return NewForm(document, StandardLayerContent(kind), Box{0, 0, 100, 100});
}

CosObj StandardLayer(CosDoc doc, ASInt32 kind) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        return H().AddCos(document, StandardLayerForm(*document, kind));
    });
}

CosObj ValidMarkLayer(CosDoc doc) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        const std::string content =
            std::string("q\n0 0.5 0 RG\n12 w\n1 J\n1 j\n") + kCheckMarkPath + "Q\n";
        return H().AddCos(document, NewForm(*document, content, Box{0, 0, 100, 100}));
    });
}

CosObj DrawBackgroundAndBorder(CosDoc doc, const FormsBorderData* border, ASFixed width,
                               ASFixed height) {
    return Raising([&]() -> CosObj {
        auto document = H().DocumentOf(doc);
        if (border == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        QPDFObjectHandle form =
            BackgroundForm(*document, border, ToDouble(width), ToDouble(height));
        // Handle 0 tells the plug-in that there is neither a background nor a border; no form has
        // been created then.
        return form.isNull() ? 0 : H().AddCos(document, form);
    });
}

// ---- Text layout ----

std::vector<std::string> SplitLines(std::string_view text) {
    // CR, LF and the pair CR LF each end a line. Empty lines inside the text are kept, but a break
    // at the very end adds none: "a\n\nb" gives three lines, "a\n" one, and empty text gives none.
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(line);
            line.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += text[i];
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// A PDF literal string (PDF 1.7 §7.3.4.2).
std::string Literal(const std::string& bytes) {
    std::string text = "(";
    for (char c : bytes) {
        // Escaping every parenthesis avoids having to check whether they are balanced, which PDF
        // would otherwise demand. A bare backslash would swallow the character after it.
        if (c == '(' || c == ')' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + ")";
}

// The encoding has to match ToWinAnsi, which produces the bytes that are shown with this font.
// Each call builds a new direct dictionary; SameObject later finds such copies equal by their
// text.
QPDFObjectHandle HelveticaDict() {
    return QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
}

QPDFObjectHandle LayoutTextForm(Document& document, std::string_view text, double w, double h,
                                const FormsFontData* font, const FormsBorderData* border,
                                ASInt32 alignment, double smallest, double largest) {
    if (w < 0 || h < 0 || alignment < 0 || alignment > 2) {
        throw ASException(kASErrBadParameter);
    }
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(text)) {
        lines.push_back(ToWinAnsi(line));
    }
    // One unit of space is kept inside the border on every side, even when there is no border.
    const double inset = (border != nullptr ? ToDouble(border->width) : 0) + 1;
    // Widths are in thousandths of the font size, so the widest line can be found once and scaled
    // for each size that is tried.
    int widest = 0;
    for (const std::string& line : lines) {
        widest = std::max(widest, HelveticaWidth(line));
    }
    const auto n = static_cast<double>(lines.size());
    // Lines are 1.15 times the size apart. In a box of 100 by 20 without a border, 98 by 18 is
    // left: a single line at size 12 needs 13.8 in height, which fits, and may be up to 8166
    // thousandths wide.
    auto fits = [&](double size) {
        return widest * size / 1000 <= w - 2 * inset && n * 1.15 * size <= h - 2 * inset;
    };
    const double daSize = font != nullptr ? ToDouble(font->size) : 0;
    double size = 6;
    // A size from /DA within the limits is used even when the text does not fit; the form's box
    // then clips it. Size 0, a size out of range or no font at all leads to the largest of the
    // four sizes that fits, and to 6 when none does. The limits do not apply to these four.
    if (daSize > 0 && daSize >= smallest && daSize <= largest) {
        size = daSize;
    } else {
        for (double candidate : {12.0, 10.0, 8.0, 6.0}) {
            if (fits(candidate)) {
                size = candidate;
                break;
            }
        }
    }
    const std::string* name = font != nullptr ? H().AtomText(font->fontName) : nullptr;
    // This name is used twice, by Tf in the content and as the key under /Font, and both must
    // agree. It is merely a label: the font behind it is Helvetica in every case.
    const std::string fontName = name != nullptr && !name->empty() ? *name : "Helv";
    std::string color = font != nullptr ? ColorOperator(font->color, false) : "";
    if (color.empty()) {
        color = "0 g";
    }
    // The /Tx BMC and EMC pair marks the variable text of a field, the part a viewer replaces when
    // the value changes. The name is written with unparse so that special characters are escaped
    // as content syntax requires.
    std::string content = "/Tx BMC\nq\n" + color + "\nBT\n" +
                          QPDFObjectHandle::newName("/" + fontName).unparse() + " " + Num(size) +
                          " Tf\n";
    for (size_t k = 0; k < lines.size(); ++k) {
        const double lineWidth = HelveticaWidth(lines[k]) * size / 1000;
        const double x = alignment == 0   ? inset
                         : alignment == 1 ? (w - lineWidth) / 2
                                          : w - inset - lineWidth;
        // This is the baseline, one font size below the top inset for the first line. With h = 50,
        // an inset of 1 and size 10 the lines sit at 39, 27.5 and 16.
        const double y = h - inset - size - static_cast<double>(k) * 1.15 * size;
        // Tm replaces the text matrix instead of adding to it, so each line stands at its own
        // absolute position, whatever the width of the one before.
        content += "1 0 0 1 " + Num(x) + " " + Num(y) + " Tm\n" + Literal(lines[k]) + " Tj\n";
    }
    content += "ET\nQ\nEMC\n";
    static const char* const kText[] = {"/PDF", "/Text", nullptr};
    QPDFObjectHandle resources = ProcSetResources(kText);
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/" + fontName, HelveticaDict());
    resources.replaceKey("/Font", fonts);
    const Matrix identity;
    return NewForm(document, content, Box{0, 0, w, h}, resources, &identity, false);
}

CosObj LayoutText(CosDoc doc, const char* text, ASFixed width, ASFixed height,
                  const FormsFontData* font, const FormsBorderData* border, ASInt32 alignment,
                  ASFixed smallestSize, ASInt32 largestSize) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        if (text == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        // The two limits come in different units: the smallest size is a fixed number and is
        // converted, the largest is a plain integer.
        return H().AddCos(document,
                          LayoutTextForm(*document, text, ToDouble(width), ToDouble(height), font,
                                         border, alignment, ToDouble(smallestSize), largestSize));
    });
}

// ---- Merging forms into one ----

// The resource categories whose names content operators use (PDF 1.7 §7.8.3).
constexpr const char* kCategories[] = {"/ExtGState", "/ColorSpace", "/Pattern",   "/Shading",
                                       "/XObject",   "/Font",       "/Properties"};

using Renames = std::map<std::string, std::map<std::string, std::string>>;

// Rewrites the resource names of a content stream: each operator's name operands are looked
// up in the category that operator takes them from (PDF 1.7 Table 51 and §8.4.5, §8.6.8,
// §8.7.4.3, §8.8, §9.3, §14.6).
class NameRewriter : public QPDFObjectHandle::TokenFilter {
public:
    // Keeps a reference, so the map must outlive the filter; Rewritten uses the filter up within
    // the lifetime of its argument.
    explicit NameRewriter(const Renames& renames) : renames_(renames) {}

    void handleToken(const QPDFTokenizer::Token& token) override {
        // In content streams the operator follows its operands, so a name cannot be judged when it
        // arrives. Tokens are held back, spaces and comments included, until an operator tells
        // which category the names belong to.
        pending_.push_back(token);
        if (token.getType() == QPDFTokenizer::tt_word ||
            token.getType() == QPDFTokenizer::tt_inline_image) {
            Flush(token.getValue());
        }
    }
    // Writes out what follows the last operator, such as trailing white space. The empty operator
    // has no category, so nothing is renamed there.
    void handleEOF() override { Flush(""); }

private:
    static const char* CategoryOf(const std::string& op) {
        if (op == "Tf") return "/Font";
        if (op == "Do") return "/XObject";
        if (op == "gs") return "/ExtGState";
        if (op == "sh") return "/Shading";
        if (op == "cs" || op == "CS") return "/ColorSpace";
        if (op == "scn" || op == "SCN") return "/Pattern";
        if (op == "BDC" || op == "DP") return "/Properties";
        // Names used with other operators do not come from these resource categories and are
        // copied unchanged.
        return nullptr;
    }

    void Flush(const std::string& op) {
        const char* category = CategoryOf(op);
        const auto renames = category != nullptr ? renames_.find(category) : renames_.end();
        bool firstName = true;
        for (const auto& token : pending_) {
            if (token.getType() == QPDFTokenizer::tt_name && renames != renames_.end()) {
                // BDC and DP: the first name is the tag, the second the properties.
                const bool tag = firstName && (op == "BDC" || op == "DP");
                firstName = false;
                // The keys of the map carry a leading slash, so one is added when the token's
                // value lacks it.
                std::string name = token.getValue();
                if (name.empty() || name[0] != '/') {
                    name = "/" + name;
                }
                const auto found = renames->second.find(name);
                // In "/Span /P1 BDC", /Span is the tag and stays even if a resource has the same
                // name; /P1 is looked up. Names without an entry keep their spelling and go out
                // below with the other tokens.
                if (!tag && found != renames->second.end()) {
                    write(QPDFObjectHandle::newName(found->second).unparse());
                    continue;
                }
            }
            writeToken(token);
        }
        pending_.clear();
    }

    const Renames& renames_;
    std::vector<QPDFTokenizer::Token> pending_;
};

std::string Rewritten(const std::string& content, const Renames& renames) {
    // With nothing to rename the bytes are returned untouched, which also spares them the
    // tokenizer.
    if (renames.empty()) {
        return content;
    }
    NameRewriter rewriter(renames);
    Pl_Buffer buffer("rewritten");
    Pl_QPDFTokenizer tokenizer("content", &rewriter, &buffer);
    tokenizer.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // Needed before the buffer is read: it pushes out the last token, triggers handleEOF and
    // completes the buffer, which refuses to hand over its data earlier.
    tokenizer.finish();
    auto bytes = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

// Indirect objects are equal when they have the same object number; their contents are not
// compared, so two equal copies merely end up under two names. A direct object never equals an
// indirect one. Direct objects are compared by their written form, which lets the identical
// Helvetica dictionaries of several text forms share one entry.
bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isIndirect() || b.isIndirect()) {
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
    }
    return a.isSameObjectAs(b) || a.unparseResolved() == b.unparseResolved();
}

QPDFObjectHandle MergedForm(Document& document, const std::vector<QPDFObjectHandle>& forms,
                            const Box& box) {
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    std::set<std::string> procSets;
    std::string content;
    for (QPDFObjectHandle form : forms) {
        QPDFObjectHandle dict = form.getDict();
        QPDFObjectHandle own = dict.getKey("/Resources");
        // Starts empty for each form, as the same name can mean different things in different
        // forms.
        Renames renames;
        if (own.isDictionary()) {
            for (const char* category : kCategories) {
                QPDFObjectHandle names = own.getKey(category);
                if (!names.isDictionary()) {
                    continue;
                }
                if (!resources.getKey(category).isDictionary()) {
                    resources.replaceKey(category, QPDFObjectHandle::newDictionary());
                }
                QPDFObjectHandle merged = resources.getKey(category);
                for (const auto& [name, value] : names.getDictAsMap()) {
                    // The first form to use a name keeps it, and its content needs no rewriting
                    // for that name.
                    if (!merged.hasKey(name)) {
                        merged.replaceKey(name, value);
                        continue;
                    }
                    if (SameObject(merged.getKey(name), value)) {
                        continue;
                    }
                    std::string fresh;
                    // Tries name_1, name_2 and so on until one is free: a second, different /F1
                    // becomes /F1_1. Should the form have an /F1_1 of its own, that one is found
                    // taken in turn and becomes /F1_1_1. This works because the filter looks up
                    // each original name once and does not rename the result again.
                    for (int i = 1; merged.hasKey(fresh = name + "_" + std::to_string(i)); ++i) {
                    }
                    merged.replaceKey(fresh, value);
                    renames[category][name] = fresh;
                }
            }
            QPDFObjectHandle procSet = own.getKey("/ProcSet");
            if (procSet.isArray()) {
                for (auto& item : procSet.getArrayAsVector()) {
                    if (item.isName()) {
                        procSets.insert(item.getName());
                    }
                }
            }
        }
        std::string data;
        try {
            // The data must be decoded here, since the contents of all forms are joined into one
            // stream with a filter of its own.
            auto decoded = form.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
        } catch (const std::exception&) {
            throw ASException(kASErrNotSupported);  // a filter qpdf cannot undo
        }
        // As the form XObject would be drawn (PDF 1.7 §8.10.1): its matrix, its box as clip.
        const Box bbox = BBoxOf(dict);
        // q and Q keep the matrix, the clip and whatever the form's content sets away from the
        // next form. The matrix comes before the clip because the box is given in the form's own
        // coordinates. The line break before Q keeps it from merging with the last word of the
        // data.
        content += "q\n" + MatrixOf(dict).Text() + " cm\n" + Num(bbox.left) + " " +
                   Num(bbox.bottom) + " " + Num(bbox.Width()) + " " + Num(bbox.Height()) +
                   " re W n\n" + Rewritten(data, renames) + "\nQ\n";
    }
    // /PDF is added even if no form lists it, because the wrapper uses graphics operators itself.
    // The set removes duplicates.
    procSets.insert("/PDF");
    auto procSetArray = QPDFObjectHandle::newArray();
    for (const std::string& name : procSets) {
        procSetArray.appendItem(QPDFObjectHandle::newName(name));
    }
    resources.replaceKey("/ProcSet", procSetArray);
    const Matrix identity;
    return NewForm(document, content, box, resources, &identity, true);
}

CosObj MergeForms(CosDoc doc, const CosObj* forms, ASInt32 count, const ASFixedRect* box) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        // A null array is accepted together with a count of 0; the result is then a form that
        // draws nothing.
        if (box == nullptr || count < 0 || (forms == nullptr && count != 0)) {
            throw ASException(kASErrBadParameter);
        }
        std::vector<QPDFObjectHandle> objects;
        for (ASInt32 i = 0; i < count; ++i) {
            // All handles are resolved before the merge begins, so a wrong one raises while the
            // document is still unchanged.
            objects.push_back(FormOf(document, forms[i]));
        }
        return H().AddCos(document, MergedForm(*document, objects, FromFixed(*box)));
    });
}

// ---- The layered appearance and the list form ----

void RequireVersion5() {
    if (H().Major() < 5) {
        throw ASException(kASErrNotSupported);
    }
}

CosObj LayeredAppearance(CosDoc doc, const FormsLayer* layers, ASInt32 count,
                         const FormsBorderData* border, ASFixed width, ASFixed height,
                         ASInt32 rotation) {
    return Raising([&] {
        RequireVersion5();
        auto document = H().DocumentOf(doc);
        if (layers == nullptr || count < 3 || count > 4 || rotation % 90 != 0) {
            throw ASException(kASErrBadParameter);
        }
        // After the check above, r is 0, 90, 180 or 270; a rotation of -90 becomes 270.
        const int r = ((rotation % 360) + 360) % 360;
        const double w = ToDouble(width);
        const double h = ToDouble(height);
        QVT_LOG_TRACE(kLogTag, "layered appearance of %d layers, %s x %s turned by %d", count,
                      Num(w).c_str(), Num(h).c_str(), r);
        // The layers are composed upright and turned afterwards, so a quarter turn swaps the
        // sides: a widget of 200 by 50 turned by 90 has an inner box of 50 by 200.
        const double wi = r == 90 || r == 270 ? h : w;
        const double hi = r == 90 || r == 270 ? w : h;
        const double d = 0.9 * std::min(wi, hi);
        // Maps the 100 by 100 square of the standard drawings to the centre of the inner box, at
        // 90 percent of its shorter side. For 50 by 200, d is 45, the scale 0.45 and the offset
        // (2.5, 77.5).
        const Matrix icon{d / 100, 0, 0, d / 100, (wi - d) / 2, (hi - d) / 2};
        // The caller's layers first, so that a wrong one is refused before anything is made.
        QPDFObjectHandle given[4];
        for (int i = 0; i < count; ++i) {
            if (layers[i].form != 0) {
                given[i] = FormOf(document, layers[i].form);
            }
        }
        auto matrix = [&](int i) {
            return layers[i].matrix != nullptr ? FromFixed(*layers[i].matrix) : Matrix{};
        };
        // The position in this list decides both the name, /n0 onwards, and the drawing order,
        // with later layers on top. An absent layer among the first four is therefore filled with
        // a form instead of being skipped, which would shift the names after it.
        std::vector<std::pair<QPDFObjectHandle, Matrix>> placed;
        QPDFObjectHandle n0 = BackgroundForm(*document, border, wi, hi);
        placed.emplace_back(n0.isNull() ? StandardLayerForm(*document, 0) : n0, Matrix{});
        if (given[0].isInitialized()) {
            placed.emplace_back(given[0], matrix(0));
        } else {
            // Without a form from the caller, the question mark is shown in this layer.
            placed.emplace_back(StandardLayerForm(*document, 1), icon);
        }
        if (given[1].isInitialized()) {
            placed.emplace_back(given[1], matrix(1));
        } else {
            placed.emplace_back(StandardLayerForm(*document, 0), Matrix{});
        }
        // This layer is placed with the icon matrix whether it was given or not; the matrix in
        // layers[2] is not used, so a given form should be drawn for a 100 by 100 square.
        placed.emplace_back(given[2].isInitialized() ? given[2] : StandardLayerForm(*document, 0),
                            icon);
        // The optional fourth layer covers the inner box unscaled, and its own matrix is not used
        // either. When it is absent there is no /n4 at all.
        if (count == 4 && given[3].isInitialized()) {
            placed.emplace_back(given[3], Matrix{});
        }
        // Turned about the centre: the inner box's centre goes to the widget's.
        static const Matrix kTurns[4] = {
            {1, 0, 0, 1, 0, 0}, {0, -1, 1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, 1, -1, 0, 0, 0}};
        // For a widget of 200 by 50 and r = 90, the index is 270 / 90 = 3, a counter-clockwise
        // quarter turn that maps (x, y) to (-y, x). The inner corner (0, 0) goes to (-25, -100),
        // then (100, -25), and ends at (200, 0), the lower right corner of the widget.
        const Matrix turn = Translation(-wi / 2, -hi / 2)
                                .Then(kTurns[(360 - r) % 360 / 90])
                                .Then(Translation(w / 2, h / 2));
        std::string lines;
        auto xobjects = QPDFObjectHandle::newDictionary();
        for (size_t i = 0; i < placed.size(); ++i) {
            // The layer's own matrix is applied first and the turn last, so positions in the inner
            // box hold for every rotation.
            lines += "q " + placed[i].second.Then(turn).Text() + " cm /n" + std::to_string(i) +
                     " Do Q\n";
            xobjects.replaceKey("/n" + std::to_string(i), placed[i].first);
        }
        const Box box{0, 0, w, h};
        QPDFObjectHandle frmResources = PdfResources();
        frmResources.replaceKey("/XObject", xobjects);
        const Matrix identity;
        QPDFObjectHandle frm = NewForm(*document, lines, box, frmResources, &identity, false);

        // The result is two levels deep: the returned form draws nothing but /FRM, and /FRM draws
        // the layers. The outer form gets no /Matrix entry.
        QPDFObjectHandle outerResources = PdfResources();
        auto outerXObjects = QPDFObjectHandle::newDictionary();
        outerXObjects.replaceKey("/FRM", frm);
        outerResources.replaceKey("/XObject", outerXObjects);
        return H().AddCos(document, NewForm(*document, "q 1 0 0 1 0 0 cm /FRM Do Q", box,
                                            outerResources, nullptr, false));
    });
}

// The value the plug-in passes as the smallest and largest text size of the list form.
constexpr ASFixed kListSmallestSize = 655;
// A plain integer, while the smallest size above is a fixed number of about 0.01. Between them
// almost any size from /DA is accepted, so the list keeps the field's own size.
constexpr ASInt32 kListLargestSize = 144;

CosObj ListToForm(CosDoc doc, const ASFixedRect* box, const FormsListItem* items,
                  const FormsFontData* font, const FormsBorderData* border, ASBool destroy) {
    return Raising([&]() -> CosObj {
        RequireVersion5();
        auto document = H().DocumentOf(doc);
        if (box == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        const Box outer = FromFixed(*box);
        const double b = border != nullptr ? ToDouble(border->width) : 0;
        QVT_LOG_TRACE(kLogTag, "list form over %s x %s%s", Num(outer.Width()).c_str(),
                      Num(outer.Height()).c_str(), destroy ? ", destroying after use" : "");
        std::vector<QPDFObjectHandle> placed;
        // The text forms made here are dropped once merged; the matrices of the caller's
        // forms are put back when the list cannot be drawn.
        std::vector<QPDFObjectHandle> made;
        std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> matrices;  // form, old
        // Runs on success as well as on failure. Dropping the forms is possible because MergedForm
        // copies their content and resources into the new form and does not refer to them. The
        // lambda works by reference, so it must be declared after the vector it reads.
        auto dropMade = win::ScopeExit([&] {
            for (const QPDFObjectHandle& form : made) {
                document->Drop(form.getObjGen());
            }
        });
        auto restore = win::ScopeExit([&] {
            for (auto& [form, old] : matrices) {
                QPDFObjectHandle dict = form.getDict();
                // Null means that the form had no /Matrix before, so the entry is removed rather
                // than written as null.
                if (old.isNull()) {
                    dict.removeKey("/Matrix");
                } else {
                    dict.replaceKey("/Matrix", old);
                }
            }
        });
        // A set, because a handle can be entered twice, here and after drawing, and must be
        // destroyed once.
        std::set<CosObj> toDestroy;
        size_t visited = 0;
        for (const FormsListItem* item = items; item != nullptr; item = item->next) {
            if (++visited > 100000) {
                throw ASException(kASErrBadParameter);  // a list that loops
            }
            const Box rect = FromFixed(item->rect);
            // Entered before any of the checks that skip an item, so a form marked this way is
            // destroyed even if it is not drawn.
            if (destroy && item->destroyAfterUse && item->form != 0) {
                toDestroy.insert(item->form);
            }
            if (rect.Height() < 1) {
                continue;
            }
            // Text takes precedence: when an item has both lines and a form, the form is not
            // drawn.
            if (item->lines != nullptr) {
                std::string text;
                size_t count = 0;
                for (const char* const* line = item->lines; *line != nullptr; ++line, ++count) {
                    // A break after every line keeps empty lines, the last one included: the lines
                    // "a" and "" become "a\n\n", which SplitLines turns back into two lines.
                    text += std::string(*line) + "\n";
                }
                if (count == 0) {
                    continue;
                }
                QPDFObjectHandle form =
                    LayoutTextForm(*document, text, rect.Width(), rect.Height(), font, border,
                                   item->alignment, ToDouble(kListSmallestSize), kListLargestSize);
                // Replaces the identity that NewForm wrote. The merged form has its origin at the
                // lower left corner of the outer box, so positions are taken relative to that
                // corner; MergedForm reads this entry when it places the form.
                form.getDict().replaceKey(
                    "/Matrix",
                    Translation(rect.left - outer.left, rect.bottom - outer.bottom).Array());
                made.push_back(form);
                placed.push_back(form);
            } else if (item->form != 0) {
                QPDFObjectHandle form = FormOf(document, item->form);
                QPDFObjectHandle dict = form.getDict();
                const Matrix own = MatrixOf(dict);
                // The extent after the form's own matrix is what counts for scaling, since a form
                // that is turned by its matrix has its sides swapped.
                const Box fbox = Transformed(BBoxOf(dict), own);
                // An empty box has nothing to show and would lead to a division by zero below.
                if (fbox.Width() <= 0 || fbox.Height() <= 0) {
                    continue;
                }
                // The smaller ratio keeps the proportions and fits both sides, less one border
                // width at each edge. With a rectangle of 100 by 50, b = 1 and a form of 200 by
                // 100, the ratios are 0.49 and 0.48, so s is 0.48.
                double s = std::min((rect.Width() - 2 * b) / fbox.Width(),
                                    (rect.Height() - 2 * b) / fbox.Height());
                // A scale of 0 means that none was given. Otherwise it multiplies the fitted size,
                // so 0.5 turns 0.48 into 0.24.
                if (item->scale != 0) {
                    s *= ToDouble(item->scale);
                }
                // The offset to add after scaling. For a rectangle from 0 to 100, a form from 0 to
                // 200, s = 0.24 and b = 1, centring gives 50 - 24 = 26; otherwise the left edge is
                // placed two border widths in, at 2.
                const double x = item->centreHorizontally ? (rect.left + rect.right) / 2 -
                                                                s * (fbox.left + fbox.right) / 2
                                                          : rect.left + 2 * b - s * fbox.left;
                const double y = item->centreVertically ? (rect.bottom + rect.top) / 2 -
                                                              s * (fbox.bottom + fbox.top) / 2
                                                        : rect.bottom + 2 * b - s * fbox.bottom;
                // The old matrix has to be saved before it is replaced, or the guard would have
                // nothing to put back.
                matrices.emplace_back(form, dict.getKey("/Matrix"));
                // The form's own matrix stays in front, because fbox and with it s, x and y were
                // worked out from the form after that matrix.
                dict.replaceKey("/Matrix", own.Then(Scaling(s))
                                               .Then(Translation(x - outer.left, y - outer.bottom))
                                               .Array());
                document->MarkChanged(form.getObjGen());
                placed.push_back(form);
                // When destroy is set, a form that was drawn is destroyed even without its
                // destroyAfterUse mark.
                if (destroy) {
                    toDestroy.insert(item->form);
                }
            }
        }
        CosObj result = 0;
        // If no item could be drawn, the result is handle 0, but the forms collected for
        // destruction are still destroyed.
        if (!placed.empty()) {
            result = H().AddCos(
                document, MergedForm(*document, placed, Box{0, 0, outer.Width(), outer.Height()}));
        }
        // The merged form exists by now, so the changed matrices are to stay; any exception before
        // this point puts the old ones back.
        restore.Release();
        // Must come after the merge, which reads the data and dictionaries of these forms.
        for (CosObj handle : toDestroy) {
            Destroy(handle);
        }
        return result;
    });
}

// ---- PDSysFont ----

void RequireHelvetica(ASAtom baseFont) {
    const std::string* name = H().AtomText(baseFont);
    if (name == nullptr || *name != "Helvetica") {
        throw ASException(kASErrNotSupported);
    }
}

CosObj CreateFontDict(CosDoc doc, ASAtom baseFont) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        RequireHelvetica(baseFont);
        return H().AddCos(document, HelveticaDict());
    });
}

// The width is in thousandths of the font size: 2500 means 30 units at size 12. The text is
// measured as one line, without the splitting that LayoutText does.
ASInt32 TextWidth(ASAtom baseFont, const char* text) {
    return Raising([&] {
        RequireHelvetica(baseFont);
        if (text == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        return static_cast<ASInt32>(HelveticaWidth(ToWinAnsi(text)));
    });
}

// The entries fill the table by position, so their order must follow the members of FormsHFT; a
// new function has to go to the place where that structure declares it.
const FormsHFT kForms{GetFieldFontData,        GetWidgetBorder, GetWidgetRotation,
                      DrawBackgroundAndBorder, StandardLayer,   ValidMarkLayer,
                      LayeredAppearance,       ListToForm,      LayoutText};
const PDSysFontHFT kSysFont{CreateFontDict, TextWidth};
const PagePDEContentHFT kPageContent{MergeForms};

}  // namespace

// The tables are constants with static storage, so these pointers stay valid as long as the module
// is loaded, and callers must not free them.
const FormsHFT* FormsTable() { return &kForms; }
const PDSysFontHFT* SysFontTable() { return &kSysFont; }
const PagePDEContentHFT* PageContentTable() { return &kPageContent; }

}  // namespace qvt::pdfhost
