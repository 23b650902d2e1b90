/*
 * Lists the bulk ciphers and signing hashes that a profile may use, as tAlgorithm arrays on the C
 * heap, and maps between OIDs and toolkit numbers. A query takes an EntFile through QueryObject
 * and checks its constructor error before it asks the object anything else. GetEncALgos and
 * GetSgnALgos read numbers from the login information, with fallbacks when there is no list, while
 * the two Enum functions start from the fixed table kBulkRows and ask only about availability.
 * Listed algorithms pass through Record values, so that CopyOut is the one place that builds the
 * caller's array and FreeAlgorithmArray the one that undoes it.
 */
#include "Algorithms.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ToolkitOps.h"
#include "asnkit/owners.h"
#include "win/path_text.h"

namespace qvt::entprofile {

namespace {

using win::MallocPtr;

// Both list queries compare this with the code after RemoveWarning, and take a match to mean that
// the profile has no list of its own, not that the query failed.
constexpr short kNoLoginInformation = -3796;
// The toolkit numbers the manager's tables cover.
constexpr long kHighestKnownNumber = 10;

struct KeyLength {
    DWORD bits;
    int number;
};
// One cipher family. The order of keyLengths is visible to callers: EnumBulkEncAlgs reports the
// number of the first entry as the id, and EnumBulkAlgKeyLengths returns the lengths in this
// order.
struct BulkRow {
    const char* oid;
    const char* name;  // when asnkit has no display name
    std::vector<KeyLength> keyLengths;
};
// RowOfNumber refers to these rows by position, so moving or inserting a row means changing kRows
// with it. The order is also the order of the list that EnumBulkEncAlgs returns.
const BulkRow kBulkRows[] = {
    {"1.3.14.3.2.7", "DES", {{56, 1}}},
    {"1.2.840.113533.7.66.10", "CAST", {{128, 2}, {80, 3}, {64, 4}, {40, 5}}},
    {"1.2.840.113549.3.7", "TRIPLE DES", {{168, 6}}},
    {"1.2.840.113549.3.2", "RC2", {{128, 8}, {40, 9}}},
    {"1.3.6.1.4.1.188.7.1.1.2", "IDEA", {{128, 10}}},
};

// The row of a toolkit number, or -1.
int RowOfNumber(long number) {
    // Indexed by toolkit number: 1 is DES (row 0), 0 and 2 to 5 are CAST (row 1), 6 is TRIPLE DES,
    // 7 to 9 are RC2 and 10 is IDEA. The array needs kHighestKnownNumber + 1 entries, because the
    // range test lets that number itself through.
    constexpr int kRows[] = {1, 0, 1, 1, 1, 1, 2, 3, 3, 3, 4};
    return number >= 0 && number <= kHighestKnownNumber ? kRows[number] : -1;
}

constexpr char kCast[] = "1.2.840.113533.7.66.10";
constexpr char kDes[] = "1.3.14.3.2.7";
constexpr char kTripleDes[] = "1.2.840.113549.3.7";
constexpr char kRc2[] = "1.2.840.113549.3.2";
constexpr char kIdea[] = "1.3.6.1.4.1.188.7.1.1.2";
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char kMd5[] = "1.2.840.113549.2.5";
constexpr char kMd2[] = "1.2.840.113549.2.2";

// One record of the table of numbers.
struct NumberRow {
    const char* oid;
    const char* name;  // hashes only
    DWORD keyLength;
    DWORD id;
};

// A record while a list is made: it owns its texts.
struct Record {
    std::string oid;
    std::string name;
    // Tells a missing name from an empty one: when false, CopyOut writes a null lpszName.
    bool named = false;
    DWORD type = 0;
    DWORD id = 0;
    DWORD keyLength = 0;
};

// The display name that asnkit knows for an OID; empty when it has none.
std::string DisplayName(const std::string& oid) {
    char* text = nullptr;
    if (AU_oidstr2DisplayString(oid.c_str(), &text) != AU_SUCCESS || text == nullptr) return {};
    const asnkit::AuText owned(text);
    // A text equal to the OID counts as no name, which lets the callers fall back to the toolkit's
    // name or the one in kBulkRows.
    return oid == text ? std::string() : std::string(text);
}

bool RecordOf(bool hash, long number, Record& record) {
    // Has to start zeroed: MakeAlgorithmRecord sets no lpszName for a bulk number, and the pointer
    // is handed to an owner below that would otherwise free garbage.
    tAlgorithm made{};
    if (!MakeAlgorithmRecord(hash, number, made)) return false;
    const MallocPtr<char> oid(made.lpszOID);
    const MallocPtr<char> name(made.lpszName);
    if (oid == nullptr) throw std::bad_alloc();
    record.oid = oid.get();
    record.named = name != nullptr;
    record.name = name != nullptr ? name.get() : "";
    record.type = made.dwAlgType;
    record.id = made.dwAlgId;
    record.keyLength = made.dwKeyLength;
    return true;
}

// Copies the records into a new array of the C heap: 0 or ENT_E_OUTOFMEMORY.
long CopyOut(const std::vector<Record>& records, DWORD& count, tAlgorithm*& algorithms) {
    count = 0;
    if (records.empty()) {
        algorithms = nullptr;
        return 0;
    }
    // The zeroed memory matters for the failure path, which frees entries whose texts may not all
    // have been made.
    MallocPtr<tAlgorithm> array(
        static_cast<tAlgorithm*>(std::calloc(records.size(), sizeof(tAlgorithm))));
    if (!array) return ENT_E_OUTOFMEMORY;
    for (size_t i = 0; i < records.size(); ++i) {
        tAlgorithm& out = array.get()[i];
        out.lpszOID = win::MallocCopy(records[i].oid);
        out.lpszName = records[i].named ? win::MallocCopy(records[i].name) : nullptr;
        out.dwAlgType = records[i].type;
        out.dwAlgId = records[i].id;
        out.dwKeyLength = records[i].keyLength;
        if (out.lpszOID == nullptr || (records[i].named && out.lpszName == nullptr)) {
            // Entry i may be half filled, so it is counted in; its missing text is null, which
            // free ignores. The release gives up ownership first, so the array is not freed a
            // second time on return.
            FreeAlgorithmArray(array.release(), static_cast<DWORD>(i + 1));
            return ENT_E_OUTOFMEMORY;
        }
    }
    count = static_cast<DWORD>(records.size());
    algorithms = array.release();
    return 0;
}

// The numbers of a text of decimal numbers separated by single blanks; an empty piece reads
// as 0.
std::vector<long> NumbersOfText(const std::string& text) {
    // For example "2  6 " gives 2, 0, 6: the double blank makes an empty piece, while the trailing
    // blank ends the loop without adding one. An empty text gives no numbers.
    std::vector<long> numbers;
    size_t at = 0;
    while (at < text.size()) {
        const size_t blank = text.find(' ', at);
        const std::string piece =
            text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        numbers.push_back(std::strtol(piece.c_str(), nullptr, 10));
        at = blank == std::string::npos ? text.size() : blank + 1;
    }
    return numbers;
}

// The object of the algorithm queries: the profile's logged-in object, or a temporary
// query-form object.
class QueryObject {
public:
    // Prefers an object that is already logged in, and then ignores the password. Otherwise it
    // makes a temporary one, which may exist and still have failed to log in, so true only means
    // that there is an object and the caller must check GetConstructorError.
    bool Take(const EntrustProfile& profile, const char* password) {
        if (const std::optional<size_t> at = FindLoggedInObject(profile)) {
            object_ = LoggedInObjects()[*at].get();
            return true;
        }
        owned_ = MakeEntFile(profile.lpszProfile, password, profile.lpszIniFile, 1);
        object_ = owned_.get();
        return object_ != nullptr;
    }
    EntFile* operator->() const { return object_; }

private:
    EntFile* object_ = nullptr;
    // Set only for a temporary object, which dies with this QueryObject; a logged-in object is
    // borrowed through object_ and left in place.
    std::unique_ptr<EntFile> owned_;
};

// Whether the toolkit allows a number; a number outside its enumeration is never allowed
// (and is not passed as one).
bool Available(EntFile* object, long number, GString& name) {
    if (number < ENT_ALG_CAST || number > ENT_ALG_AES) return false;
    int available = 0;
    object->GetAlgorithmAvailability(static_cast<ENCRYPTION_ALGORITHM>(number), available, name);
    return available != 0;
}

}  // namespace

bool MakeAlgorithmRecord(bool hash, long number, tAlgorithm& record) {
    // The records of the numbers: hashes carry 40 bits and SHA-1 the number 3.
    struct NumberEntry {
        long number;
        NumberRow row;
    };
    // Static storage keeps the entries alive for the span and for the pointer in found, both of
    // which refer straight into the tables.
    static const NumberEntry kHashes[] = {
        {0, {kSha1, "SHA-1", 40, 3}}, {1, {kMd5, "MD5", 40, 1}},    {2, {kMd2, "MD2", 40, 2}},
        {3, {kSha1, "SHA-1", 40, 3}}, {4, {kSha1, "SHA-1", 40, 3}},
    };
    static const NumberEntry kBulk[] = {
        {0, {kCast, nullptr, 40, 5}},       {1, {kDes, nullptr, 56, 1}},
        {2, {kCast, nullptr, 128, 2}},      {3, {kCast, nullptr, 80, 3}},
        {4, {kCast, nullptr, 64, 4}},       {5, {kCast, nullptr, 40, 5}},
        {6, {kTripleDes, nullptr, 168, 6}}, {7, {kRc2, nullptr, 40, 9}},
        {8, {kRc2, nullptr, 128, 8}},       {9, {kRc2, nullptr, 40, 9}},
        {10, {kIdea, nullptr, 128, 10}},
    };
    const NumberRow* found = nullptr;
    for (const NumberEntry& entry :
         hash ? std::span<const NumberEntry>(kHashes) : std::span<const NumberEntry>(kBulk)) {
        if (entry.number == number) found = &entry.row;
    }
    if (found == nullptr) return false;
    const NumberRow& row = *found;
    record.lpszOID = win::MallocCopy(row.oid);
    // For a bulk number lpszName is not written at all, so a caller that reads or frees it must
    // pass a zeroed record.
    if (row.name != nullptr) record.lpszName = win::MallocCopy(row.name);
    record.dwAlgType = hash ? ENT_ALG_TYPE_HASH : ENT_ALG_TYPE_BULK;
    record.dwAlgId = row.id;
    record.dwKeyLength = row.keyLength;
    return true;
}

int MapAlgorithmToToolkit(const char* oid, DWORD keyLength, DWORD& type, DWORD& id) {
    // A null OID matches nothing, so it ends in the final branch and returns 0 like an unknown
    // one.
    const auto is = [oid](const char* known) {
        return oid != nullptr && strcasecmp(oid, known) == 0;
    };
    if (is(kCast)) {
        type = ENT_ALG_TYPE_BULK;
        // For CAST the length picks the number: 80 bits gives 3, and record 3 in kBulk has 80 bits
        // again. A length outside the four, such as 56, gives 0.
        id = keyLength == 40    ? 5
             : keyLength == 64  ? 4
             : keyLength == 80  ? 3
             : keyLength == 128 ? 2
                                : 0;
    } else if (is(kDes)) {
        type = ENT_ALG_TYPE_BULK;
        id = 1;
    } else if (is(kTripleDes)) {
        type = ENT_ALG_TYPE_BULK;
        id = 6;
    } else if (is(kRc2)) {
        type = ENT_ALG_TYPE_BULK;
        // RC2 has its own number for lengths other than 40 and 128: 56 bits gives 7.
        id = keyLength == 40 ? 9 : keyLength == 128 ? 8 : 7;
    } else if (is(kIdea)) {
        type = ENT_ALG_TYPE_BULK;
        id = 10;
    } else if (is(kSha1)) {
        type = ENT_ALG_TYPE_HASH;
        id = 0;
    } else if (is(kMd5)) {
        type = ENT_ALG_TYPE_HASH;
        id = 1;
    } else if (is(kMd2)) {
        type = ENT_ALG_TYPE_HASH;
        id = 2;
    } else {
        return 0;
    }
    return 1;
}

// The texts and the array must come from the C heap. Null texts are fine, so a partly filled array
// can be released too.
void FreeAlgorithmArray(tAlgorithm* algorithms, DWORD count) {
    if (algorithms == nullptr) return;
    for (DWORD i = 0; i < count; ++i) {
        std::free(algorithms[i].lpszOID);
        std::free(algorithms[i].lpszName);
    }
    std::free(algorithms);
}

long GetEncALgos(const EntrustProfile& profile, DWORD& count, tAlgorithm*& algorithms) {
    count = 0;
    QueryObject object;
    if (!object.Take(profile, TextOf(profile.lpszPassword))) return ENT_E_OUTOFMEMORY;
    if (!JudgeToolkitCode(object->GetConstructorError())) {
        ENT_ERROR("GetEncALgos: logging error %d", PeekLastToolkitError());
        return ENT_E_TOOLKIT;
    }
    GString text;
    const short code = object->GetLoginInformation(LOGIN_INFO_BULK_ALGORITHMS, &text);
    std::vector<long> numbers;
    bool wholeRange = false;
    if (JudgeToolkitCode(code)) {
        // An empty list from the profile is read as no restriction, and treated the same as a
        // profile without a list.
        wholeRange = text.IsEmpty();
        if (!wholeRange) numbers = NumbersOfText(text.c_str());
    } else if (RemoveWarning(code) == kNoLoginInformation) {
        // The profile carries no list of its own: no failure.
        SetLastToolkitError(0);
        wholeRange = true;
    } else {
        ENT_ERROR("GetEncALgos: getlogininformation returned %d", PeekLastToolkitError());
        return ENT_E_TOOLKIT;
    }
    if (wholeRange) {
        // Every number of the toolkit's range from 1 on.
        ENCRYPTION_ALGORITHM highest = ENT_ALG_CAST;
        object->GetUpperAlgorithmEnum(highest);
        // Starts at 1, so number 0, which would give a second 40-bit CAST record beside number 5,
        // appears only if the profile's own list names it.
        for (long n = 1; n <= static_cast<long>(highest); ++n) numbers.push_back(n);
    }
    std::vector<Record> records;
    for (const long number : numbers) {
        GString toolkitName;
        Record record;
        // Both tests are needed: the toolkit may allow a number for which kBulk has no record, and
        // kBulk has records for numbers that the toolkit may refuse. Either way the number is
        // dropped without an error.
        if (!Available(object.operator->(), number, toolkitName) ||
            !RecordOf(false, number, record)) {
            continue;
        }
        // RecordOf gives no name for bulk numbers, so the name is chosen here: asnkit's display
        // name first, then the text that the availability query filled in.
        record.name = DisplayName(record.oid);
        if (record.name.empty()) record.name = toolkitName.c_str();
        record.named = true;
        records.push_back(std::move(record));
    }
    return CopyOut(records, count, algorithms);
}

long GetSgnALgos(DWORD kind, const EntrustProfile& profile, DWORD& count, tAlgorithm*& algorithms) {
    count = 0;
    QueryObject object;
    if (!object.Take(profile, TextOf(profile.lpszPassword))) return ENT_E_OUTOFMEMORY;
    std::vector<long> numbers;
    bool defaults = false;
    if (!JudgeToolkitCode(object->GetConstructorError())) {
        // Without an ini file a failed login is not an error: the default hashes are reported
        // instead. With one, the caller expects the answer of that profile, so the failure is
        // returned.
        if (TextOf(profile.lpszIniFile)[0] != '\0') {
            ENT_ERROR("GetSgnALgos: logging error %d", PeekLastToolkitError());
            return ENT_E_TOOLKIT;
        }
        defaults = true;
    } else {
        GString text;
        const short code = object->GetLoginInformation(LOGIN_INFO_SIGNING_ALGORITHMS, &text);
        if (JudgeToolkitCode(code)) {
            for (const long number : NumbersOfText(text.c_str())) {
                // Keeps only SHA-1, MD5 and MD2 from the profile's text; 3 and 4 are set solely by
                // the DSA and ECDSA checks below. A list with nothing usable in it gives an empty
                // result and no error, not the defaults.
                if (number >= 0 && number <= 2) numbers.push_back(number);
            }
        } else if (RemoveWarning(code) == kNoLoginInformation) {
            SetLastToolkitError(0);
            int ecdsa = 0;
            int dsa = 0;
            object->IsECDSAUser(ecdsa);
            // ECDSA is asked first, and DSA only when that answer is no, so a user gets at most
            // one of the two special numbers.
            if (ecdsa != 0) {
                numbers = {4};
            } else if (object->IsDSAUser(dsa); dsa != 0) {
                numbers = {3};
            } else {
                defaults = true;
            }
        } else {
            ENT_ERROR("GetSgnALgos: Getlogiinformation returned %d", PeekLastToolkitError());
            return ENT_E_TOOLKIT;
        }
    }
    if (defaults) {
        numbers = {0, 1};
        // The kind matters only for the defaults; MD2 named in the profile's own list is returned
        // for either kind.
        if (kind == SGN_ALG_WITH_MD2) numbers.push_back(2);
    }
    std::vector<Record> records;
    for (const long number : numbers) {
        Record record;
        if (RecordOf(true, number, record)) records.push_back(std::move(record));
    }
    const long result = CopyOut(records, count, algorithms);
    if (result == ENT_E_OUTOFMEMORY) ENT_ERROR("GetSgnALgos: outof memory");
    return result;
}

int IsAlgSupported(const EntrustProfile& profile, tAlgorithm& algorithm) {
    // The type and number are written into the caller's record before any list is read, so they
    // are set even when the answer turns out to be 0.
    if (MapAlgorithmToToolkit(algorithm.lpszOID, algorithm.dwKeyLength, algorithm.dwAlgType,
                              algorithm.dwAlgId) == 0) {
        algorithm.dwAlgType = kUnknownAlgType;
        return 0;
    }
    // Also takes over the list and frees it, found or not. A query that failed counts as not
    // holding the OID, so an error looks the same as an unsupported algorithm to the caller.
    const auto holds = [&](long listed, DWORD count, tAlgorithm* list) {
        bool found = false;
        for (DWORD i = 0; listed == 0 && i < count && !found; ++i) {
            found =
                list[i].lpszOID != nullptr && strcasecmp(list[i].lpszOID, algorithm.lpszOID) == 0;
        }
        if (listed == 0) FreeAlgorithmArray(list, count);
        return found;
    };
    DWORD count = 0;
    tAlgorithm* list = nullptr;
    long listed = GetEncALgos(profile, count, list);
    if (holds(listed, count, list)) return 1;
    count = 0;
    list = nullptr;
    // Asks for the kind with MD2, since otherwise a profile on the default hashes would never
    // report MD2 as supported.
    listed = GetSgnALgos(SGN_ALG_WITH_MD2, profile, count, list);
    return holds(listed, count, list) ? 1 : 0;
}

long EnumBulkEncAlgs(EntrustProfile* profile, AlgList* list, short* entError) {
    if (profile == nullptr || list == nullptr || entError == nullptr) return ENT_E_INVALIDARG;
    ENT_TRACE("Enter Ent_EnumBulkEncAlgs");
    QueryObject object;
    if (!object.Take(*profile, "")) return ENT_E_OUTOFMEMORY;
    *list = AlgList{0, nullptr};
    if (!JudgeToolkitCode(object->GetConstructorError())) {
        *entError = PeekLastToolkitError();
        return ENT_E_TOOLKIT;
    }
    ENCRYPTION_ALGORITHM highest = ENT_ALG_CAST;
    object->GetUpperAlgorithmEnum(highest);
    // Caps the loop at the last number that RowOfNumber knows; a higher one would give -1, which
    // is used below as an index into kBulkRows.
    const long last = std::min<long>(static_cast<long>(highest), kHighestKnownNumber);
    // Several numbers share a row, so the set reduces them to one: if 2, 3 and 8 are available, it
    // holds rows 1 and 3, and the result is CAST and then RC2. No key length is put into these
    // records.
    std::set<int> rows;
    for (long n = 0; n <= last; ++n) {
        GString name;
        if (Available(object.operator->(), n, name)) rows.insert(RowOfNumber(n));
    }
    std::vector<Record> records;
    for (const int row : rows) {
        const BulkRow& bulk = kBulkRows[row];
        Record record;
        record.oid = bulk.oid;
        record.name = DisplayName(bulk.oid);
        if (record.name.empty()) record.name = bulk.name;
        record.named = true;
        record.type = ENT_ALG_TYPE_BULK;
        record.id = static_cast<DWORD>(bulk.keyLengths.front().number);
        records.push_back(std::move(record));
    }
    DWORD count = 0;
    tAlgorithm* algorithms = nullptr;
    const long result = CopyOut(records, count, algorithms);
    if (result == 0) *list = AlgList{count, algorithms};
    ENT_TRACE("Exit Ent_EnumBulkEncAlgs");
    return result;
}

long EnumBulkAlgKeyLengths(EntrustProfile* profile, const char* oid, DWORD* count,
                           DWORD** keyLengths, short* entError) {
    if (profile == nullptr || oid == nullptr || count == nullptr || keyLengths == nullptr ||
        entError == nullptr) {
        return ENT_E_INVALIDARG;
    }
    *count = 0;
    *keyLengths = nullptr;
    QueryObject object;
    if (!object.Take(*profile, "")) return ENT_E_OUTOFMEMORY;
    if (!JudgeToolkitCode(object->GetConstructorError())) {
        *entError = PeekLastToolkitError();
        return ENT_E_TOOLKIT;
    }
    const BulkRow* row = nullptr;
    // Only the fixed families can be asked about; another OID is reported as an invalid argument,
    // not as an empty list.
    for (const BulkRow& candidate : kBulkRows) {
        if (strcasecmp(candidate.oid, oid) == 0) row = &candidate;
    }
    if (row == nullptr) return ENT_E_INVALIDARG;
    std::vector<DWORD> lengths;
    for (const KeyLength& length : row->keyLengths) {
        GString name;
        // Each length is tested through its own toolkit number. If CAST is allowed for 2 and 4
        // only, the result is 128 and 64.
        if (Available(object.operator->(), length.number, name)) lengths.push_back(length.bits);
    }
    // A known cipher with no available length is a success, with the count 0 and the null array
    // set above.
    if (lengths.empty()) return 0;
    MallocPtr<DWORD> array(static_cast<DWORD*>(std::malloc(lengths.size() * sizeof(DWORD))));
    if (!array) return ENT_E_OUTOFMEMORY;
    std::memcpy(array.get(), lengths.data(), lengths.size() * sizeof(DWORD));
    *count = static_cast<DWORD>(lengths.size());
    *keyLengths = array.release();
    return 0;
}

}  // namespace qvt::entprofile
