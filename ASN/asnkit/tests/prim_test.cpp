// Element, bit-string and octet-buffer exports.
#include <cstring>
#include <filesystem>

#include "asn1rt/runtime.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace asnkit::test {
namespace {

// The tests go through the helpers in both directions. Make turns a code and raw bytes into an
// element, Bytes2 turns an element back into a result code and bytes, and Der prints the full
// encoding as hex for comparison with a literal. The two smart pointer types release what the
// exports hand out.
class PrimTest : public TempDirTest {
protected:
    // unique_ptr skips its deleter for a null pointer, so an empty PePtr does not reach AU_peFree,
    // which answers null with AU_ERR_INVALID_PARAM.
    struct PeFree {
        void operator()(PE* p) const { AU_peFree(p); }
    };
    using PePtr = std::unique_ptr<PE, PeFree>;
    struct QbFree {
        void operator()(qbuf* p) const { AU_qbFree(p); }
    };
    using QbPtr = std::unique_ptr<qbuf, QbFree>;

    // The length is separate from the bytes because its unit depends on the code: for
    // AUT_PRIM_BIT_STRING it counts bits, so Bytes{0xA0} with 3 means the bits 101. A failed
    // conversion is recorded but does not stop the test, so a caller may get null and has to check
    // for it.
    static PePtr Make(uint32_t code, const Bytes& bytes, uint32_t length) {
        PE* pe = nullptr;
        EXPECT_EQ(AU_Convert2PE(code, bytes.data(), length, nullptr, &pe), AU_SUCCESS);
        return PePtr(pe);
    }
    // Suits the codes whose length counts octets. For a bit string it would pass the octet count
    // as the bit count, so Bytes{0xA0} would give one bit.
    static PePtr Make(uint32_t code, const Bytes& bytes) {
        return Make(code, bytes, static_cast<uint32_t>(bytes.size()));
    }
    // AU_pe2str by code; the result code and the bytes.
    static std::pair<int, Bytes> Bytes2(uint32_t code, PE* pe) {
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        const int rc = AU_pe2str(code, pe, &length, &bytes, nullptr);
        // Takes ownership before the result is built. The returned vector is copied while the
        // buffer is still alive, and a null buffer becomes an empty vector.
        AuPtr<unsigned char> owned(bytes);
        return {rc, bytes == nullptr ? Bytes{} : Bytes(bytes, bytes + length)};
    }
    // The result code is dropped here, so a failed encoding shows up only as hex that does not
    // match.
    static std::string Der(PE* pe) { return ToHex(Bytes2(AUT_PRIM_ELEMENT, pe).second); }

    // A self-signed certificate made by openssl, as DER.
    Bytes Certificate() {
        const auto cert = root_ / "cert.der";
        // The -nodes option leaves the key unencrypted, so openssl does not stop to ask for a
        // passphrase. A failed run is only recorded and the file is read anyway, so callers should
        // check the size of what they get.
        EXPECT_EQ(Openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout",
                           (root_ / "key.pem").string(), "-subj", "/CN=asnkit", "-days", "2",
                           "-outform", "DER", "-out", cert.string()})
                      .exitCode,
                  0);
        return ReadFile(cert);
    }
};

struct StringCode {
    uint32_t code;
    const char* tag;  // identifier octet, hex
};

// These identifier octets are all below 20 hex, which means universal class and primitive form.
// For example, 1E is tag number 30, BMPString.
const StringCode kStringCodes[] = {
    {AUT_PRIM_OCTET_STRING, "04"},    {AUT_PRIM_IA5String, "16"},
    {AUT_PRIM_NumericString, "12"},   {AUT_PRIM_PrintableString, "13"},
    {AUT_PRIM_T61String, "14"},       {AUT_PRIM_VideotexString, "15"},
    {AUT_PRIM_GraphicString, "19"},   {AUT_PRIM_VisibleString, "1A"},
    {AUT_PRIM_GeneralString, "1B"},   {AUT_PRIM_BMPString, "1E"},
    {AUT_PRIM_UniversalString, "1C"}, {AUT_PRIM_UTF8String, "0C"},
};

