// An application attribute: an OID (narrow text) and a value (bytes with their length).
// Copies are independent; an attribute made empty has no OID and no value.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::zulbnr {

class AppAttribute {
public:
    AppAttribute() = default;
    AppAttribute(std::string oid, std::vector<BYTE> value)
        : oid_(std::move(oid)), value_(std::move(value)) {}

    void SetOID(std::string oid) { oid_ = std::move(oid); }
    void SetValue(const BYTE* bytes, DWORD length) { value_.assign(bytes, bytes + length); }
    const std::string& OID() const { return oid_; }
    const std::vector<BYTE>& Value() const { return value_; }
    DWORD ValueLength() const { return static_cast<DWORD>(value_.size()); }

private:
    std::string oid_;
    std::vector<BYTE> value_;
};

}  // namespace qvt::zulbnr
