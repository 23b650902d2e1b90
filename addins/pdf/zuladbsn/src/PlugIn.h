// zuladbsn's module state and the operations its sources share.
//
// The plug-in lives in the viewer's process, on the viewer's user-interface thread: one
// PlugInState per loaded module, set up by the handshake and the viewer's initialisation
// callback and torn down by its unload callback. The signature handler's callbacks, the
// signing steps and the appearance builders all work on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "pdfhost/plugin.h"
#include "win/types.h"

struct IVqWBUtil;

namespace qvt::zuladbsn {

inline constexpr char kLogTag[] = "vqpdfsec";

// The registry key of the signature block's settings.
inline constexpr char kSignBlockPositionKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";

// Display flags of a signature (also the dictionary's L).
inline constexpr ASInt32 kShowSignBmp = 0x40;
inline constexpr ASInt32 kShowSignText = 0x20;
inline constexpr ASInt32 kShowSubject = 0x10;
inline constexpr ASInt32 kShowLocation = 0x08;
inline constexpr ASInt32 kShowReason = 0x04;
inline constexpr ASInt32 kShowTime = 0x02;
inline constexpr ASInt32 kShowLabels = 0x01;
inline constexpr ASInt32 kShowAll = 0x7F;

// The record of one signature.
struct SigInfo {
    SigInfo() = default;
    SigInfo(const SigInfo&) = delete;
    SigInfo& operator=(const SigInfo&) = delete;
    // Deletes the signature-data file the record names: it holds the signer's strokes.
    ~SigInfo();

    std::string name;      // at most 29 bytes
    std::string location;  // at most 49
    std::string reason;    // at most 99
    std::string blob;      // the prepared container, then the signed one
    std::string sigDataFile;
    ASInt32 sigDataSize = 0;
    ASInt32 eofCount = 0;
    ASInt32 revision = 0;
    int64_t signedEnd = 0;
    int64_t fileLength = 0;
    ASInt32 revisionFound = 0;
    ASAtom dateKey = 0;
    PDDoc document = 0;
    CosObj field = 0;
    PDAnnot annotation = 0;
    CosObj image = 0;
    ASInt32 previousState = 0;
    ASInt32 state = 0;
    DSEntry entries[2] = {};  // 0: ByteRange, 1: Contents
    ASFixed width = 0;
    ASFixed height = 0;
    ASInt32 interactive = 0;
    ASInt32 unvalidated = 0;
    ASAtom position = 0;
    ASInt32 flags = 0;
    // The signer of the container as its verification found it (empty until a validation
    // finds the signature valid): the name shown as the signer. The texts above that come
    // from the signature dictionary are the signer's claims, which no signature covers.
    std::string verifiedName;
};

// A singly linked list of keyed values: the document list (documents paired with their own
// lists) and each document's list of signature records. Lookups and removals take the first
// match in insertion order; appends do not look for duplicates.
class SigDocList {
public:
    // A value: a signature record or a document's list.
    struct Value {
        std::unique_ptr<SigInfo> info;
        std::unique_ptr<SigDocList> list;
        explicit operator bool() const { return info || list; }
    };
    // Tells whether a stored pointer key names the same thing as the one looked for (two
    // handles of the viewer may name one object).
    using Same = bool (*)(uintptr_t stored, uintptr_t wanted);

    SigDocList() = default;
    SigDocList(const SigDocList&) = delete;
    SigDocList& operator=(const SigDocList&) = delete;
    // Deletes every node; each record's signature-data file goes with it.
    virtual ~SigDocList();

    virtual void AppendByKey(ASAtom key, Value value);
    virtual void AppendByPointer(uintptr_t key, Value value);
    virtual Value RemoveByKey(ASAtom key);
    virtual Value RemoveByPointer(uintptr_t key, Same same = nullptr);
    virtual Value* FindByKey(ASAtom key);
    virtual Value* FindByPointer(uintptr_t key, Same same = nullptr);

