// Distinguished names: X509_NAME decoding into CERT_NAME_INFO and the text of a value.
#pragma once

#include <string>

#include "Library.h"
#include "capi/certificates.h"

namespace qvt::capi {

// CryptDecodeObject of X509_NAME, under the size-query protocol.
Status DecodeName(std::span<const BYTE> encoded, void* output, DWORD* size);

// The text of an attribute value (UTF-8); "" for a type without one.
std::string RdnValueText(DWORD valueType, const CERT_RDN_VALUE_BLOB& value);

}  // namespace qvt::capi
