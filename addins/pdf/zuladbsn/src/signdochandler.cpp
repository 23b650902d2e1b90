// The signature handler: its record, the COM objects every signing step uses, the per-
// document lists of signature records, the error reporting, and the validity updates that
// redraw a signature's appearance.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PlugIn.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "res/resources.h"
#include "win/guard.h"
#include "win/module.h"
#include "win/paths.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::zuladbsn {
namespace {

// Both failure values are false, and failures are logged under this file's tag. The document
// callbacks share it, so their bodies return ASBool although the callbacks themselves are void.
constexpr win::GuardCodes<ASBool> kGuard{false, false, LogGuardFailure<kLogTag>};

constexpr char kUiName[] = "Inkwright Signature";
// The first and second of these ProgIDs are the pair for full mode, the third and fourth the pair
// for reader mode. CreateSigningObjects picks the pair by whether the first one can be created.
constexpr char kCommonProgId[] = "CommonAPI.common.1";
constexpr char kSigningControlProgId[] = "DIDOV.didovCtrl.1";
constexpr char kReaderViewProgId[] = "Zulbvwrpsui.Zulbvwrpsui.1";
constexpr char kReaderControlProgId[] = "ZULBVWRNR.ZulBVwrNrCtrl.1";

void Alert(const std::string& text) { Tables().view->AlertNote(text.c_str()); }

// An alert of the plug-in, named as the mode it runs in.
void PluginAlert(const std::string& text) {
    Alert((State().fullMode ? "Inkwright: " : "Quenda Reader: ") + text);
}

// The Same argument for lists keyed by a Cos object: two handles may differ as numbers and still
// denote one object, which only ObjEqual can tell.
bool SameObject(uintptr_t stored, uintptr_t wanted) {
    return Tables().cos->ObjEqual(static_cast<CosObj>(stored), static_cast<CosObj>(wanted));
}

// The wrap function used for the real registration. The callback is created in the name of this
// plug-in's extension, so State().extension must be set before the handler is registered.
void* WrapForViewer(void* function) {
    return Tables().core->CreateCallback(State().extension, function);
}

// Passes a function through the untyped wrap and casts the result back to its own type, so each
// assignment in BuildHandlerRecord is still checked against the type of the record's field.
template <class F>
F Slot(void* (*wrap)(void*), F function) {
    return reinterpret_cast<F>(wrap(reinterpret_cast<void*>(function)));
}

}  // namespace

// Built on the first call and kept at one address until the process ends. The viewer is given a
// pointer to the handler record inside it, so the state must not be moved or copied elsewhere.
PlugInState& State() {
    static PlugInState state;
    return state;
}

// ---- Records and lists ------------------------------------------------------------------

SigInfo::~SigInfo() {
    // The record owns its signature-data file, so destroying the record deletes the file. An empty
    // name means there is none. The stored name is mapped to a local path first, and an empty
    // mapping leaves the disk untouched.
    if (!sigDataFile.empty()) {
        const std::string path = win::MapPath(sigDataFile);
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
}

SigDocList::~SigDocList() = default;

// A node is filed either by atom or by pointer, and the unused key stays 0. Looking up 0 would
// therefore match nodes of the other kind, so callers have to rule it out beforehand.
void SigDocList::AppendByKey(ASAtom key, Value value) {
    nodes_.push_back(Node{0, key, std::move(value)});
}

void SigDocList::AppendByPointer(uintptr_t key, Value value) {
    nodes_.push_back(Node{key, 0, std::move(value)});
}

SigDocList::Value SigDocList::RemoveByKey(ASAtom key) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (it->key == key) {
            // The value is moved out before the erase, which destroys the node; ownership passes
            // to the caller. Only the first match is removed, and without a match the result is an
            // empty value.
            Value value = std::move(it->value);
            nodes_.erase(it);
            return value;
        }
    }
    return {};
}

