// A signature's normal appearance, in the layered form of signature fields: an outer form
// painting FRM, and FRM painting the layers n0 (background and border), n1 (validity), n2
// (the handwritten signature and the text lines) and n3. Viewers of version 5 and up lay
// out the layers and the list of n2 themselves; for version 4 the plug-in does it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PlugIn.h"
#include "log/QvtLog.h"
#include "resource.h"

namespace qvt::zuladbsn {
namespace {

// Builds the appearance dictionary of a signature from its record: the strokes, the text lines and
// a validity mark, arranged in layers and turned with the widget. CreateAppearance drives it: it
// reads the field's font, border and rotation, makes the image and the lines, has SplitBox divide
// the box between them, and merges both into n2. Layers are laid out in an upright box whose sides
// are swapped for a quarter turn, and the turn comes last. The viewer's major version, read
// through ViewerMajor, chooses between the viewer's own layout calls and the code here. The forms
// table has to be present, which CreateAppearance checks before anything else.
constexpr ASFixed kListSmallestSize = 655;  // 0.01
constexpr ASInt32 kListLargestSize = 144;

// The plug-in's own check mark in a 72-unit box, for viewers of version 4.
const char* const kCheckMark[] = {
    "0.8 g",
    "1 i ",
    "14 12 m 58 12 l 58 14 l 14 14 l f",
    "0 0.51 0 rg",
    "56.484 62.421 m",
    "60.93 58.15 l",
    "62.5 56.3 63.3 54.6 62.9 53.2 c",
    "49 37 l",
    "36.2 17.9 l",
    "34.9 16 32.8 15.2 30.9 16.2 c",
    "29.6 17 l",
    "17.6 30.8 l",
    "16.3 32.4 16.6 34.6 18.2 35.8 c",
    "21.4 38.1 l",
    "23 39.3 25.1 39 26.3 37.5 c",
    "32.1 30.4 l",
    "47 52 l",
    "51.8 60.3 l",
    "53 62.4 54.9 63.7 56.484 62.421 c",
    "f",
};

double Width(const ASFixedRect& rect) { return FromFixed(rect.right - rect.left); }
double Height(const ASFixedRect& rect) { return FromFixed(rect.top - rect.bottom); }

// A uniform scale that fits a drawing's box into [0 0 w h], centred.
ASFixedMatrix Fit(const ASFixedRect& drawing, ASFixed w, ASFixed h) {
    // Sides under one unit count as one, so a flat drawing such as a single horizontal stroke does
    // not divide by zero. A 200 by 50 drawing in a 100 by 100 box gets the scale min(0.5, 2) = 0.5
    // and, with its corner at the origin, moves up by (100 - 25) / 2 = 37.5. Subtracting the
    // scaled left and bottom edges cancels an origin other than 0 0.
    const double dw = std::max(Width(drawing), 1.0);
    const double dh = std::max(Height(drawing), 1.0);
    const double s = std::min(FromFixed(w) / dw, FromFixed(h) / dh);
    const double tx = (FromFixed(w) - s * dw) / 2 - s * FromFixed(drawing.left);
    const double ty = (FromFixed(h) - s * dh) / 2 - s * FromFixed(drawing.bottom);
    return ASFixedMatrix{ToFixed(s), 0, 0, ToFixed(s), ToFixed(tx), ToFixed(ty)};
}

// A 100-unit drawing scaled to 90 % of the box's smaller side and centred.
ASFixedMatrix Icon(ASFixed w, ASFixed h) {
    // In a box of 200 by 50 the icon is 0.9 * 50 = 45 units wide, the scale 0.45 and the offsets
    // 77.5 and 2.5. Unlike Fit, this takes the drawing to start at 0 0.
    const double d = 0.9 * std::min(FromFixed(w), FromFixed(h));
    const double s = d / 100;
    return ASFixedMatrix{ToFixed(s),
                         0,
                         0,
                         ToFixed(s),
                         ToFixed((FromFixed(w) - d) / 2),
                         ToFixed((FromFixed(h) - d) / 2)};
}

CosObj StandardLayer(CosDoc doc, ASInt32 kind) { return Tables().forms->StandardLayer(doc, kind); }

// The form's box as drawn: its BBox through its Matrix.
ASFixedRect DrawnBox(CosObj form) {
    const CosHFT* cos = Tables().cos;
    const CosObj dict = cos->StreamDict(form);
    // These are the values used when BBox or Matrix is absent or has the wrong number of entries:
    // a 100-unit box and the identity.
    double box[4] = {0, 0, 100, 100};
    const CosObj bbox = cos->DictGet(dict, Atom("BBox"));
    if (cos->ObjGetType(bbox) == CosArray && cos->ArrayLength(bbox) == 4) {
        for (ASInt32 i = 0; i < 4; ++i) box[i] = FromFixed(cos->FixedValue(cos->ArrayGet(bbox, i)));
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    const CosObj matrix = cos->DictGet(dict, Atom("Matrix"));
    if (cos->ObjGetType(matrix) == CosArray && cos->ArrayLength(matrix) == 6) {
        for (ASInt32 i = 0; i < 6; ++i) {
            m[i] = FromFixed(cos->FixedValue(cos->ArrayGet(matrix, i)));
        }
    }
    // All four corners are mapped, because a turn can make any of them the outermost. The box 0 0
    // 100 50 through the matrix 0 1 -1 0 100 0 gives x = 100 - y and y = x, so the drawn box is 50
    // 0 100 100.
    double left = 1e300, bottom = 1e300, right = -1e300, top = -1e300;
    for (double x : {box[0], box[2]}) {
        for (double y : {box[1], box[3]}) {
            const double px = m[0] * x + m[2] * y + m[4];
            const double py = m[1] * x + m[3] * y + m[5];
            left = std::min(left, px);
            right = std::max(right, px);
            bottom = std::min(bottom, py);
            top = std::max(top, py);
        }
    }
    return ASFixedRect{ToFixed(left), ToFixed(top), ToFixed(right), ToFixed(bottom)};
}

// The list of n2 placed by the plug-in (viewers of version 4).
CosObj PlaceList(CosDoc doc, const ASFixedRect& box, const FormsListItem* items,
                 const FormsFontData& font, const FormsBorderData& border, int flag) {
    // Items are given in the coordinates of the outer box, while the merged form starts at 0 0, so
    // each placement subtracts the box's left and bottom edges. An item with lines is treated as
    // text even if it also has a form, and one whose first line is the terminator places nothing.
    const double b = FromFixed(border.width);
    std::vector<CosObj> placed;
    for (const FormsListItem* item = items; item != nullptr; item = item->next) {
        const ASFixedRect& r = item->rect;
        // SplitBox gives the image a rectangle of no height when there is no drawing, and this
        // test then keeps the placeholder form out of the list.
        if (Height(r) < 1) continue;
        if (item->lines == nullptr && item->form != 0) {
            // The form is measured through the Matrix it already carries, such as the one
            // CreateAppearance sets with Fit, so the scale below applies to its drawn size and not
            // to its raw BBox.
            const ASFixedRect f = DrawnBox(item->form);
            const double fw = std::max(Width(f), 1e-6), fh = std::max(Height(f), 1e-6);
            double s = std::min((Width(r) - 2 * b) / fw, (Height(r) - 2 * b) / fh);
            if (item->scale != 0) s *= FromFixed(item->scale);
            const double x = item->centreHorizontally
                                 ? (FromFixed(r.left) + FromFixed(r.right)) / 2 -
                                       s * (FromFixed(f.left) + FromFixed(f.right)) / 2
                                 : FromFixed(r.left) + 2 * b - s * FromFixed(f.left);
            const double y = item->centreVertically
                                 ? (FromFixed(r.bottom) + FromFixed(r.top)) / 2 -
                                       s * (FromFixed(f.bottom) + FromFixed(f.top)) / 2
                                 : FromFixed(r.bottom) + 2 * b - s * FromFixed(f.bottom);
            const ASFixedMatrix m{ToFixed(s),
                                  0,
                                  0,
                                  ToFixed(s),
                                  ToFixed(x - FromFixed(box.left)),
                                  ToFixed(y - FromFixed(box.bottom))};
            WrapFormXObject(doc, item->form, nullptr, &m);
            placed.push_back(item->form);
        } else if (item->lines != nullptr && item->lines[0] != nullptr) {
            std::string text;
            // The lines are joined without a separator, since SignatureTextLines ends each one
            // with a carriage return.
            for (const char* const* line = item->lines; *line != nullptr; ++line) text += *line;
            CosObj form = Tables().forms->LayoutText(
                doc, text.c_str(), r.right - r.left, r.top - r.bottom, &font, &border,
                item->alignment, kListSmallestSize, kListLargestSize);
            const ASFixedMatrix m{
                kFixedOne, 0, 0, kFixedOne, r.left - box.left, r.bottom - box.bottom};
            WrapFormXObject(doc, form, nullptr, &m);
            placed.push_back(form);
        }
    }
    if (placed.empty()) return 0;
    // The same size as the outer box but moved to 0 0, matching the shifted placements above.
    const ASFixedRect mergeBox{0, box.top - box.bottom, box.right - box.left, 0};
    CosObj merged = Tables().pageContent->MergeForms(
        doc, placed.data(), static_cast<ASInt32>(placed.size()), &mergeBox);
    WrapFormXObject(doc, merged, nullptr, nullptr);
    if (flag != 0) {
        for (CosObj form : placed) CosObjMarkAndDestroy(&form);
        for (const FormsListItem* item = items; item != nullptr; item = item->next) {
            CosObj form = item->form;
            if (item->destroyAfterUse) CosObjMarkAndDestroy(&form);
        }
    }
    return merged;
}

CosObj SignDocXObjectFromList(CosDoc doc, const ASFixedRect& box, const FormsListItem* items,
                              const FormsFontData& font, const FormsBorderData& border, int flag) {
    QVT_LOG_TRACE(kLogTag, "entering SignDocXObjectFromList");
    CosObj form = ViewerMajor() >= 5
                      ? Tables().forms->ListToForm(doc, &box, items, &font, &border, flag != 0)
                      : PlaceList(doc, box, items, font, border, flag);
    QVT_LOG_TRACE(kLogTag, "leaving SignDocXObjectFromList");
    return form;
}

// The text of entry 15 over the top quarter of the box; none while the text is empty.
CosObj SignDocAPGetN4XObj(CosDoc doc, const ASFixedRect& box, const FormsFontData& font,
                          const FormsBorderData& border) {
    // Without text no form is made, and SignDocCreateLayeredStream then adds no fifth layer.
    const std::string text = LoadText(IDS_N4_TEXT);
    if (text.empty()) return 0;
    CosObj form =
        Tables().forms->LayoutText(doc, text.c_str(), box.right - box.left, box.top - box.bottom,
                                   &font, &border, 0, kListSmallestSize, kListLargestSize);
    // The text is laid out from 0 0 and then moved to the box's corner. For an appearance 100
    // units high the caller passes the strip from 75 to 100, so a form 25 units high is moved up
    // by 75.
    const ASFixedMatrix m{kFixedOne, 0, 0, kFixedOne, box.left, box.bottom};
    WrapFormXObject(doc, form, nullptr, &m);
    return form;
}

// FRM: one line per layer drawing it with its matrix.
CosObj SignDocLayerXObjects(CosDoc doc, const ASFixedRect& box, int count, const CosObj* layers,
                            const ASFixedMatrix* matrices, const long* names) {
    const CosHFT* cos = Tables().cos;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const ASFixedMatrix& m = matrices[i];
        // Each layer is drawn between its own q and Q, so its matrix does not carry over to the
        // next one. The lines follow the order of the layers, and later layers paint over earlier
        // ones.
        std::string line = "q ";
        for (ASFixed value : {m.a, m.b, m.c, m.d, m.h, m.v}) line += FixedText(value) + " ";
        const long name = names != nullptr && names[i] >= 0 ? names[i] : i;
        line += "cm /n" + std::to_string(name) + " Do Q";
        lines.push_back(line);
    }
    CosObj resources = 0;
    CosObj frm = SignDocCreateStreamFromStringArray(doc, lines, &box, &resources, true, false);
    // An XObject dictionary already in the resources is extended; otherwise a new one is made.
    // Either way it is put back below, together with the resources, so that the names used in the
    // content can be found.
    CosObj xobjects = cos->DictGet(resources, Atom("XObject"));
    if (cos->ObjGetType(xobjects) != CosDict) xobjects = cos->NewDict(doc, false, count);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%d", i);
        cos->DictPut(xobjects, Atom(name), layers[i]);
    }
    cos->DictPut(resources, Atom("XObject"), xobjects);
    cos->DictPut(cos->StreamDict(frm), Atom("Resources"), resources);
    return frm;
}

// The layered appearance built by the plug-in (viewers of version 4).
CosObj SignDocCreateLayeredStream(CosDoc doc, CosObj n1, const ASFixedMatrix* m1, CosObj n2,
                                  const ASFixedMatrix* m2, CosObj n3, CosObj n4, int count,
                                  const FormsBorderData& border, ASFixed width, ASFixed height,
                                  ASInt32 rotation) {
    QVT_LOG_TRACE(kLogTag, "entering SignDocCreateLayeredStream");
    const CosHFT* cos = Tables().cos;
    // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90.
    const int r = ((rotation % 360) + 360) % 360;
    const bool turned = r == 90 || r == 270;
    // A widget of 200 by 50 turned by 90 degrees has its layers laid out in a box of 50 by 200,
    // which the turn below brings back to 200 by 50.
    const ASFixed w = turned ? height : width;
    const ASFixed h = turned ? width : height;
    const ASFixedMatrix icon = Icon(w, h);
    std::vector<CosObj> layers;
    std::vector<ASFixedMatrix> matrices;
    CosObj n0 = Tables().forms->DrawBackgroundAndBorder(doc, &border, w, h);
    layers.push_back(n0 != 0 ? n0 : StandardLayer(doc, 0));
    matrices.push_back(kIdentity);
    // CreateLayer1 returns 0 for a state it has no mark for, such as 1 while marks are shown; the
    // standard layer of kind 1 then takes its place, scaled as an icon. A layer that was made
    // keeps the identity unless the caller gives a matrix.
    if (n1 != 0) {
        layers.push_back(n1);
        matrices.push_back(m1 != nullptr ? *m1 : kIdentity);
    } else {
        layers.push_back(StandardLayer(doc, 1));
        matrices.push_back(icon);
    }
    layers.push_back(n2 != 0 ? n2 : StandardLayer(doc, 0));
    matrices.push_back(n2 != 0 && m2 != nullptr ? *m2 : kIdentity);
    layers.push_back(n3 != 0 ? n3 : StandardLayer(doc, 0));
    matrices.push_back(icon);
    if (n4 != 0 && count > 3) {
        layers.push_back(n4);
        matrices.push_back(kIdentity);
    }
    // Turned about the centre by (360 - r) degrees: the inner box's centre to the widget's.
    static const ASFixedMatrix kTurns[4] = {{kFixedOne, 0, 0, kFixedOne, 0, 0},
                                            {0, -kFixedOne, kFixedOne, 0, 0, 0},
                                            {-kFixedOne, 0, 0, -kFixedOne, 0, 0},
                                            {0, kFixedOne, -kFixedOne, 0, 0, 0}};
    // The inner box is centred on the origin, turned, and moved to the widget's centre. With a 200
    // by 50 widget and r = 90, entry 3 of the table applies: the inner corner 0 0 goes to -25
    // -100, then to 100 -25, and ends at 200 0, the widget's lower right corner.
    const ASFixedMatrix toCentre{kFixedOne, 0, 0, kFixedOne, -w / 2, -h / 2};
    const ASFixedMatrix back{kFixedOne, 0, 0, kFixedOne, width / 2, height / 2};
    const ASFixedMatrix turn = Multiply(Multiply(toCentre, kTurns[(360 - r) % 360 / 90]), back);
    // The turn is multiplied in last, so each layer is first placed in the upright box and then
    // turned with it.
    for (ASFixedMatrix& m : matrices) m = Multiply(m, turn);
    // Each number equals its layer's index, which is the key SignDocLayerXObjects files the layer
    // under.
    const long names[] = {0, 1, 2, 3, 4};
    const ASFixedRect box{0, height, width, 0};
    CosObj frm = SignDocLayerXObjects(doc, box, static_cast<int>(layers.size()), layers.data(),
                                      matrices.data(), names);
    WrapFormXObject(doc, frm, &box, nullptr);

    // The outer form only paints FRM, so the name here has to match the key in the XObject
    // dictionary below.
    const std::string content = "q 1 0 0 1 0 0 cm /FRM Do Q";
    CosObj attributes = cos->NewDict(doc, false, 6);
    cos->DictPut(attributes, Atom("Type"), cos->NewName(doc, false, Atom("XObject")));
    cos->DictPut(attributes, Atom("Subtype"), cos->NewName(doc, false, Atom("Form")));
    cos->DictPut(attributes, Atom("FormType"), cos->NewInteger(doc, false, 1));
    cos->DictPut(attributes, Atom("BBox"), FixedArray(doc, {0, 0, width, height}));
    CosObj resources = cos->NewDict(doc, false, 2);
    CosObj procSet = cos->NewArray(doc, false, 1);
    cos->ArrayAppend(procSet, cos->NewName(doc, false, Atom("PDF")));
    cos->DictPut(resources, Atom("ProcSet"), procSet);
    CosObj xobjects = cos->NewDict(doc, false, 1);
    cos->DictPut(xobjects, Atom("FRM"), frm);
    cos->DictPut(resources, Atom("XObject"), xobjects);
    cos->DictPut(attributes, Atom("Resources"), resources);
    CosObj outer = cos->NewStream(doc, content.data(), content.size(), attributes);
    QVT_LOG_TRACE(kLogTag, "leaving SignDocCreateLayeredStream");
    return outer;
}

}  // namespace

