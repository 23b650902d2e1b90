// Property sets ([MS-OLEPS]): the property set stream with its sections, the values of the
// types the callers use, the dictionary of names, and IPropertySetStorage / IPropertyStorage.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "bytes.h"
#include "com/server.h"
#include "objects.h"
#include "win/strings.h"

namespace qvt::storage {

namespace {

using com::ComObject;
using com::InterfaceEntry;
using com::InterfaceMap;

// In a set with this code page, 8-bit strings hold UTF-16 units. ToUtf8, FromUtf8 and both
// dictionary routines branch on it. Section::CodePage() also falls back to it when a set names no
// code page.
constexpr uint16_t kUnicode = 1200;
constexpr uint16_t kUtf8 = 65001;
constexpr size_t kMaxSetSize = 16 << 20;  // a property set stream larger than this is refused

// Writes the low byte first whatever the host's order, so 0xFFFE goes out as the bytes FE FF.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// The first three fields are numbers and go out low byte first. Data4 is a plain byte array and
// keeps its order, so the result is the 16-byte form that GetGuid reads back.
void PutGuid(std::string& out, const GUID& g) {
    Put32(out, g.Data1);
    Put16(out, g.Data2);
    Put16(out, g.Data3);
    out.append(reinterpret_cast<const char*>(g.Data4), 8);
}
// Pads to a multiple of 4 counted from the start of `out`, not from the last item appended. It
// aligns an item only if the buffer began on a boundary, which is why values and dictionaries are
// built in strings of their own.
void Pad4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

// ---- Code pages ------------------------------------------------------------------------------

std::string Iconv(std::string_view in, const char* to, const char* from) {
    // When iconv doesn't know one of the encodings the bytes come back unchanged, so a set with an
    // unfamiliar code page can still be read.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    // Room for four output bytes per input byte plus a little spare: 10 bytes of input get 56. The
    // unused tail is cut off before returning.
    std::string out(in.size() * 4 + 16, '\0');
    // iconv takes a non-const pointer but only advances it; the input text itself isn't written
    // to.
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        // On an error iconv leaves src and dst just past what it did convert. The '?' therefore
        // lands in the right place and the next turn goes on behind the bad byte: 'a', 0xFF, 'b'
        // read as UTF-8 gives "a?b".
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            // A full output buffer ends the conversion with what fits. Skipping a byte here would
            // drop good input, since the input isn't at fault.
            if (errno == E2BIG) break;
            // An invalid sequence: one byte becomes '?'.
            ++src;
            --srcLeft;
            if (dstLeft == 0) break;
            *dst++ = '?';
            --dstLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// Builds the name iconv knows a code page by: 1252 becomes "CP1252". The two numbers above the
// last line don't follow that pattern and are mapped by hand.
std::string CodePageName(uint16_t codePage) {
    if (codePage == 10000) return "MACINTOSH";
    if (codePage == 28591) return "ISO-8859-1";
    return "CP" + std::to_string(codePage);
}

// 8-bit text of the set's code page (its terminator dropped) as UTF-8.
std::string ToUtf8(std::string_view bytes, uint16_t codePage) {
    // The view counts bytes here too, so the units are assembled in pairs. An odd last byte has no
    // partner and is left out by the i + 1 test.
    if (codePage == kUnicode) {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            text.push_back(
                static_cast<char16_t>(Get16(reinterpret_cast<const uint8_t*>(&bytes[i]))));
        }
        while (!text.empty() && text.back() == 0) text.pop_back();
        return win::Utf16ToUtf8(text);
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.remove_suffix(1);
    // Code page 0 is treated as UTF-8, here and in FromUtf8, so such text passes through
    // unconverted both ways.
    if (codePage == kUtf8 || codePage == 0) return std::string(bytes);
    return Iconv(bytes, "UTF-8", CodePageName(codePage).c_str());
}

// UTF-8 as the bytes of a CodePageString with its terminator.
std::string FromUtf8(std::string_view text, uint16_t codePage) {
    std::string out;
    if (codePage == kUnicode) {
        // The terminator is part of the result, and callers count it in the length they write:
        // "ab" gives 6 bytes here and 3 bytes in an 8-bit code page.
        for (char16_t c : win::Utf8ToUtf16(text)) Put16(out, c);
        Put16(out, 0);
        return out;
    }
    // //TRANSLIT lets iconv put a similar character where the code page lacks the exact one. What
    // it still can't convert turns into '?' in Iconv.
    out = codePage == kUtf8 || codePage == 0
              ? std::string(text)
              : Iconv(text, (CodePageName(codePage) + "//TRANSLIT").c_str(), "UTF-8");
    out.push_back('\0');
    return out;
}

// ---- Values ----------------------------------------------------------------------------------

// A reader over one value's bytes; running past them is a damaged set.
class Cursor {
public:
    // Keeps a reference to the string, not a copy: the string must outlive the cursor and every
    // view taken from it. The start position isn't checked here but at the first Take.
    Cursor(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
    const uint8_t* Take(size_t size) {
        // The position is compared first because it may come straight from the file, as a
        // section's offset does. With position 10 in an 8-byte string the subtraction alone would
        // wrap to a huge number and let the read through.
        if (at_ > bytes_.size() || bytes_.size() - at_ < size) Fail(STG_E_INVALIDHEADER);
        const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + at_;
        at_ += size;
        return p;
    }
    uint32_t U32() { return Get32(Take(4)); }
    std::string_view Bytes(size_t size) {
        const uint8_t* p = Take(size);
        return {reinterpret_cast<const char*>(p), size};
    }

private:
    const std::string& bytes_;
    size_t at_;
};

// Copies into task memory, which the receiver frees with CoTaskMemFree (PropVariantClear does so).
// An empty copy still allocates one byte, so a null result can only mean that memory ran out, and
// that is thrown.
template <class T>
T* TaskCopy(const void* data, size_t size) {
    auto* out = static_cast<T*>(CoTaskMemAlloc(size == 0 ? 1 : size));
    if (out == nullptr) throw std::bad_alloc();
    if (size > 0) std::memcpy(out, data, size);
    return out;
}

// Decodes a TypedPropertyValue (§2.15) into v; types outside the table read as VT_EMPTY.
void Decode(const std::string& raw, uint16_t codePage, PROPVARIANT& v) {
    // v is overwritten without being cleared, so it must not own anything on entry. Its type is
    // set last, after the allocation: if a read or a copy throws, v is still VT_EMPTY and clearing
    // it frees nothing.
    PropVariantInit(&v);
    Cursor c(raw, 0);
    // The header is four bytes: two of type and two that are skipped.
    const VARTYPE type = Get16(c.Take(4));
    switch (type) {
        case VT_EMPTY:
        case VT_NULL:
            v.vt = type;
            return;
        case VT_I2:
            v.iVal = static_cast<SHORT>(Get16(c.Take(2)));
            break;
        case VT_BOOL:
            // Any nonzero value reads as VARIANT_TRUE, so callers see just the two standard
            // values.
            v.boolVal = Get16(c.Take(2)) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_ERROR:
            v.ulVal = c.U32();
            break;
        case VT_R4:
            std::memcpy(&v.fltVal, c.Take(4), 4);
            break;
        case VT_R8:
            std::memcpy(&v.dblVal, c.Take(8), 8);
            break;
        case VT_I8:
        case VT_UI8:
            std::memcpy(&v.uhVal, c.Take(8), 8);
            break;
        case VT_FILETIME:
            v.filetime.dwLowDateTime = c.U32();
            v.filetime.dwHighDateTime = c.U32();
            break;
        case VT_LPSTR: {
            // The length is in bytes for every code page and includes the terminator, which ToUtf8
            // strips. Callers get UTF-8 whatever the set's code page is; c_str() with size() + 1
            // puts one terminator back.
            const std::string text = ToUtf8(c.Bytes(c.U32()), codePage);
            v.pszVal = TaskCopy<char>(text.c_str(), text.size() + 1);
            break;
        }
        case VT_BSTR: {
            const std::string text = ToUtf8(c.Bytes(c.U32()), codePage);
            v.bstrVal = com::AllocBstrFromUtf8(text);
            if (v.bstrVal == nullptr) throw std::bad_alloc();
            break;
        }
        case VT_LPWSTR: {
            // Unlike the 8-bit strings, this length counts UTF-16 units, and the set's code page
            // plays no part.
            const uint32_t count = c.U32();
            // Bounds the count before it is doubled, so that the product can't wrap where size_t
            // has 32 bits.
            if (count > raw.size() / 2) Fail(STG_E_INVALIDHEADER);
            const std::string_view bytes = c.Bytes(size_t{count} * 2);
            std::u16string text;
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                text.push_back(static_cast<char16_t>(
                    Get16(reinterpret_cast<const uint8_t*>(bytes.data() + i))));
            }
            while (!text.empty() && text.back() == 0) text.pop_back();
            // All trailing zeros were removed and exactly one is put back, so the result is
            // terminated whether or not the stored text was.
            text.push_back(0);
            v.pwszVal = TaskCopy<WCHAR>(text.data(), text.size() * 2);
            break;
        }
        case VT_BLOB: {
            const uint32_t size = c.U32();
            const std::string_view bytes = c.Bytes(size);
            v.blob.cbSize = size;
            v.blob.pBlobData = TaskCopy<BYTE>(bytes.data(), size);
            break;
        }
        case VT_CF: {
            const uint32_t size = c.U32();
            // The stored size covers the 4-byte format as well as the data, so less than 4 is
            // damage and would make size - 4 wrap. A size of 12 means 8 bytes of data.
            if (size < 4) Fail(STG_E_INVALIDHEADER);
            const LONG format = static_cast<LONG>(c.U32());
            const std::string_view bytes = c.Bytes(size - 4);
            CLIPDATA empty{};
            auto* clip = TaskCopy<CLIPDATA>(&empty, sizeof empty);
            clip->cbSize = size;
            clip->ulClipFmt = format;
            clip->pClipData = nullptr;
            // This case owns two allocations, so the type is set between them. If the second one
            // throws, PropVariantClear sees VT_CF and frees the structure; its data pointer is
            // still null and does no harm.
            v.vt = VT_CF;
            v.pclipdata = clip;
            clip->pClipData = TaskCopy<BYTE>(bytes.data(), bytes.size());
            return;
        }
        case VT_CLSID: {
            const GUID g = GetGuid(c.Take(16));
            v.puuid = TaskCopy<CLSID>(&g, sizeof g);
            break;
        }
        default:
            // A type this code doesn't handle leaves v as VT_EMPTY and isn't an error, so one such
            // property doesn't keep the others from being read. Its bytes stay in Section::values
            // and are written again as they were.
            return;
    }
    v.vt = type;
}

// Encodes a value as a TypedPropertyValue padded to 4; nothing for a type outside the table.
std::optional<std::string> Encode(const PROPVARIANT& v, uint16_t codePage) {
    std::string out;
    Put16(out, v.vt);
    Put16(out, 0);
    // Writes a byte count and the bytes. The count leaves out the padding added at the end: "ab"
    // as VT_LPSTR in UTF-8 is 4 bytes of header, 4 of count (3) and 3 of text, 11 in all, padded
    // to 12.
    auto counted = [&](const std::string& bytes) {
        Put32(out, static_cast<uint32_t>(bytes.size()));
        out += bytes;
    };
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_I2:
            Put16(out, static_cast<uint16_t>(v.iVal));
            break;
        case VT_BOOL:
            // True is stored with all bits set, whatever nonzero value the caller passed.
            Put16(out, v.boolVal != 0 ? 0xFFFF : 0);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_ERROR:
            Put32(out, v.ulVal);
            break;
        case VT_R4:
            out.append(reinterpret_cast<const char*>(&v.fltVal), 4);
            break;
        case VT_R8:
            out.append(reinterpret_cast<const char*>(&v.dblVal), 8);
            break;
        case VT_I8:
        case VT_UI8:
            out.append(reinterpret_cast<const char*>(&v.uhVal), 8);
            break;
        case VT_FILETIME:
            Put32(out, v.filetime.dwLowDateTime);
            Put32(out, v.filetime.dwHighDateTime);
            break;
        case VT_LPSTR:
            // A null pointer is stored as an empty string, one terminator long in the set's code
            // page.
            counted(FromUtf8(v.pszVal != nullptr ? v.pszVal : "", codePage));
            break;
        case VT_BSTR:
            counted(FromUtf8(com::BstrToUtf8(v.bstrVal), codePage));
            break;
        case VT_LPWSTR: {
            std::u16string text = FromOle(v.pwszVal);
            // The count is in UTF-16 units with the terminator included, as Decode expects it.
            Put32(out, static_cast<uint32_t>(text.size() + 1));
            for (char16_t ch : text) Put16(out, ch);
            Put16(out, 0);
            break;
        }
        case VT_BLOB:
            if (v.blob.cbSize > 0 && v.blob.pBlobData == nullptr) return std::nullopt;
            counted(std::string(reinterpret_cast<const char*>(v.blob.pBlobData), v.blob.cbSize));
            break;
        case VT_CF:
            // cbSize includes the 4 bytes of the format, so anything smaller is refused before
            // cbSize - 4 is formed. Data may be missing only when cbSize is exactly 4.
            if (v.pclipdata == nullptr || v.pclipdata->cbSize < 4 ||
                (v.pclipdata->cbSize > 4 && v.pclipdata->pClipData == nullptr)) {
                return std::nullopt;
            }
            Put32(out, v.pclipdata->cbSize);
            Put32(out, static_cast<uint32_t>(v.pclipdata->ulClipFmt));
            out.append(reinterpret_cast<const char*>(v.pclipdata->pClipData),
                       v.pclipdata->cbSize - 4);
            break;
        case VT_CLSID:
            if (v.puuid == nullptr) return std::nullopt;
            PutGuid(out, *v.puuid);
            break;
        default:
            return std::nullopt;
    }
    Pad4(out);
    return out;
}

// ---- Sets ------------------------------------------------------------------------------------

struct Section {
    FMTID fmtid{};
    std::map<PROPID, std::string> values;  // TypedPropertyValues, the dictionary left out
    // The dictionary, from identifier to name. It is kept apart from the values: an identifier may
    // have a name and no value, or a value and no name.
    std::map<PROPID, std::u16string> names;
    std::string raw;  // the section as read, written again unless changed
    // Whoever alters values or names must set this. Otherwise WriteSection puts out `raw` and the
    // change is lost.
    bool changed = false;

