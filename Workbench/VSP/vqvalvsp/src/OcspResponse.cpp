/*
 * Walks an OCSPResponse from the outside in and hands back one inner part of it as a copy.
 * SuccessfulResponseBytes peels one layer after another with Read, which gives spans into the
 * caller's bytes, so nothing is copied until the last step. A layer with the wrong tag or class
 * ends the walk with no result.
 */
#include "OcspResponse.h"

#include <openssl/asn1.h>

namespace qvt::vqvalvsp {
namespace {

// One element at `cursor` within `end`: its tag, class, whether constructed, and the span
// of its whole encoding and of its contents. False for anything malformed.
struct Element {
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    Der whole;
    Der contents;
};

bool Read(Der bytes, Element& element) {
    if (bytes.empty()) return false;
    const unsigned char* cursor = bytes.data();
    long length = 0;
    int tag = 0, tagClass = 0;
    const int info =
        ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(bytes.size()));
    // ASN1_get_object reports an error in bit 0x80, and 0x21 is the constructed bit plus the
    // indefinite-length bit, a form that DER does not allow.
    if ((info & 0x80) != 0 || info == 0x21) return false;  // an error, or indefinite length
    const size_t header = static_cast<size_t>(cursor - bytes.data());
    if (length < 0 || static_cast<size_t>(length) > bytes.size() - header) return false;
    element.tag = tag;
    element.tagClass = tagClass;
    element.constructed = (info & V_ASN1_CONSTRUCTED) != 0;
    // For 30 03 0A 01 00 the header is 2 bytes and the length 3, so whole covers all 5 bytes and
    // contents the last 3.
    element.whole = bytes.first(header + static_cast<size_t>(length));
    element.contents = bytes.subspan(header, static_cast<size_t>(length));
    return true;
}

}  // namespace

std::optional<vsp::Blob> SuccessfulResponseBytes(Der response) {
    Element outer, status, tagged, bytes;
    if (!Read(response, outer) || outer.tag != V_ASN1_SEQUENCE || !outer.constructed ||
        outer.tagClass != V_ASN1_UNIVERSAL || outer.whole.size() != response.size()) {
        return std::nullopt;
    }
    if (!Read(outer.contents, status) || status.tag != V_ASN1_ENUMERATED ||
        status.tagClass != V_ASN1_UNIVERSAL || status.contents.size() != 1 ||
        status.contents[0] != 0) {
        return std::nullopt;
    }
    // With no responseBytes after the status, rest is empty and the Read below fails.
    const Der rest = outer.contents.subspan(status.whole.size());
    if (!Read(rest, tagged) || tagged.tag != 0 || tagged.tagClass != V_ASN1_CONTEXT_SPECIFIC ||
        !tagged.constructed || tagged.whole.size() != rest.size()) {
        return std::nullopt;
    }
    if (!Read(tagged.contents, bytes) || bytes.tag != V_ASN1_SEQUENCE || !bytes.constructed ||
        bytes.whole.size() != tagged.contents.size()) {
        return std::nullopt;
    }
    return vsp::Blob(bytes.whole.begin(), bytes.whole.end());
}

}  // namespace qvt::vqvalvsp
