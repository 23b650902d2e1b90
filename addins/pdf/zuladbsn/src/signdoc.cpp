// Signing a signature field: the record of the signer's choices before the document is
// saved, the signature dictionary with its reserved room when it is committed, and the
// container written into that room once the saved bytes are fixed.
//
// The container signs the 32-byte SHA-256 digest of the byte ranges, which the dictionary's
// DigestMethod names (signatures made before signed their 16-byte MD5 digest, which
// collisions can share: validation refuses those); its hexadecimal text goes over the start
// of the Contents stream's data, which the viewer wrote as the encoded form of blanks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "PlugIn.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/guard.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/scope_exit.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"

namespace qvt::zuladbsn {
namespace {

namespace nr = zulbnr::dispid;
namespace ps = psui::dispid;
using com::Variant;

constexpr win::GuardCodes<ASBool> kGuard{false, false, LogGuardFailure<kLogTag>};
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
constexpr ASInt32 kPlaceholder = 2147483647;
constexpr ASInt32 kContentsReserve = 6144;

// A method's 32-bit answer, or the failure of the call itself.
HRESULT Answer(HRESULT invoked, VARIANT& result) {
    if (FAILED(invoked)) return invoked;
    if (FAILED(VariantChangeType(&result, &result, 0, VT_I4))) return E_FAIL;
    return static_cast<HRESULT>(result.lVal);
}

std::string TextAnswer(DISPID dispid) {
    Variant result;
    if (FAILED(State().control.InvokeMethod(dispid, &result)) || result.vt != VT_BSTR) {
        return {};
    }
    return com::BstrToUtf8(result.bstrVal);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string Cut(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

int64_t FileSize(const std::string& name) {
    struct stat status {};
    const std::string path = win::MapPath(name);
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return -1;
    return status.st_size;
}

bool ReadWhole(const std::string& name, std::string* bytes) {
    std::ifstream in(win::MapPath(name), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The signature block's settings of the user: position and display flags.
void ReadDisplaySettings(SigInfo* record) {
    std::string position = "top";
    ASInt32 flags = kShowAll;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSignBlockPositionKey, KEY_READ) == ERROR_SUCCESS) {
        if (const auto text = key.ReadString("strPosition"); text.Found() && !text.value.empty()) {
            position = text.value.substr(0, 9);
        }
        const std::pair<const char*, ASInt32> values[] = {
            {"dwShowSignBmp", kShowSignBmp}, {"dwShowSignText", kShowSignText},
            {"dwShowSubject", kShowSubject}, {"dwShowLocation", kShowLocation},
            {"dwShowReason", kShowReason},   {"dwShowTime", kShowTime},
            {"dwShowLabels", kShowLabels},
        };
        flags = 0;
        for (const auto& [name, flag] : values) {
            const auto value = key.ReadDword(name);
            if (!value.Found() || (value.value & 0xFF) != 0) flags |= flag;
        }
    }
    record->position = Atom(position.c_str());
    record->flags = flags;
}

// Policy selection's answer: the call's failure, else the result it reported.
HRESULT Selected(HRESULT invoked, VARIANT& result) { return Answer(invoked, result); }

ASBool NewSigData(PDDoc doc, void** sigData, bool legacy) {
    QVT_LOG_TRACE(kLogTag, "DSNewSigData: enter with heapcheck :%d", -1);
    const ViewerTables& tables = Tables();
    if (sigData == nullptr) return false;
    if (!legacy && ViewerMajor() >= 5 &&
        tables.model->DocPermRequest(doc, PDPermReqObjDoc, PDPermReqOprModify, nullptr) != 0) {
        return false;
    }
    auto record = std::make_unique<SigInfo>();
    record->document = doc;
    std::string path;
    int64_t length = 0;
    DURING
    const ASFile file = tables.model->DocGetFile(doc);
    length = tables.support->FileGetLength(file);
    const ASText text = tables.model->FileGetDIPath(file);
    path = ToDosPath(tables.support->TextGetUtf8(text));
    tables.support->TextDestroy(text);
    HANDLER
    return false;
    END_HANDLER
    // The signed revision only adds to the file: one that is too large now stays so.
    if (length >= kLargestSignedFile) {
        ShowPluginError(IDS_TOO_LARGE);
        return false;
    }
    if (!CollectSignerData(record.get(), path)) {
        return false;
    }
    const std::string date = MakePDFDate(GetLocalDate(std::time(nullptr)));
    record->dateKey = Atom(date.c_str());
    // The record is filed now, under its date, whatever the viewer's version: it stays the
    // list's until the commit files it by its field or the document closes, so that a
    // signature the viewer never commits goes with the document, its signature-data file
    // (the signer's strokes) included. The viewer's signature data points at it.
    record->field = 0;
    SigInfo* filed = record.get();
    SigDocList* list = DocumentList(doc);
    if (list == nullptr) {
        DSDocOpen(doc);
        list = DocumentList(doc);
    }
    SigDocList::Value value;
    value.info = std::move(record);
    list->AppendByKey(filed->dateKey, std::move(value));
    *sigData = filed;
    QVT_LOG_TRACE(kLogTag, "DSNewSigData: return with heapcheck :%d", -1);
    return true;
}

CosObj StringObject(CosDoc doc, const std::string& text) {
    return Tables().cos->NewString(doc, false, text.data(), text.size());
}

CosObj CreateContentsHole(CosDoc doc, SigInfo* record) {
    const CosHFT* cos = Tables().cos;
    const size_t size = static_cast<size_t>(record->sigDataSize + kContentsReserve) * 2;
    const std::string blanks(size, ' ');
    CosObj attributes = cos->NewDict(doc, false, 1);
    cos->DictPut(attributes, Atom("Filter"), cos->NewName(doc, false, Atom("ASCIIHexDecode")));
    return cos->NewStream(doc, blanks.data(), blanks.size(), attributes);
}

void WriteSignatureEntries(CosDoc doc, CosObj dict, const SigInfo& record) {
    const CosHFT* cos = Tables().cos;
    const char* position = Tables().support->AtomGetString(record.position);
    const char* date = Tables().support->AtomGetString(record.dateKey);
    cos->DictPut(dict, Atom("Name"), StringObject(doc, record.name));
    cos->DictPut(dict, Atom("SigPos"), StringObject(doc, position != nullptr ? position : ""));
    cos->DictPut(dict, Atom("Reason"), StringObject(doc, record.reason));
    cos->DictPut(dict, Atom("Location"), StringObject(doc, record.location));
    cos->DictPut(dict, Atom("L"), cos->NewInteger(doc, false, record.flags));
    cos->DictPut(dict, Atom("M"), StringObject(doc, date != nullptr ? date : ""));
    cos->DictPut(dict, Atom("Filter"), cos->NewName(doc, false, Atom(State().filterName)));
    cos->DictPut(dict, Atom("SubFilter"), cos->NewName(doc, false, Atom(State().subFilter)));
    cos->DictPut(dict, Atom(kDigestMethodKey), cos->NewName(doc, false, Atom(kByteRangeDigest)));
}

CosObj BuildSignatureDictionary(CosDoc doc, SigInfo* record) {
    const CosHFT* cos = Tables().cos;
    CosObj dict = cos->NewDict(doc, true, 11);
    cos->DictPut(dict, Atom("FT"), cos->NewName(doc, false, Atom("Sig")));
    WriteSignatureEntries(doc, dict, *record);
    CosObj contents = CreateContentsHole(doc, record);
    record->entries[1] = DSEntry{contents, 0, 0, 0, 0};
    cos->DictPut(dict, Atom("Contents"), contents);
    CosObj ranges = cos->NewArray(doc, false, 4);
    cos->ArrayAppend(ranges, cos->NewInteger(doc, false, 0));
    for (int i = 0; i < 3; ++i) {
        cos->ArrayAppend(ranges, cos->NewInteger(doc, false, kPlaceholder));
    }
    record->entries[0] = DSEntry{ranges, 0, 0, 0, 0};
    cos->DictPut(dict, Atom("ByteRange"), ranges);
    if (dict == 0) Tables().core->Raise(kASErrGeneral);
    return dict;
}

bool SignPreparedDigest(const uint8_t* digest, size_t count, const uint8_t** container,
                        size_t* length, SigInfo* record) {
    PlugInState& state = State();
    if (!state.fullMode) {
        ShowPluginError(IDS_READER_CANNOT_SIGN);
        return false;
    }
    if (record->blob.empty()) {
        ShowPluginError(IDS_POLICY_LOST);
        return false;
    }
    // By reference, like the container: whichever string is there at the end is freed.
    BSTR dataToSign = com::AllocBstrFromBytes(digest, count);
    const auto freeData = win::ScopeExit([&] { SysFreeString(dataToSign); });
    if (dataToSign == nullptr) {
        ShowPluginError(IDS_OUT_OF_MEMORY);
        return false;
    }
    Variant prepared;
    prepared.vt = VT_BSTR;
    prepared.bstrVal = com::AllocBstrFromBytes(record->blob.data(), record->blob.size());
    Variant description;
    Variant result;
    const HRESULT hr =
        Answer(state.control.InvokeMethod(nr::signAfterPreparationQVTFileBlob, &result,
                                          static_cast<VARIANT*>(&prepared), &dataToSign,
                                          static_cast<VARIANT*>(&description), 0),
               result);
    state.control.InvokeMethod(nr::clearState, nullptr);
    if (FAILED(hr)) {
        ShowErrorCode(hr);
        return false;
    }
    if (prepared.vt != VT_BSTR) {
        ShowPluginError(IDS_POLICY_LOST);
        return false;
    }
    record->blob = com::BstrBytes(prepared.bstrVal);
    *container = reinterpret_cast<const uint8_t*>(record->blob.data());
    *length = record->blob.size();
    return true;
}

// Fills the reserved room with the container's hexadecimal text; false (nothing written)
// when the container cannot be made or does not fit.
bool FillSignatureHole(PDDoc doc, SigInfo* record, CosObj ranges, ASFile file) {
    const ViewerTables& tables = Tables();
    uint8_t digest[32] = {};
    tables.digSig->ByteRangeSha256(file, ranges, digest);
    const uint8_t* container = nullptr;
    size_t n = 0;
    if (!SignPreparedDigest(digest, sizeof digest, &container, &n, record)) {
        return false;
    }
    const DSEntry& contents = record->entries[1];
    // The room is the stream's encoded data as written in the file: the hexadecimal text
    // must end before "endstream", with the end of data marker after it.
    if (!ContainerFits(static_cast<int64_t>(n), contents.dataLength)) {
        QVT_LOG_ERROR(kLogTag, "actual contents %d are bigger than hole %d", static_cast<int>(n),
                      static_cast<int>(contents.dataLength));
        return false;
    }
    char* hex = tables.digSig->BytesToHex(container, n);
    const std::string text(hex, 2 * n);
    tables.core->Free(hex);
    tables.digSig->WriteStreamText(doc, &contents, text.data(), text.size());
    return true;
}

}  // namespace

// ---- Dates and paths ----------------------------------------------------------------------

LocalDate GetLocalDate(time_t when) {
    if (when == 0) when = std::time(nullptr);
    struct tm local {};
    localtime_r(&when, &local);
    LocalDate date;
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    date.weekday = local.tm_wday;
    // The offset in effect at that time, summer time included.
    date.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return date;
}

std::string MakePDFDate(const LocalDate& date) {
    char text[120];
    int used = std::snprintf(text, sizeof text, "%s%04d%02d%02d%02d%02d%02d", "D:", date.year,
                             date.month, date.day, date.hour, date.minute, date.second);
    if (date.offsetMinutes == 0) {
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "Z");
    } else {
        const int magnitude = date.offsetMinutes < 0 ? -date.offsetMinutes : date.offsetMinutes;
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%c%02d'%02d'",
                      date.offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return text;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits at the start of `text` within [low, high].
std::optional<int> TwoDigits(std::string_view text, int low, int high) {
    if (text.size() < 2 || !IsDigit(text[0]) || !IsDigit(text[1])) return std::nullopt;
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The zone that follows a date's fields, as it is shown: "" for none, " UTC", " +05:30".
// Nothing for a zone of another form.
std::optional<std::string> ZoneText(std::string_view zone) {
    if (zone.empty()) return std::string();
    const char sign = zone[0];
    if (sign != 'Z' && sign != '+' && sign != '-') return std::nullopt;
    zone.remove_prefix(1);
    // HH, HH', HH'mm or HH'mm' (Z may carry 00'00').
    std::string hours = "00";
    std::string minutes = "00";
    if (!zone.empty()) {
        if (!TwoDigits(zone, 0, 23)) return std::nullopt;
        hours = zone.substr(0, 2);
        zone.remove_prefix(2);
        if (zone.starts_with('\'')) zone.remove_prefix(1);
        if (!zone.empty()) {
            if (!TwoDigits(zone, 0, 59)) return std::nullopt;
            minutes = zone.substr(0, 2);
            zone.remove_prefix(2);
            if (zone.starts_with('\'')) zone.remove_prefix(1);
        }
    } else if (sign != 'Z') {
        return std::nullopt;
    }
    if (!zone.empty()) return std::nullopt;
    if (sign == 'Z') {
        if (hours != "00" || minutes != "00") return std::nullopt;
        return std::string(" UTC");
    }
    std::string text = " ";
    text += sign;
    text.append(hours).append(":").append(minutes);
    return text;
}

}  // namespace

std::string PDFDateText(std::string_view date) {
    // D:YYYYMMDDHHmmSS and the zone, every field after the year optional (trailing ones).
    struct Field {
        int low;
        int high;
        char before;
    };
    static constexpr Field kFields[] = {
        {1, 12, '-'}, {1, 31, '-'}, {0, 23, ' '}, {0, 59, ':'}, {0, 59, ':'}};
    std::string_view rest = date;
    if (rest.starts_with("D:")) rest.remove_prefix(2);
    size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
    if (digits < 4 || digits > 14 || digits % 2 != 0) return std::string(date);
    std::string text(rest.substr(0, 4));
    for (size_t field = 0; 4 + 2 * field < digits; ++field) {
        const std::string_view value = rest.substr(4 + 2 * field, 2);
        if (!TwoDigits(value, kFields[field].low, kFields[field].high)) return std::string(date);
        text += kFields[field].before;
        text += value;
    }
    // An hour alone reads as the hour's start.
    if (digits == 10) text += ":00";
    const std::optional<std::string> zone = ZoneText(rest.substr(digits));
    if (!zone) return std::string(date);
    return text + *zone;
}

std::string ToDosPath(const std::string& path) {
    // "/C" or "/C/...": a drive letter as the first component.
    const bool drive = path.size() >= 2 && path[0] == '/' &&
                       std::isalpha(static_cast<unsigned char>(path[1])) &&
                       (path.size() == 2 || path[2] == '/');
    if (!drive) return path;
    std::string dos(1, path[1]);
    dos += ":\\";
    for (size_t i = 3; i < path.size(); ++i) {
        dos += path[i] == '/' ? '\\' : path[i];
    }
    return dos;
}

ASAtom GetSigDateKey(CosObj field) {
    const CosHFT* cos = Tables().cos;
    const CosObj v = cos->DictGet(field, Atom("V"));
    const CosObj m = cos->DictGet(v, Atom("M"));
    if (cos->ObjGetType(m) != CosString) return 0;
    size_t length = 0;
    const char* bytes = cos->StringValue(m, &length);
    return Atom(std::string(bytes, length).c_str());
}

// ---- The signer's choices -------------------------------------------------------------------

bool CollectSignerData(SigInfo* record, const std::string& documentPath) {
    PlugInState& state = State();
    if (!state.fullMode) {
        ShowPluginError(IDS_READER_CANNOT_SIGN);
        return false;
    }
    record->blob.clear();
    state.control.InvokeMethod(nr::clearState, nullptr);

    // The profile, applied to the signing control.
    {
        Variant profile;
        Variant description;
        Variant result;
        HRESULT hr = Selected(state.selection.InvokeMethod(ps::SelectPolicy, &result, 1, 0u,
                                                           static_cast<VARIANT*>(&profile),
                                                           static_cast<VARIANT*>(&description)),
                              result);
        if (hr != kCancelled) {
            Variant decoded;
            Variant decodeDescription;
            hr = Selected(state.selection.InvokeMethod(
                              ps::DecodeProfile, &decoded, static_cast<VARIANT*>(&profile),
                              state.control.get(), 0u, static_cast<VARIANT*>(&decodeDescription)),
                          decoded);
        }
        if (FAILED(hr)) {
            ShowErrorCode(hr);
            return false;
        }
    }

    char folder[MAX_PATH + 1] = {};
    char temporary[MAX_PATH + 1] = {};
    if (GetTempPath(sizeof folder, folder) == 0 ||
        GetTempFileName(folder, "ZUL", 0, temporary) == 0) {
        ShowPluginError(IDS_NO_TEMP_FILE);
        return false;
    }
    // The temporary container goes whatever happens below.
    struct Remove {
        const char* name;
        ~Remove() { DeleteFile(name); }
    } remove{temporary};

    Variant policy;
    {
        Variant description;
        Variant result;
        const HRESULT hr =
            Selected(state.selection.InvokeMethod(ps::SelectPolicy, &result, 0, 0u,
                                                  static_cast<VARIANT*>(&policy),
                                                  static_cast<VARIANT*>(&description)),
                     result);
        if (FAILED(hr)) {
            ShowErrorCode(hr);
            return false;
        }
    }
    const int policyGiven = policy.vt == VT_BSTR ? 1 : 0;
    {
        Variant description;
        Variant result;
        const HRESULT hr =
            Selected(state.selection.InvokeMethod(
                         ps::CreateQVTFile, &result, temporary, static_cast<BSTR>(nullptr),
                         static_cast<BSTR>(nullptr), 0, static_cast<VARIANT*>(&policy), policyGiven,
                         static_cast<VARIANT*>(&description)),
                     result);
        if (FAILED(hr)) {
            ShowErrorCode(hr);
            return false;
        }
    }
    std::string container;
    if (!ReadWhole(temporary, &container)) {
        ShowPluginError(IDS_OUT_OF_MEMORY);
        return false;
    }
    // By reference: the control may hand back another string in its place; whichever
    // string is there at the end is freed.
    BSTR prepared = com::AllocBstrFromBytes(container.data(), container.size());
    const auto freePrepared = win::ScopeExit([&] { SysFreeString(prepared); });
    if (prepared == nullptr) {
        ShowPluginError(IDS_OUT_OF_MEMORY);
        return false;
    }
    {
        Variant description;
        Variant result;
        const HRESULT hr =
            Answer(state.control.InvokeMethod(nr::prepareForSigningQVTFileBlob, &result, &prepared,
                                              documentPath, static_cast<VARIANT*>(&description)),
                   result);
        if (FAILED(hr)) {
            ShowErrorCode(hr);
            return false;
        }
        record->blob = com::BstrBytes(prepared);
    }
    record->reason = Cut(TextAnswer(nr::getSigningReason), 99);
    record->location = Cut(TextAnswer(nr::getSigningLocation), 49);
    record->name = Cut(TextAnswer(nr::getSubjectName), 29);
    ReadDisplaySettings(record);
    record->sigDataSize = 0;

    // The handwritten signature's data (kept for the appearance), else the bitmap's size.
    {
        BSTR name = nullptr;
        Variant result;
        state.control.InvokeMethod(nr::getSigDataInFileQVTFile, &result, static_cast<BSTR>(nullptr),
                                   0, &name);
        const std::string file = com::BstrToUtf8(name);
        SysFreeString(name);
        if (!file.empty()) {
            record->sigDataFile = file;
            record->sigDataSize = static_cast<ASInt32>(std::max<int64_t>(FileSize(file), 0));
        } else {
            Variant bitmap;
            Variant answer;
            state.control.InvokeMethod(nr::getBitmapFileContent, &answer,
                                       static_cast<VARIANT*>(&bitmap));
            const std::string image =
                bitmap.vt == VT_BSTR ? com::BstrToUtf8(bitmap.bstrVal) : std::string();
            if (!image.empty()) {
                record->sigDataSize = static_cast<ASInt32>(std::max<int64_t>(FileSize(image), 0));
                DeleteFile(image.c_str());
            }
        }
    }
    return true;
}

// ---- Handler callbacks ------------------------------------------------------------------------

ASBool DSNewSigData(PDDoc doc, void*, void** sigData) {
    return win::Guard(kGuard, [&]() -> ASBool { return NewSigData(doc, sigData, false); });
}

ASBool DSNewSigDataLegacy(PDDoc doc, void*, void** sigData) {
    return win::Guard(kGuard, [&]() -> ASBool { return NewSigData(doc, sigData, true); });
}

ASBool DSCommitSign(PDDoc doc, void* sigData, CosObj field, PDAnnot annot, DSEntry** entries,
                    ASInt32* count) {
    return win::Guard(kGuard, [&]() -> ASBool {
        QVT_LOG_TRACE(kLogTag, "DSCommitSign: enter with heapcheck :%d", -1);
        auto* record = static_cast<SigInfo*>(sigData);
        if (record == nullptr || entries == nullptr || count == nullptr) return false;
        // Only a record that new signature data filed in this document's list is committed;
        // it is looked for by its address before anything is read through it.
        SigDocList* list = DocumentList(doc);
        if (list == nullptr || !list->Holds(record)) return false;
        // A new dictionary in place of a signature would leave that signature in the file
        // with nothing reaching it: the user signs another field instead.
        bool signedAlready = true;
        DURING
        signedAlready = HoldsSignature(field);
        HANDLER
        END_HANDLER
        if (signedAlready) {
            ShowPluginError(IDS_FIELD_SIGNED);
            return false;
        }
        // The record is taken from under its date and filed by its field, or dropped when
        // the commit fails; one filed by its field already stays where it is.
        std::unique_ptr<SigInfo> owned;
        if (!IsFiled(doc, record)) {
            owned = list->Take(record);
        }
        *entries = record->entries;
        *count = 2;
        record->document = doc;
        record->field = field;
        record->annotation = annot;
        const ViewerTables& tables = Tables();
        DURING
        std::snprintf(State().subFilter, sizeof State().subFilter, "%d", ViewerMajor());
        const CosDoc cosDoc = tables.model->DocGetCosDoc(doc);
        CosObj dict = BuildSignatureDictionary(cosDoc, record);
        tables.cos->DictRemove(field, Atom("V"));
        tables.cos->DictPut(field, Atom("V"), dict);
        record->dateKey = GetSigDateKey(field);
        if (owned) {
            FileSigInfo(doc, std::move(owned));
        }
        if (annot != 0) {
            ASFixedRect rect{};
            tables.model->AnnotGetRect(annot, &rect);
            if (rect.right != rect.left && rect.top != rect.bottom &&
                tables.model->AnnotIsValid(annot)) {
                record->width = rect.right - rect.left;
                record->height = rect.top - rect.bottom;
            }
        }
        UpdateValidity(doc, field, annot, 1, false);
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSCommitSign: the viewer raised %d", static_cast<int>(ERRORCODE));
        *count = 0;
        if (IsFiled(doc, record)) {
            RemoveSigInfoFromDocArray(doc, record);
        }
        return false;
        END_HANDLER
        QVT_LOG_TRACE(kLogTag, "DSCommitSign: return with heapcheck :%d", -1);
        return true;
    });
}

ASBool DSFinish(PDDoc doc, void* sigData, CosObj field, PDAnnot annot) {
    return win::Guard(kGuard, [&]() -> ASBool {
        QVT_LOG_TRACE(kLogTag, "DSFinish: enter with heapcheck :%d", -1);
        auto* record = static_cast<SigInfo*>(sigData);
        if (record == nullptr) return false;
        const ViewerTables& tables = Tables();
        const CosHFT* cos = tables.cos;
        bool filled = false;
        DURING
        // The byte ranges: everything but the Contents object.
        const ASFile file = tables.model->DocGetFile(doc);
        const CosObj v = cos->DictGet(field, Atom("V"));
        if (cos->ObjGetType(v) != CosDict) tables.core->Raise(kASErrWrongType);
        const CosObj placeholders = cos->DictGet(v, Atom("ByteRange"));
        if (cos->ObjGetType(placeholders) != CosArray || cos->ArrayLength(placeholders) != 4) {
            tables.core->Raise(kASErrWrongType);
        }
        const int64_t o = record->entries[1].offset;
        const int64_t n = record->entries[1].length;
        const int64_t length = tables.support->FileGetLength(file);
        // Every number of ByteRange is a 32-bit integer.
        if (o < 0 || n < 0 || length > kLargestSignedFile || o + n > length) {
            tables.core->Raise(kASErrRangeTooLong);
        }
        const CosDoc cosDoc = tables.model->DocGetCosDoc(doc);
        CosObj ranges = cos->NewArray(cosDoc, false, 4);
        for (int64_t value : {int64_t{0}, o, o + n, length - o - n}) {
            cos->ArrayAppend(ranges, cos->NewInteger(cosDoc, false, static_cast<ASInt32>(value)));
        }
        tables.digSig->WriteArrayInPlace(doc, ranges, &record->entries[0]);
        if (cos->ObjGetType(cos->DictGet(v, Atom("Contents"))) != CosStream) {
            tables.core->Raise(kASErrWrongType);
        }
        filled = FillSignatureHole(doc, record, ranges, file);
        if (filled) {
            UpdateValidity(doc, field, annot, 0, false);
        }
        HANDLER
        QVT_LOG_ERROR(kLogTag, "DSFinish: the viewer raised %d", static_cast<int>(ERRORCODE));
        return false;
        END_HANDLER
        QVT_LOG_TRACE(kLogTag, "DSFinish: return with heapcheck :%d", -1);
        return filled;
    });
}

}  // namespace qvt::zuladbsn
