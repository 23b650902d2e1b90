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
    // The MD5 digest of the file's bytes that a ByteRange array [start length ...] names.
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
};

// ---- Tables whose operations come with later work ------------------------------------------
// Offered so that a plug-in that requires them loads; each holds a reserved slot only.
struct ReservedHFT {
    void (*reserved)();
};
using PDFEditWriteHFT = ReservedHFT;
using PDFEditReadHFT = ReservedHFT;
using PDSysFontHFT = ReservedHFT;
using PagePDEContentHFT = ReservedHFT;
using PDSWriteHFT = ReservedHFT;
using PDSReadHFT = ReservedHFT;
using ASExtraHFT = ReservedHFT;
using AcroViewSweetPeaHFT = ReservedHFT;
using AcroColorHFT = ReservedHFT;
using FormsHFT = ReservedHFT;