    uint16_t CodePage() const {
        auto it = values.find(PID_CODEPAGE);
        // A code page value is a 4-byte type header followed by the number, hence at least 6 bytes
        // and the number at offset 4. NewSection writes the same layout.
        if (it == values.end() || it->second.size() < 6) return kUnicode;
        return Get16(reinterpret_cast<const uint8_t*>(it->second.data()) + 4);
    }
};

// The decoded content of one property set stream: ParseSet fills it and WriteSet turns it back
// into bytes. The header fields belong to the stream as a whole, so two sections in one stream
// share a single CLSID.
struct SetStream {
    uint16_t version = 0;
    uint32_t systemId = 0x00020006;  // [MS-OLEPS] §2.21: the OS kind and version of the writer
    CLSID clsid{};
    std::vector<Section> sections;
};

// The dictionary (§2.17).
void ParseDictionary(const std::string& raw, size_t at, size_t end, Section& section) {
    // Cutting the copy off at `end` makes the cursor fail at the dictionary's own limit instead of
    // running on into the next value. It needs a name because the cursor only refers to it.
    // Positions stay relative to the section's start.
    const std::string slice = raw.substr(0, end);
    Cursor c(slice, at);
    const uint32_t count = c.U32();
    // An entry takes at least 8 bytes, its identifier and its length, so a larger count can't be
    // genuine and is refused before the loop starts.
    if (count > (end - at) / 8) Fail(STG_E_INVALIDHEADER);
    // The values must already be in the section, as the code page is one of them; ParseSection
    // calls this last for that reason.
    const uint16_t codePage = section.CodePage();
    for (uint32_t i = 0; i < count; ++i) {
        const PROPID id = c.U32();
        const uint32_t length = c.U32();
        if (codePage == kUnicode) {
            // The length counts UTF-16 units here. The bound also keeps length * 2 below from
            // wrapping in 32 bits.
            if (length > (end - at) / 2) Fail(STG_E_INVALIDHEADER);
            const std::string_view bytes = c.Bytes(size_t{length} * 2);
            section.names[id] = win::Utf8ToUtf16(ToUtf8(bytes, kUnicode));
            // UTF-16 names are padded one by one to a multiple of 4: 3 units are 6 bytes and 2 of
            // padding, 4 units are 8 bytes and none. Names in other code pages follow each other
            // without gaps.
            const size_t pad = (4 - (length * 2) % 4) % 4;
            if (pad != 0) c.Take(pad);
        } else {
            section.names[id] = win::Utf8ToUtf16(ToUtf8(c.Bytes(length), codePage));
        }
    }
}

// Splits one section into its values. The table gives each property only a start, so the entries
// are sorted by offset and a value ends where the next one begins. With two values at 24 and 32 in
// a section of 48 bytes, the first gets 8 bytes and the second 16.
Section ParseSection(const std::string& bytes, size_t offset, const FMTID& fmtid) {
    Cursor head(bytes, offset);
    const uint32_t size = head.U32();
    const uint32_t count = head.U32();
    // The size includes its own 8-byte header, and testing size < 8 first keeps size - 8 from
    // wrapping. The two reads above have already shown that offset lies inside `bytes`, so that
    // subtraction can't wrap either.
    if (size < 8 || size > bytes.size() - offset || count > (size - 8) / 8) {
        Fail(STG_E_INVALIDHEADER);
    }
    Section section;
    section.fmtid = fmtid;
    section.raw = bytes.substr(offset, size);
    std::vector<std::pair<uint32_t, PROPID>> places;
    for (uint32_t i = 0; i < count; ++i) {
        const PROPID id = head.U32();
        const uint32_t at = head.U32();
        if (at < 8 || at + 4 > size) Fail(STG_E_INVALIDHEADER);
        places.emplace_back(at, id);
    }
    std::sort(places.begin(), places.end());
    // Only the dictionary's place is noted in the loop. It may come before the code page in the
    // section, and its names can't be decoded until that value is stored.
    std::optional<std::pair<size_t, size_t>> dictionary;
    for (size_t i = 0; i < places.size(); ++i) {
        const size_t at = places[i].first;
        const size_t end = i + 1 < places.size() ? places[i + 1].first : size;
        if (places[i].second == PID_DICTIONARY) {
            dictionary = std::make_pair(at, end);
        } else {
            section.values[places[i].second] = section.raw.substr(at, end - at);
        }
    }
    if (dictionary) ParseDictionary(section.raw, dictionary->first, dictionary->second, section);
    return section;
}

// Any damage ends in a Failure, never in a partial set. EnumPropertySets relies on this to pass
// over streams that merely have a similar name.
SetStream ParseSet(const std::string& bytes) {
    Cursor c(bytes, 0);
    SetStream set;
    // §2.21: byte order, version, system identifier, CLSID, number of sections.
    if (Get16(c.Take(2)) != 0xFFFE) Fail(STG_E_INVALIDHEADER);
    set.version = Get16(c.Take(2));
    if (set.version > 1) Fail(STG_E_INVALIDHEADER);
    set.systemId = c.U32();
    set.clsid = GetGuid(c.Take(16));
    const uint32_t count = c.U32();
    // One section is the ordinary case; a second is the user-defined set that shares the stream of
    // the document summary.
    if (count == 0 || count > 2) Fail(STG_E_INVALIDHEADER);
    for (uint32_t i = 0; i < count; ++i) {
        const FMTID fmtid = GetGuid(c.Take(16));
        const uint32_t offset = c.U32();
        set.sections.push_back(ParseSection(bytes, offset, fmtid));
    }
    return set;
}

std::string WriteSection(const Section& section) {
    // An untouched section goes out byte for byte, apart from padding at its end. Storing one
    // section of a stream thus doesn't re-encode its neighbour.
    if (!section.changed) {
        std::string raw = section.raw;
        Pad4(raw);
        return raw;
    }
    const uint16_t codePage = section.CodePage();
    std::vector<std::pair<PROPID, std::string>> items;
    // The dictionary is rebuilt from the names in the form ParseDictionary reads, and is left out
    // when there are no names. It is written in the section's current code page.
    if (!section.names.empty()) {
        std::string d;
        Put32(d, static_cast<uint32_t>(section.names.size()));
        for (const auto& [id, name] : section.names) {
            Put32(d, id);
            if (codePage == kUnicode) {
                // The terminator is counted: "ab" is written as 3 units, 6 bytes, and Pad4 adds 2.
                // Padding `d` as a whole works because each entry starts on a multiple of 4.
                Put32(d, static_cast<uint32_t>(name.size() + 1));
                for (char16_t ch : name) Put16(d, ch);
                Put16(d, 0);
                Pad4(d);
            } else {
                const std::string bytes = FromUtf8(win::Utf16ToUtf8(name), codePage);
                Put32(d, static_cast<uint32_t>(bytes.size()));
                d += bytes;
            }
        }
        Pad4(d);
        items.emplace_back(PID_DICTIONARY, std::move(d));
    }
    for (const auto& [id, value] : section.values) {
        std::string v = value;
        Pad4(v);
        items.emplace_back(id, std::move(v));
    }
    std::string out;
    // Offsets count from the section's start: 8 bytes of size and count, then 8 bytes per table
    // entry. With two items the first value starts at 24.
    const uint32_t tableEnd = static_cast<uint32_t>(8 + 8 * items.size());
    uint32_t size = tableEnd;
    for (const auto& item : items) size += static_cast<uint32_t>(item.second.size());
    Put32(out, size);
    Put32(out, static_cast<uint32_t>(items.size()));
    uint32_t at = tableEnd;
    // The table and the bodies below must go through `items` in the same order, as each offset is
    // the sum of the sizes before it. The items are padded already, so every offset is a multiple
    // of 4.
    for (const auto& [id, value] : items) {
        Put32(out, id);
        Put32(out, at);
        at += static_cast<uint32_t>(value.size());
    }
    for (const auto& item : items) out += item.second;
    return out;
}

// Serialises the bodies first, since a section's offset depends on the length of those before it.
// The header takes 28 bytes and each FMTID with its offset 20, so the first body starts at 48 for
// one section and at 68 for two.
std::string WriteSet(const SetStream& set) {
    std::string out;
    Put16(out, 0xFFFE);
    Put16(out, set.version);
    Put32(out, set.systemId);
    PutGuid(out, set.clsid);
    Put32(out, static_cast<uint32_t>(set.sections.size()));
    std::vector<std::string> bodies;
    for (const Section& s : set.sections) bodies.push_back(WriteSection(s));
    uint32_t at = static_cast<uint32_t>(28 + 20 * set.sections.size());
    for (size_t i = 0; i < set.sections.size(); ++i) {
        PutGuid(out, set.sections[i].fmtid);
        Put32(out, at);
        at += static_cast<uint32_t>(bodies[i].size());
    }
    for (const auto& body : bodies) out += body;
    return out;
}

// A new section starts with nothing but its code page, which later encoding and decoding consult.
// It is marked changed because `raw` is empty and must not be written. "Ansi" sets use UTF-8 as
// their 8-bit code page.
Section NewSection(const FMTID& fmtid, bool ansi) {
    Section section;
    section.fmtid = fmtid;
    section.changed = true;
    std::string cp;
    Put16(cp, VT_I2);
    Put16(cp, 0);
    Put16(cp, ansi ? kUtf8 : kUnicode);
    Put16(cp, 0);
    section.values[PID_CODEPAGE] = cp;
    return section;
}

// ---- Where a set lives -----------------------------------------------------------------------

struct Place {
    std::u16string stream;
    size_t section;  // 0, or 1 for the user-defined set
};

// [MS-OLEPS] §2.25: a set's stream name is "\005" and the FMTID's bits in groups of five,
// lowest first, as letters and digits.
Place PlaceOf(const FMTID& fmtid) {
    if (fmtid == FMTID_SummaryInformation) return {u"\x05SummaryInformation", 0};
    if (fmtid == FMTID_DocSummaryInformation)
        return {
            // The literal is split because a hex escape takes in every hex digit that follows: the
            // D of "Document" would become part of the character code.
            u"\x05"
            u"DocumentSummaryInformation",
            0};
    if (fmtid == FMTID_UserDefinedProperties)
        return {
            u"\x05"
            u"DocumentSummaryInformation",
            1};
    static constexpr char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyz012345";
    // Lays the FMTID out as 16 consecutive bytes, from which the loop below draws its bits.
    uint8_t bytes[16];
    std::memcpy(bytes, &fmtid.Data1, 4);
    std::memcpy(bytes + 4, &fmtid.Data2, 2);
    std::memcpy(bytes + 6, &fmtid.Data3, 2);
    std::memcpy(bytes + 8, fmtid.Data4, 8);
    std::u16string name = u"\x05";
    uint32_t bits = 0;
    int held = 0;
    size_t next = 0;
    // 128 bits in groups of five make 26 characters, 27 with the prefix. The 26th group has only 3
    // bits left; `held` still grows by 8 once the bytes are used up, so the missing bits count as
    // zero.
    while (name.size() < 27) {
        if (held < 5) {
            if (next < 16) bits |= uint32_t{bytes[next++]} << held;
            held += 8;
        }
        // Takes the low five bits. If the bytes begin 0x21, 0x01, the first group is 1, 'b'; the
        // bit left over joins the next byte shifted by 3, giving 9, 'j'.
        name.push_back(kAlphabet[bits & 31]);
        bits >>= 5;
        held -= 5;
    }
    return {name, 0};
}

// Nothing there, or a storage of that name, is an empty answer; a stream that is too large or
// malformed is a Failure. Callers treat the two differently.
std::optional<SetStream> ReadSet(Document& doc, Node* storage, const std::u16string& name) {
    Node* node = storage->Find(name);
    if (node == nullptr || node->type != STGTY_STREAM) return std::nullopt;
    if (node->size > kMaxSetSize) Fail(STG_E_INVALIDHEADER);
    std::string bytes(static_cast<size_t>(node->size), '\0');
    doc.ReadStream(*node, 0, bytes.data(), bytes.size());
    return ParseSet(bytes);
}

void StoreSet(Document& doc, Node* storage, const std::u16string& name, const SetStream& set) {
    Node* node = storage->Find(name);
    // A stream that someone holds open isn't rewritten underneath them; the caller gets the
    // refusal and the set stays unstored.
    if (node != nullptr && node->opens > 0) Fail(STG_E_ACCESSDENIED);
    if (node == nullptr) {
        auto fresh = std::make_unique<Node>();
        fresh->name = name;
        fresh->type = STGTY_STREAM;
        node = storage->Add(std::move(fresh));
    }
    // The bytes are complete before the old content is cut off, so running out of memory here
    // leaves an existing stream as it was.
    const std::string bytes = WriteSet(set);
    // Emptied first, so that a set shorter than the one before leaves no old bytes at its end.
    doc.ResizeStream(*node, 0);
    doc.WriteStream(*node, 0, bytes.data(), bytes.size());
    // This reaches the document's tree only. The file is written when the document itself is
    // committed or, in direct mode, when its root is released.
    doc.MarkChanged();
}

// ---- Objects ---------------------------------------------------------------------------------

// A property as Enum lists it.
struct PropertyItem {
    // The name is meaningful only when `named` is set; otherwise StatOfProperty hands out a null
    // pointer in place of an empty string.
    std::u16string name;
    bool named;
    PROPID id;
    VARTYPE vt;
};

// Runs for every item handed out, so each caller gets a name of its own in task memory. The list
// behind the enumerator keeps its strings.
STATPROPSTG StatOfProperty(const PropertyItem& item) {
    return STATPROPSTG{item.named ? TaskString(item.name) : nullptr, item.id, item.vt};
}

STATPROPSETSTG StatOfSet(const STATPROPSETSTG& set) { return set; }

using EnumPropsImpl = ListEnumerator<IEnumSTATPROPSTG, IID_IEnumSTATPROPSTG, PropertyItem,
                                     STATPROPSTG, StatOfProperty>;
using EnumSetsImpl = ListEnumerator<IEnumSTATPROPSETSTG, IID_IEnumSTATPROPSETSTG, STATPROPSETSTG,
                                    STATPROPSETSTG, StatOfSet>;

// An open property set. It works on its own copy, set_: reads and writes touch only that copy, and
// Store carries it into the stream at Commit or at the last release. Two objects on the same set
// therefore don't see each other's changes until one stores and the other reverts or is opened
// anew.
class PropertyStorageImpl : public IPropertyStorage {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IID_IPropertyStorage, IPropertyStorage>>;

