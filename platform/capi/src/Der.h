// A reader of DER (X.690 section 10: definite lengths only) for the structures the
// certificate functions take apart: certificates, names, trust lists. It hands out views
// of the input, never copies, so a part of a certificate stays the exact bytes that were
// signed.
//
// And a writer of DER for the structures the message functions build (ContentInfo,
// SignedData, DigestedData): elements are put together from their parts, inside out. An
// encoding may leave a gap of a known size where content that is not at hand goes, so that
// a message's length is known before its content is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::capi::der {

using Bytes = std::span<const uint8_t>;

// Universal tags used here (X.690 section 8, X.680 section 8.4).
inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kUtf8String = 0x0C;
inline constexpr uint8_t kNumericString = 0x12;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kTeletexString = 0x14;
inline constexpr uint8_t kVideotexString = 0x15;
inline constexpr uint8_t kIa5String = 0x16;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kGraphicString = 0x19;
inline constexpr uint8_t kVisibleString = 0x1A;
inline constexpr uint8_t kGeneralString = 0x1B;
inline constexpr uint8_t kUniversalString = 0x1C;
inline constexpr uint8_t kBmpString = 0x1E;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

// One element: its identifier octet (tag numbers above 30 are refused), its content and
// the whole element with its header.
struct Element {
    uint8_t tag = 0;
    Bytes content;
    Bytes whole;

    bool IsContext(uint8_t number) const { return (tag & 0xDF) == (0x80 | number); }
};

// Reads the elements of a content one after another.
class Reader {
public:
    explicit Reader(Bytes input) : rest_(input) {}

    bool AtEnd() const { return rest_.empty(); }

    // The next element; nothing when the input ends or is not well formed (then the
    // reader stays where it was, and Failed() tells).
    std::optional<Element> Next();
    // The next element when it has this identifier octet; otherwise nothing and the
    // reader does not move (and has not failed).
    std::optional<Element> NextIf(uint8_t tag);
    // The identifier octet of the next element, 0 at the end.
    uint8_t PeekTag() const { return rest_.empty() ? 0 : rest_[0]; }

    bool Failed() const { return failed_; }

private:
    Bytes rest_;
    bool failed_ = false;
};

// The one element that makes up all of `input`, or nothing.
std::optional<Element> Whole(Bytes input);

// The dotted text of an OBJECT IDENTIFIER's content ("1.2.840.113549"); nothing when the
// content is not a well-formed identifier.
std::optional<std::string> OidText(Bytes content);

// The seconds since 1970-01-01 UTC of a UTCTime or GeneralizedTime element (RFC 5280
// section 4.1.2.5 forms: UTCTime years 50-99 are 19xx); nothing when malformed.
std::optional<int64_t> TimeSeconds(const Element& element);

// ---- Writing ----------------------------------------------------------------------------

// The identifier octet and the definite length (shortest form) of content of `size` bytes.
std::vector<uint8_t> Header(uint8_t tag, size_t size);

// An encoding, or a series of encodings, with at most one gap of a known size.
class Encoding {
public:
    Encoding() = default;
    // These bytes (an element, or several in a row).
    Encoding(Bytes bytes) : head_(bytes.begin(), bytes.end()) {}
    Encoding(const std::vector<uint8_t>& bytes) : head_(bytes) {}
    // A gap of `size` bytes, filled in by Fill.
    static Encoding Gap(size_t size);

    size_t Size() const { return head_.size() + gap_ + tail_.size(); }

    // Appends `next`; at most one of the two may have a gap.
    Encoding& Append(const Encoding& next);
    // This encoding as the content of an element with that identifier octet.
    Encoding Wrapped(uint8_t tag) const;
    // The bytes, with `gap` (of the gap's size) in the gap.
    std::vector<uint8_t> Fill(Bytes gap = {}) const;

private:
    std::vector<uint8_t> head_;
    bool hasGap_ = false;
    size_t gap_ = 0;
    std::vector<uint8_t> tail_;
};

// An element with that identifier octet around the parts, one after another.
Encoding Wrap(uint8_t tag, std::initializer_list<Encoding> parts);
// The element of a SET OF: its members sorted by their encodings (X.690 section 11.6).
std::vector<uint8_t> SetOf(uint8_t tag, std::vector<std::vector<uint8_t>> members);

// Simple elements.
std::vector<uint8_t> Integer(uint64_t value);
std::vector<uint8_t> OctetString(Bytes value);
std::vector<uint8_t> Null();
// The OBJECT IDENTIFIER of a dotted text; nothing when it is not one.
std::optional<std::vector<uint8_t>> Oid(std::string_view dotted);

}  // namespace qvt::capi::der
