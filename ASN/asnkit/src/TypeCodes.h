// The type codes of the object codec exports: each code names one compiled schema type
// (or a small conversion of its own) and says which of encoding, decoding and releasing
// accept it. The codes are 16-bit numbers whose high byte selects a group and whose low
// byte a type; asnkit.h gives them their AUT_ names.
#pragma once

#include <cstdint>

#include "asn1codec/schema.h"

namespace asnkit {

// How a code turns its value into an element tree and back.
enum class Conversion {
    Table,             // the type's schema table through the codec
    OctetString,       // a qbuf as the contents of a universal OCTET STRING
    Integer,           // a separately allocated 32-bit integer as a universal INTEGER
    ObjectIdentifier,  // an OID as a universal OBJECT IDENTIFIER
    UTCTime,           // a UTCtime record as UTCTime text (the type is the text's table)
    GeneralizedTime,   // a UTCtime record as GeneralizedTime text
    ContentInfo,       // the type's value inside a CMS ContentInfo of `contentType`
    NoValue,           // accepted for releasing only, and releases nothing
};

// Operations that accept a code.
inline constexpr uint8_t kEncode = 0x1;
inline constexpr uint8_t kDecode = 0x2;
inline constexpr uint8_t kRelease = 0x4;

struct TypeCode {
    uint32_t code;
    const asn1codec::TypeDesc* type;  // null for the conversions that need no table
    uint8_t accepts;                  // kEncode | kDecode | kRelease
    Conversion conversion;
    bool checkTag;      // decoding requires the element's tag to be the type's
    int decodeFailure;  // the result of a decoding that fails (an own conversion: that
                        // produces nothing)
    const char* contentType = nullptr;  // ContentInfo: the dotted content type
    bool plainFileWriter = false;       // written to files as built, not under DER
};

// The row of a code, or null for a code that no export accepts.
const TypeCode* FindTypeCode(uint32_t code);

}  // namespace asnkit