    PropertyStorageImpl(std::shared_ptr<Document> doc, Node* storage, const FMTID& fmtid,
                        DWORD mode, SetStream set, bool changed)
        : doc_(std::move(doc)),
          storage_(storage),
          fmtid_(fmtid),
          place_(PlaceOf(fmtid)),
          mode_(mode),
          generation_(doc_->Generation()),
          set_(std::move(set)),
          changed_(changed) {}
    ~PropertyStorageImpl() {
        win::Guard(kGuard.report, [&] {
            auto lock = doc_->Lock();
            // After a document revert, storage_ may point into a tree that is gone, so the changes
            // are dropped with it.
            if (changed_ && generation_ == doc_->Generation()) {
                try {
                    Store();
                } catch (const Failure& failure) {
                    // A destructor has no result to return, so a failed store is only logged. A
                    // caller that needs to know must call Commit before the release.
                    QVT_LOG_ERROR(kLogTag, "Writing a property set at its release: 0x%08X",
                                  static_cast<unsigned>(failure.hr));
                }
            }
        });
    }

    STDMETHODIMP ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                              PROPVARIANT rgpropvar[]) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (cpspec > 0 && (rgpspec == nullptr || rgpropvar == nullptr)) {
                return STG_E_INVALIDPOINTER;
            }
            // All results are initialised before anything can fail, because the handler below
            // clears the whole array and must not free pointers from uninitialised memory.
            for (ULONG i = 0; i < cpspec; ++i) PropVariantInit(&rgpropvar[i]);
            bool any = false;
            try {
                for (ULONG i = 0; i < cpspec; ++i) {
                    const std::optional<PROPID> id = IdOf(rgpspec[i]);
                    // An unknown name or identifier leaves its slot VT_EMPTY. S_FALSE is answered
                    // only when none of the properties was found.
                    if (!id) continue;
                    auto it = Current().values.find(*id);
                    if (it == Current().values.end()) continue;
                    Decode(it->second, Current().CodePage(), rgpropvar[i]);
                    any = true;
                }
            } catch (...) {
                // Frees what was decoded before the failure, so the caller receives either all
                // results or an array of empty ones. The exception goes on to Call, which turns it
                // into the code.
                FreePropVariantArray(cpspec, rgpropvar);
                throw;
            }
            return any ? S_OK : S_FALSE;
        });
    }
    STDMETHODIMP WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                               const PROPVARIANT rgpropvar[], PROPID propidNameFirst) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode()) return STG_E_ACCESSDENIED;
            if (cpspec > 0 && (rgpspec == nullptr || rgpropvar == nullptr)) {
                return STG_E_INVALIDPOINTER;
            }
            // Names given to new properties must not land on the reserved identifiers, such as the
            // dictionary or the code page.
            if (propidNameFirst < PID_FIRST_USABLE) return STG_E_INVALIDPARAMETER;
            struct Section& section = Current();
            for (ULONG i = 0; i < cpspec; ++i) {
                std::optional<PROPID> id = IdOf(rgpspec[i]);
                if (!id && rgpspec[i].ulKind == PRSPEC_LPWSTR) {
                    // A new name gets the first identifier from propidNameFirst up that has
                    // neither a value nor a name. With 2 and 3 taken and propidNameFirst 2, it
                    // gets 4. Identifiers with just a name count as taken, or the old name would
                    // be overwritten.
                    PROPID next = propidNameFirst;
                    while (section.values.count(next) != 0 || section.names.count(next) != 0) {
                        ++next;
                    }
                    section.names[next] = FromOle(rgpspec[i].lpwstr);
                    id = next;
                }
                if (!id || *id == PID_DICTIONARY || *id == PID_ILLEGAL) {
                    return STG_E_INVALIDPARAMETER;
                }
                // The code page is looked up for each value, so a PID_CODEPAGE item in the list
                // governs the items after it.
                const std::optional<std::string> value = Encode(rgpropvar[i], section.CodePage());
                if (!value) return STG_E_INVALIDPARAMETER;
                section.values[*id] = *value;
            }
            section.changed = true;
            changed_ = true;
            return S_OK;
        });
    }
    STDMETHODIMP DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode()) return STG_E_ACCESSDENIED;
            for (ULONG i = 0; i < cpspec; ++i) {
                const std::optional<PROPID> id = IdOf(rgpspec[i]);
                // The code page can't be deleted, as the remaining 8-bit strings are encoded in
                // it; the request is passed over without an error, like one for a missing
                // property. Names stay in the dictionary, so writing by the same name later finds
                // the same identifier.
                if (id && *id != PID_CODEPAGE && Current().values.erase(*id) > 0) {
                    Current().changed = true;
                    changed_ = true;
                }
            }
            return S_OK;
        });
    }
    STDMETHODIMP ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                   LPOLESTR rglpwstrName[]) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (cpropid > 0 && (rgpropid == nullptr || rglpwstrName == nullptr)) {
                return STG_E_INVALIDPOINTER;
            }
            bool any = false;
            for (ULONG i = 0; i < cpropid; ++i) {
                auto it = Current().names.find(rgpropid[i]);
                // An identifier without a name yields a null pointer; the strings that are handed
                // out belong to the caller.
                rglpwstrName[i] = it != Current().names.end() ? TaskString(it->second) : nullptr;
                any = any || rglpwstrName[i] != nullptr;
            }
            return any ? S_OK : S_FALSE;
        });
    }
    STDMETHODIMP WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                    const LPOLESTR rglpwstrName[]) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode()) return STG_E_ACCESSDENIED;
            for (ULONG i = 0; i < cpropid; ++i) {
                // These two identifiers stand for the dictionary and the code page themselves and
                // can't carry a name.
                if (rgpropid[i] == PID_DICTIONARY || rgpropid[i] == PID_CODEPAGE) {
                    return STG_E_INVALIDPARAMETER;
                }
                Current().names[rgpropid[i]] = FromOle(rglpwstrName[i]);
            }
            Current().changed = true;
            changed_ = true;
            return S_OK;
        });
    }
    STDMETHODIMP DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode()) return STG_E_ACCESSDENIED;
            // Only the names go; the values stay and can still be reached by identifier.
            for (ULONG i = 0; i < cpropid; ++i) Current().names.erase(rgpropid[i]);
            Current().changed = true;
            changed_ = true;
            return S_OK;
        });
    }
    STDMETHODIMP Commit(DWORD) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // No mode check is needed: changed_ is set only by methods that passed one, or by
            // CreatePropertySet, which refuses read mode. The commit flags have no effect.
            if (changed_) Store();
            return S_OK;
        });
    }
    STDMETHODIMP Revert() override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            // Goes back to what the stream holds now, which is the last stored state and may not
            // have reached the file yet.
            std::optional<SetStream> set = ReadSet(*doc_, storage_, place_.stream);
            // set_ is replaced only if the stream has this section, because Current() indexes
            // without a check. A set that was never stored has nothing to return to and stays as
            // it is.
            if (set && set->sections.size() > place_.section) {
                set_ = std::move(*set);
                changed_ = false;
            }
            return S_OK;
        });
    }
    STDMETHODIMP Enum(IEnumSTATPROPSTG** ppenum) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (ppenum == nullptr) return STG_E_INVALIDPOINTER;
            std::vector<PropertyItem> items;
            for (const auto& [id, raw] : Current().values) {
                // The code page is left out of the list. The type comes from the first two bytes
                // of the stored value, so types that Decode doesn't handle are listed as well.
                if (id == PID_CODEPAGE) continue;
                auto name = Current().names.find(id);
                items.push_back({name != Current().names.end() ? name->second : u"",
                                 name != Current().names.end(), id,
                                 Get16(reinterpret_cast<const uint8_t*>(raw.data()))});
            }
            return EnumPropsImpl::Create(std::move(items), ppenum);
        });
    }
    // A property set is a stream, and a stream's directory entry carries no times ([MS-CFB]
    // section 2.6.1: they must be zero): the times are accepted and not kept.
    STDMETHODIMP SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override {
        return S_OK;
    }
    STDMETHODIMP SetClass(REFCLSID clsid) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (!WriteMode()) return STG_E_ACCESSDENIED;
            set_.clsid = clsid;
            // The CLSID lies in the stream's header, not in a section, so the section's own
            // changed flag is left alone. Store copies the CLSID separately.
            changed_ = true;
            return S_OK;
        });
    }
    STDMETHODIMP Stat(STATPROPSETSTG* pstatpsstg) override {
        return Call([&]() -> HRESULT {
            auto lock = Enter();
            if (pstatpsstg == nullptr) return STG_E_INVALIDPOINTER;
            *pstatpsstg = STATPROPSETSTG{};
            pstatpsstg->fmtid = fmtid_;
            pstatpsstg->clsid = set_.clsid;
            pstatpsstg->grfFlags = Current().CodePage() == kUnicode ? 0 : PROPSETFLAG_ANSI;
            pstatpsstg->dwOSVersion = set_.systemId;
            return S_OK;
        });
    }