SigDocList::Value SigDocList::RemoveByPointer(uintptr_t key, Same same) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        // Plain equality is tried first and the Same function only after it. Without a Same
        // function, as for documents, only an identical pointer matches.
        if (it->pointerKey == key || (same != nullptr && same(it->pointerKey, key))) {
            Value value = std::move(it->value);
            nodes_.erase(it);
            return value;
        }
    }
    return {};
}

SigDocList::Value* SigDocList::FindByKey(ASAtom key) {
    for (Node& node : nodes_) {
        if (node.key == key) {
            return &node.value;
        }
    }
    return nullptr;
}

// The result points into the list itself: it is borrowed, and must not be used once its node has
// been removed.
SigDocList::Value* SigDocList::FindByPointer(uintptr_t key, Same same) {
    for (Node& node : nodes_) {
        if (node.pointerKey == key || (same != nullptr && same(node.pointerKey, key))) {
            return &node.value;
        }
    }
    return nullptr;
}

// Compares addresses only and never reads through info, so it can also be asked about a pointer
// whose record may already be gone.
bool SigDocList::Holds(const SigInfo* info) const {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [&](const Node& node) { return node.value.info.get() == info; });
}

// Hands the record to the caller without destroying it, so its signature-data file survives the
// removal. The emptied node is dropped from the list.
std::unique_ptr<SigInfo> SigDocList::Take(const SigInfo* info) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (it->value.info.get() == info) {
            std::unique_ptr<SigInfo> taken = std::move(it->value.info);
            nodes_.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// Null both before any document has been filed and for a document that is not listed. The outer
// list maps a document to its inner list, and the inner list maps fields to records.
SigDocList* DocumentList(PDDoc doc) {
    if (!State().documents) {
        return nullptr;
    }
    SigDocList::Value* entry = State().documents->FindByPointer(doc);
    return entry != nullptr ? entry->list.get() : nullptr;
}

SigInfo* FindSigInfo(PDDoc doc, CosObj field) {
    SigDocList* list = DocumentList(doc);
    // Field 0 is refused here because it would equal the unused pointer key of a node filed by
    // atom.
    if (list == nullptr || field == 0) {
        return nullptr;
    }
    SigDocList::Value* entry = list->FindByPointer(field, SameObject);
    return entry != nullptr ? entry->info.get() : nullptr;
}

// Reads record->field, so unlike Holds it needs a live record. It is true only if the first record
// found for the field is this very one; another record of the same field gives false.
bool IsFiled(PDDoc doc, const SigInfo* record) {
    SigDocList* list = DocumentList(doc);
    if (list == nullptr || record == nullptr || record->field == 0) {
        return false;
    }
    SigDocList::Value* entry = list->FindByPointer(record->field, SameObject);
    return entry != nullptr && entry->info.get() == record;
}

void FileSigInfo(PDDoc doc, std::unique_ptr<SigInfo> record) {
    SigDocList* list = DocumentList(doc);
    if (list == nullptr) {
        // A document the viewer never announced: it gets its list now.
        DSDocOpen(doc);
        list = DocumentList(doc);
    }
    // The field is read before the record is moved into the value, since record is null
    // afterwards. No check for an earlier record of the field is made here; UpdateValidity looks
    // with FindSigInfo first.
    const CosObj field = record->field;
    SigDocList::Value value;
    value.info = std::move(record);
    list->AppendByPointer(field, std::move(value));
}

// If the record found is the one passed in, it is destroyed on return together with its
// signature-data file, and the caller's pointer must not be used again.
void RemoveSigInfoFromDocArray(PDDoc doc, SigInfo* record) {
    SigDocList* list = DocumentList(doc);
    if (list == nullptr || record == nullptr) {
        return;
    }
    // The record itself, wherever it was filed: the value goes with this scope.
    SigDocList::Value removed = list->RemoveByPointer(record->field, SameObject);
    if (removed.info && removed.info.get() != record) {
        // Another record of the same field: put it back.
        const CosObj field = removed.info->field;
        list->AppendByPointer(field, std::move(removed));
    }
}

// ---- The handler record -----------------------------------------------------------------

void BuildHandlerRecord(DigSigHandlerRec* record, int viewerMajor, void* (*wrap)(void*)) {
    *record = DigSigHandlerRec{};
    // The record was cleared just above, so a slot that is not assigned below stays null.
    record->size = sizeof(DigSigHandlerRec);
    record->uiName = kUiName;
    record->filterName = Atom(State().filterName);
    record->canSign = 1;
    record->canValidate = 1;
    record->docOpen = Slot(wrap, DSDocOpen);
    record->docClose = Slot(wrap, DSDocCloseAdb45);
    record->reserved1 = Slot(wrap, DSNoOp);
    // Viewer 4 gets the legacy callback, viewer 5 and later the current one.
    record->newSigData =
        viewerMajor >= 5 ? Slot(wrap, DSNewSigData) : Slot(wrap, DSNewSigDataLegacy);
    record->commitSign = Slot(wrap, DSCommitSign);
    record->finish = Slot(wrap, DSFinish);
    record->reserved2 = Slot(wrap, DSNoOp);
    record->validate = Slot(wrap, DSValidateSig);
    record->getValidState = Slot(wrap, DSGetValidState);
    record->properties = Slot(wrap, DSProperties);
    record->unvalidate = Slot(wrap, DSUnValidateSig);
    record->revertValidity = Slot(wrap, DSRevertValidity);
    record->reserved3 = nullptr;
    // The validity text slot is filled only from viewer 6 on, and only if the setting is
    // explicitly 0. ShowVerificationBmp gives 1 when the setting cannot be read, so by default the
    // slot stays null.
    if (viewerMajor >= 6 && ShowVerificationBmp() == 0) {
        record->getValidityText = Slot(wrap, DSGetValidityText);
    }
}

void RegisterSignatureHandler() {
    PlugInState& state = State();
    // The names must be filled in before BuildHandlerRecord, which turns filterName into an atom.
    // A text longer than its buffer is cut.
    std::snprintf(state.filterName, sizeof state.filterName, "%s",
                  LoadText(IDS_FILTER_NAME).c_str());
    std::snprintf(state.subFilter, sizeof state.subFilter, "%s", LoadText(IDS_SUBFILTER).c_str());
    // The record is built once. A later call registers the same record again without creating a
    // second set of viewer callbacks.
    if (!state.registered) {
        BuildHandlerRecord(&state.record, ViewerMajor(), WrapForViewer);
        state.registered = true;
    }
    Tables().digSig->RegisterHandler(state.extension, &state.record);
}

// ---- The COM objects --------------------------------------------------------------------

bool CreateSigningObjects() {
    PlugInState& state = State();
    // S_FALSE, returned when COM is already initialised on this thread, counts as success and also
    // needs its own CoUninitialize, hence the flag set below.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        QVT_LOG_ERROR(kLogTag, "CoInitializeEx failed");
        return false;
    }
    state.comInitialised = true;
    state.fullMode = true;
    // This first object decides the mode: if it cannot be created, the plug-in falls back to
    // reader mode and needs both reader objects. A failure further down leaves what was already
    // created in the state, for ReleaseSigningObjects to let go.
    if (FAILED(state.selection.CreateDispatch(kCommonProgId))) {
        state.fullMode = false;
        if (FAILED(state.selection.CreateDispatch(kReaderViewProgId))) {
            Alert("IcommonVWRapi");
            return false;
        }
        if (FAILED(state.control.CreateDispatch(kReaderControlProgId))) {
            Alert("NRVWRAPI");
            return false;
        }
    }
    if (state.fullMode && FAILED(state.control.CreateDispatch(kSigningControlProgId))) {
        QVT_LOG_ERROR(kLogTag, "The signing control cannot be created");
        return false;
    }
    IVqWBUtil* utility = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                reinterpret_cast<void**>(&utility))) ||
        utility == nullptr) {
        state.wbUtil.Reset();
        Alert("wbutil");
        return false;
    }
    state.wbUtil.Attach(utility);
    return true;
}