BoxSplit SplitBox(const std::string& position, ASFixed w, ASFixed h, int lines, bool image) {
    // The products are taken in 64 bits: a box 7000 units high is 458,752,000 as a 16.16 number,
    // and five times that no longer fits in 32 bits.
    const int64_t W = w, H = h;
    // With an image, s is what remains of the height after one sixteenth for each line and one
    // more: four lines leave 11/16. Without one it is 0, so the image's rectangle has no height.
    const int64_t s = image ? H - H * (lines + 1) / 16 : 0;
    // With an image and the at most four lines of SignatureTextLines, s is at least 11/16 of the
    // height, so top and bottom then split the box into equal halves.
    const bool half = H / 2 < s;
    const auto rect = [](int64_t l, int64_t b, int64_t r, int64_t t) {
        return ASFixedRect{static_cast<ASFixed>(l), static_cast<ASFixed>(t),
                           static_cast<ASFixed>(r), static_cast<ASFixed>(b)};
    };
    std::string p = position;
    // The position is compared in any case. The characters go through unsigned char because
    // tolower is undefined for negative values other than EOF.
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    BoxSplit split;
    if (p == "right") {
        split.image = rect(2 * W / 3, H - s, W, H);
        split.text = rect(0, 0, 2 * W / 3, s);
    } else if (p == "left") {
        split.image = rect(0, H - s, W / 3, H);
        split.text = rect(W / 3, 0, W, s);
    } else if (p == "top" && half) {
        split.image = rect(0, H / 2, W, H);
        split.text = rect(0, 0, W, H / 2);
    } else if (p == "top") {
        split.image = rect(0, H - s, W, H);
        split.text = rect(0, 0, W, H - s);
    } else if (p == "bottom" && half) {
        split.image = rect(0, 0, W, H / 2);
        split.text = rect(0, H / 2, W, H);
    } else if (p == "bottom") {
        split.image = rect(0, 0, W, s);
        split.text = rect(0, H - s, W, H);
    }
    // A position that matches none of the four names leaves both rectangles empty.
    return split;
}