private:
    std::unique_lock<std::recursive_mutex> Enter() {
        auto lock = doc_->Lock();
        // A revert replaces the document's tree, after which storage_ must not be followed.
        // Methods that touch the set come through here first, and the lock returned must be held
        // until they are done.
        if (generation_ != doc_->Generation()) Fail(STG_E_REVERTED);
        return lock;
    }
    // The low two bits are the access mode; CheckSetMode has already refused the value 3, so
    // anything but read allows writing.
    bool WriteMode() const { return (mode_ & 3) != STGM_READ; }
    struct Section& Current() {
        return set_.sections[place_.section];
    }

    std::optional<PROPID> IdOf(const PROPSPEC& spec) {
        // An identifier is returned as given, whether or not the set has it; an empty answer means
        // only that a name wasn't found.
        if (spec.ulKind == PRSPEC_PROPID) return spec.propid;
        if (spec.ulKind != PRSPEC_LPWSTR || spec.lpwstr == nullptr) Fail(STG_E_INVALIDPARAMETER);
        const std::string wanted = win::Utf16ToUtf8(FromOle(spec.lpwstr));
        for (const auto& [id, name] : Current().names) {
            // Names match without regard to case. If several match, the lowest identifier wins, as
            // the map is in identifier order.
            if (win::EqualsNoCase(win::Utf16ToUtf8(name), wanted)) return id;
        }
        return std::nullopt;
    }

    // Writes the set into its stream, beside the other section of the stream.
    void Store() {
        // The stream is read again because its other section may have been stored through another
        // object since this one was opened. Writing all of set_ would undo that.
        std::optional<SetStream> current = ReadSet(*doc_, storage_, place_.stream);
        SetStream out = current ? std::move(*current) : SetStream{};
        // The user-defined set must be the second section. When the stream doesn't exist yet, an
        // empty document summary is put in first, then the set is appended behind it as section 1.
        if (out.sections.size() < place_.section) {
            out.sections.push_back(NewSection(FMTID_DocSummaryInformation, false));
        }
        if (out.sections.size() == place_.section) {
            out.sections.push_back(Current());
        } else {
            out.sections[place_.section] = Current();
        }
        out.clsid = set_.clsid;
        StoreSet(*doc_, storage_, place_.stream, out);
        // Cleared only after the store succeeded, so a failed Commit can be repeated and the
        // release tries once more.
        changed_ = false;
    }

    // Keeps the document alive as long as the set is open. It must stay declared before
    // generation_, whose initialiser reads it after the constructor's parameter has been moved
    // from.
    std::shared_ptr<Document> doc_;
    Node* storage_;
    FMTID fmtid_;
    Place place_;
    DWORD mode_;
    uint64_t generation_;
    SetStream set_;
    bool changed_;
};

