// The plug-in interface of the PDF viewer host qvt-pdf: what a plug-in module exports, what
// the viewer hands it at the handshake, and the function tables it imports.
//
// A plug-in is a shared library in <InstallDirectory>/lib/pdfplugins/ (or in a folder that
// QVT_PDF_PLUGINS names) exporting PlugInMain. The viewer loads every module there by path
// and talks to it in this order:
//   1. PlugInMain(0x20000, &answeredVersion, &handshakeCallback, &startup): the plug-in keeps
//      the Core table and its module handle from `startup` and hands back its handshake
//      callback.
//   2. handshakeCallback(0x20000, &handshake): the plug-in keeps handshake.extensionId,
//      imports the tables it needs (Core's GetHFT) and fills in handshake.extensionName and
//      the four callbacks, each wrapped by Core's CreateCallback. FALSE unloads the module.
//   3. exportHFTs, importReplaceAndRegister (where a signature handler is registered with
//      DigSigHFT's first operation), init; at the end of the run, unload. A FALSE from the
//      import or init callback unloads the module.
//
// Tables are structs of pointer-sized slots, obtained by name and minimum version at the
// highest version the viewer offers. The viewer's version is that of "AcroView": its major
// number is the high 16 bits (0x60000 is 6.0).
//
// Objects never cross as pointers: CosObj, PDDoc, CosDoc, ASFile, ASText and ASStm are
// numbers of the viewer's one handle table. A CosObj is a value: two handles may name the
// same object (CosObjEqual tells). The null object is 0. Handles live until destroyed or
// until their document closes.
//
// Failures: a table operation that fails raises ASException (never returns an error code);
// plug-ins catch it with DURING / HANDLER / END_HANDLER, where ERRORCODE is its code.
// Everything runs on the viewer's one user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "ui/windef.h"
#include "win/types.h"

#define QVT_PDFHOST_API __attribute__((visibility("default")))

using ASBool = int32_t;
using ASInt32 = int32_t;
using ASUns32 = uint32_t;
using ASInt64 = int64_t;
using ASAtom = uint16_t;       // 0 is no atom
using ASFixed = int32_t;       // 16.16 fixed number
using ASVersion = uint32_t;    // major << 16 | minor
using ExtensionID = uint32_t;  // handed out at the handshake
using CosObj = uint32_t;
using CosDoc = uint32_t;
using PDDoc = uint32_t;
using PDAnnot = CosObj;  // an annotation is its dictionary
using AVDoc = uint32_t;
using ASFile = uint32_t;
using ASText = uint32_t;
using ASStm = uint32_t;

inline constexpr ASUns32 kHandshakeVersion = 0x20000;
inline constexpr ASFixed kFixedOne = 0x10000;

// ---- Failures ------------------------------------------------------------------------------

// Error codes carried by ASException.
enum ASErrorCode : ASInt32 {
    kASErrGeneral = 1,  // an operation failed for a reason of its own
    kASErrNoMemory = 2,
    kASErrBadParameter = 3,  // a handle of the wrong kind, a null where an object is needed
    kASErrFileOpen = 4,      // the file cannot be opened or read as PDF
    kASErrWrongType = 5,     // an object of another type than the operation takes
    kASErrRangeTooLong = 6,  // a text longer than the place it is written over
    kASErrNotSupported = 7,  // an operation the viewer does not offer here
    kASErrEncrypted = 8,     // the file is encrypted with a password to open it
};

// The one exception of the interface. Default visibility, so that a plug-in catches what
// the viewer's library throws.
class QVT_PDFHOST_API ASException : public std::exception {
public:
    explicit ASException(ASInt32 code) noexcept : code_(code) {}
    ASInt32 Code() const noexcept { return code_; }
    const char* what() const noexcept override { return "PDF viewer exception"; }

private:
    ASInt32 code_;
};