void ReleaseSigningObjects() {
    PlugInState& state = State();
    // The COM objects have to be released before CoUninitialize, because their servers may be
    // unloaded by it.
    state.wbUtil.Reset();
    state.control.ReleaseDispatch();
    state.selection.ReleaseDispatch();
    // The records of documents still open go too, and with them their signature-data files.
    state.documents.reset();
    // Balances only an initialisation that succeeded, and clearing the flag keeps a second call
    // from uninitialising COM twice.
    if (state.comInitialised) {
        CoUninitialize();
        state.comInitialised = false;
    }
}

// ---- Messages ---------------------------------------------------------------------------

std::string LoadText(UINT id) {
    char text[1025] = {};
    // Its address lies inside this module, which lets the module be found so that the strings come
    // from its own resources and not from the host program's.
    static const int anchor = 0;
    const int length = ::LoadString(win::ModuleFromAddress(&anchor), id, text, sizeof text);
    // LoadString returns 0 for a missing string, which becomes an empty text. The buffer holds at
    // most 1024 characters and the terminator; longer strings are cut.
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

void ShowPluginError(UINT id) { PluginAlert(LoadText(id)); }

void ShowInvalidReason(const std::string& reason) {
    if (reason.empty()) return;
    PluginAlert(LoadText(IDS_EOF_UNREADABLE) + " " + reason);
}

void ShowErrorCode(HRESULT code) {
    IVqWBUtil* utility = State().wbUtil.get();
    // The text comes from the utility object, so before CreateSigningObjects has succeeded, or
    // after the release, nothing is shown.
    if (utility == nullptr) {
        return;
    }
    LPSTR text = nullptr;
    if (SUCCEEDED(utility->FormatErrorMessage(static_cast<DWORD>(code), &text)) &&
        text != nullptr) {
        Alert(std::string("ZUL_VQPDFSEC ") + text);
    }
    // Tested apart from the result, so a text that was set by a failing call is freed as well. It
    // goes back through the utility's own free function.
    if (text != nullptr) {
        utility->VqWBUtilFree(eByteArr, text);
    }
}

DWORD ShowVerificationBmp() {
    DWORD value = 1;
    if (!GetKeyValue(kSignBlockPositionKey, "dwShowVerificationBMP", &value)) {
        // Set again so that a failed read cannot leave a partly changed value behind: the default
        // is 1.
        value = 1;
    }
    return value;
}

// ---- Document callbacks -----------------------------------------------------------------

void DSDocOpen(PDDoc doc) {
    win::Guard(kGuard, [&]() -> ASBool {
        PlugInState& state = State();
        if (!state.documents) {
            // The outer list is made with the first document. ReleaseSigningObjects drops it, and
            // a document opened later starts a new one.
            state.documents = std::make_unique<SigDocList>();
        }
        SigDocList::Value value;
        value.list = std::make_unique<SigDocList>();
        state.documents->AppendByPointer(doc, std::move(value));
        return true;
    });
}

// Record pointers obtained from FindSigInfo for this document are dangling after this call. For a
// document that is not listed, the removed value is empty and nothing happens.
void DSDocCloseAdb45(PDDoc doc) {
    win::Guard(kGuard, [&]() -> ASBool {
        QVT_LOG_TRACE(kLogTag, "DSDocCloseAdb45: Enter with heapcheck :%d", -1);
        if (State().documents) {
            // The list goes with this scope, and its records' signature-data files with it.
            SigDocList::Value removed = State().documents->RemoveByPointer(doc);
        }
        QVT_LOG_TRACE(kLogTag, "DSDocClose  return with heapcheck after freeing sigarray :%d", -1);
        return true;
    });
}

void DSNoOp() {}

// ---- Validity -----------------------------------------------------------------------------

SigInfo* AddSigDocToArray(PDDoc doc, CosObj field, PDAnnot annot) {
    const CosHFT* cos = Tables().cos;
    auto record = std::make_unique<SigInfo>();
    // Both states start at 1, so UpdateValidity with state 1 on a new record returns without
    // drawing, while state 2 leaves previousState 1 and state 2.
    record->previousState = 1;
    record->state = 1;
    record->document = doc;
    record->field = field;
    record->annotation = annot;
    // Without an annotation no size is taken from the page. UpdateValidity writes the appearance
    // only if width and height are both nonzero.
    if (annot != 0) {
        ASFixedRect rect{};
        Tables().model->AnnotGetRect(annot, &rect);
        record->width = rect.right - rect.left;
        record->height = rect.top - rect.bottom;
    }
    const CosObj v = cos->DictGet(field, Atom("V"));
    // Reads a string entry of the signature dictionary, cut to limit bytes: a Name of 40 bytes
    // keeps its first 29. A missing entry or one of another type gives an empty text.
    const auto text = [&](const char* key, size_t limit) -> std::string {
        const CosObj value = cos->DictGet(v, Atom(key));
        if (cos->ObjGetType(value) != CosString) {
            return {};
        }
        size_t length = 0;
        const char* bytes = cos->StringValue(value, &length);
        return std::string(bytes, std::min(length, limit));
    };
    // Defaults for a field that is not signed yet, or whose signature lacks the L or SigPos entry.
    record->flags = kShowAll;
    record->position = Atom("Top");
    if (cos->ObjGetType(v) == CosDict) {
        record->name = text("Name", 29);
        record->location = text("Location", 49);
        record->reason = text("Reason", 99);
        const CosObj flags = cos->DictGet(v, Atom("L"));
        if (cos->ObjGetType(flags) == CosInteger) {
            record->flags = cos->IntegerValue(flags);
        }
        const std::string position = text("SigPos", 9);
        // The type is tested again because text returns the same empty result for a missing entry
        // as for an empty string; only a real string may replace Top.
        if (cos->ObjGetType(cos->DictGet(v, Atom("SigPos"))) == CosString) {
            record->position = Atom(position.c_str());
        }
        record->dateKey = GetSigDateKey(field);
    }
    // The plain pointer is taken before ownership moves to the document's list. The caller only
    // borrows it.
    SigInfo* filed = record.get();
    FileSigInfo(doc, std::move(record));
    return filed;
}

void UpdateValidity(PDDoc doc, CosObj field, PDAnnot annot, ASInt32 newState, bool noRedraw) {
    SigInfo* record = FindSigInfo(doc, field);
    if (record == nullptr) {
        record = AddSigDocToArray(doc, field, annot);
    }
    // An unchanged state costs no redraw and keeps previousState, which would otherwise be
    // overwritten with the current state.
    if (record->state == newState) {
        return;
    }
    record->previousState = record->state;
    record->state = newState;
    record->field = field;
    record->annotation = annot;
    const PDModelHFT* model = Tables().model;
    // Read before the appearance is written, since changing the annotation can set the needs-save
    // flag.
    const ASInt32 flags = model->DocGetFlags(doc);
    // Without the viewer's forms layer there is nothing to draw the appearance with.
    if (!noRedraw && Tables().forms != nullptr) {
        CosObj appearance = CreateAppearance(record, 0);
        if (appearance == 0) {
            Tables().core->Raise(kASErrGeneral);
        }
        // A signature with no width or height is invisible, so its appearance is not written to
        // the annotation.
        if (record->width != 0 && record->height != 0) {
            WriteAP(annot, appearance);
        }
        if (model->AnnotIsValid(annot)) {
            Tables().view->AnnotDidChange(annot, Atom("AP"));
        }
    }
    // A change of validity alone never marks the document as modified.
    model->DocClearFlags(doc, PDDocNeedsSave);
    // Setting flags only adds bits, which is why needs-save was cleared first. If the document
    // already needed saving, the bit is in flags and comes back here; if not, it stays clear.
    model->DocSetFlags(doc, flags);
}

}  // namespace qvt::zuladbsn