void CheckSetMode(DWORD mode) {
    // Bits 0 and 1 are the access mode, where 3 isn't defined, and bits 4 to 6 the sharing mode. A
    // set can be opened only with exclusive sharing.
    if ((mode & 3) == 3 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE) Fail(STG_E_INVALIDFLAG);
}

}  // namespace

// Prepares a new, empty set in memory; nothing in the document changes yet. It takes no lock
// itself, though it reads the tree, so the caller must hold the document's lock. The same goes for
// the three functions after it.
HRESULT CreatePropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid,
                          const CLSID* clsid, DWORD flags, DWORD mode, IPropertyStorage** out) {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    CheckSetMode(mode & ~STGM_CREATE);
    if ((mode & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    const Place place = PlaceOf(fmtid);
    std::optional<SetStream> current;
    try {
        current = ReadSet(*doc, storage, place.stream);
    } catch (const Failure&) {
        // A damaged set is replaced.
    }
    SetStream set = current ? std::move(*current) : SetStream{};
    const bool ansi = (flags & PROPSETFLAG_ANSI) != 0;
    if (set.sections.size() < place.section) {
        set.sections.push_back(NewSection(FMTID_DocSummaryInformation, ansi));
    }
    if (set.sections.size() == place.section) {
        // Only the section asked for is made new. If the stream already has the other one, it is
        // kept, and so is the stream's CLSID unless the caller passes one.
        set.sections.push_back(NewSection(fmtid, ansi));
    } else {
        set.sections[place.section] = NewSection(fmtid, ansi);
    }
    if (clsid != nullptr) set.clsid = *clsid;
    // The final argument marks the set as changed, so an empty set is stored at Commit or release
    // even if no property is written.
    return ComObject<PropertyStorageImpl>::CreateInstance(
        nullptr, IID_IPropertyStorage, reinterpret_cast<void**>(out), doc, storage, fmtid, mode,
        std::move(set), true);
}

HRESULT OpenPropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid,
                        DWORD mode, IPropertyStorage** out) {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    CheckSetMode(mode);
    const Place place = PlaceOf(fmtid);
    std::optional<SetStream> set = ReadSet(*doc, storage, place.stream);
    // The position alone isn't enough: the section found there must also carry the FMTID asked
    // for. A document summary stream with just one section has no user-defined set, so that
    // answers not found.
    if (!set || set->sections.size() <= place.section ||
        !(set->sections[place.section].fmtid == fmtid)) {
        return STG_E_FILENOTFOUND;
    }
    return ComObject<PropertyStorageImpl>::CreateInstance(
        nullptr, IID_IPropertyStorage, reinterpret_cast<void**>(out), doc, storage, fmtid, mode,
        std::move(*set), false);
}

HRESULT DeletePropertySet(const std::shared_ptr<Document>& doc, Node* storage, REFFMTID fmtid) {
    const Place place = PlaceOf(fmtid);
    Node* node = storage->Find(place.stream);
    if (node == nullptr) return STG_E_FILENOTFOUND;
    if (node->opens > 0) return STG_E_ACCESSDENIED;
    // The user-defined set shares its stream, so it is removed by cutting the stream back to its
    // first section. Deleting the document summary removes the whole stream and the user-defined
    // set with it.
    if (place.section == 1) {
        std::optional<SetStream> set = ReadSet(*doc, storage, place.stream);
        if (!set || set->sections.size() < 2) return STG_E_FILENOTFOUND;
        set->sections.resize(1);
        StoreSet(*doc, storage, place.stream, *set);
        return S_OK;
    }
    storage->Remove(node);
    doc->MarkChanged();
    return S_OK;
}

HRESULT EnumPropertySets(const std::shared_ptr<Document>& doc, Node* storage,
                         IEnumSTATPROPSETSTG** out) {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::vector<STATPROPSETSTG> items;
    for (const auto& child : storage->children) {
        // Names of property set streams start with the character U+0005. Others are passed over
        // without being read.
        if (child->type != STGTY_STREAM || child->name.empty() || child->name[0] != 5) continue;
        std::optional<SetStream> set;
        try {
            set = ReadSet(*doc, storage, child->name);
        } catch (const Failure&) {
            continue;  // not a property set
        }
        // Each section is listed as a set of its own, so a document summary stream with
        // user-defined properties yields two entries.
        for (size_t i = 0; set && i < set->sections.size(); ++i) {
            STATPROPSETSTG st{};
            st.fmtid = set->sections[i].fmtid;
            st.clsid = set->clsid;
            st.grfFlags = set->sections[i].CodePage() == kUnicode ? 0 : PROPSETFLAG_ANSI;
            st.dwOSVersion = set->systemId;
            items.push_back(st);
        }
    }
    return EnumSetsImpl::Create(std::move(items), out);
}

}  // namespace qvt::storage

