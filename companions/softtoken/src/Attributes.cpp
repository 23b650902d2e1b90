/*
 * Converts attribute values between the caller's PKCS#11 buffers and the byte vectors the token
 * keeps. ReadTemplate copies a template in, the As and Bytes helpers translate between bytes and
 * typed values, and ValuesMatch compares by attribute type on top of them. CopyAttributeOut and
 * DeliverOutput carry results back, each with its own way of reporting a missing or short buffer.
 */
#include "Attributes.h"

#include <algorithm>
#include <cstring>

namespace qvt::softtoken {

// On failure `out` keeps the entries read before the bad one, so it is meaningful only after
// CKR_OK. A null value of length zero is accepted and becomes an empty value.
CK_RV ReadTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, std::vector<Attribute>& out) {
    out.clear();
    if (count == 0) {
        return CKR_OK;
    }
    if (attributes == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    out.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        if (a.pValue == nullptr && a.ulValueLen != 0) {
            return CKR_ARGUMENTS_BAD;
        }
        const auto* first = static_cast<const uint8_t*>(a.pValue);
        out.push_back(
            Attribute{a.type, first == nullptr ? Bytes() : Bytes(first, first + a.ulValueLen)});
    }
    return CKR_OK;
}

Bytes UlongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    // Host byte order and the full width of CK_ULONG, which is the form AsUlong reads back.
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes BoolBytes(bool value) { return Bytes{static_cast<uint8_t>(value ? CK_TRUE : CK_FALSE)}; }

Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::optional<CK_ULONG> AsUlong(const Bytes& value) {
    // Callers in the system pass class and type values as four bytes.
    if (value.size() == sizeof(CK_ULONG)) {
        CK_ULONG result = 0;
        std::memcpy(&result, value.data(), sizeof result);
        return result;
    }
    if (value.size() == sizeof(uint32_t)) {
        uint32_t result = 0;
        std::memcpy(&result, value.data(), sizeof result);
        return result;
    }
    return std::nullopt;
}

std::optional<bool> AsBool(const Bytes& value) {
    if (value.size() != 1) {
        return std::nullopt;
    }
    // Any non-zero byte counts as true, not just CK_TRUE.
    return value[0] != CK_FALSE;
}

// The view points into `value` and must not outlive it. One zero byte at most is dropped, so "ab"
// followed by two zeros keeps the first of them.
std::string_view AsText(const Bytes& value) {
    size_t size = value.size();
    if (size > 0 && value[size - 1] == 0) {
        --size;
    }
    return {reinterpret_cast<const char*>(value.data()), size};
}

bool IsTextAttribute(CK_ATTRIBUTE_TYPE type) {
    return type == CKA_LABEL || type == CKA_QVT_NAME || type == CKA_QVT_PASSWORD;
}

bool ValuesMatch(CK_ATTRIBUTE_TYPE type, const Bytes& held, const Bytes& wanted) {
    if (IsTextAttribute(type)) {
        return AsText(held) == AsText(wanted);
    }
    if (held.size() != wanted.size()) {
        // Numbers given in four bytes match the eight the token keeps.
        const auto a = AsUlong(held);
        const auto b = AsUlong(wanted);
        // Sizes that are not both numeric widths, such as 1 and 8, give no number on one side and
        // so do not match.
        return a && b && *a == *b;
    }
    return held == wanted;
}

// The pointer refers to the stored value itself, so a later Set of the same type changes what it
// shows.
const Bytes* AttributeSet::Find(CK_ATTRIBUTE_TYPE type) const {
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : &it->second;
}

std::optional<CK_ULONG> AttributeSet::Ulong(CK_ATTRIBUTE_TYPE type) const {
    const Bytes* value = Find(type);
    return value == nullptr ? std::nullopt : AsUlong(*value);
}

bool AttributeSet::Bool(CK_ATTRIBUTE_TYPE type, bool otherwise) const {
    const Bytes* value = Find(type);
    if (value == nullptr) {
        return otherwise;
    }
    return AsBool(*value).value_or(otherwise);
}

const Attribute* FindIn(const std::vector<Attribute>& attributes, CK_ATTRIBUTE_TYPE type) {
    // With duplicate types the first entry wins here, whereas AttributeSet::Set keeps the last.
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [type](const Attribute& a) { return a.type == type; });
    return it == attributes.end() ? nullptr : &*it;
}

CK_RV CopyAttributeOut(std::span<const uint8_t> value, CK_ATTRIBUTE& out) {
    if (out.pValue == nullptr) {
        out.ulValueLen = value.size();
        return CKR_OK;
    }
    if (out.ulValueLen < value.size()) {
        // This overwrites the caller's buffer size and does not tell the size needed; that takes a
        // call with a null buffer.
        out.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty()) {
        std::memcpy(out.pValue, value.data(), value.size());
    }
    out.ulValueLen = value.size();
    return CKR_OK;
}

CK_RV DeliverOutput(std::span<const uint8_t> value, CK_BYTE_PTR out, CK_ULONG_PTR outLength,
                    bool& delivered) {
    // CKR_OK alone does not mean that bytes were copied, since a length query answers it too;
    // `delivered` tells the two apart.
    delivered = false;
    if (outLength == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // PKCS #11 v2.40 §5.2: no buffer asks for the length, which is no failure; a buffer too
    // small is.
    if (out == nullptr) {
        *outLength = value.size();
        return CKR_OK;
    }
    if (*outLength < value.size()) {
        *outLength = value.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (!value.empty()) {
        std::memcpy(out, value.data(), value.size());
    }
    *outLength = value.size();
    delivered = true;
    return CKR_OK;
}

}  // namespace qvt::softtoken