TEST_F(PrimTest, StringCodesMakeUniversalStringsAndGiveTheirContentsBack) {
    // Three octets are not a whole number of characters for BMPString (two octets each) or
    // UniversalString (four each), so the test also shows that contents are taken as given.
    const Bytes abc{'a', 'b', 'c'};
    for (const StringCode& c : kStringCodes) {
        SCOPED_TRACE(c.code);
        PePtr pe = Make(c.code, abc);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(Der(pe.get()), std::string(c.tag) + " 03 61 62 63");
        EXPECT_EQ(Bytes2(c.code, pe.get()), std::make_pair(0, abc));
    }
}

TEST_F(PrimTest, ContentOctetsOfAConstructedStringAreJoined) {
    // 24 08 04 02 "ab" 04 02 "cd": read as one element, the content octets are "abcd".
    const Bytes ber = Hex("24 08 04 02 61 62 04 02 63 64");
    PePtr pe = Make(AUT_PRIM_ELEMENT, ber);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(Bytes2(AUT_PRIM_OCTET_STRING, pe.get()),
              std::make_pair(0, Bytes{'a', 'b', 'c', 'd'}));
    // The tag is not checked against the code.
    EXPECT_EQ(Bytes2(AUT_PRIM_IA5String, pe.get()).first, AU_SUCCESS);

    // A segment of another type inside the string cannot be joined.
    PePtr mixed = Make(AUT_PRIM_ELEMENT, Hex("24 08 04 02 61 62 13 02 63 64"));
    // Reading the mixed element succeeds. The foreign segment, tag 13 inside tag 24, is noticed
    // only when the contents are joined.
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(Bytes2(AUT_PRIM_OCTET_STRING, mixed.get()).first, AU_ERR_CONVERSION);
}

TEST_F(PrimTest, BitStrings) {
    PePtr bits = Make(AUT_PRIM_BIT_STRING, Bytes{0xA0}, 3);
    ASSERT_NE(bits, nullptr);
    // The length 02 counts the unused-bits octet and one content octet. Three bits used out of
    // eight leave 05 unused.
    EXPECT_EQ(Der(bits.get()), "03 02 05 A0");
    EXPECT_EQ(Bytes2(AUT_PRIM_BIT_STRING, bits.get()), std::make_pair(0, Bytes{0xA0}));
    // Bit 0 is the most significant bit of the first octet, so A0, binary 10100000, gives 1, 0, 1
    // for bits 0 to 2.
    EXPECT_EQ(AU_BitTest(bits.get(), 0), 1);
    EXPECT_EQ(AU_BitTest(bits.get(), 1), 0);
    EXPECT_EQ(AU_BitTest(bits.get(), 2), 1);
    // Positions outside the string and a null element read as 0, so the result does not tell a
    // cleared bit from an absent one.
    EXPECT_EQ(AU_BitTest(bits.get(), 40), 0);
    EXPECT_EQ(AU_BitTest(bits.get(), -1), 0);
    EXPECT_EQ(AU_BitTest(nullptr, 0), 0);

    // Setting bit 9 lengthens the string to 10 bits.
    ASSERT_EQ(AU_BitOn(bits.get(), 9), AU_SUCCESS);
    EXPECT_EQ(AU_BitTest(bits.get(), 9), 1);
    // Bit 9 is the second bit of the second octet, mask 40, and the bits between the old end and
    // bit 9 are filled with zeros.
    EXPECT_EQ(Bytes2(AUT_PRIM_BIT_STRING, bits.get()), std::make_pair(0, Bytes{0xA0, 0x40}));
    // Ten bits in two octets leave six unused, so the unused-bits octet goes from 05 to 06.
    EXPECT_EQ(Der(bits.get()), "03 03 06 A0 40");
    ASSERT_EQ(AU_BitOff(bits.get(), 0), AU_SUCCESS);
    EXPECT_EQ(AU_BitTest(bits.get(), 0), 0);
    // Unlike AU_BitTest, the two functions that change a bit report a null element as an error.
    EXPECT_EQ(AU_BitOn(nullptr, 1), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_BitOff(nullptr, 1), AU_ERR_INVALID_PARAM);
}