std::vector<std::string> SignatureTextLines(const SigInfo& record, const std::string& date) {
    std::vector<std::string> lines;
    if ((record.flags & kShowSignText) == 0) return lines;
    const bool labels = (record.flags & kShowLabels) != 0;
    // A row appears when its flag is set and, except for the name, its text is not empty. Flags of
    // 0x32 (text, subject and time) give the name and the date without labels. The number of rows
    // also decides how SplitBox divides the box.
    const struct {
        bool shown;
        UINT label;
        const std::string& text;
    } rows[] = {
        {(record.flags & kShowSubject) != 0, IDS_LABEL_SIGNED_BY, record.name},
        {(record.flags & kShowTime) != 0 && !date.empty(), IDS_LABEL_DATE, date},
        {(record.flags & kShowReason) != 0 && !record.reason.empty(), IDS_LABEL_REASON,
         record.reason},
        {(record.flags & kShowLocation) != 0 && !record.location.empty(), IDS_LABEL_LOCATION,
         record.location},
    };
    for (const auto& row : rows) {
        if (row.shown) lines.push_back((labels ? LoadText(row.label) : "") + row.text + "\r");
    }
    return lines;
}

CosObj CreateLayer1(PDDoc doc, ASInt32 state, const ASFixedRect& box, int) {
    QVT_LOG_ERROR(kLogTag, "entering CreateLayer1");
    const CosDoc cosDoc = Tables().model->DocGetCosDoc(doc);
    // States above 4 are drawn like the state five below them, so 8 gets the same mark as 3.
    const ASInt32 s = state > 4 ? state - 5 : state;
    // From version 6 on, or with the setting at 0, the layer is the standard one of kind 0
    // whatever the state is.
    const bool marks = ShowVerificationBmp() != 0 && ViewerMajor() < 6;
    CosObj layer = 0;
    if (!marks || s == 0) {
        layer = StandardLayer(cosDoc, 0);
    } else if (s == 2) {
        layer = StandardLayer(cosDoc, 2);
    } else if (s == 3 || s == 4) {
        const ASFixed w = box.right - box.left, h = box.top - box.bottom;
        if (ViewerMajor() >= 5) {
            layer = Tables().forms->ValidMarkLayer(cosDoc);
            // The size of the viewer's mark is not fixed here, so it is measured first. The
            // plug-in's own mark has a known box: 72 by 72 in a space of 144 by 36 is halved and
            // moved right by 54.
            const ASFixedMatrix fit = Fit(DrawnBox(layer), w, h);
            WrapFormXObject(cosDoc, layer, nullptr, &fit);
        } else {
            const ASFixedRect markBox{0, 72 * kFixedOne, 72 * kFixedOne, 0};
            const std::vector<std::string> lines(std::begin(kCheckMark), std::end(kCheckMark));
            layer =
                SignDocCreateStreamFromStringArray(cosDoc, lines, &markBox, nullptr, true, true);
            const ASFixedMatrix fit = Fit(markBox, w, h);
            WrapFormXObject(cosDoc, layer, &markBox, &fit);
        }
    }
    QVT_LOG_ERROR(kLogTag, "Leave CreateLayer1");
    return layer;
}

