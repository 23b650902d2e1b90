/*
 * Moves test values between their in-memory form and bytes by way of the runtime's element tree:
 * encoding goes from value to tree to DER, decoding from bytes to tree to value. Both return the
 * codec's own code when the codec fails, and -2 when the step between tree and bytes does. The
 * openssl command line supplies a second reading of the DER that doesn't depend on the codec.
 */
#include "codec_test_support.h"

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "testing/Files.h"
#include "testing/Tool.h"

namespace codectest {

using namespace asn1rt;

Encoded Encode(const asn1codec::TypeDesc* type, const void* value) {
    PE* pe = nullptr;
    int rc = asn1codec::asn_encode_value(type, &pe, value);
    if (rc != 0) return {rc, {}};
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (pe2der(pe, &bytes, &len) != 0) return {-2, {}};
    Bytes der(bytes, bytes + len);
    std::free(bytes);
    return {0, der};
}

int Decode(const asn1codec::TypeDesc* type, const Bytes& ber, void** out) {
    PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()));
    if (pe == nullptr) return -2;
    int rc = asn1codec::asn_decode_value(type, pe, 1, out);
    pe_free(pe);
    return rc;
}

qbuf* Octets(const std::string& text) {
    return str2qb(text.data(), static_cast<uint32_t>(text.size()), 1);
}

std::string Text(qbuf* qb) {
    uint32_t len = 0;
    char* s = qb2buf(qb, &len);
    // The explicit length keeps zero bytes that the octets may contain.
    std::string out(s, len);
    std::free(s);
    return out;
}

OID* Oid(const char* dotted) { return oid_cpy(str2oid(dotted)); }

std::string LastError() {
    const asn1rt::LastError& e = last_error();
    return std::to_string(e.code) + ": " + e.message;
}

std::vector<std::string> Asn1Parse(const Bytes& der) {
    const qvt::test::TempDir folder("codec_asn1parse");
    const std::string file = (folder.Path() / "value.der").string();
    qvt::test::WriteFile(file, der);
    const qvt::test::ToolResult parsed =
        qvt::test::Openssl({"asn1parse", "-inform", "DER", "-i", "-in", file});
    std::vector<std::string> lines;
    // The empty list makes a comparison with any non-empty expected structure fail.
    if (parsed.exitCode != 0) return lines;
    // "    0:d=0  hl=2 l=   5 cons: SEQUENCE" -> "d=0 cons: SEQUENCE"
    static const std::regex columns(R"(^\s*\d+:(d=\d+)\s+hl=\d+\s+l=\s*\d+\s+(.*?)\s*$)");
    std::istringstream in(parsed.output);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, columns)) {
            // openssl pads the type name into a column, so runs of spaces shrink to one: "INTEGER
            // :05" becomes "INTEGER :05".
            std::string rest = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), " ");
            lines.push_back(m[1].str() + " " + rest);
        }
    }
    return lines;
}

}  // namespace codectest