// A BIT STRING read as a whole element keeps the length its unused-bits octet states when a
// bit is set or cleared, from memory and from a file.
TEST_F(PrimTest, BitStringReadAsAnElementKeepsItsLength) {
    struct Case {
        const char* name;
        const char* der;
        int32_t bit;
        bool on;
        const char* expected;
    };
    // Bit 3 has mask 10, so clearing it turns FF into EF. Bit 1 has mask 40, so setting it turns
    // A0 into E0 while the unused-bits octet stays 05.
    const Case cases[] = {
        {"clear in an 8-bit string", "03 02 00 FF", 3, false, "03 02 00 EF"},
        {"set in an 8-bit string", "03 02 00 00", 0, true, "03 02 00 80"},
        {"set in a 3-bit string", "03 02 05 A0", 1, true, "03 02 05 E0"},
        {"set past the end lengthens", "03 02 05 A0", 9, true, "03 03 06 A0 40"},
    };
    for (const Case& c : cases) {
        const Bytes der = Hex(c.der);
        const fs::path file = root_ / "bits.der";
        WriteFile(file, der);
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? " (file)" : " (memory)"));
            PE* read = nullptr;
            // Exactly one source is passed, the bytes or the file name, and the other is null.
            // Both hold the same octets, so both passes must give the same result.
            ASSERT_EQ(AU_Convert2PE(AUT_PRIM_ELEMENT, fromFile ? nullptr : der.data(),
                                    static_cast<uint32_t>(der.size()),
                                    fromFile ? file.c_str() : nullptr, &read),
                      AU_SUCCESS);
            PePtr bits(read);
            ASSERT_EQ(c.on ? AU_BitOn(bits.get(), c.bit) : AU_BitOff(bits.get(), c.bit),
                      AU_SUCCESS);
            EXPECT_EQ(AU_BitTest(bits.get(), c.bit), c.on ? 1 : 0);
            // AU_BitTest alone would miss a changed length: a 3-bit string widened to 8 bits would
            // also have bit 1 set, but would encode as 03 02 00 E0.
            EXPECT_EQ(Der(bits.get()), c.expected);
        }
    }
}

