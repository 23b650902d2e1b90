// GUIDs, BSTRs, VARIANTs and SAFEARRAYs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "com/com.h"
#include "com/uuid.h"

namespace {

using qvt::com::Bstr;
using qvt::com::SafeArray;
using qvt::com::Variant;

// ---- GUIDs -----------------------------------------------------------------------------------

struct GuidCase {
    const char* text;
    bool valid;
};

constexpr GuidCase kGuidCases[] = {
    {"{4E08CC02-09E0-11D3-8B44-444553540000}", true},
    {"{4e08cc02-09e0-11d3-8b44-444553540000}", true},
    {"4E08CC02-09E0-11D3-8B44-444553540000", true},
    {"{4E08CC02-09E0-11D3-8B44-44455354000}", false},    // one digit short
    {"{4E08CC02-09E0-11D3-8B44-4445535400000}", false},  // one too many
    {"{4E08CC02-09E0-11D3-8B4-4444553540000}", false},   // dash misplaced
    {"{4E08CC02-09E0-11D3-8B44-44455354000G}", false},   // not hexadecimal
    {"(4E08CC02-09E0-11D3-8B44-444553540000)", false},
    {" {4E08CC02-09E0-11D3-8B44-444553540000}", false},
    {"", false},
};

TEST(Guid, ParsesAndFormatsRegistryText) {
    for (const GuidCase& c : kGuidCases) {
        SCOPED_TRACE(c.text);
        const auto guid = qvt::com::ParseGuid(c.text);
        ASSERT_EQ(guid.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(qvt::com::GuidToString(*guid), "{4E08CC02-09E0-11D3-8B44-444553540000}");
        }
    }
    constexpr GUID libid = qvt::com::MakeGuid("{4E08CC02-09E0-11D3-8B44-444553540000}");
    EXPECT_EQ(libid.Data1, 0x4E08CC02u);
    EXPECT_EQ(libid.Data2, 0x09E0);
    EXPECT_EQ(libid.Data3, 0x11D3);
    EXPECT_EQ(libid.Data4[0], 0x8B);
    EXPECT_EQ(libid.Data4[7], 0x00);
    EXPECT_TRUE(IsEqualGUID(libid, *qvt::com::ParseGuid("4e08cc02-09e0-11d3-8b44-444553540000")));
    EXPECT_FALSE(libid == IID_IUnknown);
}

TEST(Guid, WideFormsNeedBraces) {
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(IID_IDispatch, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, text, 38), 0);

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(text, &clsid), NOERROR);
    EXPECT_EQ(clsid, IID_IDispatch);
    EXPECT_EQ(CLSIDFromString(u"00020400-0000-0000-C000-000000000046", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(u"{00020400-0000-0000-C000-00000000004}", &clsid), E_INVALIDARG);

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IClassFactory, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), u"{00000001-0000-0000-C000-000000000046}");
    CoTaskMemFree(allocated);
}

// ---- BSTRs -----------------------------------------------------------------------------------

