/*
 * Supplies two parts of the data a Word signature covers: the section numbers a request asks for,
 * and the text of the document's summary properties. ReadSectionNumbers walks the caller's array
 * and accepts or refuses it as a whole, going through IntegerOf for plain integer elements and
 * NumberOf for VARIANTs. SummaryPropertyText opens the document as a structured storage for
 * reading and lets AppendSet add one property set after the other, each value turned into text by
 * ValueText. No state is kept between calls. The order and spelling of the text matter, since it
 * belongs to the signed data.
 */
#include "WordData.h"

#include <cstdio>
#include <optional>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"
#include "win/time.h"

namespace qvt::kqoffice {
namespace {

// Widens to 64 bits so that signed and unsigned sources keep their own value: the byte 0xFF gives
// -1 as VT_I1 but 255 as VT_UI1. The result is empty for a type it doesn't handle, whatever the
// element holds, so it also serves as a test of the type alone.
std::optional<int64_t> IntegerOf(VARTYPE type, const void* element) {
    switch (type) {
        case VT_I2:
            return *static_cast<const SHORT*>(element);
        case VT_UI2:
            return *static_cast<const USHORT*>(element);
        case VT_I4:
        case VT_INT:
            return *static_cast<const LONG*>(element);
        case VT_UI4:
        case VT_UINT:
            return *static_cast<const ULONG*>(element);
        case VT_I1:
            return *static_cast<const CHAR*>(element);
        case VT_UI1:
            return *static_cast<const UCHAR*>(element);
        default:
            return std::nullopt;
    }
}

// The VT_EMPTY test has to come first: a conversion would turn an empty VARIANT into 0 and lose
// the number in its value field. Other types are converted in place, so the caller's element
// changes and remains the caller's to clear.
std::optional<int64_t> NumberOf(VARIANT& element) {
    if (element.vt == VT_EMPTY) return element.lVal;
    if (FAILED(VariantChangeType(&element, &element, 0, VT_I4))) return std::nullopt;
    return element.lVal;
}

// The value goes through variable arguments, so its type must match the format; the callers cast
// for that reason. Text beyond 63 characters is cut.
std::string Formatted(const char* format, auto value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A file time as "Www mm/dd/yyyy, hh:mm.ss am" in UTC; the hour runs 1 to 12, midnight's
// hour reads "00".
std::string FileTimeText(const FILETIME& time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(&time, &utc) || utc.wDayOfWeek > 6) return {};
    char text[64];
    // The remainder keeps the sign of its left side: hour 13 gives 12 % 12 + 1 = 1, hour 12 gives
    // 11 + 1 = 12, and hour 0 gives -1 + 1 = 0.
    std::snprintf(text, sizeof text, "%s %02d/%02d/%d, %02d:%02d.%02d %s", kDays[utc.wDayOfWeek],
                  utc.wMonth, utc.wDay, utc.wYear, (utc.wHour - 1) % 12 + 1, utc.wMinute,
                  utc.wSecond, utc.wHour < 12 ? "am" : "pm");
    return text;
}

// Expects a plain type without array, vector or reference flags, which AppendSet filters out
// beforehand. Real numbers are rounded to two decimals, so 4.567 becomes "4.57".
std::string ValueText(const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_I2:
            return Formatted("%d", static_cast<int>(value.iVal));
        case VT_I4:
            return Formatted("%d", static_cast<int>(value.lVal));
        case VT_R4:
            return Formatted("%.2lf", static_cast<double>(value.fltVal));
        case VT_R8:
            return Formatted("%.2lf", value.dblVal);
        case VT_BSTR:
            return com::BstrToUtf8(value.bstrVal);
        case VT_BOOL:
            return value.boolVal != VARIANT_FALSE ? "TRUE" : "FALSE";
        case VT_LPSTR:
            return value.pszVal != nullptr ? value.pszVal : "";
        case VT_FILETIME:
            return FileTimeText(value.filetime);
        default:
            return {};  // empty, null, blob, clipboard and anything else
    }
}

struct Named {
    PROPID id;
    const char* name;
};

// The properties of a set, "[Name=value]" each; an absent one as an empty value. A set the
// document lacks adds nothing, unless `absentAsEmpty`: then each property as an empty value.
void AppendSet(IPropertySetStorage* sets, const FMTID& set, std::initializer_list<Named> names,
               std::string* text, bool absentAsEmpty = false) {
    com::ComPtr<IPropertyStorage> properties;
    // Property sets are opened with exclusive sharing because structured storage demands it for
    // elements inside a storage, even for reading.
    const HRESULT opened = sets->Open(set, STGM_READ | STGM_SHARE_EXCLUSIVE, &properties);
    if (opened == STG_E_FILENOTFOUND && absentAsEmpty) {
        for (const Named& named : names) *text += std::string("[") + named.name + "=]";
        return;
    }
    if (FAILED(opened)) return;
    for (const Named& named : names) {
        PROPSPEC spec{};
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = named.id;
        PROPVARIANT value{};
        PropVariantInit(&value);
        // A property missing from an existing set is not a failure here: ReadMultiple answers
        // S_FALSE and leaves the value empty, which gives "[Title=]". Only a real failure drops
        // the property, name included.
        if (FAILED(properties->ReadMultiple(1, &spec, &value))) continue;
        if ((value.vt & (VT_ARRAY | VT_BYREF | VT_VECTOR)) == 0) {
            *text += std::string("[") + named.name + "=" + ValueText(value) + "]";
        }
        PropVariantClear(&value);
    }
}

}  // namespace

