// Object identifier exports and the display-name table.
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "asn1rt/runtime.h"
#include "test_support.h"

namespace asnkit::test {
namespace {

// Checks the C exports that turn dotted text into an OID record and back, copy, compare and free
// such records, and translate between dotted text and display names. Parse and Print wrap the two
// conversions and own what the library allocates, while Der sends a parsed record through the
// runtime's encoder so that its bytes can be compared with those the openssl tool writes.
// DisplayName and OidText do the same for the name table, returning result code and text as one
// pair. Expected names come from a data file, and the last test runs lookups from several threads
// at once.
class OidTest : public TempDirTest {};

// A failed parse is recorded without ending the test, so the result can be null; callers that
// dereference it assert on it first.
OidPtr Parse(const std::string& text) {
    OID* oid = nullptr;
    EXPECT_EQ(AU_str2oid(text.c_str(), &oid), AU_SUCCESS) << text;
    return OidPtr(oid);
}

// "<null>" keeps a missing result apart from an empty one, which is the expected text for an
// absent OID. The returned string is built before owned releases the buffer.
std::string Print(const OID* oid) {
    char* text = nullptr;
    EXPECT_EQ(AU_oid2str(oid, &text), AU_SUCCESS);
    AuPtr<char> owned(text);
    return text == nullptr ? "<null>" : text;
}

// The content octets of an OID as the runtime's encoder writes them (the same record
// layout crosses the library boundary), as a complete DER element.
Bytes Der(const OID* oid) {
    asn1rt::PE* pe = asn1rt::obj2prim(reinterpret_cast<const asn1rt::OID*>(oid),
                                      asn1rt::PE_CLASS_UNIV, asn1rt::UNIV_OID);
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    // An empty result stands for failure; it cannot equal a real element, which has at least a tag
    // and a length.
    if (pe == nullptr || asn1rt::pe2der(pe, &bytes, &len) != 0) return {};
    Bytes out(bytes, bytes + len);
    std::free(bytes);
    return out;
}

TEST_F(OidTest, EncodingsMatchOpenssl) {
    // The list covers the edges of the encoding. The first two arcs share one number, 40 * first +
    // second, so 2.999 gives 1079 and needs two octets (88 37), while 0.39 gives 39 and needs one.
    // 4294967295 is the largest 32-bit arc, and the 0 inside the fourth text must still take an
    // octet.
    const char* texts[] = {"1.2.840.113549",
                           "1.2.840.113549.1.7.2",
                           "2.16.840.1.101.3.4.1.42",
                           "1.3.6.1.4.1.32473.0.3.12",
                           "2.999",
                           "0.39",
                           "1.2.4294967295",
                           "1.3.14.3.2.26"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto file = root_ / "oid.der";
        // The same file is rewritten for each text, so a failed run must stop the test here or the
        // bytes of the previous text would be compared.
        ASSERT_EQ(Openssl({"asn1parse", "-genstr", std::string("OID:") + text, "-noout", "-out",
                           file.string()})
                      .exitCode,
                  0);
        OidPtr oid = Parse(text);
        ASSERT_NE(oid, nullptr);
        EXPECT_EQ(ToHex(Der(oid.get())), ToHex(ReadFile(file)));
        EXPECT_EQ(Print(oid.get()), text);
    }
}

TEST_F(OidTest, DottedTextIsParsedExactly) {
    OidPtr oid = Parse("1.2.840.113549");
    ASSERT_NE(oid, nullptr);
    ASSERT_EQ(oid->count, 4);
    EXPECT_EQ(oid->arcs[0], 1u);
    EXPECT_EQ(oid->arcs[1], 2u);
    EXPECT_EQ(oid->arcs[2], 840u);
    EXPECT_EQ(oid->arcs[3], 113549u);

    // Builds 1.1.2 and so on up to .18, which is 19 arcs and still accepted; the same text with
    // ".19" added has 20 and is among the rejected ones below.
    std::string nineteen = "1";
    for (int i = 1; i < 19; ++i) {
        nineteen += '.';
        nineteen += std::to_string(i);
    }
    EXPECT_EQ(Print(Parse(nineteen).get()), nineteen);

    // A non-null starting pointer shows that a failed parse leaves the output alone, which a null
    // one could not tell from being cleared.
    OID sentinel{};
    OID* untouched = &sentinel;
    for (const std::string& bad :
         {std::string(""), std::string("1..2"), std::string(".1.2"), std::string("1.2."),
          std::string("1.2a"), std::string(" 1.2"), std::string("1.2 "), std::string("1.-2"),
          nineteen + ".19", std::string("1.4294967296")}) {
        SCOPED_TRACE(bad);
        // Malformed text has its own code, distinct from the one for null arguments. 4294967296 is
        // one more than a 32-bit arc can hold.
        EXPECT_EQ(AU_str2oid(bad.c_str(), &untouched), AU_ERR_BAD_OID);
        EXPECT_EQ(untouched, &sentinel);
    }
    EXPECT_EQ(AU_str2oid(nullptr, &untouched), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_str2oid("1.2", nullptr), AU_ERR_INVALID_PARAM);
}

TEST_F(OidTest, TextOfAbsentOrEmptyOid) {
    OID empty{0, nullptr};
    EXPECT_EQ(Print(nullptr), "");
    EXPECT_EQ(Print(&empty), "");
    EXPECT_EQ(AU_oid2str(&empty, nullptr), AU_ERR_INVALID_PARAM);
}

TEST_F(OidTest, CopyCompareAndFree) {
    OidPtr a = Parse("1.2.840.113549");
    OidPtr longer = Parse("1.2.840.113549.1");
    OidPtr other = Parse("1.2.840.113550");
    OID* raw = nullptr;
    ASSERT_EQ(AU_oidCopy(a.get(), &raw), AU_SUCCESS);
    OidPtr copy(raw);
    // Each record needs its own arc array, or freeing one would leave the other dangling.
    EXPECT_NE(copy->arcs, a->arcs);

    EXPECT_EQ(AU_oidCmp(a.get(), copy.get()), AU_SUCCESS);
    // The first four arcs agree here, so the comparison has to take the count into account; the
    // next case differs in the last arc alone.
    EXPECT_EQ(AU_oidCmp(a.get(), longer.get()), AU_ERR_DIFFERENT);
    EXPECT_EQ(AU_oidCmp(a.get(), other.get()), AU_ERR_DIFFERENT);
    EXPECT_EQ(AU_oidCmp(nullptr, nullptr), AU_SUCCESS);
    EXPECT_EQ(AU_oidCmp(a.get(), nullptr), AU_ERR_DIFFERENT);
    EXPECT_EQ(AU_oidCmp(nullptr, a.get()), AU_ERR_DIFFERENT);

    a.reset();  // the copy is separate
    EXPECT_EQ(Print(copy.get()), "1.2.840.113549");

    OID empty{0, nullptr};
    // copy already owns the earlier pointer, so clearing raw lets the check below show that the
    // failed calls stored nothing.
    raw = nullptr;
    EXPECT_EQ(AU_oidCopy(&empty, &raw), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_oidCopy(nullptr, &raw), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_oidCopy(copy.get(), nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(AU_oidFree(nullptr), AU_ERR_INVALID_PARAM);
}

std::vector<std::pair<std::string, std::string>> NameTable() {
    std::ifstream in(qvt::test::DataPath("oid_names.txt"));
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        // Splits at the first tab, so a later tab would stay in the name.
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

std::pair<int, std::string> DisplayName(const char* oidText) {
    char* out = nullptr;
    const int rc = AU_oidstr2DisplayString(oidText, &out);
    AuPtr<char> owned(out);
    return {rc, out == nullptr ? "<null>" : out};
}

std::pair<int, std::string> OidText(const char* name) {
    char* out = nullptr;
    const int rc = AU_DisplayString2oidstr(name, &out);
    AuPtr<char> owned(out);
    return {rc, out == nullptr ? "<null>" : out};
}

TEST_F(OidTest, DisplayNameTableBothWays) {
    const auto rows = NameTable();
    // Guards the loop: a data file that is missing or cut short would otherwise pass with few rows
    // or none.
    ASSERT_EQ(rows.size(), 68u);
    for (const auto& [oid, name] : rows) {
        EXPECT_EQ(DisplayName(oid.c_str()), std::make_pair(0, name)) << oid;
        EXPECT_EQ(OidText(name.c_str()), std::make_pair(0, oid)) << name;
    }
}

TEST_F(OidTest, DisplayNameMisses) {
    // Without a name the dotted text itself is shown; keys match byte for byte.
    for (const char* text : {"1.3.6.1.4.1.32473.0.2", "1.2.840.113549.1.7.2 ", "", "not an oid"}) {
        // A miss is still a success, and the text is not checked for being an OID.
        EXPECT_EQ(DisplayName(text), std::make_pair(0, std::string(text))) << text;
    }
    // Names match exactly: case and spaces count, and the usual PKCS#7 names are not names.
    for (const char* name :
         {"aes192_cbc", "RSA_Data", "RSA_digestedData", "TRIPLEDES", "SHA-1 ", ""}) {
        // Unlike the other direction, a miss here is an error and leaves the output null.
        EXPECT_EQ(OidText(name), std::make_pair(AU_ERR_NOT_FOUND, std::string("<null>"))) << name;
    }
    char* out = nullptr;
    EXPECT_EQ(AU_oidstr2DisplayString(nullptr, &out), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_oidstr2DisplayString("1.2", nullptr), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_DisplayString2oidstr(nullptr, &out), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_DisplayString2oidstr("RSA", nullptr), AU_ERR_INVALID_PARAM);
}

// Each test runs in its own process, so these are the process's first lookups: the threads
// race to fill the table and every one must see it whole.
TEST_F(OidTest, FirstLookupsFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Plain ints, since threads may write separate elements of this vector without a race;
    // vector<bool> packs its flags into shared words.
    std::vector<int> ok(8, 0);
    for (size_t i = 0; i < ok.size(); ++i) {
        // i is captured by value because the loop goes on changing it, while ok outlives the
        // threads, which are joined below.
        threads.emplace_back([&ok, i] {
            const auto forward =
                i % 2 == 0 ? DisplayName("2.16.840.1.101.3.4.1.44") : OidText("AES256_CFB");
            ok[i] =
                forward.first == 0 &&
                (forward.second == "AES256_CFB" || forward.second == "2.16.840.1.101.3.4.1.44") &&
                OidText("RSA").second == "1.2.840.113549";
        });
    }
    // The results may be read only once the threads have finished.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
}

}  // namespace
}  // namespace asnkit::test