TEST(Guid, UuidsAreRandomVersionFourInLowerCase) {
    UUID first{};
    UUID second{};
    ASSERT_EQ(UuidCreate(&first), RPC_S_OK);
    ASSERT_EQ(UuidCreate(&second), RPC_S_OK);
    EXPECT_FALSE(first == second);
    RPC_CSTR text = nullptr;
    ASSERT_EQ(UuidToStringA(&first, &text), RPC_S_OK);
    const std::string form(reinterpret_cast<const char*>(text));
    ASSERT_EQ(RpcStringFreeA(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(form.size(), 36u);
    // RFC 9562 §5.4: version 4 and the variant bits 10.
    EXPECT_EQ(form[14], '4');
    EXPECT_NE(std::string("89ab").find(form[19]), std::string::npos);
    for (size_t i = 0; i < form.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(form[i], '-');
        } else {
            EXPECT_NE(std::string("0123456789abcdef").find(form[i]), std::string::npos) << form;
        }
    }
    // The text reads back as the same value.
    EXPECT_EQ(qvt::com::ParseGuid(form), first);
}

TEST(Bstr, ByteStringsKeepTheirExactLength) {
    const char bytes[] = {'\x00', '\x01', '\xFF', 'a', '\x00', 'b', '\x80'};
    for (UINT length = 0; length <= sizeof bytes; ++length) {
        SCOPED_TRACE(length);
        BSTR bstr = SysAllocStringByteLen(bytes, length);
        ASSERT_NE(bstr, nullptr);
        EXPECT_EQ(SysStringByteLen(bstr), length);
        EXPECT_EQ(SysStringLen(bstr), length / 2);
        EXPECT_EQ(std::memcmp(bstr, bytes, length), 0);
        // Terminated as UTF-16 right after the whole characters and after the bytes.
        EXPECT_EQ(bstr[(length + 1) / 2], 0);
        Bstr copy(Bstr::Attach(bstr));
        Bstr second = copy;
        EXPECT_EQ(second.ByteLength(), length);
        EXPECT_EQ(second.Bytes(), std::string(bytes, length));
    }
}

TEST(Bstr, TextFormsAndNull) {
    BSTR text = SysAllocString(u"Quenda");
    EXPECT_EQ(SysStringLen(text), 6u);
    EXPECT_EQ(SysStringByteLen(text), 12u);
    EXPECT_EQ(qvt::com::BstrToUtf8(text), "Quenda");
    EXPECT_TRUE(SysReAllocStringLen(&text, text + 2, 3));  // from inside itself
    EXPECT_EQ(std::u16string(text), u"end");
    SysFreeString(text);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR sized = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(sized), 4u);
    EXPECT_EQ(sized[0], 0);
    SysFreeString(sized);

    Bstr utf8 = Bstr::FromUtf8("Grüße €");
    EXPECT_EQ(utf8.Length(), 7u);
    EXPECT_EQ(utf8.Utf8(), "Grüße €");
}

// ---- VARIANTs --------------------------------------------------------------------------------

Variant Text(const char* utf8) { return Variant(std::string_view(utf8)); }

Variant Of(VARTYPE vt, long long value) {
    Variant v;
    v.vt = vt;
    v.llVal = 0;
    switch (vt) {
        case VT_I2:
            v.iVal = static_cast<SHORT>(value);
            break;
        case VT_BOOL:
            v.boolVal = static_cast<VARIANT_BOOL>(value);
            break;
        case VT_UI4:
            v.ulVal = static_cast<ULONG>(value);
            break;
        default:
            v.lVal = static_cast<LONG>(value);
            break;
    }
    return v;
}

