// A plug-in of the viewer for the host's tests. It registers the signature handler
// "Qvt.TestSign": at commit it writes a signature dictionary whose Contents is an
// ASCIIHexDecode stream of 12,288 blanks and whose ByteRange holds placeholders; at finish
// it fills the ranges in, asks for the MD5 digest of the ranges and writes the digest's
// hexadecimal text over the start of Contents. Validation checks that the signed bytes end
// at an end-of-file marker and that the digest still matches.
//
// Environment: QVT_TEST_PLUGIN_REPORT names a file that finish appends its findings to
// ("contents <offset> <length> <data offset> <data length>", "ranges <o> <o + n> <rest>",
// "digest <hex>"); QVT_TEST_PLUGIN_FAULT makes finish fail on purpose: "finish" (refuses
// after filling in), "long-array" (an array longer than the ByteRange place), "long-text"
// (a text beyond the Contents data), or leave a signature unfinished: "blanks" (the ranges
// filled in, Contents left as its blanks). QVT_TEST_PLUGIN_FILTER names the filter of the
// handler and its signatures in place of "Qvt.TestSign" (another handler's dictionaries).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "pdfhost/plugin.h"

namespace {

// The tables arrive in three steps: PlugInMain sets gCore, Handshake sets gSupport, gCos, gModel
// and gView, and ImportReplaceAndRegister sets gDigSig and gForms. A helper may be used only once
// its table is there: A() needs gSupport, and Wrap() needs gCore and gExtension. gForms may stay
// null.
const CoreHFT* gCore = nullptr;
const AcroSupportHFT* gSupport = nullptr;
const CosHFT* gCos = nullptr;
const PDModelHFT* gModel = nullptr;
const AcroViewHFT* gView = nullptr;
const DigSigHFT* gDigSig = nullptr;
const FormsHFT* gForms = nullptr;
ExtensionID gExtension = 0;
// The major version of the AcroView table, set by Import(). It decides which end-of-file offset
// Check() looks for and whether the validity text callback is registered.
int gViewerMajor = 0;

// The one signature in progress and the last validation (one field per run in the tests).
DSEntry gEntries[2];
// Only the address matters: NewSigData hands it out as the signature's data, and nothing here
// reads the value.
int gSigData = 0;
// Uses the codes that Check() returns and starts as 1, unknown. Validate, Unvalidate and Revert
// change it; the text and state callbacks only read it.
ASInt32 gState = 1;
ASInt32 gPreviousState = 1;
// True between Unvalidate and Revert, so that a repeated Unvalidate cannot overwrite the
// remembered state.
bool gUnvalidated = false;

// Counted before encoding. ASCIIHexDecode data takes two digits a byte, so the blanks fill at
// least 24,576 characters in the file.
constexpr size_t kContentsSize = 12288;

ASAtom A(const char* text) { return gSupport->AtomFromString(text); }

// Returning the type that came in lets the compiler check each callback against the field it is
// assigned to, although the core table deals only in void pointers.
template <class F>
F Wrap(F function) {
    return reinterpret_cast<F>(
        gCore->CreateCallback(gExtension, reinterpret_cast<void*>(function)));
}

const void* Import(const char* name, ASVersion minimum) {
    ASVersion obtained = 0;
    const void* table = gCore->GetHFT(name, minimum, &obtained);
    if (table != nullptr && std::strcmp(name, "AcroView") == 0) {
        // The major version sits above the low 16 bits: 0x60000 gives 6 and 0x40000 gives 4.
        gViewerMajor = static_cast<int>(obtained >> 16);
    }
    return table;
}

// Each line is appended and the file closed at once, so several signatures add up in one report.
// Without the variable, or when the file cannot be opened, nothing is written and signing goes on.
void Report(const std::string& line) {
    const char* path = std::getenv("QVT_TEST_PLUGIN_REPORT");
    if (path == nullptr) {
        return;
    }
    if (FILE* file = std::fopen(path, "a"); file != nullptr) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// The whole value must match, so one run can ask for one fault only.
bool Fault(const char* which) {
    const char* fault = std::getenv("QVT_TEST_PLUGIN_FAULT");
    return fault != nullptr && std::strcmp(fault, which) == 0;
}

// Registration and CommitSign both ask here, which keeps the handler's name and the Filter of its
// signatures the same. An empty variable counts as unset.
const char* FilterName() {
    const char* filter = std::getenv("QVT_TEST_PLUGIN_FILTER");
    return filter != nullptr && *filter != '\0' ? filter : "Qvt.TestSign";
}

// The numbers are stored as 32-bit integers, so each value must fit in that range.
CosObj IntegerArray(CosDoc doc, std::initializer_list<ASInt64> values) {
    CosObj array = gCos->NewArray(doc, false, static_cast<ASInt32>(values.size()));
    for (ASInt64 value : values) {
        gCos->ArrayAppend(array, gCos->NewInteger(doc, false, static_cast<ASInt32>(value)));
    }
    return array;
}

// Values become 16.16 fixed-point numbers with the rest cut off: 0.9 * 65536 = 58982.4 is stored
// as 58982.
CosObj NumberArray(CosDoc doc, std::initializer_list<double> values) {
    CosObj array = gCos->NewArray(doc, false, static_cast<ASInt32>(values.size()));
    for (double value : values) {
        gCos->ArrayAppend(array, gCos->NewFixed(doc, false, static_cast<ASFixed>(value * 65536)));
    }
    return array;
}

ASFixed Fixed(double value) { return static_cast<ASFixed>(value * 65536); }

// Puts the widget's colours and border: light blue background, border in `border` colour.
void PutColours(CosDoc doc, PDAnnot widget, std::initializer_list<double> border) {
    // A new MK replaces the widget's old one whole. With an empty `border` neither BC nor BS is
    // written, which is how the extra widgets of DrawAppearances get a background only.
    CosObj mk = gCos->NewDict(doc, false, 2);
    gCos->DictPut(mk, A("BG"), NumberArray(doc, {0.9, 0.9, 1}));
    if (border.size() != 0) {
        gCos->DictPut(mk, A("BC"), NumberArray(doc, border));
        CosObj bs = gCos->NewDict(doc, false, 2);
        gCos->DictPut(bs, A("W"), gCos->NewInteger(doc, false, 3));
        gCos->DictPut(bs, A("S"), gCos->NewName(doc, false, A("S")));
        gCos->DictPut(widget, A("BS"), bs);
    }
    gCos->DictPut(widget, A("MK"), mk);
}

// The widget's appearance: the layered appearance over its rectangle with n1 and n2.
void PutAppearance(CosDoc doc, PDAnnot widget, CosObj n1, CosObj n2) {
    // Border and rotation are read back from the widget, so callers run PutColours first. A layer
    // of 0 stands for none; the extra widgets pass 0 for n2, and the last two places are empty
    // throughout.
    FormsBorderData border{};
    gForms->GetWidgetBorder(widget, &border);
    ASFixedRect rect{};
    gModel->AnnotGetRect(widget, &rect);
    const FormsLayer layers[4] = {{n1, nullptr}, {n2, nullptr}, {0, nullptr}, {0, nullptr}};
    CosObj outer = gForms->LayeredAppearance(doc, layers, 4, &border, rect.right - rect.left,
                                             rect.top - rect.bottom, border.rotation);
    // Only N, the normal appearance, is given; there are none for rollover or a pressed button.
    CosObj ap = gCos->NewDict(doc, false, 1);
    gCos->DictPut(ap, A("N"), outer);
    gModel->AnnotPutAP(widget, ap);
}

void DrawAppearances(PDDoc pd, CosObj field, PDAnnot annot) {
    const CosDoc doc = gModel->DocGetCosDoc(pd);
    // Size 0 in a DA string asks for a size chosen to fit, and the three numbers before rg make
    // the text red. The string must be in the field before the font data is read from it.
    const char* da = "/Helv 0 Tf 1 0 0 rg";
    gCos->DictPut(field, A("DA"), gCos->NewString(doc, false, da, std::strlen(da)));
    PutColours(doc, annot, {0, 0, 1});
    FormsFontData font{};
    gForms->GetFieldFontData(field, &font);
    FormsBorderData border{};
    gForms->GetWidgetBorder(annot, &border);
    ASFixedRect rect{};
    gModel->AnnotGetRect(annot, &rect);
    // The forms are drawn from their own origin, so only the width and height of the page
    // rectangle are kept.
    const ASFixed w = rect.right - rect.left;
    const ASFixed h = rect.top - rect.bottom;
    const char* const lines[] = {"Signed by: Test", "Date: 2026-12-16", nullptr};
    FormsListItem image{};
    image.form = gForms->StandardLayer(doc, 4);
    // Read as left, top, right, bottom. The text takes the first 130 units and the image the rest:
    // a widget 200 wide leaves 70 for the image.
    image.rect = ASFixedRect{Fixed(130), h, w, 0};
    image.centreHorizontally = true;
    image.centreVertically = true;
    image.destroyAfterUse = true;
    FormsListItem text{};
    // The two items form a chain that starts at the text. They and the lines live on this stack
    // frame, so the form has to be built before the function returns.
    text.next = &image;
    text.lines = lines;
    text.rect = ASFixedRect{0, h, Fixed(130), 0};
    const ASFixedRect box{0, h, w, 0};
    CosObj n2 = gForms->ListToForm(doc, &box, &text, &font, &border, true);
    PutAppearance(doc, annot, gForms->StandardLayer(doc, 0), n2);

    // One widget per layer, each added to the page of the signed widget.
    CosObj page = gCos->DictGet(annot, A("P"));
    CosObj annots = gCos->DictGet(page, A("Annots"));
    struct Place {
        int kind;  // -1: the valid mark
        double x, y;
    };
    // Squares of 100 set 120 apart leave gaps of 20. The first one covers 72, 600 to 172, 700, and
    // the valid mark gets a row of its own below.
    const Place places[] = {
        {0, 72, 600}, {1, 192, 600}, {2, 312, 600}, {4, 432, 600}, {-1, 72, 450}};
    for (const Place& place : places) {
        // Indirect, so that the page's Annots array holds a reference to it. The widget joins the
        // page only and is not added to the form's fields.
        CosObj widget = gCos->NewDict(doc, true, 6);
        gCos->DictPut(widget, A("Type"), gCos->NewName(doc, false, A("Annot")));
        gCos->DictPut(widget, A("Subtype"), gCos->NewName(doc, false, A("Widget")));
        // In the annotation flags the value 4 is the Print bit.
        gCos->DictPut(widget, A("F"), gCos->NewInteger(doc, false, 4));
        gCos->DictPut(widget, A("Rect"),
                      NumberArray(doc, {place.x, place.y, place.x + 100, place.y + 100}));
        PutColours(doc, widget, {});
        CosObj layer =
            place.kind < 0 ? gForms->ValidMarkLayer(doc) : gForms->StandardLayer(doc, place.kind);
        PutAppearance(doc, widget, layer, 0);
        gCos->ArrayAppend(annots, widget);
    }
}

// ---- The handler ----

ASBool NewSigData(PDDoc doc, void*, void** sigData) {
    // A nonzero answer means that the document may not be changed, and refusing here stops before
    // any object is made.
    if (gModel->DocPermRequest(doc, PDPermReqObjDoc, PDPermReqOprModify, nullptr) != 0) {
        return false;
    }
    *sigData = &gSigData;
    return true;
}

// Builds the signature with placeholders, since neither the digest nor the offsets are known until
// the file is written. The two entries tell the host which objects to locate; Finish reads their
// places from the same static array, which therefore has to outlive this call. A raise anywhere in
// the body becomes a false return.
ASBool CommitSign(PDDoc doc, void*, CosObj field, PDAnnot annot, DSEntry** entries,
                  ASInt32* count) {
    DURING
    if (const char* appearance = std::getenv("QVT_TEST_PLUGIN_APPEARANCE");
        appearance != nullptr && gForms != nullptr) {
        // Needs both the variable and the Forms table, so a viewer without that table can still
        // sign.
        DrawAppearances(doc, field, annot);
    }
    const CosDoc cos = gModel->DocGetCosDoc(doc);
    CosObj dict = gCos->NewDict(cos, true, 10);
    gCos->DictPut(dict, A("Type"), gCos->NewName(cos, false, A("Sig")));
    gCos->DictPut(dict, A("Filter"), gCos->NewName(cos, false, A(FilterName())));
    gCos->DictPut(dict, A("SubFilter"), gCos->NewName(cos, false, A("6")));
    const char* date = "D:20261216120000Z";
    gCos->DictPut(dict, A("M"), gCos->NewString(cos, false, date, std::strlen(date)));
    CosObj attributes = gCos->NewDict(cos, false, 1);
    gCos->DictPut(attributes, A("Filter"), gCos->NewName(cos, false, A("ASCIIHexDecode")));
    const std::string blanks(kContentsSize, ' ');
    CosObj contents = gCos->NewStream(cos, blanks.data(), blanks.size(), attributes);
    gCos->DictPut(dict, A("Contents"), contents);
    // The largest 32-bit integer has ten digits. No number that Finish later writes in its place
    // can be longer, so the array never outgrows its room.
    CosObj byteRange = IntegerArray(cos, {0, 2147483647, 2147483647, 2147483647});
    gCos->DictPut(dict, A("ByteRange"), byteRange);
    gCos->DictRemove(field, A("V"));
    gCos->DictPut(field, A("V"), dict);
    // The offsets and lengths start at zero and are known only after the document has been
    // written.
    gEntries[0] = DSEntry{byteRange, 0, 0, 0, 0};
    gEntries[1] = DSEntry{contents, 0, 0, 0, 0};
    *entries = gEntries;
    *count = 2;
    HANDLER
    return false;
    END_HANDLER
    return true;
}

// Runs on the written file and depends on its order of steps: the ranges lie within the signed
// bytes and must be in place before the digest is taken, while Contents lies outside them and can
// be filled afterwards.
ASBool Finish(PDDoc doc, void*, CosObj, PDAnnot) {
    DURING
    const CosDoc cos = gModel->DocGetCosDoc(doc);
    const ASFile file = gModel->DocGetFile(doc);
    const ASInt64 length = gSupport->FileGetLength(file);
    const ASInt64 o = gEntries[1].offset;
    const ASInt64 n = gEntries[1].length;
    // The two ranges leave out exactly the Contents value. With a length of 50000, o = 20000 and n
    // = 24600 they are 0 20000 and 44600 5400, and 44600 + 5400 reaches the end of the file.
    CosObj ranges = Fault("long-array")
                        ? IntegerArray(cos, {0, o, o + n, length - o - n, 2147483647, 2147483647})
                        : IntegerArray(cos, {0, o, o + n, length - o - n});
    gDigSig->WriteArrayInPlace(doc, ranges, &gEntries[0]);
    uint8_t digest[16];
    gDigSig->ByteRangeDigest(file, ranges, digest);
    char* hex = gDigSig->BytesToHex(digest, sizeof digest);
    // Copied first, because the buffer has to go back through the core table's Free and the text
    // is still needed below.
    const std::string text = hex;
    gCore->Free(hex);
    if (Fault("long-text")) {
        // One character more than the data place holds, the smallest text that does not fit.
        const std::string tooLong(static_cast<size_t>(gEntries[1].dataLength) + 1, '0');
        gDigSig->WriteStreamText(doc, &gEntries[1], tooLong.data(), tooLong.size());
    }
    if (!Fault("blanks")) {
        // The 16 digest bytes make 32 digits. What follows them in Contents keeps the encoded
        // blanks.
        gDigSig->WriteStreamText(doc, &gEntries[1], text.data(), text.size());
    }
    // Reached only when the writes above raised nothing, so a report line stands for a completed
    // step.
    Report("contents " + std::to_string(o) + " " + std::to_string(n) + " " +
           std::to_string(gEntries[1].dataOffset) + " " + std::to_string(gEntries[1].dataLength));
    Report("ranges " + std::to_string(o) + " " + std::to_string(o + n) + " " +
           std::to_string(length - o - n));
    Report("digest " + text);
    HANDLER
    return false;
    END_HANDLER
    return !Fault("finish");
}

struct EofSearch {
    ASInt64 wanted;
    bool found;
};

// Called once for each marker. Returning true keeps the search going even after a match, so the
// result is carried in `found`.
ASBool MatchEof(ASInt64 offset, void* data) {
    auto* search = static_cast<EofSearch*>(data);
    if (offset == search->wanted) {
        search->found = true;
    }
    return true;
}

// The state of a signature: 4 valid, 2 invalid, 1 never filled in.
ASInt32 Check(PDDoc doc, CosObj field) {
    // Starts as invalid, and only the comparison at the end can turn it into something else.
    ASInt32 state = 2;
    DURING
    CosObj v = gCos->DictGet(field, A("V"));
    CosObj ranges = gCos->DictGet(v, A("ByteRange"));
    CosObj contents = gCos->DictGet(v, A("Contents"));
    if (v == 0 || ranges == 0 || contents == 0) {
        // A plain return would leave the exception frame in place; this macro removes it first.
        E_RTRN_VAL(2);
    }
    // The third and fourth numbers are the start and length of the second range, so their sum is
    // where the signed bytes end: 44600 + 5400 = 50000.
    const ASInt64 s = gCos->IntegerValue(gCos->ArrayGet(ranges, 2));
    const ASInt64 l = gCos->IntegerValue(gCos->ArrayGet(ranges, 3));
    // The offset looked for depends on the viewer: for an end at 50000 it is 49999 from version 6
    // on and 50000 before.
    EofSearch search{gViewerMajor >= 6 ? s + l - 1 : s + l, false};
    const ASFile file = gModel->DocGetFile(doc);
    if (!gDigSig->EnumEofs(file, MatchEof, &search) || !search.found) {
        E_RTRN_VAL(2);
    }
    uint8_t digest[16];
    // Uses the ranges stored in the signature, so it repeats the computation of Finish on the file
    // as it is now.
    gDigSig->ByteRangeDigest(file, ranges, digest);
    char data[16];
    const ASStm stm = gCos->StreamOpen(contents);
    // The stream decodes the hexadecimal text, so 16 bytes here are the first 32 digits that
    // Finish wrote.
    const ASInt32 got = gCos->StmRead(data, sizeof data, stm);
    gCos->StmClose(stm);
    // A room never filled in decodes to blanks only; a digest may begin with a blank byte.
    if (got == 16 && std::memcmp(data, digest, 16) == 0) {
        state = 4;
    } else if (std::all_of(data, data + got, [](char c) { return c == ' '; })) {
        // An empty read ends here too, since all_of holds for no bytes.
        state = 1;  // never filled in
    } else {
        state = 2;
    }
    // A damaged signature, for example one with a value of the wrong type, counts as invalid and
    // does not pass its exception on to the host.
    HANDLER
    state = 2;
    END_HANDLER
    return state;
}

ASInt32 Validate(PDDoc doc, CosObj field, PDAnnot) {
    gPreviousState = gState;
    gState = Check(doc, field);
    return gState;
}

// Answers from the last validation without looking at the document again.
ASInt32 GetValidState(PDDoc, CosObj, PDAnnot) { return gState; }

// Remembers the state and shows the signature as unknown. From state 4 the first call saves 4 and
// sets 1; a second call without the guard would save that 1, and Revert could no longer bring back
// the 4.
void Unvalidate(PDDoc, CosObj, PDAnnot) {
    if (gUnvalidated) {
        return;
    }
    gUnvalidated = true;
    gPreviousState = gState;
    gState = 1;
}

// Clearing the flag lets the next Unvalidate save a state again.
void Revert(PDDoc, CosObj, PDAnnot) {
    gState = gPreviousState;
    gUnvalidated = false;
}

const char* StateText(ASInt32 state) {
    return state == 4   ? "Signature is valid"
           : state == 2 ? "Signature is invalid"
                        : "Signature validity is unknown";
}

ASText ValidityText(PDDoc, CosObj, PDAnnot) { return gSupport->TextFromUtf8(StateText(gState)); }

// Validates afresh before showing the text, so opening the properties also updates the state that
// the other callbacks report.
ASInt32 Properties(PDDoc doc, CosObj field, PDAnnot annot) {
    const std::string text =
        std::string("Signature properties: ") + StateText(Validate(doc, field, annot));
    gView->AlertNote(text.c_str());
    return 1;
}

// ---- The plug-in's life ----

ASBool ExportHFTs() { return true; }

// Runs after Handshake, because A(), Wrap() and Import() rely on what that sets. Without the
// DigSigHFT table there is nothing to register with, and the plug-in gives up; a missing Forms
// table only turns the drawn appearances off.
ASBool ImportReplaceAndRegister() {
    gDigSig = static_cast<const DigSigHFT*>(Import("DigSigHFT", 1));
    if (gDigSig == nullptr) {
        return false;
    }
    gForms = static_cast<const FormsHFT*>(Import("Forms", 0x10001));
    // Static, so the record stays valid after this function returns, and the fields not set below
    // are zero.
    static DigSigHandlerRec handler{};
    handler.size = sizeof handler;
    handler.uiName = "Test Signature";
    handler.filterName = A(FilterName());
    handler.canSign = true;
    handler.canValidate = true;
    handler.newSigData = Wrap(NewSigData);
    handler.commitSign = Wrap(CommitSign);
    handler.finish = Wrap(Finish);
    handler.validate = Wrap(Validate);
    handler.getValidState = Wrap(GetValidState);
    handler.properties = Wrap(Properties);
    handler.unvalidate = Wrap(Unvalidate);
    handler.revertValidity = Wrap(Revert);
    // For older viewers the field stays null.
    if (gViewerMajor >= 6) {
        handler.getValidityText = Wrap(ValidityText);
    }
    // Comes last, when every callback is in the record.
    gDigSig->RegisterHandler(gExtension, &handler);
    return true;
}

ASBool Init() { return true; }
ASBool Unload() { return true; }

// Both the version passed in and the one inside the record must match before any other field is
// used. Returning false turns the plug-in down.
ASBool Handshake(ASUns32 version, PIHandshakeData* data) {
    if (version != kHandshakeVersion || data == nullptr ||
        data->handshakeVersion != kHandshakeVersion) {
        return false;
    }
    // Needed before the first Wrap(), which makes callbacks under this number.
    gExtension = data->extensionId;
    // Several of these tables are not used further on; asking for them makes the handshake fail
    // when the viewer lacks one.
    static const char* const kRequired[] = {
        "AcroSupport", "Core",           "Cos",      "PDModel",  "PDFEditWrite", "PDFEditRead",
        "PDSysFont",   "PagePDEContent", "AcroView", "PDSWrite", "PDSRead",      "Win"};
    for (const char* name : kRequired) {
        if (Import(name, 0x40000) == nullptr) {
            return false;
        }
    }
    // Has to precede the A() call below, which works through this table.
    gSupport = static_cast<const AcroSupportHFT*>(Import("AcroSupport", 0x40000));
    gCos = static_cast<const CosHFT*>(Import("Cos", 0x40000));
    gModel = static_cast<const PDModelHFT*>(Import("PDModel", 0x40000));
    gView = static_cast<const AcroViewHFT*>(Import("AcroView", 0x40000));
    data->extensionName = A("QVT_TestSign");
    data->exportHFTs = Wrap(ExportHFTs);
    data->importReplaceAndRegister = Wrap(ImportReplaceAndRegister);
    data->init = Wrap(Init);
    data->unload = Wrap(Unload);
    return true;
}

}  // namespace

// The entry point, exported under its plain C name so that the host can look it up in the library.
// It only keeps the core table and hands over Handshake, which does the rest. The version answered
// is the lower of the viewer's and the plug-in's own.
extern "C" __attribute__((visibility("default"))) ASBool PlugInMain(ASUns32 viewerVersion,
                                                                    ASUns32* handshakeVersion,
                                                                    PIHandshakeProc* handshake,
                                                                    PIStartupData* startup) {
    if (startup == nullptr || startup->core == nullptr) {
        return false;
    }
    // Set before the host can call Handshake, whose imports go through this table.
    gCore = startup->core;
    *handshakeVersion = viewerVersion < kHandshakeVersion ? viewerVersion : kHandshakeVersion;
    *handshake = Handshake;
    return true;
}
