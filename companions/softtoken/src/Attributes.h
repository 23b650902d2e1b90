// Attribute values of the token's objects and the templates callers hand in.
//
// An AttributeSet keeps each attribute's bytes as given. Templates are read once into
// Attribute values (checked for null buffers), so no later step touches the caller's memory
// again. Matching follows the token's rule for text: CKA_LABEL, CKA_QVT_NAME and
// CKA_QVT_PASSWORD compare as text, with or without one terminating zero byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "softtoken/cryptoki.h"

namespace qvt::softtoken {

using Bytes = std::vector<uint8_t>;

struct Attribute {
    CK_ATTRIBUTE_TYPE type = 0;
    Bytes value;
};

// A caller's template as values; CKR_ARGUMENTS_BAD for a null template with entries or a
// null value with a length.
CK_RV ReadTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, std::vector<Attribute>& out);

// The bytes of a CK_ULONG, a CK_BBOOL and a text, as attributes hold them.
Bytes UlongBytes(CK_ULONG value);
Bytes BoolBytes(bool value);
Bytes TextBytes(std::string_view text);

// A CK_ULONG or CK_BBOOL read from an attribute's bytes; nothing when the size is wrong.
std::optional<CK_ULONG> AsUlong(const Bytes& value);
std::optional<bool> AsBool(const Bytes& value);
// A text without its terminating zero byte, if it has one.
std::string_view AsText(const Bytes& value);

// True for the attributes that compare as text.
bool IsTextAttribute(CK_ATTRIBUTE_TYPE type);
// Equality by the rule of the attribute's type.
bool ValuesMatch(CK_ATTRIBUTE_TYPE type, const Bytes& held, const Bytes& wanted);

class AttributeSet {
public:
    void Set(CK_ATTRIBUTE_TYPE type, Bytes value) { values_[type] = std::move(value); }
    void SetUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { Set(type, UlongBytes(value)); }
    void SetBool(CK_ATTRIBUTE_TYPE type, bool value) { Set(type, BoolBytes(value)); }
    bool Has(CK_ATTRIBUTE_TYPE type) const { return values_.count(type) != 0; }
    const Bytes* Find(CK_ATTRIBUTE_TYPE type) const;
    std::optional<CK_ULONG> Ulong(CK_ATTRIBUTE_TYPE type) const;
    // A boolean attribute, `otherwise` when absent or malformed.
    bool Bool(CK_ATTRIBUTE_TYPE type, bool otherwise) const;

private:
    std::map<CK_ATTRIBUTE_TYPE, Bytes> values_;
};

// The template's attribute of a type, or null.
const Attribute* FindIn(const std::vector<Attribute>& attributes, CK_ATTRIBUTE_TYPE type);

// Copies bytes to a caller's output buffer by the rule of C_GetAttributeValue (PKCS #11
// v2.40 §5.7): a null buffer receives only the length; a short one CKR_BUFFER_TOO_SMALL
// with the length set to CK_UNAVAILABLE_INFORMATION.
CK_RV CopyAttributeOut(std::span<const uint8_t> value, CK_ATTRIBUTE& out);

// Hands a produced output to a caller's buffer. A null buffer or one too small answers
// CKR_BUFFER_TOO_SMALL with the length needed (what the token's callers rely on; the
// standard answers a null buffer with CKR_OK). True when the bytes were delivered.
CK_RV DeliverOutput(std::span<const uint8_t> value, CK_BYTE_PTR out, CK_ULONG_PTR outLength,
                    bool& delivered);

}  // namespace qvt::softtoken