TEST_F(PrimTest, NullAndUnsupportedCodes) {
    PE* pe = nullptr;
    // NULL has no contents, so null data with length 0 is accepted here, while an octet string
    // with null data and length 3 is refused.
    ASSERT_EQ(AU_Convert2PE(AUT_PRIM_NULL, nullptr, 0, nullptr, &pe), AU_SUCCESS);
    PePtr null(pe);
    EXPECT_EQ(Der(null.get()), "05 00");
    EXPECT_EQ(Bytes2(AUT_PRIM_NULL, null.get()).first, AU_ERR_NOT_SUPPORTED);

    const uint8_t byte = 1;
    // Clears the pointer that the null smart pointer already owns, so that the check after the
    // loop can show that refused calls leave the output alone.
    pe = nullptr;
    for (uint32_t code : {0x070Fu, 0x070Du, 0x0710u, 0x0713u, 0x0101u}) {
        EXPECT_EQ(AU_Convert2PE(code, &byte, 1, nullptr, &pe), AU_ERR_NOT_SUPPORTED) << code;
        EXPECT_EQ(Bytes2(code, null.get()).first, AU_ERR_NOT_SUPPORTED) << code;
    }
    EXPECT_EQ(pe, nullptr);
    // The comparison is refused whatever it is given: an element against itself and two nulls get
    // the same answer, not AU_ERR_INVALID_PARAM.
    EXPECT_EQ(AU_peCmp(null.get(), null.get()), AU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(AU_peCmp(nullptr, nullptr), AU_ERR_NOT_SUPPORTED);
}

TEST_F(PrimTest, WholeElementsThroughMemoryAndFiles) {
    const Bytes cert = Certificate();
    // Stops the test if openssl produced nothing. It also makes sure that the outer length is in
    // the long form, since contents above 255 octets need at least two length octets.
    ASSERT_GT(cert.size(), 300u);
    PePtr pe = Make(AUT_PRIM_ELEMENT, cert);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(Bytes2(AUT_PRIM_ELEMENT, pe.get()), std::make_pair(0, cert));

    // Into a new temporary file, whatever the code; the element stays the caller's.
    uint32_t size = 0;
    char* name = nullptr;
    ASSERT_EQ(AU_pe2str(AUT_PRIM_NULL, pe.get(), &size, nullptr, &name), AU_SUCCESS);
    // Keeps the name allocated to the end of the test, because it is passed again below to read
    // the element back.
    AuPtr<char> owned(name);
    const fs::path file(name);
    EXPECT_EQ(size, cert.size());
    EXPECT_EQ(ReadFile(file), cert);
    EXPECT_EQ(file.filename().string().rfind("Zul", 0), 0u) << file;
    EXPECT_EQ(Der(pe.get()), ToHex(cert));

    // And back from the file, whatever the code.
    PE* again = nullptr;
    ASSERT_EQ(AU_Convert2PE(0x0999, nullptr, 0, name, &again), AU_SUCCESS);
    PePtr fromFile(again);
    EXPECT_EQ(Der(fromFile.get()), ToHex(cert));
    fs::remove(file);
}

TEST_F(PrimTest, CopiesAreSeparate) {
    PePtr pe = Make(AUT_PRIM_OCTET_STRING, Bytes{1, 2, 3});
    PE* raw = nullptr;
    ASSERT_EQ(AU_peCopy(pe.get(), &raw), AU_SUCCESS);
    PePtr copy(raw);
    // The original is freed before the copy is read, so a copy that still pointed into it would
    // not go unnoticed.
    pe.reset();
    EXPECT_EQ(Der(copy.get()), "04 03 01 02 03");
}

TEST_F(PrimTest, ElementFailures) {
    PE* pe = nullptr;
    // The header 30 05 promises five content octets, and just two follow.
    const Bytes junk = Hex("30 05 02 01");  // the length runs past the end
    EXPECT_EQ(AU_Convert2PE(AUT_PRIM_ELEMENT, junk.data(), 4, nullptr, &pe), AU_ERR_CONVERSION);
    EXPECT_EQ(AU_Convert2PE(AUT_PRIM_ELEMENT, nullptr, 0, (root_ / "missing").c_str(), &pe),
              AU_ERR_CONVERSION);
    EXPECT_EQ(AU_Convert2PE(AUT_PRIM_OCTET_STRING, nullptr, 3, nullptr, &pe), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_Convert2PE(AUT_PRIM_OCTET_STRING, junk.data(), 3, nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(pe, nullptr);

    PePtr octets = Make(AUT_PRIM_OCTET_STRING, Bytes{1});
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    EXPECT_EQ(AU_pe2str(AUT_PRIM_OCTET_STRING, nullptr, &length, &bytes, nullptr),
              AU_ERR_INVALID_PARAM);
    // The length output is required here, whereas AU_qb2strl accepts a null one.
    EXPECT_EQ(AU_pe2str(AUT_PRIM_OCTET_STRING, octets.get(), nullptr, &bytes, nullptr),
              AU_ERR_INVALID_PARAM);
    // With neither a byte output nor a file name output there is nowhere to put the contents.
    EXPECT_EQ(AU_pe2str(AUT_PRIM_OCTET_STRING, octets.get(), &length, nullptr, nullptr),
              AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_peCopy(nullptr, &pe), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_peFree(nullptr), AU_ERR_INVALID_PARAM);
}

TEST_F(PrimTest, OctetBuffersFromBytes) {
    qbuf* raw = nullptr;
    const Bytes bytes = SomeBytes(100, 1);
    ASSERT_EQ(AU_Convert2qb(bytes.data(), 100, nullptr, &raw), AU_SUCCESS);
    QbPtr qb(raw);

    uint32_t length = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(AU_qb2strl(qb.get(), &length, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(out);
    EXPECT_EQ(Bytes(out, out + length), bytes);
    // The extra zero lies beyond the reported length, so it is not part of the contents.
    EXPECT_EQ(out[length], 0) << "terminator";
    unsigned char* noLength = nullptr;
    ASSERT_EQ(AU_qb2strl(qb.get(), nullptr, &noLength, nullptr), AU_SUCCESS);
    AU_Free(noLength);

    const auto file = root_ / "out.bin";
    ASSERT_EQ(AU_qb2strl(qb.get(), nullptr, nullptr, file.c_str()), AU_SUCCESS);
    EXPECT_EQ(ReadFile(file), bytes);
    // The file is readable and writable by its owner alone; group and others get no access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The first buffer already belongs to qb, so raw can be reused without losing it.
    ASSERT_EQ(AU_qbCopy(qb.get(), &raw), AU_SUCCESS);
    QbPtr copy(raw);
    qb.reset();
    // The file exists from the earlier call, so this also covers writing over an existing target.
    EXPECT_EQ(AU_qb2strl(copy.get(), nullptr, nullptr, file.c_str()), AU_SUCCESS);
    EXPECT_EQ(ReadFile(file), bytes);

    EXPECT_EQ(AU_Convert2qb(nullptr, 1, nullptr, &raw), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_Convert2qb(bytes.data(), 1, nullptr, nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_qb2strl(copy.get(), &length, nullptr, nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_qb2strl(nullptr, &length, &out, nullptr), AU_ERR_INVALID_PARAM);
    // The parent folder does not exist. A file that cannot be written gives the same code as an
    // element that cannot be decoded.
    EXPECT_EQ(AU_qb2strl(copy.get(), nullptr, nullptr, (root_ / "no/such/dir").c_str()),
              AU_ERR_CONVERSION);
    EXPECT_EQ(AU_qbCopy(nullptr, &raw), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_qbFree(nullptr), AU_ERR_INVALID_PARAM);
}

// A buffer that names the caller's file reads it when used and never deletes it: the
// signing and encryption code hands in the user's own document this way.
TEST_F(PrimTest, FileBackedBuffersLeaveTheCallersFile) {
    const auto file = root_ / "document.bin";
    // 70000 octets do not fit a 16-bit length.
    const Bytes bytes = SomeBytes(70000, 2);
    WriteFile(file, bytes);

    qbuf* raw = nullptr;
    ASSERT_EQ(AU_Convert2qb(nullptr, 0, file.c_str(), &raw), AU_SUCCESS);
    QbPtr qb(raw);
    ASSERT_EQ(AU_qbCopy(qb.get(), &raw), AU_SUCCESS);
    QbPtr copy(raw);

    uint32_t length = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(AU_qb2strl(copy.get(), &length, &out, nullptr), AU_SUCCESS);
    AuPtr<unsigned char> owned(out);
    EXPECT_EQ(Bytes(out, out + length), bytes);

    // The two buffers are released one at a time with a check after each, so a failure tells
    // whether the original or the copy removed the file.
    qb.reset();
    EXPECT_TRUE(fs::exists(file));
    copy.reset();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file), bytes);
}

TEST_F(PrimTest, BuffersCompareByTheirOctetsHoweverSegmented) {
    // Two segments, as a constructed OCTET STRING gives them.
    asn1rt::PE* cons = asn1rt::str2pe(Hex("24 08 04 02 61 62 04 02 63 64").data(), 10);
    ASSERT_NE(cons, nullptr);
    asn1rt::qbuf* twoSegments = asn1rt::prim2qb(cons);
    asn1rt::pe_free(cons);
    ASSERT_NE(twoSegments, nullptr);
    // The first segment must not be its own successor, since a single-segment buffer would make
    // the comparisons below say nothing about segmentation.
    ASSERT_NE(asn1rt::qb_first(twoSegments),
              asn1rt::qb_next(twoSegments, asn1rt::qb_first(twoSegments)));
    // The cast gives the runtime's buffer the type the exports take. It was made by the runtime,
    // so it is released with asn1rt::qb_free at the end and not put into a QbPtr.
    auto* segmented = reinterpret_cast<qbuf*>(twoSegments);

    qbuf* raw = nullptr;
    ASSERT_EQ(AU_Convert2qb(reinterpret_cast<const unsigned char*>("abcd"), 4, nullptr, &raw),
              AU_SUCCESS);
    QbPtr same(raw);
    ASSERT_EQ(AU_Convert2qb(reinterpret_cast<const unsigned char*>("abce"), 4, nullptr, &raw),
              AU_SUCCESS);
    QbPtr other(raw);
    ASSERT_EQ(AU_Convert2qb(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr, &raw),
              AU_SUCCESS);
    QbPtr shorter(raw);

    EXPECT_EQ(AU_qbCmp(same.get(), segmented), AU_SUCCESS);
    EXPECT_EQ(AU_qbCmp(segmented, other.get()), AU_ERR_DIFFERENT);
    // "abc" is a prefix of "abcd", so a comparison that stopped at the shorter length would
    // wrongly find them equal.
    EXPECT_EQ(AU_qbCmp(shorter.get(), same.get()), AU_ERR_DIFFERENT);
    EXPECT_EQ(AU_qbCmp(nullptr, same.get()), AU_ERR_INVALID_PARAM);
    asn1rt::qb_free(twoSegments);
}

}  // namespace
}  // namespace asnkit::test
