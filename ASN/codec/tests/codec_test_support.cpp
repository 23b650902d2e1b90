#include "codec_test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace codectest {

using namespace asn1rt;

Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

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

qbuf* Octets(const std::string& text) { return str2qb(text.data(), static_cast<uint32_t>(text.size()), 1); }

std::string Text(qbuf* qb) {
    uint32_t len = 0;
    char* s = qb2buf(qb, &len);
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
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("codec_asn1parse_" + std::to_string(getpid()) + ".der");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    std::string command = "openssl asn1parse -inform DER -i -in '" + file.string() + "' 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        std::array<char, 512> buf;
        std::string all;
        while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) all += buf.data();
        int status = pclose(pipe);
        if (status == 0) {
            // "    0:d=0  hl=2 l=   5 cons: SEQUENCE" -> "d=0 cons: SEQUENCE"
            static const std::regex columns(R"(^\s*\d+:(d=\d+)\s+hl=\d+\s+l=\s*\d+\s+(.*?)\s*$)");
            std::istringstream in(all);
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (std::regex_match(line, m, columns)) {
                    std::string rest = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), " ");
                    lines.push_back(m[1].str() + " " + rest);
                }
            }
        }
    }
    fs::remove(file);
    return lines;
}

}  // namespace codectest
