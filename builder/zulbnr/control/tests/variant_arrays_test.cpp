// The conversions between VARIANT arrays and plain arrays: what arrays they build, and how
// VariantToBlobArray treats what a caller hands it (byte strings of any length, and
// VARIANTs of the wrong type, element type or shape).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VariantArrays.h"
#include "com/bstr.h"

namespace qvt::zulbnr {
namespace {

using com::Bstr;
using com::Variant;

// A VT_ARRAY | VT_BSTR of byte strings.
Variant ByteStrings(const std::vector<std::string>& items, LONG lower = 0) {
    // Builds the array with exactly items.size() elements; an empty list still gives a real array
    // with no elements, not a null one.
    Variant value;
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        // SafeArray indices are absolute, so they start at the lower bound: with lower 5, the
        // second item goes to index 6.
        LONG index = lower + static_cast<LONG>(i);
        // The explicit length keeps embedded zero bytes and odd byte counts, which a conversion
        // from terminated text would lose.
        Bstr item = Bstr::FromBytes(items[i].data(), items[i].size());
        // SafeArrayPutElement stores a copy of the BSTR, so item keeps its own string and may go
        // at the end of each pass.
        EXPECT_EQ(SafeArrayPutElement(value.parray, &index, item.get()), S_OK);
    }
    return value;
}

// Copies each blob by its cbData, so zero bytes inside it survive the comparison. It also reads
// the byte just past cbData, so it suits only blobs allocated with that extra terminator, which
// cbData does not count.
std::vector<std::string> BlobsOf(ZUL_DATA_BLOB* blobs, DWORD count) {
    std::vector<std::string> out;
    for (DWORD i = 0; i < count; ++i) {
        out.emplace_back(reinterpret_cast<const char*>(blobs[i].pbData), blobs[i].cbData);
        EXPECT_EQ(blobs[i].pbData[blobs[i].cbData], 0) << "blob " << i << " ends in a zero byte";
    }
    return out;
}

TEST(VariantToBlobArray, KeepsEveryByteStringWhole) {
    const std::vector<std::string> cases[] = {
        {},
        {std::string()},
        {std::string("\x30\x00\x01", 3), std::string("odd", 3), std::string(4, '\0')},
        {std::string(1, '\xFF')},
    };
    for (const auto& items : cases) {
        Variant value = ByteStrings(items);
        ZUL_DATA_BLOB* blobs = nullptr;
        // Starts at a count no case has, so the empty array passes only if the function writes 0
        // itself.
        DWORD count = 99;
        ASSERT_EQ(VariantToBlobArray(value, &blobs, &count), S_OK);
        EXPECT_EQ(count, items.size());
        EXPECT_EQ(BlobsOf(blobs, count), items);
        EXPECT_EQ(FreeBlobArray(blobs, count), S_OK);
    }
}

TEST(VariantToBlobArray, TakesTheArraysOwnBoundsAndByReference) {
    // The elements sit at indices 5 and 6; a conversion that counted from 0 would miss them.
    Variant value = ByteStrings({"a", "bc"}, 5);
    SAFEARRAY* array = value.parray;
    // A plain VARIANT that borrows the array through the local pointer. The array still belongs to
    // value, so byRef must not be cleared.
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    byRef.pparray = &array;
    for (const VARIANT* given :
         {static_cast<const VARIANT*>(&value), static_cast<const VARIANT*>(&byRef)}) {
        ZUL_DATA_BLOB* blobs = nullptr;
        DWORD count = 0;
        ASSERT_EQ(VariantToBlobArray(*given, &blobs, &count), S_OK);
        EXPECT_EQ(BlobsOf(blobs, count), (std::vector<std::string>{"a", "bc"}));
        FreeBlobArray(blobs, count);
    }
}

// What a caller may hand in instead of a one-dimensional array of BSTRs is refused without
// touching memory the VARIANT does not describe.
TEST(VariantToBlobArray, RefusesOtherTypesAndShapes) {
    Variant text;
    text.vt = VT_BSTR;
    // Detach hands the string over to the VARIANT, so the temporary Bstr does not free it.
    text.bstrVal = Bstr::FromUtf8("not an array").Detach();
    Variant number;
    number.vt = VT_I4;
    // lVal shares its storage with parray, so a conversion that skipped the type check would take
    // 0x1000 for an array's address.
    number.lVal = 0x1000;
    Variant empty;
    Variant nullArray;
    nullArray.vt = VT_ARRAY | VT_BSTR;
    nullArray.parray = nullptr;
    Variant ints;
    ints.vt = VT_ARRAY | VT_I4;
    ints.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    // An array of integers mislabelled as strings.
    Variant mislabelled;
    mislabelled.vt = VT_ARRAY | VT_BSTR;
    // The VARIANT's type looks right here; only the element type kept with the array itself gives
    // the mismatch away.
    mislabelled.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    Variant twoDimensions;
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    twoDimensions.vt = VT_ARRAY | VT_BSTR;
    twoDimensions.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    VARIANT nullByRef{};
    nullByRef.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    nullByRef.pparray = nullptr;

    struct Case {
        const char* what;
        const VARIANT* value;
    } cases[] = {
        {"a string", &text},
        {"an integer", &number},
        {"empty", &empty},
        {"a null array", &nullArray},
        {"integers", &ints},
        {"integers typed as strings", &mislabelled},
        {"two dimensions", &twoDimensions},
        {"a null reference", &nullByRef},
    };
    for (const Case& c : cases) {
        // Both outputs start with values other than null and zero, so the checks below prove that
        // a refusal resets them. The pointer value 1 is only compared, never followed.
        ZUL_DATA_BLOB* blobs = reinterpret_cast<ZUL_DATA_BLOB*>(1);
        DWORD count = 7;
        EXPECT_EQ(VariantToBlobArray(*c.value, &blobs, &count), E_INVALIDARG) << c.what;
        EXPECT_EQ(blobs, nullptr) << c.what;
        EXPECT_EQ(count, 0u) << c.what;
    }
    SafeArrayDestroy(mislabelled.parray);  // its elements are not BSTRs
    // The array is already destroyed, so the VARIANT must stop referring to it before it goes out
    // of scope.
    mislabelled.vt = VT_EMPTY;
}

// The three builders: the VARIANT's type, the bounds and the values.
TEST(ArrayBuilders, BuildOneDimensionalArraysFromZero) {
    const LONG ints[] = {7, -1, 0x7FFFFFFF};
    // The 2 checks that any non-zero byte counts as true, not just 1.
    const BYTE bools[] = {1, 0, 2};
    Bstr strings[] = {Bstr::FromUtf8("one"), Bstr::FromBytes("\x00\x01\x02", 3)};
    // These are borrowed pointers; strings owns the BSTRs and has to outlive every use of plain.
    const BSTR plain[] = {strings[0].get(), strings[1].get()};

    struct Case {
        const char* what;
        VARTYPE type;
        ULONG count;
        // Gives the three builders one signature so a single loop can run them; lambdas without
        // captures convert to this pointer type.
        HRESULT (*build)(VARIANT*, ULONG, const void*);
        const void* input;
    } cases[] = {
        {"integers", VT_ARRAY | VT_I4, 3,
         [](VARIANT* v, ULONG n, const void* in) {
             return IntArrayToVariant(static_cast<const LONG*>(in), n, v);
         },
         ints},
        {"booleans", VT_ARRAY | VT_BOOL, 3,
         [](VARIANT* v, ULONG n, const void* in) {
             return BoolArrayToVariant(static_cast<const BYTE*>(in), n, v);
         },
         bools},
        {"strings", VT_ARRAY | VT_BSTR, 2,
         [](VARIANT* v, ULONG n, const void* in) {
             return StringsToSafeArray(static_cast<const BSTR*>(in), n, v);
         },
         plain},
        {"no integers", VT_ARRAY | VT_I4, 0,
         [](VARIANT* v, ULONG n, const void* in) {
             return IntArrayToVariant(static_cast<const LONG*>(in), n, v);
         },
         nullptr},
        {"no booleans", VT_ARRAY | VT_BOOL, 0,
         [](VARIANT* v, ULONG n, const void* in) {
             return BoolArrayToVariant(static_cast<const BYTE*>(in), n, v);
         },
         nullptr},
        {"no strings", VT_ARRAY | VT_BSTR, 0,
         [](VARIANT* v, ULONG n, const void* in) {
             return StringsToSafeArray(static_cast<const BSTR*>(in), n, v);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        Variant out;
        ASSERT_EQ(c.build(&out, c.count, c.input), S_OK) << c.what;
        EXPECT_EQ(out.vt, c.type) << c.what;
        ASSERT_NE(out.parray, nullptr) << c.what;
        EXPECT_EQ(SafeArrayGetDim(out.parray), 1u) << c.what;
        // Neither start value is ever expected: an empty array's upper bound is -1, so upper
        // starts at -2 to expose a failed read.
        LONG lower = -1, upper = -2;
        SafeArrayGetLBound(out.parray, 1, &lower);
        SafeArrayGetUBound(out.parray, 1, &upper);
        EXPECT_EQ(lower, 0) << c.what;
        // The cast comes before the subtraction so that a count of 0 gives -1 instead of wrapping
        // round as unsigned; a count of 3 gives 2.
        EXPECT_EQ(upper, static_cast<LONG>(c.count) - 1) << c.what;
    }

    Variant out;
    ASSERT_EQ(BoolArrayToVariant(bools, 3, &out), S_OK);
    // VARIANT_TRUE is -1, so the input bytes 1 and 2 must both come out as -1, not as they went
    // in.
    const VARIANT_BOOL expected[] = {VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE};
    for (LONG i = 0; i < 3; ++i) {
        // 1 is neither VARIANT_TRUE nor VARIANT_FALSE, so an element that was not read fails the
        // comparison.
        VARIANT_BOOL value = 1;
        SafeArrayGetElement(out.parray, &i, &value);
        EXPECT_EQ(value, expected[i]) << i;
    }
    Variant texts;
    ASSERT_EQ(StringsToSafeArray(plain, 2, &texts), S_OK);
    LONG second = 1;
    BSTR copy = nullptr;
    SafeArrayGetElement(texts.parray, &second, &copy);
    EXPECT_NE(copy, plain[1]) << "the array holds its own copy";
    // Counted in bytes because the string has an odd length; SysStringLen would round it down to
    // one character.
    EXPECT_EQ(SysStringByteLen(copy), 3u);
    EXPECT_EQ(com::BstrBytes(copy), std::string("\x00\x01\x02", 3));
    // SafeArrayGetElement allocates a new BSTR for its caller, so it is freed here, apart from the
    // array's own.
    SysFreeString(copy);
}

}  // namespace
}  // namespace qvt::zulbnr
