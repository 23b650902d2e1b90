// Base64 of the handwritten-signature controls (Base64Blob.h).
#include "esig/Base64Blob.h"

namespace qvt::esig {

// Forwards base64 work to the mscapi routines, once in blob form and once for strings and byte
// vectors. The blob pair passes the routine's int back unchanged; the other pair returns only the
// converted data.
int Base64StrToBin(const ZUL_DATA_BLOB* text, ZUL_DATA_BLOB* out) {
    return mscapi::Base64DecodeBlob(text, out);
}

int Base64BinToStr(const ZUL_DATA_BLOB* bytes, ZUL_DATA_BLOB* out) {
    return mscapi::Base64EncodeBlob(bytes, out);
}

std::string Base64BytesToText(const std::vector<BYTE>& bytes) {
    return mscapi::Base64EncodeToString(bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::vector<BYTE> Base64TextToBytes(const std::string& text) {
    std::vector<BYTE> bytes;
    if (text.empty()) return bytes;
    mscapi::Base64DecodeToBuffer(text, bytes);
    return bytes;
}

}  // namespace qvt::esig
