// The algorithm lists over the INI file's algorithm answers of the toolkit stand-in.
#include <string>
#include <vector>

#include "Algorithms.h"
#include "EntDeskTest.h"

namespace qvt::entprofile::test {
namespace {

// A record as "OID name type id length" (the name "-" when there is none).
std::string Describe(const tAlgorithm& a) {
    // A null text must be replaced first, since building a std::string from a null pointer is
    // undefined.
    return std::string(a.lpszOID != nullptr ? a.lpszOID : "?") + " " +
           (a.lpszName != nullptr ? a.lpszName : "-") + " " + std::to_string(a.dwAlgType) + " " +
           std::to_string(a.dwAlgId) + " " + std::to_string(a.dwKeyLength);
}

// A count of 0 never touches the list, so a null list is fine then and gives an empty result.
std::vector<std::string> Describe(const tAlgorithm* list, DWORD count) {
    std::vector<std::string> out;
    for (DWORD i = 0; i < count; ++i) out.push_back(Describe(list[i]));
    return out;
}

// The records of the hash algorithms are complete. Those of the ciphers stop after the type or the
// id, because the rest depends on the list asked for: With(kCast, "2 0") ends in type 2, id 2,
// length 0, and With(kTripleDes, "168") adds only the length.
constexpr char kDes[] = "1.3.14.3.2.7 DES 2 1";
constexpr char kCast[] = "1.2.840.113533.7.66.10 CAST 2";
constexpr char kTripleDes[] = "1.2.840.113549.3.7 TRIPLE DES 2 6";
constexpr char kRc2[] = "1.2.840.113549.3.2 RC2 2";
constexpr char kIdea[] = "1.3.6.1.4.1.188.7.1.1.2 IDEA 2 10";
constexpr char kSha1[] = "1.3.14.3.2.26 SHA-1 1 3 40";
constexpr char kMd5[] = "1.2.840.113549.2.5 MD5 1 1 40";
constexpr char kMd2[] = "1.2.840.113549.2.2 MD2 1 2 40";

std::string With(const char* record, const char* rest) { return std::string(record) + " " + rest; }

// Each case writes its own INI lines, calls one of the list functions and compares the records in
// order, so a change in sorting fails as well as a missing record.
TEST_F(EntDeskTest, AlgorithmListsFromTheToolkitsAnswers) {
    enum class List { Bulk, Enc, Sgn1, Sgn2 };
    struct Case {
        const char* what;
        const char* lines;  // of the INI's Entrust section
        List list;
        long result;
        std::vector<std::string> records;
    };
    // The bulk list merges numbers of one algorithm and reports length 0, while the other cipher
    // list keeps one record per number with its real length. With 0, 1, 7 and 9 available and no
    // item 5, number 0 is passed over, 1 gives DES 56, and 7 and 9 each give RC2 with id 9 and
    // length 40, so the same record appears twice. With "6 99 11" only 6 yields a record; 99 and
    // 11 are dropped without an error.
    const Case cases[] = {
        {"numbers 0 to 11 available: one record per algorithm",
         "HighestAlgorithm=11\n",
         List::Bulk,
         0,
         {With(kDes, "0"), With(kCast, "2 0"), With(kTripleDes, "0"), With(kRc2, "8 0"),
          With(kIdea, "0")}},
        {"only number 0: CAST under its first number",
         "AvailableAlgorithms=0\n",
         List::Bulk,
         0,
         {With(kCast, "2 0")}},
        {"none available", "AvailableAlgorithms=\n", List::Bulk, 0, {}},
        {"item 5 lists 6 then 1",
         "BulkAlgorithms=6 1\n",
         List::Enc,
         0,
         {With(kTripleDes, "168"), With(kDes, "56")}},
        {"item 5 with a number outside the table",
         "BulkAlgorithms=6 99 11\n",
         List::Enc,
         0,
         {With(kTripleDes, "168")}},
        {"no item 5 (-3796): the numbers from 1 up",
         "HighestAlgorithm=10\nAvailableAlgorithms=0 1 7 9\n",
         List::Enc,
         0,
         {With(kDes, "56"), With(kRc2, "9 40"), With(kRc2, "9 40")}},
        {"item 6 lists 1, 7 and 0", "SigningAlgorithms=1 7 0\n", List::Sgn1, 0, {kMd5, kSha1}},
        {"an empty item 6", "SigningAlgorithms=\n", List::Sgn2, 0, {}},
        {"a DSA user without item 6", "DSAUser=1\nECDSAUser=0\n", List::Sgn1, 0, {kSha1}},
        {"a DSA user without item 6, with MD2", "DSAUser=1\nECDSAUser=0\n", List::Sgn2, 0, {kSha1}},
        {"neither DSA nor ECDSA: the default",
         "DSAUser=0\nECDSAUser=0\n",
         List::Sgn1,
         0,
         {kSha1, kMd5}},
        {"the default with MD2", "DSAUser=0\nECDSAUser=0\n", List::Sgn2, 0, {kSha1, kMd5, kMd2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EntrustProfile profile = Profile(File("ann.epf"), Ini(c.lines));
        DWORD count = 0;
        tAlgorithm* list = nullptr;
        long result = 0;
        switch (c.list) {
            case List::Bulk: {
                // The count starts at 99 so that a call that leaves it unwritten cannot pass for
                // an empty list; the error starts at 1 for the same reason.
                AlgList out{99, nullptr};
                short error = 1;
                // The function takes a non-const record, but this one is declared const, so the
                // cast holds only as long as the callee does not write through it.
                result = EnumBulkEncAlgs(const_cast<EntrustProfile*>(&profile), &out, &error);
                EXPECT_EQ(error, 1);  // written only when the login fails
                count = out.dwNoOfAlgs;
                list = out.pAlgs;
                break;
            }
            case List::Enc:
                result = GetEncALgos(profile, count, list);
                break;
            case List::Sgn1:
                result = GetSgnALgos(SGN_ALG, profile, count, list);
                break;
            case List::Sgn2:
                result = GetSgnALgos(SGN_ALG_WITH_MD2, profile, count, list);
                break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Describe(list, count), c.records);
        // The records are compared before this call, as the texts they point to must still be
        // there; the empty lists of some cases pass through it too.
        FreeAlgorithmArray(list, count);
    }
}

TEST_F(EntDeskTest, KeyLengthsAndLoginFailures) {
    // Numbers 2 and 5 are both CAST, with 128 and 40 bits, and 6 is TRIPLE DES. Asking for CAST
    // therefore gives 128 and 40 in the order of the numbers, and 6 adds nothing.
    EntrustProfile profile = Profile(File("ann.epf"), Ini("AvailableAlgorithms=2 5 6\n"));
    char cast[] = "1.2.840.113533.7.66.10";
    char sha1[] = "1.3.14.3.2.26";
    DWORD count = 9;
    DWORD* lengths = nullptr;
    short error = 0;
    ASSERT_EQ(EnumBulkAlgKeyLengths(&profile, cast, &count, &lengths, &error), 0);
    EXPECT_EQ(std::vector<DWORD>(lengths, lengths + count), (std::vector<DWORD>{128, 40}));
    // The lengths are one plain block for std::free, unlike the algorithm records, which go
    // through FreeAlgorithmArray.
    std::free(lengths);
    // SHA-1 is no bulk cipher, so the call is refused. Both outputs must still be reset: count
    // holds 2 and lengths the block just freed, and a caller that went on to use them would read
    // or free it again.
    EXPECT_EQ(EnumBulkAlgKeyLengths(&profile, sha1, &count, &lengths, &error), ENT_E_INVALIDARG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lengths, nullptr);

    // A profile whose INI file cannot be read: the toolkit's code, except for the signing
    // list of a profile without an INI file, which falls back to the defaults.
    EntrustProfile missing = Profile(File("ann.epf"), (systemRoot_.Path() / "none.ini").string());
    AlgList algorithms{};
    // This function hands the toolkit's code back through its last argument. GetSgnALgos has no
    // such argument, so its code is fetched with TakeLastToolkitError below.
    EXPECT_EQ(EnumBulkEncAlgs(&missing, &algorithms, &error), ENT_E_TOOLKIT);
    EXPECT_EQ(error, ENT_INI_UNREADABLE);
    tAlgorithm* list = nullptr;
    EXPECT_EQ(GetSgnALgos(SGN_ALG, missing, count, list), ENT_E_TOOLKIT);
    EXPECT_EQ(TakeLastToolkitError(), ENT_INI_UNREADABLE);
    EntrustProfile none{nullptr, nullptr, nullptr};
    ASSERT_EQ(GetSgnALgos(SGN_ALG_WITH_MD2, none, count, list), 0);
    EXPECT_EQ(Describe(list, count), (std::vector<std::string>{kSha1, kMd5, kMd2}));
    FreeAlgorithmArray(list, count);
    EXPECT_EQ(EnumBulkEncAlgs(nullptr, &algorithms, &error), ENT_E_INVALIDARG);
}

// The INI allows only number 3, a CAST cipher. The result tells whether the algorithm may be used,
// while type and id are filled in from the OID and key length even when the answer is no, as for
// TRIPLE DES with type 2 and id 6.
TEST_F(EntDeskTest, SupportOfAnAlgorithm) {
    const EntrustProfile profile =
        Profile(File("ann.epf"), Ini("AvailableAlgorithms=3\nBulkAlgorithms=3\n"));
    struct Case {
        const char* oid;
        DWORD keyLength;
        int supported;
        DWORD type;
        DWORD id;
    };
    // For CAST the key length does not decide support, it only picks the id: 40 gives 5 and 56
    // gives 0, both supported. SHA-1 gets id 0 here although the signing lists report it with 3.
    const Case cases[] = {
        {"1.3.14.3.2.26", 0, 1, 1, 0},            // SHA-1: 0 from the mapping
        {"1.2.840.113533.7.66.10", 56, 1, 2, 0},  // any CAST key length allowed
        {"1.2.840.113533.7.66.10", 40, 1, 2, 5},
        {"1.2.840.113549.3.7", 168, 0, 2, 6},      // TRIPLE DES not allowed
        {"1.2.840.113549.2.2", 0, 1, 1, 2},        // MD2 of the default list
        {"1.2.3.4", 128, 0, kUnknownAlgType, 77},  // unknown: the number stays
    };
    for (const Case& c : cases) {
        std::string oid = c.oid;
        // The id starts at 77, a value that no known algorithm in the table expects, so an
        // expected 0 proves that the field was written and a remaining 77 that it was not.
        tAlgorithm algorithm{oid.data(), nullptr, 0, 77, c.keyLength};
        EXPECT_EQ(IsAlgSupported(profile, algorithm), c.supported) << c.oid;
        EXPECT_EQ(algorithm.dwAlgType, c.type) << c.oid;
        EXPECT_EQ(algorithm.dwAlgId, c.id) << c.oid;
    }
    // An unknown OID asks the toolkit nothing: a profile whose INI file is missing leaves no
    // toolkit error behind, while a known OID meets the missing file.
    const EntrustProfile missing =
        Profile(File("ann.epf"), (systemRoot_.Path() / "none.ini").string());
    for (const auto& [oid, error] :
         {std::pair<const char*, short>{"1.2.3.4", 0},
          std::pair<const char*, short>{"1.3.14.3.2.7", ENT_INI_UNREADABLE}}) {
        std::string text = oid;
        tAlgorithm algorithm{text.data(), nullptr, 0, 0, 0};
        // Clears what an earlier call left behind; otherwise the expected 0 of the unknown OID
        // could fail on an old code. Both OIDs return 0 from IsAlgSupported, so only the toolkit
        // error shows whether the INI file was reached.
        TakeLastToolkitError();
        EXPECT_EQ(IsAlgSupported(missing, algorithm), 0) << oid;
        EXPECT_EQ(TakeLastToolkitError(), error) << oid;
    }
}

}  // namespace
}  // namespace qvt::entprofile::test