    size_t Size() const { return nodes_.size(); }
    // Whether the record is one of this list's, and the record taken out of it (found by
    // its address, never read through it).
    bool Holds(const SigInfo* info) const;
    std::unique_ptr<SigInfo> Take(const SigInfo* info);

private:
    struct Node {
        uintptr_t pointerKey = 0;
        ASAtom key = 0;
        Value value;
    };
    std::vector<Node> nodes_;  // in insertion order
};

// The viewer's tables as obtained at the handshake.
struct ViewerTables {
    const CoreHFT* core = nullptr;
    const AcroSupportHFT* support = nullptr;
    const CosHFT* cos = nullptr;
    const PDModelHFT* model = nullptr;
    const AcroViewHFT* view = nullptr;
    const WinHFT* win = nullptr;
    const PDSysFontHFT* sysFont = nullptr;
    const PagePDEContentHFT* pageContent = nullptr;
    const DigSigHFT* digSig = nullptr;
    const FormsHFT* forms = nullptr;  // null when the viewer offers no forms layer
    ASVersion viewVersion = 0;        // of "AcroView"
};

struct PlugInState {
    ExtensionID extension = 0;
    HMODULE module = nullptr;
    ViewerTables tables;
    bool fullMode = true;
    bool comInitialised = false;
    // Full mode: the policy selection server and the signing control; verification-only
    // mode: the policy view and the verification-only signing control.
    com::DispatchDriver selection;
    com::DispatchDriver control;
    com::ComPtr<IVqWBUtil> wbUtil;
    bool registered = false;
    DigSigHandlerRec record{};
    char filterName[64] = {};
    char subFilter[64] = {};
    std::unique_ptr<SigDocList> documents;
    CosDoc currentDoc = 0;  // the document whose appearance is being built
};

PlugInState& State();
inline const ViewerTables& Tables() { return State().tables; }
// The viewer's major version (4, 5 or 6).
inline int ViewerMajor() { return static_cast<int>(State().tables.viewVersion >> 16); }
inline ASAtom Atom(const char* text) { return Tables().support->AtomFromString(text); }

// ---- Lifecycle and host binding ----------------------------------------------------------

// Imports the required and optional tables; false when a required one is missing.
bool ImportTables();
// Fills the handler record (once) and registers it with the viewer.
void RegisterSignatureHandler();
// The handler record as the viewer's version and "dwShowVerificationBMP" make it; the
// callbacks unwrapped (wrap turns each into what the viewer stores).
void BuildHandlerRecord(DigSigHandlerRec* record, int viewerMajor, void* (*wrap)(void*));
bool CreateSigningObjects();
void ReleaseSigningObjects();

// The string-table entry (at most 1024 characters); empty when there is none.
std::string LoadText(UINT id);
void ShowPluginError(UINT id);
// "Signature is Invalid." with the verification's reason for it; nothing for no reason.
void ShowInvalidReason(const std::string& reason);
void ShowErrorCode(HRESULT code);
// The registry reader: the user's value, else the machine's.
bool GetKeyValue(const char* subKey, const char* valueName, DWORD* value);
// "dwShowVerificationBMP", 1 when neither hive has it.
DWORD ShowVerificationBmp();

// The document's list of records; null when the document was never opened.
SigDocList* DocumentList(PDDoc doc);
// The record filed for a field of the document; null when there is none.
SigInfo* FindSigInfo(PDDoc doc, CosObj field);
// Files a record in its document's list under its field (once).
void FileSigInfo(PDDoc doc, std::unique_ptr<SigInfo> record);
bool IsFiled(PDDoc doc, const SigInfo* record);

// Handler callbacks.
void DSDocOpen(PDDoc doc);
void DSDocCloseAdb45(PDDoc doc);
void DSNoOp();
ASBool DSNewSigData(PDDoc doc, void* argument, void** sigData);
ASBool DSNewSigDataLegacy(PDDoc doc, void* argument, void** sigData);
ASBool DSCommitSign(PDDoc doc, void* sigData, CosObj field, PDAnnot annot, DSEntry** entries,
                    ASInt32* count);
ASBool DSFinish(PDDoc doc, void* sigData, CosObj field, PDAnnot annot);
ASInt32 DSValidateSig(PDDoc doc, CosObj field, PDAnnot annot);
ASInt32 DSGetValidState(PDDoc doc, CosObj field, PDAnnot annot);
ASInt32 DSProperties(PDDoc doc, CosObj field, PDAnnot annot);
void DSUnValidateSig(PDDoc doc, CosObj field, PDAnnot annot);
void DSRevertValidity(PDDoc doc, CosObj field, PDAnnot annot);
ASText DSGetValidityText(PDDoc doc, CosObj field, PDAnnot annot);

// ---- Validity updates, which signing redraws through ----------------------------------------

SigInfo* AddSigDocToArray(PDDoc doc, CosObj field, PDAnnot annot);
void UpdateValidity(PDDoc doc, CosObj field, PDAnnot annot, ASInt32 newState, bool noRedraw);

// ---- Validation -----------------------------------------------------------------------------

// The validity state that a result of the signing control's verification gives.
ASInt32 StateForResult(LONG result);
// An end-of-file marker's two places: just past "%%EOF", and past the end of line after it
// (the same when the file ends with the marker). The signed bytes of a signature end at
// one or the other, by the convention of the viewer that signed; a marker matches when
// either place is the signed end, so that no pair of signing and validating viewers
// disagrees.
struct EofMarker {
    int64_t atMarker = 0;
    int64_t pastEndOfLine = 0;
};
// The places of the marker a viewer of `viewerMajor` reported at `offset` (just past
// "%%EOF" from 6 on, past its end of line below), from the file's bytes just before the
// offset (up to two) and from it on (up to two).
EofMarker MarkerPlaces(int64_t offset, int viewerMajor, std::string_view before,
                       std::string_view after);
// The container at the start of a signature's Contents data: the DER element there, cut
// to the length its header gives (the blanks of the reserved room after it are no part of
// it); data that does not begin with a complete element, as it is.
std::string_view ContainerOf(std::string_view data);
// A signature's Contents data: a string's bytes, or a stream's data with its filters
// applied, read up to the stream's length.
std::string ContentsData(CosObj contents);
// Whether the field's V holds a signature: Contents whose data is more than the blanks of
// a reserved room that was never filled in.
bool HoldsSignature(CosObj field);
// The signature dictionary's key that names the digest of the signed byte ranges a signature
// was made over, and the one digest signatures are made over and verified with (a name, as
// the DigestMethod of a signature reference dictionary names digests). A dictionary without
// the key holds a signature over the ranges' MD5 digest (made before), which is invalid.
inline constexpr char kDigestMethodKey[] = "DigestMethod";
inline constexpr char kByteRangeDigest[] = "SHA256";
// The state of a signature's Contents checked against the SHA-256 digest of the signed byte
// ranges of the file.
ASInt32 ValidateSignatureContents(SigInfo* record, CosObj byteRange, ASFile file, CosObj contents);
// The signing control's verification of the container against the digest; its result.
LONG VerifySignatureBlob(const uint8_t* digest, size_t digestSize, const uint8_t* data,
                         size_t count, SigInfo* record);
// The record's validity text entry and the properties dialog's validity entry.
UINT ValidityTextId(const SigInfo& record);
UINT PropertiesTextId(const SigInfo& record);
// The properties dialog's extent line; empty when no revision ends at the signed end.
std::string ExtentText(const SigInfo& record);

// ---- Signing --------------------------------------------------------------------------------

// Calendar fields of a local time and the zone offset in effect then, in minutes east of
// UTC.
struct LocalDate {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 Sunday
    int offsetMinutes = 0;
};
LocalDate GetLocalDate(time_t when);
// "D:YYYYMMDDHHmmSS" and the zone: "Z", or "+HH'MM'" / "-HH'MM'".
std::string MakePDFDate(const LocalDate& date);
// A date of the PDF syntax as a person reads it: "2026-07-15 17:30:00 +05:30" ("UTC" for Z,
// no zone when it names none; only the fields it has). Any other text is returned unchanged.
std::string PDFDateText(std::string_view date);
// The viewer's device-independent path as the signing control shows it: "/C/Docs/a.pdf"
// is "C:\Docs\a.pdf"; a path whose first component is not one letter is passed unchanged.
std::string ToDosPath(const std::string& path);

bool CollectSignerData(SigInfo* record, const std::string& documentPath);
ASAtom GetSigDateKey(CosObj field);
void RemoveSigInfoFromDocArray(PDDoc doc, SigInfo* record);
// Whether the container of `count` bytes fits a Contents stream whose encoded data in the
// file is `room` bytes long: its hexadecimal text and room to spare for the end.
inline bool ContainerFits(int64_t count, int64_t room) { return 2 * count + 3 <= room; }
// The signature's offsets and lengths are written as 32-bit numbers: the largest file a
// signature can cover ends before 2 GiB.
inline constexpr int64_t kLargestSignedFile = 0x7FFFFFFF;

// ---- Appearance -----------------------------------------------------------------------------

// Where the signature image and the text go in the box [0 0 w h].
struct BoxSplit {
    ASFixedRect image{};
    ASFixedRect text{};
};
BoxSplit SplitBox(const std::string& position, ASFixed w, ASFixed h, int lines, bool image);

// The stroke drawing of a signature-data file: its content lines and its box; false when
// the file is missing, unreadable, not stroke data or a bitmap.
bool SignDocXObjGetSig(std::vector<std::string>* lines, const SigInfo& record, ASFixedRect* box);
// The same over the file's bytes.
bool StrokeDrawing(const std::vector<uint8_t>& data, std::vector<std::string>* lines,
                   ASFixedRect* box);

// The text lines of the signature layer, each ending with "\r".
std::vector<std::string> SignatureTextLines(const SigInfo& record, const std::string& date);

CosObj CreateAppearance(SigInfo* record, int flag);
CosObj CreateLayer1(PDDoc doc, ASInt32 state, const ASFixedRect& box, int flag);
void WriteAP(PDAnnot annot, CosObj appearance);

// ---- Cos helpers ----------------------------------------------------------------------------

// A 16.16 number as the viewer writes it (at most four decimals).
std::string FixedText(ASFixed value);
ASFixed ToFixed(double value);
double FromFixed(ASFixed value);

// A stream of the lines (up to the first empty one), each followed by a line feed when
// asked; FlateDecode when asked and longer than 300 bytes; BBox from the box or [0 0 100
// 100]; Resources << /ProcSet [/PDF] >> (handed back in *resources when asked).
CosObj SignDocCreateStreamFromStringArray(CosDoc doc, const std::vector<std::string>& lines,
                                          const ASFixedRect* box, CosObj* resources, bool lineFeeds,
                                          bool compress);
// Makes a stream a form XObject: Type, Subtype, FormType, BBox from the box when given,
// Matrix the given one times the stream's own (or either alone, or the identity).
void WrapFormXObject(CosDoc doc, CosObj stream, const ASFixedRect* box,
                     const ASFixedMatrix* matrix);
void CosObjMarkAndDestroy(CosObj* object);
CosObj FixedArray(CosDoc doc, std::initializer_list<ASFixed> values);

// Matrices of the layered appearance (PDF 1.7 §8.3.4): a × b applies a first.
ASFixedMatrix Multiply(const ASFixedMatrix& a, const ASFixedMatrix& b);
inline constexpr ASFixedMatrix kIdentity{kFixedOne, 0, 0, kFixedOne, 0, 0};

}  // namespace qvt::zuladbsn