// An array without elements still answers Sections, with no numbers, and is thus different from a
// null array. After Unreadable the vector may hold the numbers read before the bad element, so
// callers must not use it then.
SectionRequest ReadSectionNumbers(SAFEARRAY* array, std::vector<uint32_t>* numbers) {
    numbers->clear();
    if (array == nullptr || SafeArrayGetDim(array) != 1) return SectionRequest::WholeDocument;
    LONG first = 0;
    LONG last = -1;
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetLBound(array, 1, &first)) ||
        FAILED(SafeArrayGetUBound(array, 1, &last)) || FAILED(SafeArrayGetVartype(array, &type))) {
        return SectionRequest::Unreadable;
    }
    for (LONG index = first; index <= last; ++index) {
        std::optional<int64_t> number;
        if (type == VT_VARIANT) {
            VARIANT element{};
            VariantInit(&element);
            if (FAILED(SafeArrayGetElement(array, &index, &element))) {
                return SectionRequest::Unreadable;
            }
            number = NumberOf(element);
            VariantClear(&element);
        } else {
            alignas(8) unsigned char element[16] = {};
            // The type is tested on the zeroed buffer before anything is copied into it. An
            // unhandled type could be larger than 16 bytes or hand over an owned object that
            // nobody would release.
            if (!IntegerOf(type, element) || FAILED(SafeArrayGetElement(array, &index, element))) {
                return SectionRequest::Unreadable;
            }
            number = IntegerOf(type, element);
        }
        // The comparison is made in 64 bits, so a VT_UI4 element can use the full range up to
        // 0xFFFFFFFF. A number passed through a VARIANT is a signed 32-bit one, so above
        // 0x7FFFFFFF it arrives negative and is refused.
        if (!number || *number < 1 || *number > 0xFFFFFFFF) return SectionRequest::Unreadable;
        numbers->push_back(static_cast<uint32_t>(*number));
    }
    return SectionRequest::Sections;
}

std::string SummaryPropertyText(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    if (FAILED(
            StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root))) {
        return {};
    }
    com::ComPtr<IPropertySetStorage> sets;
    if (FAILED(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()))) return {};
    std::string text;
    AppendSet(sets.get(), FMTID_SummaryInformation,
              {{PIDSI_TITLE, "Title"}, {PIDSI_SUBJECT, "Subject"}, {PIDSI_AUTHOR, "Author"}},
              &text);
    // A signature marks the document with a user-defined property, which lives in the
    // stream of this set: a document signed without the stream has it once signed, with the
    // set's properties absent. Its absence reads as that, so that the data signed is the
    // data verified.
    AppendSet(sets.get(), FMTID_DocSummaryInformation,
              {{PIDDSI_MANAGER, "Manager"}, {PIDDSI_COMPANY, "Company"}}, &text, true);
    return text;
}

}  // namespace qvt::kqoffice
