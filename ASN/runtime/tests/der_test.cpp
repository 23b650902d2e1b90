// The DER writer: strings joined into primitive form, SET members by tag, SET OF members by
// their encodings; checked against the real `openssl` command.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace asn1rt::test {
namespace {

namespace fs = std::filesystem;

class DerTest : public RuntimeTest {};

PE* Int(int32_t v, uint8_t cls = PE_CLASS_UNIV, uint16_t tag = UNIV_INTEGER) {
    return int2prim(v, cls, tag);
}
PE* Octets(const char* hex) { return Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex(hex)); }

TEST_F(DerTest, SetOfMembersAreOrderedByTheirEncodings) {
    struct Case {
        const char* name;
        PE* tree;
        const char* der;
    } cases[] = {
        {"given order",
         Cons(PE_CLASS_UNIV, UNIV_SET, {Octets("02"), Octets("01"), Int(5)}, PE_KIND_SET_OF),
         "31 09 02 01 05 04 01 01 04 01 02"},
        {"prefix is smaller",
         Cons(PE_CLASS_UNIV, UNIV_SET, {Octets("01 02"), Octets("01")}, PE_KIND_SET_OF),
         "31 07 04 01 01 04 02 01 02"},
        {"unsigned bytes", Cons(PE_CLASS_UNIV, UNIV_SET, {Int(-1), Int(1)}, PE_KIND_SET_OF),
         "31 06 02 01 01 02 01 FF"},
        {"empty", Cons(PE_CLASS_UNIV, UNIV_SET, {}, PE_KIND_SET_OF), "31 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Der(c.tree)), c.der);
        pe_free(c.tree);
    }
    EXPECT_TRUE(ZulFiles().empty());  // the per-member files are gone
}

TEST_F(DerTest, IdenticalSetOfMembersAreAllWritten) {
    // Both members with the same encoding are written, after the smaller one.
    PE* a = Octets("07");
    PE* b = Octets("07");
    PE* set = Cons(PE_CLASS_UNIV, UNIV_SET, {a, Octets("06"), b}, PE_KIND_SET_OF);
    EXPECT_EQ(ToHex(Der(set)), "31 09 04 01 06 04 01 07 04 01 07");
    pe_free(set);
}

TEST_F(DerTest, SetMembersAreOrderedByTag) {
    PE* set = Cons(PE_CLASS_UNIV, UNIV_SET,
                   {Int(2, PE_CLASS_CONT, 2), Int(0, PE_CLASS_CONT, 0), Int(1, PE_CLASS_CONT, 1)},
                   PE_KIND_SET);
    EXPECT_EQ(ToHex(Der(set)), "31 09 80 01 00 81 01 01 82 01 02");
    EXPECT_EQ(ToHex(Plain(set)), "31 09 82 01 02 80 01 00 81 01 01");
    pe_free(set);
    // Universal before context-specific, whatever the numbers.
    PE* mixed = Cons(PE_CLASS_UNIV, UNIV_SET, {Int(0, PE_CLASS_CONT, 0), Int(3)}, PE_KIND_SET);
    EXPECT_EQ(ToHex(Der(mixed)), "31 06 02 01 03 80 01 00");
    pe_free(mixed);
}

TEST_F(DerTest, StringsAreJoinedIntoPrimitiveForm) {
    struct Case {
        const char* name;
        PE* tree;
        const char* der;
        const char* plain;
    } cases[] = {
        {"octet string segments",
         Cons(PE_CLASS_UNIV, UNIV_OCTET_STRING, {Octets("61 62"), Octets("63 64")},
              PE_KIND_OCTET_STRING),
         "04 04 61 62 63 64", "24 08 04 02 61 62 04 02 63 64"},
        {"nested inside a sequence: the outer length follows",
         Cons(PE_CLASS_UNIV, UNIV_SEQUENCE,
              {Cons(PE_CLASS_CONT, 0, {Octets("61"), Octets("62")}, PE_KIND_OCTET_STRING), Int(1)}),
         "30 07 80 02 61 62 02 01 01", "30 0B A0 06 04 01 61 04 01 62 02 01 01"},
        {"bit string segments keep one unused-bits byte",
         Cons(PE_CLASS_UNIV, UNIV_BIT_STRING,
              {Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, Hex("00 FF")),
               Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, Hex("04 F0"))},
              PE_KIND_BIT_STRING),
         "03 03 04 FF F0", "23 08 03 02 00 FF 03 02 04 F0"},
        {"empty string", Cons(PE_CLASS_UNIV, UNIV_OCTET_STRING, {}, PE_KIND_OCTET_STRING), "04 00",
         "24 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Der(c.tree)), c.der);
        EXPECT_EQ(ToHex(Plain(c.tree)), c.plain);
        pe_free(c.tree);
    }
}