// ---- PROPVARIANT -----------------------------------------------------------------------------

void PropVariantInit(PROPVARIANT* pvar) {
    // All zero bytes make the value VT_EMPTY with null pointers, so it can be cleared at once.
    if (pvar != nullptr) std::memset(pvar, 0, sizeof *pvar);
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) return S_OK;
    // These are the types for which Decode allocates memory; a type added there that owns memory
    // needs a case here too.
    switch (pvar->vt) {
        case VT_BSTR:
            SysFreeString(pvar->bstrVal);
            break;
        case VT_LPSTR:
            CoTaskMemFree(pvar->pszVal);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pwszVal);
            break;
        case VT_BLOB:
            CoTaskMemFree(pvar->blob.pBlobData);
            break;
        case VT_CLSID:
            CoTaskMemFree(pvar->puuid);
            break;
        case VT_CF:
            // The data hangs off the structure, so it is freed first.
            if (pvar->pclipdata != nullptr) CoTaskMemFree(pvar->pclipdata->pClipData);
            CoTaskMemFree(pvar->pclipdata);
            break;
        default:
            break;
    }
    // Resetting the value makes a second clear harmless, as its type is then VT_EMPTY.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    return qvt::storage::Call([&]() -> HRESULT {
        // Copies by encoding the value and decoding it again, which gives the target allocations
        // of its own. Code page 1200 carries strings as UTF-16 in between. Types that Encode
        // doesn't handle are refused before the target is touched.
        const std::optional<std::string> raw = qvt::storage::Encode(*pvarSrc, 1200);
        if (!raw) return DISP_E_BADVARTYPE;
        // The target is overwritten without being cleared, so a value it still owns must be
        // released by the caller beforehand.
        qvt::storage::Decode(*raw, 1200, *pvarDest);
        return S_OK;
    });
}

HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars) {
    if (rgvars == nullptr && cVariants > 0) return E_INVALIDARG;
    // Clears the values only; the array itself stays the caller's.
    for (ULONG i = 0; i < cVariants; ++i) PropVariantClear(&rgvars[i]);
    return S_OK;
}
