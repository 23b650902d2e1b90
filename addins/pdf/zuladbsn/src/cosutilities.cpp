// Helpers over the viewer's objects for the appearance builders: numbers, content streams,
// form XObjects, matrices, and the removal of replaced appearances.
#include <cmath>

#include "PlugIn.h"
#include "log/QvtLog.h"

namespace qvt::zuladbsn {

// Returns the number as text with a precision of four decimals; even the 16.16 extreme,
// -32768.0000, takes 11 characters, well within the buffer.
std::string FixedText(ASFixed value) {
    char text[32] = {};
    Tables().support->FixedToCString(value, text, sizeof text, 4);
    return text;
}

// Rounds to the nearest 1/65536, so 0.5 becomes 32768. The value must stay within -32768 to just
// under 32768, the range of 16.16 in 32 bits.
ASFixed ToFixed(double value) { return static_cast<ASFixed>(std::lround(value * 65536.0)); }

double FromFixed(ASFixed value) { return static_cast<double>(value) / 65536.0; }

// The array and its numbers are direct objects (the false arguments), so the result is meant to be
// put inside another object; the order of the values is kept.
CosObj FixedArray(CosDoc doc, std::initializer_list<ASFixed> values) {
    const CosHFT* cos = Tables().cos;
    CosObj array = cos->NewArray(doc, false, static_cast<ASInt32>(values.size()));
    for (ASFixed value : values) {
        cos->ArrayAppend(array, cos->NewFixed(doc, false, value));
    }
    return array;
}

// Row-vector order: the result applies a first, then b. Moving by 10 and then doubling gives h =
// 10 * 2 + 0 = 20, while the opposite order gives 10. The sums are made in double, so each entry
// is rounded only once.
ASFixedMatrix Multiply(const ASFixedMatrix& a, const ASFixedMatrix& b) {
    const double a0 = FromFixed(a.a), a1 = FromFixed(a.b), a2 = FromFixed(a.c), a3 = FromFixed(a.d),
                 a4 = FromFixed(a.h), a5 = FromFixed(a.v);
    const double b0 = FromFixed(b.a), b1 = FromFixed(b.b), b2 = FromFixed(b.c), b3 = FromFixed(b.d),
                 b4 = FromFixed(b.h), b5 = FromFixed(b.v);
    return ASFixedMatrix{ToFixed(a0 * b0 + a1 * b2),      ToFixed(a0 * b1 + a1 * b3),
                         ToFixed(a2 * b0 + a3 * b2),      ToFixed(a2 * b1 + a3 * b3),
                         ToFixed(a4 * b0 + a5 * b2 + b4), ToFixed(a4 * b1 + a5 * b3 + b5)};
}

CosObj SignDocCreateStreamFromStringArray(CosDoc doc, const std::vector<std::string>& lines,
                                          const ASFixedRect* box, CosObj* resources, bool lineFeeds,
                                          bool compress) {
    QVT_LOG_TRACE(kLogTag, "entering SignDocCreateStreamFromStringArray");
    const CosHFT* cos = Tables().cos;
    std::string text;
    for (const std::string& line : lines) {
        // An empty line ends the content instead of being skipped: "q", "", "Q" yields only "q".
        if (line.empty()) break;
        text += line;
        if (lineFeeds) text += '\n';
    }
    CosObj attributes = cos->NewDict(doc, false, 4);
    // The size includes the added line feeds, and exactly 300 bytes still goes without a filter.
    if (compress && text.size() > 300) {
        cos->DictPut(attributes, Atom("Filter"), cos->NewName(doc, false, Atom("FlateDecode")));
    }
    if (box != nullptr) {
        cos->DictPut(attributes, Atom("BBox"),
                     FixedArray(doc, {box->left, box->bottom, box->right, box->top}));
    } else {
        // Without a box the form gets a square of 100 by 100 units at the origin.
        cos->DictPut(attributes, Atom("BBox"),
                     FixedArray(doc, {0, 0, 100 * kFixedOne, 100 * kFixedOne}));
    }
    CosObj resourceDict = cos->NewDict(doc, false, 2);
    CosObj procSet = cos->NewArray(doc, false, 1);
    cos->ArrayAppend(procSet, cos->NewName(doc, false, Atom("PDF")));
    cos->DictPut(resourceDict, Atom("ProcSet"), procSet);
    cos->DictPut(attributes, Atom("Resources"), resourceDict);
    CosObj stream = cos->NewStream(doc, text.data(), text.size(), attributes);
    // Reached through the finished stream, so that what the caller adds lands in the resources
    // this stream uses.
    if (resources != nullptr) {
        *resources = cos->DictGet(cos->StreamDict(stream), Atom("Resources"));
    }
    QVT_LOG_TRACE(kLogTag, "leaving SignDocCreateStreamFromStringArray");
    return stream;
}

// Turns an existing stream into a form XObject in place. A null box leaves the present BBox alone;
// a matrix is combined with the stream's own, so passing the same one twice applies it twice.
void WrapFormXObject(CosDoc owner, CosObj stream, const ASFixedRect* box,
                     const ASFixedMatrix* matrix) {
    const CosHFT* cos = Tables().cos;
    const CosObj dict = cos->StreamDict(stream);
    cos->DictPut(dict, Atom("Type"), cos->NewName(owner, false, Atom("XObject")));
    cos->DictPut(dict, Atom("Subtype"), cos->NewName(owner, false, Atom("Form")));
    cos->DictPut(dict, Atom("FormType"), cos->NewInteger(owner, false, 1));
    if (box != nullptr) {
        cos->DictPut(dict, Atom("BBox"),
                     FixedArray(owner, {box->left, box->bottom, box->right, box->top}));
    }
    ASFixedMatrix result = kIdentity;
    const CosObj existing = cos->DictGet(dict, Atom("Matrix"));
    // A Matrix that is missing or not six long counts as absent, and is overwritten below.
    const bool hasOwn = cos->ObjGetType(existing) == CosArray && cos->ArrayLength(existing) == 6;
    ASFixedMatrix own = kIdentity;
    if (hasOwn) {
        // The order of a PDF matrix array, with the translation last.
        ASFixed* parts[] = {&own.a, &own.b, &own.c, &own.d, &own.h, &own.v};
        for (ASInt32 i = 0; i < 6; ++i) {
            *parts[i] = cos->FixedValue(cos->ArrayGet(existing, i));
        }
    }
    if (matrix != nullptr && hasOwn) {
        // The stream's own matrix acts first, the caller's on its outcome.
        result = Multiply(own, *matrix);
    } else if (matrix != nullptr) {
        result = *matrix;
    } else if (hasOwn) {
        result = own;
    }
    cos->DictPut(dict, Atom("Matrix"),
                 FixedArray(owner, {result.a, result.b, result.c, result.d, result.h, result.v}));
}

// Does nothing for null or 0. The caller's handle is cleared only once the object is destroyed; if
// the viewer raises, the error is logged, goes no further, and the handle keeps its value.
void CosObjMarkAndDestroy(CosObj* object) {
    if (object == nullptr || *object == 0) return;
    const CosHFT* cos = Tables().cos;
    DURING
    const CosType type = cos->ObjGetType(*object);
    if (type == CosDict) {
        cos->DictPut(*object, Atom("DestroyFlag"),
                     cos->NewBoolean(State().currentDoc, false, true));
    } else if (type == CosStream) {
        const CosObj dict = cos->StreamDict(*object);
        cos->DictPut(dict, Atom("DestroyFlag"), cos->NewBoolean(State().currentDoc, false, true));
        const CosObj length = cos->DictGet(dict, Atom("Length"));
        // An indirect Length is an object of its own, which would outlive the stream; a direct one
        // goes with the dictionary.
        if (length != 0 && cos->ObjIsIndirect(length)) {
            cos->ObjDestroy(length);
        }
    }
    cos->ObjDestroy(*object);
    *object = 0;
    HANDLER
    QVT_LOG_ERROR(kLogTag, "CosObjMarkAndDestroy: the viewer raised %d",
                  static_cast<int>(ERRORCODE));
    END_HANDLER
}

// Replaces the annotation's appearance. The new one must not be the old AP dictionary or its N
// entry, since both are destroyed before it is set.
void WriteAP(PDAnnot annot, CosObj appearance) {
    const CosHFT* cos = Tables().cos;
    CosObj old = cos->DictGet(annot, Atom("AP"));
    if (old != 0) {
        CosObj normal = cos->DictGet(old, Atom("N"));
        // Each entry is unlinked before its object is destroyed, so no dictionary is left pointing
        // at a dead object; a missing N is 0 and passes through harmlessly.
        cos->DictRemove(old, Atom("N"));
        CosObjMarkAndDestroy(&normal);
        cos->DictRemove(annot, Atom("AP"));
        CosObjMarkAndDestroy(&old);
    }
    Tables().model->AnnotPutAP(annot, appearance);
    QVT_LOG_TRACE(kLogTag, "WriteAP : return with heapcheck :%d", -1);
}

}  // namespace qvt::zuladbsn