TEST_F(DerTest, OpensslParsesTheOrderedSets) {
    // A SET OF PrintableStrings and a SET of tagged members inside a SEQUENCE.
    PE* tree =
        Cons(PE_CLASS_UNIV, UNIV_SEQUENCE,
             {Cons(PE_CLASS_UNIV, UNIV_SET,
                   {Prim(PE_CLASS_UNIV, 19, Hex("7A 7A")), Prim(PE_CLASS_UNIV, 19, Hex("61")),
                    Prim(PE_CLASS_UNIV, 19, Hex("6D 6D 6D"))},
                   PE_KIND_SET_OF),
              Cons(PE_CLASS_UNIV, UNIV_SET,
                   {Int(300, PE_CLASS_CONT, 5), Int(4, PE_CLASS_CONT, 1),
                    Cons(PE_CLASS_CONT, 3, {Int(9)})},
                   PE_KIND_SET)});
    fs::path file = root_ / "sets.der";
    WriteFile(file, Der(tree));
    pe_free(tree);
    const ToolResult parsed = Openssl({"asn1parse", "-inform", "DER", "-in", file.string()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.errors;
    const std::string& out = parsed.output;
    // The SET OF in byte order, then the SET members by tag.
    size_t a = out.find(":a");
    size_t m = out.find(":mmm");
    size_t z = out.find(":zz");
    ASSERT_NE(a, std::string::npos) << out;
    EXPECT_LT(a, z);
    EXPECT_LT(a, m);
    EXPECT_LT(z, m) << out;  // "zz" encodes shorter than "mmm"
    size_t c1 = out.find("cont [ 1 ]");
    size_t c3 = out.find("cont [ 3 ]");
    size_t c5 = out.find("cont [ 5 ]");
    ASSERT_NE(c1, std::string::npos) << out;
    EXPECT_LT(c1, c3);
    EXPECT_LT(c3, c5) << out;
}

// Signs a file with `openssl cms -sign -stream` (indefinite lengths, a constructed
// eContent), reads it back and writes it under DER: the result must equal openssl's own
// DER re-encoding of the same message, for a small and a large content.
TEST_F(DerTest, StreamedCmsMessageRewrittenAsDerMatchesOpenssl) {
    const std::string dir = root_.string();
    ToolResult run =
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=asn1rt-test",
                 "-days", "2", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // A small content, and one of some megabytes in 4 KiB segments.
    for (size_t size : {size_t{20000}, size_t{3} << 20}) {
        SCOPED_TRACE(size);
        Bytes content(size);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
        WriteFile(root_ / "content.bin", content);
        run = Openssl({"cms", "-sign", "-binary", "-nodetach", "-stream", "-outform", "DER", "-in",
                       dir + "/content.bin", "-signer", dir + "/cert.pem", "-inkey",
                       dir + "/key.pem", "-out", dir + "/streamed.der"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        run = Openssl({"cms", "-cmsout", "-inform", "DER", "-in", dir + "/streamed.der", "-outform",
                       "DER", "-out", dir + "/reference.der"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        Bytes streamed = ReadFile(root_ / "streamed.der");
        ASSERT_GE(streamed.size(), 2u);
        ASSERT_EQ(streamed[1], 0x80) << "expected an indefinite-length message";

        PE* pe = file2pe((root_ / "streamed.der").c_str());
        ASSERT_NE(pe, nullptr) << last_error().message;
        // A content beyond 64 KiB is held in one temporary file, however many segments.
        EXPECT_EQ(ZulFiles().size(), size > PE_INLINE_MAX ? 1u : 0u);
        uint8_t* der = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(pe2der(pe, &der, &len), 0);
        Bytes ours(der, der + len);
        std::free(der);
        Bytes reference = ReadFile(root_ / "reference.der");
        EXPECT_EQ(ours.size(), reference.size());
        EXPECT_TRUE(ours == reference);
        // And openssl accepts it as a valid signed message.
        WriteFile(root_ / "ours.der", ours);
        run = Openssl({"cms", "-verify", "-noverify", "-inform", "DER", "-in", dir + "/ours.der",
                       "-out", dir + "/verified.bin"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(ReadFile(root_ / "verified.bin") == content);
    }
}

}  // namespace
}  // namespace asn1rt::test