// The viewer's exception frame:
//   DURING
//       ... table operations ...
//   HANDLER
//       ... ERRORCODE is the raised code ...
//   END_HANDLER
#define DURING try {
#define HANDLER \
    }           \
    catch (const ASException& asRaisedException) {
#define END_HANDLER }
#define ERRORCODE (asRaisedException.Code())
#define RERAISE() throw
#define E_RTRN_VAL(value) return (value)

// ---- Shared records ------------------------------------------------------------------------

struct ASFixedRect {
    ASFixed left;
    ASFixed top;
    ASFixed right;
    ASFixed bottom;
};

// One object of a revision being saved, as the signature handler lists it at commit. The
// viewer fills in, when it writes the revision: offset and length of the object's text in
// the file (an indirect object from "N 0 obj" to the end of "endobj"; a direct object the
// span of its own text), and for a stream the offset and length of its encoded data.
struct DSEntry {
    CosObj object;
    ASInt64 offset;
    ASInt64 length;
    ASInt64 dataOffset;
    ASInt64 dataLength;
};

// ---- The handshake -------------------------------------------------------------------------

struct CoreHFT;

// What PlugInMain receives.
struct PIStartupData {
    ASUns32 size;         // sizeof(PIStartupData)
    const CoreHFT* core;  // the Core table
    HMODULE module;       // the plug-in's own module
};

// What the handshake callback receives and fills in.
struct PIHandshakeData {
    ASUns32 size;              // sizeof(PIHandshakeData)
    ASUns32 handshakeVersion;  // 0x20000
    ExtensionID extensionId;   // the identifier the viewer gave this plug-in
    ASAtom extensionName;      // set by the plug-in
    ASBool (*exportHFTs)();
    ASBool (*importReplaceAndRegister)();
    ASBool (*init)();
    ASBool (*unload)();
};

using PIHandshakeProc = ASBool (*)(ASUns32 handshakeVersion, PIHandshakeData* data);

// The one export of a plug-in module.
using PlugInMainProc = ASBool (*)(ASUns32 viewerHandshakeVersion, ASUns32* handshakeVersion,
                                  PIHandshakeProc* handshake, PIStartupData* startup);
inline constexpr char kPlugInMainName[] = "PlugInMain";

// ---- Core (version 0x40000 and up) ---------------------------------------------------------
// Table access, callbacks, raising and memory.
struct CoreHFT {
    // The named table at the highest version offered that is at least minVersion (its
    // version in *obtained); null when it is withheld or older.
    const void* (*GetHFT)(const char* name, ASVersion minVersion, ASVersion* obtained);
    // Wraps a plug-in function as a callback of the extension; the viewer calls only
    // wrapped callbacks. Answers the pointer to store.
    void* (*CreateCallback)(ExtensionID extension, void* function);
    // Raises ASException(code).
    void (*Raise)(ASInt32 code);
    // Memory of the viewer's heap, released with Free (null from Malloc raises instead).
    void* (*Malloc)(size_t size);
    void (*Free)(void* block);
};

// ---- AcroSupport (0x40000 and up) ----------------------------------------------------------
// Atoms, text objects, numbers and files.
struct AcroSupportHFT {
    // The atom of a text (made on first use) and the text of an atom (null for no atom).
    ASAtom (*AtomFromString)(const char* text);
    const char* (*AtomGetString)(ASAtom atom);
    ASBool (*AtomExistsForString)(const char* text);
    // Text objects: UTF-8 in and out. TextGetUtf8's pointer lives as long as the text.
    ASText (*TextFromUtf8)(const char* text);
    const char* (*TextGetUtf8)(ASText text);
    void (*TextDestroy)(ASText text);
    // A 16.16 number as decimal text with at most `decimals` (0 to 4) digits after the
    // point, trailing zeros dropped ("1", "0.5", "-2.25"), into buffer of `size` bytes.
    void (*FixedToCString)(ASFixed value, char* buffer, size_t size, ASInt32 decimals);
    // The file's length in bytes (of the revision being saved, during a save).
    ASInt64 (*FileGetLength)(ASFile file);
    // Reads at most `size` bytes of the file from `offset` into buffer: the count read, 0
    // at or past the end.
    ASInt32 (*FileRead)(ASFile file, ASInt64 offset, char* buffer, ASInt32 size);
};

// ---- Cos (0x40000 and up) ------------------------------------------------------------------
// The document's objects.
enum CosType : ASInt32 {
    CosNull = 0,
    CosInteger = 1,
    CosFixed = 2,
    CosBoolean = 3,
    CosName = 4,
    CosString = 5,
    CosDict = 6,
    CosArray = 7,
    CosStream = 8,
};

struct CosHFT {
    CosType (*ObjGetType)(CosObj object);
    ASBool (*ObjIsIndirect)(CosObj object);
    ASBool (*ObjEqual)(CosObj first, CosObj second);
    // Releases the handle; an indirect object made in this session is dropped from the
    // document too (it is not written).
    void (*ObjDestroy)(CosObj object);
    // Copies an object and everything it refers to into doc: each indirect object of the
    // graph is copied once, however often it is referred to. Answers the copy of `object`.
    CosObj (*ObjCopy)(CosObj object, CosDoc doc);

    CosObj (*NewNull)();
    CosObj (*NewInteger)(CosDoc doc, ASBool indirect, ASInt32 value);
    CosObj (*NewFixed)(CosDoc doc, ASBool indirect, ASFixed value);
    CosObj (*NewBoolean)(CosDoc doc, ASBool indirect, ASBool value);
    CosObj (*NewName)(CosDoc doc, ASBool indirect, ASAtom name);
    CosObj (*NewString)(CosDoc doc, ASBool indirect, const char* bytes, size_t length);
    CosObj (*NewDict)(CosDoc doc, ASBool indirect, ASInt32 sizeHint);
    CosObj (*NewArray)(CosDoc doc, ASBool indirect, ASInt32 sizeHint);
    // A new indirect stream of `decoded` data. The dictionary's entries are taken over; its
    // Filter (ASCIIHexDecode, FlateDecode, or an array of them) is applied when the stream is
    // written. Length is set by the viewer.
    CosObj (*NewStream)(CosDoc doc, const char* decoded, size_t length, CosObj attributes);

    ASInt32 (*IntegerValue)(CosObj object);
    ASFixed (*FixedValue)(CosObj object);  // integers too
    ASBool (*BooleanValue)(CosObj object);
    ASAtom (*NameValue)(CosObj object);
    // The string's bytes (not terminated by the string itself) and their count.
    const char* (*StringValue)(CosObj object, size_t* length);

    // Dictionaries (a stream's own dictionary too). Get answers the null object for a key
    // that is absent.
    CosObj (*DictGet)(CosObj dict, ASAtom key);
    void (*DictPut)(CosObj dict, ASAtom key, CosObj value);
    void (*DictRemove)(CosObj dict, ASAtom key);
    ASBool (*DictKnown)(CosObj dict, ASAtom key);

    ASInt32 (*ArrayLength)(CosObj array);
    CosObj (*ArrayGet)(CosObj array, ASInt32 index);
    void (*ArrayAppend)(CosObj array, CosObj value);

    // The stream's dictionary.
    CosObj (*StreamDict)(CosObj stream);
    // The stream's data with its filters applied, read through an ASStm.
    ASStm (*StreamOpen)(CosObj stream);
    // Reads at most `size` bytes; the count read (0 at the end).
    ASInt32 (*StmRead)(char* buffer, ASInt32 size, ASStm stm);
    void (*StmClose)(ASStm stm);

    // Where the file defines the indirect object that holds `object` (the object itself, or
    // for a direct object the indirect one it sits in), as the newest revision's
    // cross-reference names it: from "N G obj" to the end of "endobj" (for an object kept in
    // an object stream, that stream's definition). FALSE when the file does not define it
    // (an object made in this session).
    ASBool (*ObjGetExtent)(CosObj object, ASInt64* offset, ASInt64* length);
};

// ---- PDModel (0x40000 and up) --------------------------------------------------------------
// Documents, their fields and annotations.
inline constexpr ASInt32 PDDocNeedsSave = 1;
// Permission request (object, operation) of a signature: granted (0) for a document that
// opened without a password, refused (-1) otherwise.
inline constexpr ASInt32 PDPermReqObjDoc = 8;
inline constexpr ASInt32 PDPermReqOprModify = 12;

struct PDModelHFT {
    PDDoc (*DocOpen)(const char* path);
    void (*DocClose)(PDDoc doc);
    CosDoc (*DocGetCosDoc)(PDDoc doc);
    ASFile (*DocGetFile)(PDDoc doc);
    // PDF 1.7 §7.11.2 device-independent form of the file's path: "/C/Docs/a.pdf" for a
    // file on drive C, the Linux path itself otherwise. A text object of the caller's.
    ASText (*FileGetDIPath)(ASFile file);
    ASInt32 (*DocPermRequest)(PDDoc doc, ASInt32 object, ASInt32 operation, void* authData);
    ASInt32 (*DocGetFlags)(PDDoc doc);
    void (*DocSetFlags)(PDDoc doc, ASInt32 flags);
    void (*DocClearFlags)(PDDoc doc, ASInt32 flags);
    // The signature field of a fully qualified name (null when none), its widget (the
    // field's own dictionary when field and widget are merged).
    CosObj (*DocGetSigField)(PDDoc doc, const char* name);
    PDAnnot (*FieldGetWidget)(CosObj field);
    ASBool (*AnnotIsValid)(PDAnnot annot);
    void (*AnnotGetRect)(PDAnnot annot, ASFixedRect* rect);
    // Rotation from MK /R: 0, 90, 180 or 270.
    ASInt32 (*AnnotGetRotation)(PDAnnot annot);
    // Puts ap as the annotation's AP.
    void (*AnnotPutAP)(PDAnnot annot, CosObj ap);
};

// ---- AcroView (0x40000, 0x50000 or 0x60000: the viewer's version) --------------------------
struct AcroViewHFT {
    // A message box captioned "qvt-pdf" over the document's window, and a transcript line.
    void (*AlertNote)(const char* text);
    AVDoc (*DocFromPDDoc)(PDDoc doc);
    // Tells the viewer that an annotation's entry changed (its appearance is drawn anew).
    void (*AnnotDidChange)(PDAnnot annot, ASAtom key);
};

// ---- Win (0x40000 and up) ------------------------------------------------------------------
struct WinHFT {
    // The document's window: the owner of the plug-in's modal dialogs.
    HWND (*DocGetWindow)(AVDoc doc);
};

// ---- DigSigHFT (1) -------------------------------------------------------------------------
// The signature handler record: pointer-sized slots, each callback wrapped by
// CreateCallback. A slot left null is never called.
struct DigSigHandlerRec {
    size_t size;         // sizeof(DigSigHandlerRec)
    const char* uiName;  // the handler's name as users see it
    ASAtom filterName;   // the Filter of the signatures it makes and validates
    ASBool canSign;
    ASBool canValidate;
    void (*docOpen)(PDDoc doc);
    void (*docClose)(PDDoc doc);
    void (*reserved1)();
    // Before the document is saved: makes the handler's record of a new signature.
    ASBool (*newSigData)(PDDoc doc, void* argument, void** sigData);
    // The signature dictionary is built; hands the viewer the entries whose places it is to
    // record while saving (*entries stays the handler's).
    ASBool (*commitSign)(PDDoc doc, void* sigData, CosObj field, PDAnnot annot, DSEntry** entries,
                         ASInt32* count);
    // After the revision was written: fills the signature in. FALSE keeps the document as
    // it was before the save.
    ASBool (*finish)(PDDoc doc, void* sigData, CosObj field, PDAnnot annot);
    void (*reserved2)();
    ASInt32 (*validate)(PDDoc doc, CosObj field, PDAnnot annot);
    ASInt32 (*getValidState)(PDDoc doc, CosObj field, PDAnnot annot);
    ASInt32 (*properties)(PDDoc doc, CosObj field, PDAnnot annot);
    void (*unvalidate)(PDDoc doc, CosObj field, PDAnnot annot);
    void (*revertValidity)(PDDoc doc, CosObj field, PDAnnot annot);
    void (*reserved3)();
    // Viewers of version 6 and up: the text of the signature's validity (the caller's).
    ASText (*getValidityText)(PDDoc doc, CosObj field, PDAnnot annot);
};

// Called for each end-of-file marker in file order; FALSE stops the enumeration.
using DigSigEofProc = ASBool (*)(ASInt64 offset, void* clientData);

struct DigSigHFT {
    void (*RegisterHandler)(ExtensionID extension, const DigSigHandlerRec* handler);
    // The MD5 digest of the file's bytes that a ByteRange array [start length ...] names: the
    // digest of the signatures made before ByteRangeSha256 (MD5 is broken: a handler must not
    // vouch for a signature over it).
    void (*ByteRangeDigest)(ASFile file, CosObj byteRange, uint8_t digest[16]);
    // Writes the array's text over the entry's recorded place, padded with blanks to the
    // recorded length; raises kASErrRangeTooLong when the text is longer.
    void (*WriteArrayInPlace)(PDDoc doc, CosObj array, const DSEntry* entry);
    // The bytes as upper-case hexadecimal text, in the viewer's memory (Core Free).
    char* (*BytesToHex)(const uint8_t* bytes, size_t count);
    // Writes `length` bytes of text over the start of a stream entry's encoded data; raises
    // kASErrRangeTooLong beyond that data.
    void (*WriteStreamText)(PDDoc doc, const DSEntry* entry, const char* text, size_t length);
    // The offsets of the file's end-of-file markers ("%%EOF" at a line start followed by an
    // end of line or the end of the file, never one inside a stream) in file order: just
    // past "%%EOF" for viewers of version 6 and up, past its end of line below. FALSE when
    // the file cannot be read.
    ASBool (*EnumEofs)(ASFile file, DigSigEofProc proc, void* clientData);
    // The SHA-256 digest of the file's bytes that a ByteRange array names.
    void (*ByteRangeSha256)(ASFile file, CosObj byteRange, uint8_t digest[32]);
};

// ---- The forms layer: Forms (0x10001), PDSysFont and PagePDEContent -----------------------
// What the viewer's forms layer gives a signature handler to build a widget's appearance:
// the field's text settings, the widget's border and colours, ready-made layers, the layered
// appearance of signature fields and the placing of text and forms in a box. Every form it
// makes is a new indirect form XObject of the document (Type XObject, Subtype Form,
// FormType 1, BBox, Matrix, Resources with ProcSet [/PDF]), its content uncompressed unless
// stated otherwise; the caller destroys what it does not put into the document.
//
// The standard layers, each drawn with path operators in the box [0 0 100 100]:
//   kind 0  blank: an empty content;
//   kind 1  a question mark in black: a hook stroked 10 units wide (round caps) from (30 68)
//           over (50 92) and (72 72) down to (50 40), and a filled dot of radius 7 at (50 18);
//   kind 2  a cross in dark red (0.75 0 0): the diagonals (20 20)-(80 80) and (20 80)-(80 20)
//           stroked 12 units wide with round caps;
//   kind 4  a check mark in black: (18 52) to (40 24) to (84 80) stroked 12 units wide with
//           round caps and joins;
//   the valid mark: the check mark of kind 4 in green (0 0.5 0).
//
// Text layout (LayoutText, and the text items of ListToForm), into a form over [0 0 w h]:
//   - the text is split into lines at each CR, LF or CR LF; lines are not wrapped, and what
//     does not fit is clipped by the form's box;
//   - the font is the standard Type 1 Helvetica, not embedded (/BaseFont /Helvetica,
//     /Encoding /WinAnsiEncoding), under the resource name the field's DA gives; UTF-8 text
//     is written in WinAnsi (PDF 1.7 Annex D), a character outside it as '?';
//   - the inset i is the border width plus one unit on each side;
//   - the size is DA's when it lies between the smallest and largest sizes the caller gives
//     (the plug-in passes 655, 0.01 in 16.16, and 144 points); otherwise, DA size 0
//     included, the largest of 12, 10, 8 and 6 at which every line fits the width w - 2i and
//     the lines' height n x 1.15 x size fits h - 2i (6 when none fits);
//   - line k (from 0) has its baseline at h - i - size - k x 1.15 x size; its left end is
//     at i (alignment 0), centred on w / 2 (1) or ending at w - i (2), by the widths of
//     Helvetica's metrics;
//   - the text is painted in DA's colour (black when DA has none).

// 2 x 3 matrix [a b c d h v] of 16.16 numbers (PDF 1.7 §8.3.4).
struct ASFixedMatrix {
    ASFixed a;
    ASFixed b;
    ASFixed c;
    ASFixed d;
    ASFixed h;
    ASFixed v;
};

// A colour of a DA string or an MK entry: 0 components (transparent), 1 (gray), 3 (RGB) or
// 4 (CMYK), each 0 to 1 in 16.16.
struct FormsColor {
    ASInt32 count;
    ASFixed value[4];
};

// The text settings of a field (PDF 1.7 §12.7.3.3): from the DA of the field or the nearest
// ancestor that has one, else the AcroForm's DA; with none, Helvetica ("Helv") of size 0
// (chosen by the layout) in black, and hasDA false.
struct FormsFontData {
    ASAtom fontName;    // the font's resource name in DA ("Helv")
    ASAtom baseFont;    // the font drawn: Helvetica for every name
    ASFixed size;       // 0: chosen by the layout
    FormsColor color;   // the text colour
    ASInt32 alignment;  // Q: 0 left, 1 centred, 2 right
    ASBool hasDA;
};

// A widget's border and colours (PDF 1.7 §12.5.4, §12.5.6.19).
struct FormsBorderData {
    ASFixed width;          // BS W (1 when BS has none); 0 when MK has no border colour
    ASAtom style;           // BS S: S, D, B, I or U (S when absent)
    FormsColor border;      // MK BC
    FormsColor background;  // MK BG
    ASInt32 rotation;       // MK R: 0, 90, 180 or 270
};

// A layer of the layered appearance: its form and matrix (null for the identity).
struct FormsLayer {
    CosObj form;
    const ASFixedMatrix* matrix;
};

// One item of ListToForm: text lines (a list ended by a null pointer) or a form, placed in
// rect (coordinates of the list's box).
struct FormsListItem {
    const FormsListItem* next;
    const char* const* lines;  // UTF-8, or null for a form item
    CosObj form;               // a form item's form
    ASFixedRect rect;
    ASInt32 alignment;          // a text item's alignment: 0 left, 1 centred, 2 right
    ASBool centreHorizontally;  // a form item: centred across the rectangle
    ASBool centreVertically;    // a form item: centred up and down the rectangle
    ASFixed scale;              // a form item: an extra factor (0 for none)
    ASBool destroyAfterUse;     // the form is destroyed when the list is drawn with the flag
};

struct FormsHFT {
    // The field's text settings (above).
    void (*GetFieldFontData)(CosObj field, FormsFontData* data);
    // The widget's MK and BS entries, and its rotation alone.
    void (*GetWidgetBorder)(PDAnnot widget, FormsBorderData* data);
    ASInt32 (*GetWidgetRotation)(PDAnnot widget);
    // Background (MK BG filled over the box) and border (MK BC stroked inside the box by the
    // style: S solid, D dashed [3], B beveled and I inset as solid with a lighter and a darker
    // inner edge, U a line along the bottom) drawn into a form over [0 0 width height]; null
    // when the widget has neither colour.
    CosObj (*DrawBackgroundAndBorder)(CosDoc doc, const FormsBorderData* border, ASFixed width,
                                      ASFixed height);
    // A standard layer of kind 0, 1, 2 or 4 (above), and the valid mark.
    CosObj (*StandardLayer)(CosDoc doc, ASInt32 kind);
    CosObj (*ValidMarkLayer)(CosDoc doc);
    // Viewers of version 5 and up. The layered appearance of a signature widget of width x
    // height (as on the page) turned by `rotation` degrees: layers[0..count-1] are n1 to n3
    // and, when count is 4 and layers[3].form is not null, n4. The layers are drawn in the
    // inner box [0 0 w' h'] (width and height swapped for 90 and 270); n0 is the background
    // and border drawn from `border` (standard layer 0 when that gives nothing); a null n1 is
    // standard layer 1 and a null n2 or n3 standard layer 0; n1 and n2 take their matrix (the
    // identity when null) and n3 is always scaled as an icon, [s 0 0 s dx dy] with d = 0.9 x
    // min(w', h'), s = d / 100, dx = (w' - d) / 2, dy = (h' - d) / 2, as is a null n1. Each
    // layer's matrix is then moved by (-w'/2, -h'/2), turned by (360 - rotation) degrees and
    // moved by (width/2, height/2). Answers the outer form: content "q 1 0 0 1 0 0 cm /FRM Do
    // Q", BBox [0 0 width height], Resources << /ProcSet [/PDF] /XObject << /FRM >> >>, no
    // Matrix; FRM
    // holds one line "q a b c d h v cm /n<i> Do Q" per layer, BBox [0 0 width height], Matrix
    // [1 0 0 1 0 0], Resources << /ProcSet [/PDF] /XObject << /n0 ... >> >>.
    CosObj (*LayeredAppearance)(CosDoc doc, const FormsLayer* layers, ASInt32 count,
                                const FormsBorderData* border, ASFixed width, ASFixed height,
                                ASInt32 rotation);
    // Viewers of version 5 and up. The items placed in `box` and merged into one form
    // (PagePDEContent MergeForms over [0 0 box width, box height]); null when no item is
    // placed. b is the border width (0 for a null border):
    //   - a form item with a form and a rectangle at least one unit high: f is the form's
    //     BBox through its Matrix; s = min((rect width - 2b) / f width, (rect height - 2b) /
    //     f height), times `scale` when not 0; x = rect left + 2b - s x f left, or the
    //     rectangle's centre - s x f's centre when centred across; y likewise from the
    //     bottoms; the form's Matrix becomes its Matrix times [s 0 0 s x-box.left
    //     y-box.bottom];
    //   - a text item with at least one line and a rectangle at least one unit high: its
    //     lines laid out (above, with 655 and 144) over the rectangle's size, moved to the
    //     rectangle's lower left corner (less box.left and box.bottom);
    //   - other items are skipped.
    // With `destroy`, the placed forms and the forms of items marked destroy-after-use are
    // destroyed afterwards (their handles too). The text forms it makes are dropped once
    // merged, as nothing else refers to them.
    CosObj (*ListToForm)(CosDoc doc, const ASFixedRect* box, const FormsListItem* items,
                         const FormsFontData* font, const FormsBorderData* border, ASBool destroy);
    // Text laid out (above) into a form over [0 0 width height].
    CosObj (*LayoutText)(CosDoc doc, const char* text, ASFixed width, ASFixed height,
                         const FormsFontData* font, const FormsBorderData* border,
                         ASInt32 alignment, ASFixed smallestSize, ASInt32 largestSize);
};

// The viewer's system fonts: the standard Helvetica only.
struct PDSysFontHFT {
    // A direct font dictionary of a standard font, not embedded (/Type /Font /Subtype /Type1
    // /BaseFont /Helvetica /Encoding /WinAnsiEncoding); raises kASErrNotSupported for any
    // font but Helvetica.
    CosObj (*CreateFontDict)(CosDoc doc, ASAtom baseFont);
    // The width of UTF-8 text in the font, in thousandths of the font size (as WinAnsi).
    ASInt32 (*TextWidth)(ASAtom baseFont, const char* text);
};

// Page-content editing: forms merged into one.
struct PagePDEContentHFT {
    // One new form over `box` whose content is each form's content in turn, as the form
    // XObject would draw it (q, its Matrix, its BBox as clip, its content, Q), compressed
    // (Filter FlateDecode); the forms' resources merged, a name that two forms use for
    // different objects renamed in the later one's content. The forms stay as they are.
    CosObj (*MergeForms)(CosDoc doc, const CosObj* forms, ASInt32 count, const ASFixedRect* box);
};

// ---- Tables whose operations come with later work ------------------------------------------
// Offered so that a plug-in that requires them loads; each holds a reserved slot only.
struct ReservedHFT {
    void (*reserved)();
};
using PDFEditWriteHFT = ReservedHFT;
using PDFEditReadHFT = ReservedHFT;
using PDSWriteHFT = ReservedHFT;
using PDSReadHFT = ReservedHFT;
using ASExtraHFT = ReservedHFT;
using AcroViewSweetPeaHFT = ReservedHFT;
using AcroColorHFT = ReservedHFT;
