// AU_BinToBase64 and AU_Base64ToBin against the real `base64` and `openssl` commands.
#include <cstring>
#include <string>

#include "test_support.h"

namespace asnkit::test {
namespace {

class Base64Test : public TempDirTest {};

struct Encoded {
    int rc;
    std::string text;  // without the terminator
    uint32_t length;   // as the export reports it (terminator included)
};

Encoded Encode(const Bytes& bytes) {
    static const uint8_t kEmpty = 0;
    AU_BLOB in{static_cast<uint32_t>(bytes.size()),
               const_cast<uint8_t*>(bytes.empty() ? &kEmpty : bytes.data())};
    AU_BLOB out{};
    Encoded e{AU_BinToBase64(&in, &out), {}, out.cbData};
    if (e.rc == AU_SUCCESS) {
        AuPtr<unsigned char> owned(out.pbData);
        EXPECT_EQ(out.pbData[out.cbData - 1], 0) << "terminator";
        e.text.assign(reinterpret_cast<char*>(out.pbData), out.cbData - 1);
    }
    return e;
}

struct Decoded {
    int rc;
    Bytes bytes;
};

Decoded Decode(const void* text, size_t size) {
    AU_BLOB in{static_cast<uint32_t>(size), static_cast<unsigned char*>(const_cast<void*>(text))};
    AU_BLOB out{};
    Decoded d{AU_Base64ToBin(&in, &out), {}};
    if (d.rc == AU_SUCCESS) {
        AuPtr<unsigned char> owned(out.pbData);
        d.bytes.assign(out.pbData, out.pbData + out.cbData);
    }
    return d;
}
Decoded Decode(const std::string& text) { return Decode(text.data(), text.size()); }

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Sizes around the group (3 bytes) and line (54 bytes = 72 characters) boundaries.
TEST_F(Base64Test, EncodingMatchesTheBase64CommandAndOpensslReadsItBack) {
    for (size_t n : {0, 1, 2, 3, 4, 53, 54, 55, 56, 107, 108, 109, 1000, 4099}) {
        SCOPED_TRACE(n);
        const Bytes bytes = SomeBytes(n, static_cast<uint32_t>(n));
        const auto input = root_ / "in.bin";
        WriteFile(input, bytes);

        const ToolResult encoded = RunTool({"base64", "-w", "72", input.string()});
        ASSERT_EQ(encoded.exitCode, 0);
        const std::string& expected = encoded.output;
        // The command ends lines with LF; the library with CR LF.
        std::string crlf;
        for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

        const Encoded e = Encode(bytes);
        ASSERT_EQ(e.rc, AU_SUCCESS);
        EXPECT_EQ(e.text, crlf);
        EXPECT_EQ(e.length, crlf.size() + 1);

        const auto text = root_ / "in.b64";
        WriteFile(text, e.text.data(), e.text.size());
        const auto back = root_ / "back.bin";
        ASSERT_EQ(Openssl({"base64", "-d", "-in", text.string(), "-out", back.string()}).exitCode,
                  0);
        EXPECT_EQ(ReadFile(back), bytes);
    }
}

TEST_F(Base64Test, EncodedBlobDecodesBackAsItIsHandedOut) {
    // The encoder's length counts the terminator; passing the blob on unchanged must work.
    const Bytes bytes = SomeBytes(200, 7);
    static const Bytes kEmpty;
    for (const Bytes* input : {&bytes, &kEmpty}) {
        const Encoded e = Encode(*input);
        ASSERT_EQ(e.rc, AU_SUCCESS);
        const Decoded d = Decode(e.text.c_str(), e.length);
        ASSERT_EQ(d.rc, AU_SUCCESS);
        EXPECT_EQ(d.bytes, *input);
    }
}

TEST_F(Base64Test, ShortInputs) {
    const Encoded abc = Encode(Bytes{'a', 'b', 'c'});
    EXPECT_EQ(abc.text, "YWJj\r\n");
    EXPECT_EQ(abc.length, 7u);

    const Encoded line55 = Encode(Bytes(55, 0));
    EXPECT_EQ(line55.length, 81u);
    EXPECT_EQ(line55.text.substr(72), "\r\nAA==\r\n");

    const Encoded none = Encode(Bytes{});
    EXPECT_EQ(none.rc, AU_SUCCESS);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.length, 1u);
}

struct DecodeCase {
    const char* name;
    std::string text;
    int rc;
    std::string bytes;
};

// Decoding keeps the leniency callers rely on (white space, armour lines, the trailing
// terminator) and refuses what is not base64 instead of making bytes up.
const DecodeCase kDecodeCases[] = {
    {"plain", "YWJj", 0, "abc"},
    {"split over lines", "YW\r\nJj", 0, "abc"},
    {"one byte", "YQ==", 0, "a"},
    {"two bytes", "YWI=", 0, "ab"},
    {"white space anywhere", " \tY W\nJ\vj\f\r\n ", 0, "abc"},
    {"end armour line", "YWJj\r\n-----END CERTIFICATE-----\r\ngarbage #!", 0, "abc"},
    {"dash line with LF only", "YWJj\n-YWJj", 0, "abc"},
    {"begins with an armour line", "-----BEGIN CERTIFICATE-----\r\nYWJj\r\n", 0, ""},
    {"after padding the rest is skipped", "YQ==YWJj", 0, "a"},
    {"terminator ends the text", std::string("YWJj\0YQ", 7), 0, "abc"},
    {"white space only", " \r\n", 0, ""},
    {"empty", "", 7, ""},
    {"character outside the alphabet", "YW*j", 7, ""},
    {"URL-safe alphabet inside", "YW-_", 7, ""},
    {"dash not at a line start", "YWJj -----END", 7, ""},
    {"padding in the first place", "=WJj", 7, ""},
    {"padding in the second place", "Y===", 7, ""},
    {"data after padding in a group", "YW=j", 7, ""},
    {"cut short by the end", "YWJjYW", 7, ""},
    {"cut short by an armour line", "YWJjYW\r\n-----END X-----", 7, ""},
};

TEST_F(Base64Test, DecodingRules) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.text);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc == AU_SUCCESS) {
            EXPECT_EQ(Text(d.bytes), c.bytes);
        }
    }
}

TEST_F(Base64Test, ArmouredTextFromOpensslDecodes) {
    // A PEM body as a caller hands it over: the lines after the BEGIN line, the END line
    // and whatever follows it.
    const Bytes der = SomeBytes(700, 3);
    const auto input = root_ / "der.bin";
    WriteFile(input, der);
    const ToolResult encoded = Openssl({"base64", "-e", "-in", input.string()});
    ASSERT_EQ(encoded.exitCode, 0);
    const std::string& body = encoded.output;
    const std::string armoured = body + "-----END CERTIFICATE-----\nBag Attributes\n";
    const Decoded d = Decode(armoured);
    ASSERT_EQ(d.rc, AU_SUCCESS);
    EXPECT_EQ(d.bytes, der);
}

TEST_F(Base64Test, AbsentArgumentsGiveSeven) {
    uint8_t byte = 'a';
    AU_BLOB in{1, &byte};
    AU_BLOB noBytes{1, nullptr};
    AU_BLOB out{};
    EXPECT_EQ(AU_BinToBase64(nullptr, &out), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_BinToBase64(&in, nullptr), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_BinToBase64(&noBytes, &out), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_Base64ToBin(nullptr, &out), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_Base64ToBin(&in, nullptr), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_Base64ToBin(&noBytes, &out), AU_ERR_CONVERSION);
    EXPECT_EQ(out.pbData, nullptr);
}

}  // namespace
}  // namespace asnkit::test