CosObj CreateAppearance(SigInfo* record, int flag) {
    QVT_LOG_TRACE(kLogTag, "CreateAppearance : enter with heapcheck :%d", -1);
    if (record == nullptr || Tables().forms == nullptr) return 0;
    const ViewerTables& tables = Tables();
    const CosHFT* cos = tables.cos;
    const CosDoc doc = tables.model->DocGetCosDoc(record->document);
    State().currentDoc = doc;

    FormsFontData font{Atom("Helv"), Atom("Helvetica"), 0, FormsColor{1, {0, 0, 0, 0}}, 0, false};
    FormsBorderData border{kFixedOne, Atom("S"), FormsColor{}, FormsColor{}, 0};
    ASInt32 rotation = 0;
    // The defaults above stand in when the viewer raises an exception. A raise also skips the
    // calls after it, so a failure in GetWidgetBorder leaves the rotation at 0.
    DURING
    tables.forms->GetFieldFontData(record->field, &font);
    tables.forms->GetWidgetBorder(record->annotation, &border);
    rotation = tables.forms->GetWidgetRotation(record->annotation);
    HANDLER
    QVT_LOG_WARNING(kLogTag, "CreateAppearance: the field's settings stay the defaults");
    END_HANDLER

    CosObj ap = cos->NewDict(doc, false, 1);
    const int r = ((rotation % 360) + 360) % 360;
    const bool turned = r == 90 || r == 270;
    const ASFixed w = turned ? record->height : record->width;
    const ASFixed h = turned ? record->width : record->height;
    const ASFixedRect box{0, h, w, 0};

    const char* dateText = tables.support->AtomGetString(record->dateKey);
    // A null date text is replaced by an empty one, because a string view cannot be made from a
    // null pointer.
    const std::vector<std::string> texts =
        SignatureTextLines(*record, PDFDateText(dateText != nullptr ? dateText : ""));
    // These pointers refer to the strings in texts, which must stay unchanged until the list has
    // been laid out. The null at the end is what stops the loop in PlaceList.
    std::vector<const char*> lines;
    lines.reserve(texts.size() + 1);
    for (const std::string& line : texts) lines.push_back(line.c_str());
    lines.push_back(nullptr);

    bool hasImage = false;
    CosObj image = 0;
    std::vector<std::string> drawing;
    ASFixedRect drawingBox{};
    // The signature-data file is read only when the image flag is set. A file that gives no
    // strokes is handled like a cleared flag: a standard layer stands in and the text is laid out
    // as without an image.
    if ((record->flags & kShowSignBmp) != 0 && SignDocXObjGetSig(&drawing, *record, &drawingBox)) {
        image = SignDocCreateStreamFromStringArray(doc, drawing, &drawingBox, nullptr, true, true);
        const ASFixedMatrix fit = Fit(drawingBox, w, h);
        WrapFormXObject(doc, image, &drawingBox, &fit);
        record->image = image;
        hasImage = true;
    } else {
        image = StandardLayer(doc, 0);
    }
    const char* position = tables.support->AtomGetString(record->position);
    const BoxSplit split = SplitBox(position != nullptr ? position : "", w, h,
                                    static_cast<int>(texts.size()), hasImage);

    CosObj n1 = CreateLayer1(record->document, record->state, box, flag);
    // The text item, then the image: the image is drawn whether or not a text line results.
    FormsListItem imageItem{};
    imageItem.form = image;
    imageItem.rect = split.image;
    imageItem.destroyAfterUse = true;
    FormsListItem textItem{};
    textItem.next = &imageItem;
    textItem.lines = lines.data();
    textItem.rect = split.text;
    CosObj n2 = SignDocXObjectFromList(doc, box, &textItem, font, border, flag);
    // The multiplication is widened because three times a 16.16 height passes 32 bits from about
    // 10,923 units.
    const ASFixedRect topQuarter{0, h, w, static_cast<ASFixed>(static_cast<int64_t>(h) * 3 / 4)};
    CosObj n4 = SignDocAPGetN4XObj(doc, topQuarter, font, border);

    CosObj outer = 0;
    if (ViewerMajor() < 5) {
        const ASInt32 s = record->state > 4 ? record->state - 5 : record->state;
        // States 3 and 4 get the standard layer of kind 4. For other nonzero states n3 stays 0,
        // and SignDocCreateLayeredStream fills in kind 0.
        CosObj n3 = s == 0 ? StandardLayer(doc, 0) : s == 3 || s == 4 ? StandardLayer(doc, 4) : 0;
        outer = SignDocCreateLayeredStream(doc, n1, nullptr, n2, nullptr, n3, n4, 4, border,
                                           record->width, record->height, rotation);
    } else {
        // The list starts at n1: no background layer is built here, and the border settings are
        // passed to the viewer instead.
        const FormsLayer layers[4] = {
            {n1, nullptr}, {n2, nullptr}, {StandardLayer(doc, 0), nullptr}, {n4, nullptr}};
        outer = tables.forms->LayeredAppearance(doc, layers, 4, &border, record->width,
                                                record->height, rotation);
    }
    // The result is the dictionary holding the normal appearance under N, not the form itself.
    cos->DictPut(ap, Atom("N"), outer);
    QVT_LOG_TRACE(kLogTag, "CreateAppearance : return with heapcheck :%d", -1);
    return ap;
}

}  // namespace qvt::zuladbsn