Variant Real(double value) {
    Variant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

struct ChangeCase {
    const char* name;
    Variant source;
    VARTYPE target;
    USHORT flags;
    HRESULT expected;
    const char* text;  // the result as text (through VT_BSTR), when it succeeds
};

TEST(Variant, ChangeTypeConvertsTheTypesDispatchCallsUse) {
    const ChangeCase cases[] = {
        {"I4 to BSTR", Of(VT_I4, -42), VT_BSTR, 0, S_OK, "-42"},
        {"UI4 to BSTR", Of(VT_UI4, 4000000000), VT_BSTR, 0, S_OK, "4000000000"},
        {"BSTR to I4", Text(" 17 "), VT_I4, 0, S_OK, "17"},
        {"BSTR junk to I4", Text("17x"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"empty BSTR to I4", Text(""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR too big for I4", Text("2147483648"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR far too big", Text("99999999999999999999999"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"I4 to I2 overflow", Of(VT_I4, 40000), VT_I2, 0, DISP_E_OVERFLOW, nullptr},
        {"I4 to I2", Of(VT_I4, -300), VT_I2, 0, S_OK, "-300"},
        {"negative to UI4", Of(VT_I4, -1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {"I4 to BOOL", Of(VT_I4, 5), VT_BOOL, 0, S_OK, "-1"},
        {"BOOL to BSTR alpha", Of(VT_BOOL, VARIANT_TRUE), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "True"},
        {"BOOL to I4", Of(VT_BOOL, VARIANT_TRUE), VT_I4, 0, S_OK, "-1"},
        {"BSTR False to BOOL", Text("false"), VT_BOOL, 0, S_OK, "0"},
        {"EMPTY to I4", Variant(), VT_I4, 0, S_OK, "0"},
        {"EMPTY to BSTR", Variant(), VT_BSTR, 0, S_OK, ""},
        {"NULL to BSTR", Of(VT_NULL, 0), VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"NULL to I4", Of(VT_NULL, 0), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 to DISPATCH", Of(VT_I4, 1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 to array", Of(VT_I4, 1), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"unknown target", Of(VT_I4, 1), 0x77, 0, DISP_E_BADVARTYPE, nullptr},
        {"I4 to R4", Of(VT_I4, -7), VT_R4, 0, S_OK, "-7"},
        {"R8 to R4", Real(-0.5), VT_R4, 0, S_OK, "-0.5"},
        {"R8 too big for R4", Real(1e300), VT_R4, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR to R8", Text(" 4.5 "), VT_R8, 0, S_OK, "4.5"},
        {"BSTR junk to R8", Text("4.5x"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BOOL to R8", Of(VT_BOOL, VARIANT_TRUE), VT_R8, 0, S_OK, "-1"},
        {"EMPTY to R8", Variant(), VT_R8, 0, S_OK, "0"},
        {"R8 to I4, half to even", Real(2.5), VT_I4, 0, S_OK, "2"},
        {"R8 to I4, rounded", Real(-3.75), VT_I4, 0, S_OK, "-4"},
        {"R8 too big for I4", Real(3e9), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"R8 to BSTR", Real(0.1), VT_BSTR, 0, S_OK, "0.1"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Variant out;
        ASSERT_EQ(VariantChangeType(&out, &c.source, c.flags, c.target), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(out.vt, VT_EMPTY);
            continue;
        }
        EXPECT_EQ(out.vt, c.target);
        Variant text;
        ASSERT_EQ(VariantChangeType(&text, &out, c.flags, VT_BSTR), S_OK);
        EXPECT_EQ(qvt::com::BstrToUtf8(text.bstrVal), c.text);
    }
}

// Script hosts pass numbers as doubles; a float parameter takes them, and integers, as VT_R4.
TEST(Variant, ChangeTypeToSinglePrecisionReal) {
    const auto real = [](double value) {
        Variant v;
        v.vt = VT_R8;
        v.dblVal = value;
        return v;
    };
    const struct {
        const char* name;
        Variant source;
        HRESULT expected;
        float value;
    } cases[] = {
        {"R8", real(0.75), S_OK, 0.75F},
        {"I4", Of(VT_I4, -3), S_OK, -3.0F},
        {"integer text", Text("2"), S_OK, 2.0F},
        {"R8 beyond a float", real(1e300), DISP_E_OVERFLOW, 0},
        {"text that is no number", Text("0.x"), DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variant out;
        ASSERT_EQ(VariantChangeType(&out, &c.source, 0, VT_R4), c.expected);
        if (FAILED(c.expected)) continue;
        EXPECT_EQ(out.vt, VT_R4);
        EXPECT_EQ(out.fltVal, c.value);
    }
}

TEST(Variant, ChangeTypeReadsThroughReferencesAndMayConvertInPlace) {
    LONG number = 1234;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &number;
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(out.bstrVal), "1234");

    Variant inner = Text("77");
    VARIANT refVariant;
    VariantInit(&refVariant);
    refVariant.vt = VT_BYREF | VT_VARIANT;
    refVariant.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&out, &refVariant, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 77);

    // In place: the old text is released (ASan watches).
    Variant same = Text("-5");
    ASSERT_EQ(same.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(same.vt, VT_I4);
    EXPECT_EQ(same.lVal, -5);
}

TEST(Variant, CopyIsDeepAndClearReleases) {
    const char bytes[] = {'\x01', '\x02', '\x03'};
    Variant original = Variant::OwnBstr(SysAllocStringByteLen(bytes, 3));
    Variant copy(original);
    ASSERT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, original.bstrVal);
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);

    SafeArray array(VT_I4, 2);
    LONG index = 1;
    LONG value = 9;
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &value), S_OK);
    Variant withArray = Variant::OwnArray(array.Detach(), VT_I4);
    Variant arrayCopy = withArray;
    EXPECT_NE(arrayCopy.parray, withArray.parray);
    LONG read = 0;
    ASSERT_EQ(SafeArrayGetElement(arrayCopy.parray, &index, &read), S_OK);
    EXPECT_EQ(read, 9);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_VARIANT;  // not a valid value type
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_BSTR);  // untouched by the failed copy
}

TEST(Variant, CopyIndDereferences) {
    BSTR text = SysAllocString(u"by ref");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, text);
    EXPECT_EQ(qvt::com::BstrToUtf8(copy.bstrVal), "by ref");
    // A plain copy of a reference stays a reference and owns nothing.
    Variant refCopy(ref);
    EXPECT_EQ(refCopy.vt, VT_BYREF | VT_BSTR);
    SysFreeString(text);
}

// ---- SAFEARRAYs ------------------------------------------------------------------------------

TEST(SafeArray, BoundsAndElementAccess) {
    struct Case {
        VARTYPE vt;
        UINT elementSize;
    };
    const Case cases[] = {{VT_UI1, 1},
                          {VT_I4, 4},
                          {VT_BOOL, 2},
                          {VT_BSTR, sizeof(BSTR)},
                          {VT_VARIANT, sizeof(VARIANT)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        SafeArray array(c.vt, 3, -1);
        ASSERT_NE(array.get(), nullptr);
        VARTYPE vt = 0;
        ASSERT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(array.get()), c.elementSize);
        LONG lower = 0, upper = 0;
        ASSERT_EQ(SafeArrayGetLBound(array.get(), 1, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(array.get(), 1, &upper), S_OK);
        EXPECT_EQ(lower, -1);
        EXPECT_EQ(upper, 1);
        EXPECT_EQ(SafeArrayGetLBound(array.get(), 2, &lower), DISP_E_BADINDEX);
        for (LONG outside : {-2L, 2L}) {
            LONG index = outside;
            Variant v;
            EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &v), DISP_E_BADINDEX);
        }
    }
}

TEST(SafeArray, OwnsCopiesOfBstrAndVariantElements) {
    SafeArray strings(VT_BSTR, 2);
    LONG index = 0;
    Bstr first = Bstr::FromBytes("\x01\x02\x03", 3);
    ASSERT_EQ(SafeArrayPutElement(strings.get(), &index, first.get()), S_OK);
    // Replacing an element releases the old one.
    ASSERT_EQ(SafeArrayPutElement(strings.get(), &index, first.get()), S_OK);
    BSTR read = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings.get(), &index, &read), S_OK);
    EXPECT_NE(read, first.get());
    EXPECT_EQ(SysStringByteLen(read), 3u);
    SysFreeString(read);

    SafeArray variants(VT_VARIANT, 1);
    Variant text = Text("inside");
    ASSERT_EQ(SafeArrayPutElement(variants.get(), &index, &text), S_OK);
    Variant back;
    ASSERT_EQ(SafeArrayGetElement(variants.get(), &index, &back), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(back.bstrVal), "inside");

    SafeArray copy;
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings.get(), &raw), S_OK);
    copy = SafeArray(raw);
    ASSERT_EQ(SafeArrayGetElement(copy.get(), &index, &read), S_OK);
    EXPECT_EQ(qvt::com::BstrBytes(read), "\x01\x02\x03");
    SysFreeString(read);
}

TEST(SafeArray, AccessLocksAgainstDestruction) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(array, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::memcpy(data, "abcd", 4);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    LONG index = 3;
    BYTE last = 0;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &last), S_OK);
    EXPECT_EQ(last, 'd');
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(VT_R4 + 0x100, 0, 1), nullptr);
    SAFEARRAYBOUND tooMany[33];
    std::fill(std::begin(tooMany), std::end(tooMany), SAFEARRAYBOUND{1, 0});
    EXPECT_EQ(SafeArrayCreate(VT_I4, 33, tooMany), nullptr);
    SAFEARRAYBOUND huge[2] = {{0x80000000u, 0}, {0x80000000u, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    SafeArray empty(VT_I4, 0);
    EXPECT_NE(empty.get(), nullptr);
    EXPECT_EQ(empty.Count(), 0u);
}

// A table of 2 rows (first dimension, from 1) by 3 columns (second dimension, from 0): the
// index vector gives the column first, and rows vary fastest in the data.
TEST(SafeArray, TwoDimensionsKeepTheirBoundsLayoutAndCopies) {
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};
    SafeArray table(SafeArrayCreate(VT_BSTR, 2, bounds));
    ASSERT_NE(table.get(), nullptr);
    EXPECT_EQ(SafeArrayGetDim(table.get()), 2u);
    struct Bound {
        UINT dim;
        LONG lower;
        LONG upper;
    };
    for (const Bound& b : {Bound{1, 1, 2}, Bound{2, 0, 2}}) {
        LONG lower = 0, upper = 0;
        ASSERT_EQ(SafeArrayGetLBound(table.get(), b.dim, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(table.get(), b.dim, &upper), S_OK);
        EXPECT_EQ(lower, b.lower) << b.dim;
        EXPECT_EQ(upper, b.upper) << b.dim;
    }
    LONG none = 0;
    EXPECT_EQ(SafeArrayGetLBound(table.get(), 3, &none), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(table.get(), 0, &none), DISP_E_BADINDEX);

    for (LONG row = 1; row <= 2; ++row) {
        for (LONG column = 0; column <= 2; ++column) {
            LONG at[2] = {column, row};
            Bstr text = Bstr::FromUtf8(std::to_string(row) + "," + std::to_string(column));
            ASSERT_EQ(SafeArrayPutElement(table.get(), at, text.get()), S_OK);
        }
    }
    // Data order: (1,0) (2,0) (1,1) (2,1) (1,2) (2,2).
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(table.get(), &data), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(static_cast<BSTR*>(data)[1]), "2,0");
    EXPECT_EQ(qvt::com::BstrToUtf8(static_cast<BSTR*>(data)[4]), "1,2");
    SafeArrayUnaccessData(table.get());

    struct Index {
        LONG column;
        LONG row;
        HRESULT expected;
    };
    for (const Index& i : {Index{2, 2, S_OK}, Index{3, 1, DISP_E_BADINDEX},
                           Index{0, 0, DISP_E_BADINDEX}, Index{0, 3, DISP_E_BADINDEX}}) {
        LONG at[2] = {i.column, i.row};
        BSTR read = nullptr;
        EXPECT_EQ(SafeArrayGetElement(table.get(), at, &read), i.expected)
            << i.column << "," << i.row;
        SysFreeString(read);
    }

    // A copy inside a VARIANT keeps the shape and owns its own texts.
    Variant holder = Variant::OwnArray(table.Detach(), VT_BSTR);
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    holder.Clear();
    ASSERT_EQ(SafeArrayGetDim(copy.parray), 2u);
    LONG at[2] = {1, 2};
    BSTR read = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, at, &read), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(read), "2,1");
    SysFreeString(read);
}

}  // namespace
