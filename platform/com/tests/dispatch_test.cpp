// Objects made with the server helpers, called directly and through IDispatch.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/com.h"

namespace {

using qvt::com::Bstr;
using qvt::com::Variant;

// The two ids differ by one digit in the first group. CGreeter lists IID_IGreeter in its interface
// map but not IID_IOther, so the second also serves as the id that CGreeter must refuse in
// QueryInterface.
inline constexpr IID IID_IGreeter = qvt::com::MakeGuid("{6A1F0C10-2B7D-4E55-9C3A-1D2E3F405161}");
inline constexpr IID IID_IOther = qvt::com::MakeGuid("{6A1F0C11-2B7D-4E55-9C3A-1D2E3F405161}");

// Deriving from IDispatch makes this a dual interface: the same pointer answers for IID_IGreeter
// and IID_IDispatch, which is why both entries in CGreeter's map name IGreeter. The last parameter
// is the result, which a caller through Invoke may leave out.
struct IGreeter : IDispatch {
    STDMETHOD(Greet)(BSTR name, BSTR* greeting) PURE;
};

// Members in the styles of a control (plain results) and of a dual interface (HRESULTs).
class CGreeter : public qvt::com::DispatchImpl<CGreeter, IGreeter>,
                 public qvt::com::SupportErrorInfoImpl<IID_IGreeter> {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IGreeter, IGreeter>,
                               qvt::com::InterfaceEntry<IID_IDispatch, IGreeter>,
                               qvt::com::InterfaceEntry<IID_ISupportErrorInfo, ISupportErrorInfo>>;

    // The table is a function-local static, so the returned span stays valid after the call. The
    // ids are what the tests pass to Invoke, so renumbering an entry breaks them. Entries made
    // with the Hr helpers turn the member's HRESULT into the outcome of the call, while the plain
    // ones pass on the returned value. Ids 9 and 10 share GetCount, but 10 names no setter, so a
    // put on it is refused with DISP_E_MEMBERNOTFOUND.
    static std::span<const qvt::com::DispatchEntry<CGreeter>> DispatchMap() {
        static const qvt::com::DispatchEntry<CGreeter> map[] = {
            qvt::com::DispMethodHr<&CGreeter::Greet>(1, "Greet"),
            qvt::com::DispMethod<&CGreeter::Add>(2, "Add"),
            qvt::com::DispMethod<&CGreeter::ByteLength>(3, "ByteLength"),
            qvt::com::DispMethod<&CGreeter::Narrow>(4, "Narrow"),
            qvt::com::DispMethod<&CGreeter::FillBlob>(5, "FillBlob"),
            qvt::com::DispMethod<&CGreeter::SumArray>(6, "SumArray"),
            qvt::com::DispMethod<&CGreeter::MakeArray>(7, "MakeArray"),
            qvt::com::DispMethod<&CGreeter::Echo>(8, "Echo"),
            qvt::com::DispProperty<&CGreeter::GetCount, &CGreeter::SetCount>(9, "Count"),
            qvt::com::DispProperty<&CGreeter::GetCount>(10, "ReadOnlyCount"),
            qvt::com::DispMethod<&CGreeter::SetOut>(11, "SetOut"),
            qvt::com::DispMethodHr<&CGreeter::Double>(12, "Double"),
        };
        return map;
    }

    // The greeting is a newly allocated BSTR that the caller must free. A null out pointer is
    // refused before anything is allocated, so that path leaks nothing.
    STDMETHODIMP Greet(BSTR name, BSTR* greeting) override {
        if (greeting == nullptr) {
            return E_POINTER;
        }
        *greeting = qvt::com::AllocBstrFromUtf8("Hello, " + qvt::com::BstrToUtf8(name));
        return S_OK;
    }
    // Refuses a negative number: an HRESULT member's failure.
    HRESULT Double(LONG value, LONG* doubled) {
        // The refusal comes before the write, so a caller's variable keeps its former value when
        // the call fails.
        if (value < 0) return E_INVALIDARG;
        *doubled = 2 * value;
        return S_OK;
    }
    LONG Add(LONG a, LONG b) { return a + b; }
    // Counts bytes rather than characters, so a byte string of odd length shows up exactly: five
    // bytes give 5, where a count of 16-bit units would lose the last one.
    LONG ByteLength(BSTR blob) { return static_cast<LONG>(SysStringByteLen(blob)); }
    // A null text gives -1 so that it can be told from an empty one, which gives 0. The test for
    // null must come first, because std::string can't be built from a null pointer.
    LONG Narrow(LPCSTR text) {
        return text == nullptr ? -1 : static_cast<LONG>(std::string(text).size());
    }
    // The string behind an in/out BSTR* belongs to the callee while it runs, so the old one is
    // freed before the pointer is overwritten; otherwise it would leak. The length 3 is passed
    // explicitly because the data starts with a zero byte, at which a terminated string would end.
    LONG FillBlob(BSTR* blob) {
        SysFreeString(*blob);
        *blob = SysAllocStringByteLen("\x00\x01\x02", 3);
        return 0;
    }
    // Walks the array by its own bounds, so it doesn't matter whether the indices start at 0 or 1.
    // The starting values 0 and -1 describe an empty range: if the bounds are not filled in, the
    // loop adds nothing and the sum is 0.
    LONG SumArray(SAFEARRAY* numbers) {
        LONG lower = 0, upper = -1, sum = 0;
        SafeArrayGetLBound(numbers, 1, &lower);
        SafeArrayGetUBound(numbers, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            LONG value = 0;
            SafeArrayGetElement(numbers, &i, &value);
            sum += value;
        }
        return sum;
    }
    // Builds the texts of the numbers from 0, so a count of 2 gives "0" and "1".
    // SafeArrayPutElement stores its own copy of a BSTR, which leaves item the owner of the string
    // made in this pass. The finished array belongs to whoever receives the result.
    SAFEARRAY* MakeArray(LONG count) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
        for (LONG i = 0; i < count; ++i) {
            Bstr item = Bstr::FromUtf8(std::to_string(i));
            SafeArrayPutElement(array, &i, item.get());
        }
        return array;
    }
    // VariantCopy clears its destination before copying, so copy has to be initialised first; with
    // a random type tag it could try to free memory that isn't there. The copy has its own string
    // or array, independent of the argument.
    VARIANT Echo(const VARIANT& value) {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &value);
        return copy;
    }
    LONG GetCount() { return count_; }
    void SetCount(LONG count) { count_ = count; }
    // Clearing first releases whatever the caller's variant held, such as a text. After that the
    // type tag and the matching field are set together, since readers choose the field by vt.
    void SetOut(VARIANT* out) {
        VariantClear(out);
        out->vt = VT_I4;
        out->lVal = 99;
    }

private:
    LONG count_ = 0;
};

// A second class, with one custom interface, for identity and interface-table checks.
struct IOther : IUnknown {
    // Returns a plain LONG instead of an HRESULT, and the interface has no IDispatch base, so it
    // can be called through its vtable but not by name or id.
    STDMETHOD_(LONG, Value)() PURE;
};
class COther : public IOther {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IOther, IOther>>;
    explicit COther(LONG value) : value_(value) {}
    // Runs after the constructor, which has no return value to refuse with. The value is kept by
    // the constructor and judged here: -1 gives E_INVALIDARG, and creation passes that code on.
    HRESULT FinalConstruct() { return value_ < 0 ? E_INVALIDARG : S_OK; }
    STDMETHODIMP_(LONG) Value() override { return value_; }

private:
    LONG value_;
};

// A thin front: its dispatch table binds to parts of the object and to free functions.
struct Counter {
    LONG value = 0;
    LONG Add(LONG amount) { return value += amount; }
    LONG Get() { return value; }
    void Set(LONG v) { value = v; }
};
struct Flags {
    BOOL silent = FALSE;
    BOOL IsSilent() { return silent; }
    void SetSilent(BOOL value) { silent = value; }
    // The level depends on silent, 3 while it is FALSE and 0 once it is set, so the step that
    // reads it after the put sees 0.
    HRESULT get_Level(LONG* level) {
        *level = silent ? 0 : 3;
        return S_OK;
    }
};

class CFront;
// Twice and Table are declared ahead of the class because its dispatch table takes their
// addresses. Twice must be defined after the class, since it reads counter_ and needs the complete
// type. CountBoth touches just Counter and can be defined right here.
LONG Twice(CFront& front, LONG value);
LONG CountBoth(Counter& counter, LONG extra) { return counter.value + extra; }
SAFEARRAY* Table(CFront& front, LONG rows, LONG columns);

class CFront : public qvt::com::DispatchImpl<CFront, IDispatch> {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IDispatch, IDispatch>>;

    // The last template argument names the part that a call lands on; a part may be a plain
    // member, like counter_, or sit behind a pointer, like flags_. A free function without a part
    // receives the CFront itself as its first parameter, and that parameter doesn't count as a
    // call argument. BOOL is an ordinary integer type in C++, so Silent has to state VT_BOOL. The
    // nullptr in Level's entry stands where a setter would go.
    static std::span<const qvt::com::DispatchEntry<CFront>> DispatchMap() {
        using namespace qvt::com;
        static const DispatchEntry<CFront> map[] = {
            DispMethod<&Counter::Add, &CFront::counter_>(1, "Add"),
            DispProperty<&Counter::Get, &Counter::Set, &CFront::counter_>(2, "Value"),
            DispProperty<&Flags::IsSilent, &Flags::SetSilent, &CFront::flags_>(3, "Silent",
                                                                               VT_BOOL),
            DispPropertyHr<&Flags::get_Level, nullptr, &CFront::flags_>(4, "Level"),
            DispMethod<&Twice>(5, "Twice"),
            DispMethod<&CountBoth, &CFront::counter_>(6, "CountBoth"),
            DispMethod<&Table>(7, "Table"),
            DispMethod<&CFront::Locked>(8, "Locked"),
        };
        return map;
    }
    // Consulted before the member runs. The one id that depends on state is 8, Locked: until
    // unlocked_ is set, the call ends in E_UNEXPECTED. Renumbering Locked in the table means
    // changing the number here as well.
    BOOL IsInvokeAllowed(DISPID dispid) { return dispid != 8 || unlocked_; }
    void Locked() {}

    Counter counter_;
    std::unique_ptr<Flags> flags_ = std::make_unique<Flags>();
    bool unlocked_ = false;
};

// Reads the counter as it stands at the time of the call: with the counter at 5, an argument of 10
// gives 2 * 10 + 5 = 25.
LONG Twice(CFront& front, LONG value) { return 2 * value + front.counter_.value; }

// The bounds list the rows first, while the index vector takes the column first. Readers of the
// array must use the same order as this writer. Each element encodes its place as 10 * row +
// column, so row 1, column 2 holds 12 and a swapped pair of indices would show.
SAFEARRAY* Table(CFront&, LONG rows, LONG columns) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 0}, {static_cast<ULONG>(columns), 0}};
    SAFEARRAY* table = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG r = 0; r < rows; ++r) {
        for (LONG c = 0; c < columns; ++c) {
            LONG at[2] = {c, r};
            LONG value = 10 * r + c;
            SafeArrayPutElement(table, at, &value);
        }
    }
    return table;
}

TEST(DispatchFront, EntriesReachPartsFreeFunctionsAndDeclaredTypes) {
    qvt::com::ComPtr<IDispatch> front;
    ASSERT_EQ(qvt::com::ComObject<CFront>::CreateInstance(nullptr, IID_IDispatch, front.OutVoid()),
              S_OK);
    qvt::com::DispatchDriver driver(front.get(), false);
    VARIANT boolTrue;
    VariantInit(&boolTrue);
    boolTrue.vt = VT_BOOL;
    boolTrue.boolVal = VARIANT_TRUE;

    struct Step {
        const char* name;
        DISPID id;
        WORD flags;
        // These are bare VARIANT copies that outlive the Variant temporaries they come from. That
        // works for the numbers and the boolean used here, which own no memory; a text would be
        // left pointing at a string that its temporary had owned.
        std::vector<VARIANT> args;  // in call order
        HRESULT hr;
        VARTYPE vt;
        LONG value;  // lVal, or boolVal for VT_BOOL
    };
    // The steps share one object and depend on their order. Adding 5 sets the counter to 5, from
    // which the later steps get 25 and 5 + 1 = 6. The put to Silent has to come before Level is
    // read, or that step would give 3 instead of 0.
    const Step steps[] = {
        {"member of a part", 1, DISPATCH_METHOD, {Variant(5)}, S_OK, VT_I4, 5},
        {"property of a part", 2, DISPATCH_PROPERTYGET, {}, S_OK, VT_I4, 5},
        {"free function", 5, DISPATCH_METHOD, {Variant(10)}, S_OK, VT_I4, 25},
        {"free function on a part", 6, DISPATCH_METHOD, {Variant(1)}, S_OK, VT_I4, 6},
        {"BOOL declared VT_BOOL", 3, DISPATCH_PROPERTYGET, {}, S_OK, VT_BOOL, VARIANT_FALSE},
        {"VT_BOOL into a BOOL", 3, DISPATCH_PROPERTYPUT, {boolTrue}, S_OK, VT_EMPTY, 0},
        {"BOOL after the put", 3, DISPATCH_PROPERTYGET, {}, S_OK, VT_BOOL, VARIANT_TRUE},
        {"retval of a part behind a pointer", 4, DISPATCH_PROPERTYGET, {}, S_OK, VT_I4, 0},
        {"refused before it is allowed", 8, DISPATCH_METHOD, {}, E_UNEXPECTED, VT_EMPTY, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Invoke expects the arguments last first, so the call order of the step is turned round
        // here.
        std::vector<VARIANT> reversed(step.args.rbegin(), step.args.rend());
        Variant result;
        EXPECT_EQ(driver.InvokeArgs(step.id, step.flags, &result, reversed.data(),
                                    static_cast<UINT>(reversed.size())),
                  step.hr);
        EXPECT_EQ(result.vt, step.vt);
        // Steps without a result compare lVal with 0 too, which counts on an untouched Variant
        // being zeroed.
        EXPECT_EQ(step.vt == VT_BOOL ? result.boolVal : result.lVal, step.value);
    }
    auto* object = static_cast<CFront*>(front.get());
    EXPECT_EQ(object->flags_->silent, TRUE);  // 1, not VARIANT_TRUE's -1
    object->unlocked_ = true;
    EXPECT_EQ(driver.InvokeMethod(8, nullptr), S_OK);

    // A two-dimensional array comes back whole.
    Variant table;
    // InvokeMethod takes its arguments in call order, so this asks for 2 rows and 3 columns. The
    // second dimension is the columns, hence an upper bound of 2, and the indices {2, 1} mean
    // column 2 of row 1: 10 * 1 + 2 = 12.
    ASSERT_EQ(driver.InvokeMethod(7, &table, 2, 3), S_OK);
    ASSERT_EQ(table.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(SafeArrayGetDim(table.parray), 2u);
    LONG upper = 0;
    SafeArrayGetUBound(table.parray, 2, &upper);
    EXPECT_EQ(upper, 2);
    LONG at[2] = {2, 1};
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(table.parray, at, &value), S_OK);
    EXPECT_EQ(value, 12);
}

// Gives each test a new CGreeter, held by a single reference through IDispatch, so a count put by
// one test doesn't reach the next.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qvt::com::ComObject<CGreeter>::CreateInstance(
                      nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch_)),
                  S_OK);
    }
    // Runs even when creation failed in SetUp, hence the check for null. The final Release must
    // return 0 and the module count must be back at 0, so a test that leaves a reference behind
    // fails here.
    void TearDown() override {
        if (dispatch_ != nullptr) {
            EXPECT_EQ(dispatch_->Release(), 0u);
        }
        EXPECT_EQ(qvt::com::ModuleLockCount(), 0);
    }
    // Makes a call from arguments given in call order. The VARIANTs are shallow copies, and the
    // temporaries they came from live until the full expression with the call ends, so texts can
    // be passed this way. Nothing here frees the arguments.
    HRESULT Call(DISPID id, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result,
                 UINT* argErr = nullptr) {
        std::vector<VARIANT> reversed(args.begin(), args.end());
        std::reverse(reversed.begin(), reversed.end());
        // IDispatch wants the new value of a property put as a named argument with this id. The
        // variable is declared at function level because params keeps a pointer to it until Invoke
        // returns.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        if (result != nullptr) {
            VariantClear(result);  // Invoke treats the result as an out parameter
        }
        return dispatch_->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, argErr);
    }
    IDispatch* dispatch_ = nullptr;
};

// The variant borrows the pointer: the caller's variable must outlive the call and be of the type
// that vt names, because the callee writes through it directly.
VARIANT Ref(int vt, void* pointer) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    v.byref = pointer;
    return v;
}

// "Gree" and "Greets" show that a name must match as a whole, neither as a prefix nor with a
// prefix. The id starts at 12345, so the test also proves that a failed lookup writes
// DISPID_UNKNOWN instead of leaving the variable alone.
TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
    struct Case {
        const char16_t* name;
        HRESULT hr;
        DISPID id;
    } cases[] = {{u"Greet", S_OK, 1},
                 {u"gREET", S_OK, 1},
                 {u"readonlycount", S_OK, 10},
                 {u"Gree", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                 {u"Greets", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const Case& c : cases) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 12345;
        EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
}

// An HRESULT member's failure is the call's, whether its result goes to an out parameter the
// caller passed or to the call's result.
TEST_F(DispatchTest, AnHresultMembersFailureReachesTheCaller) {
    LONG doubled = 0;
    Variant result;
    EXPECT_EQ(Call(12, DISPATCH_METHOD, {Variant(21), Ref(VT_I4, &doubled)}, &result), S_OK);
    EXPECT_EQ(doubled, 42);
    EXPECT_EQ(Call(12, DISPATCH_METHOD, {Variant(-1), Ref(VT_I4, &doubled)}, &result),
              E_INVALIDARG);
    EXPECT_EQ(Call(12, DISPATCH_METHOD, {Variant(-1)}, &result), E_INVALIDARG);
    // With the out parameter left out, the doubled value goes to the call's result: 2 * 4 = 8. In
    // the first call it was passed by reference, and 42 landed in the caller's variable.
    EXPECT_EQ(Call(12, DISPATCH_METHOD, {Variant(4)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 8);
}

TEST_F(DispatchTest, InvokesMethodsWithConvertedArgumentsAndResults) {
    Variant result;
    // Texts convert to numbers, as scripts pass them.
    ASSERT_EQ(Call(2, DISPATCH_METHOD, {Variant(40), Variant(std::string_view("2"))}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // The [out, retval] of a dual method becomes the result.
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {Variant(std::string_view("Ada"))}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "Hello, Ada");

    // A byte string keeps its odd length across the call.
    Variant blob = Variant::OwnBstr(SysAllocStringByteLen("\x01\x02\x03\x04\x05", 5));
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {blob}, &result), S_OK);
    EXPECT_EQ(result.lVal, 5);

    // BSTR parameters received as narrow text; a null BSTR is a null string.
    ASSERT_EQ(Call(4, DISPATCH_METHOD, {Variant(std::string_view("Grüße"))}, &result), S_OK);
    // Five characters, but ü and ß take two bytes each in UTF-8, so the narrow text is 7 bytes
    // long.
    EXPECT_EQ(result.lVal, 7);
    ASSERT_EQ(Call(4, DISPATCH_METHOD, {Variant::OwnBstr(nullptr)}, &result), S_OK);
    EXPECT_EQ(result.lVal, -1);
}

TEST_F(DispatchTest, ByReferenceArgumentsAreWrittenBack) {
    // FillBlob frees this string and puts a new one in its place, so what the test frees at the
    // end is the replacement.
    BSTR blob = SysAllocString(u"old");
    Variant result;
    ASSERT_EQ(Call(5, DISPATCH_METHOD, {Ref(VT_BSTR, &blob)}, &result), S_OK);
    EXPECT_EQ(SysStringByteLen(blob), 3u);
    EXPECT_EQ(qvt::com::BstrBytes(blob), std::string("\x00\x01\x02", 3));
    SysFreeString(blob);

    Variant out(std::string_view("replaced"));
    ASSERT_EQ(Call(11, DISPATCH_METHOD, {Ref(VT_VARIANT, &out)}, nullptr), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 99);

    // A BSTR* parameter given by value is a type mismatch, reported at its position.
    UINT argErr = 77;
    EXPECT_EQ(Call(5, DISPATCH_METHOD, {Variant(std::string_view("x"))}, &result, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
}

TEST_F(DispatchTest, ArraysAndVariantsPassBothWays) {
    // Three elements with a lower bound of 1, so a callee that assumed indices from 0 would fail.
    // The contents 10, 20 and 30 add up to 60.
    qvt::com::SafeArray numbers(VT_I4, 3, 1);
    for (LONG i = 1; i <= 3; ++i) {
        LONG value = i * 10;
        ASSERT_EQ(SafeArrayPutElement(numbers.get(), &i, &value), S_OK);
    }
    // Borrows the array from numbers, which stays its owner. The bare VARIANT is therefore not
    // cleared, as that would free the array a second time.
    VARIANT arrayArg;
    VariantInit(&arrayArg);
    arrayArg.vt = VT_ARRAY | VT_I4;
    arrayArg.parray = numbers.get();
    Variant result;
    ASSERT_EQ(Call(6, DISPATCH_METHOD, {arrayArg}, &result), S_OK);
    EXPECT_EQ(result.lVal, 60);

    ASSERT_EQ(Call(7, DISPATCH_METHOD, {Variant(2)}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_BSTR);
    LONG index = 1;
    BSTR item = nullptr;
    ASSERT_EQ(SafeArrayGetElement(result.parray, &index, &item), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(item), "1");
    // SafeArrayGetElement hands out a copy of a BSTR, which has to be freed apart from the array
    // in result.
    SysFreeString(item);

    Variant sent(std::string_view("echo"));
    ASSERT_EQ(Call(8, DISPATCH_METHOD, {sent}, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "echo");
    // Without a result slot, the result is freed (ASan watches).
    ASSERT_EQ(Call(7, DISPATCH_METHOD, {Variant(3)}, nullptr), S_OK);
}

TEST_F(DispatchTest, PropertiesGetAndPut) {
    Variant result;
    ASSERT_EQ(Call(9, DISPATCH_PROPERTYPUT, {Variant(7)}, nullptr), S_OK);
    ASSERT_EQ(Call(9, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 7);
    // Id 10 reads the same count that was put through id 9, so it gives 7 although it can't be set
    // itself.
    ASSERT_EQ(Call(10, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 7);
    EXPECT_EQ(Call(10, DISPATCH_PROPERTYPUT, {Variant(1)}, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, ReportsCallErrors) {
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        // Owning Variants are needed here, unlike bare copies, because the table keeps texts long
        // after the temporaries are gone.
        std::vector<Variant> args;
        HRESULT expected;
    };
    // Some rows also fix which check wins. The put on Add has one argument where the method takes
    // two, yet the wrong kind of access is what gets reported. Greet may be called without its
    // result parameter, but leaving out the name as well is a wrong count. 9999999999 is a number,
    // but above the LONG maximum of 2147483647, so it is an overflow and not a type mismatch.
    const Case cases[] = {
        {"unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"too few", 2, DISPATCH_METHOD, {Variant(1)}, DISP_E_BADPARAMCOUNT},
        {"too many",
         2,
         DISPATCH_METHOD,
         {Variant(1), Variant(2), Variant(3)},
         DISP_E_BADPARAMCOUNT},
        {"not a number",
         2,
         DISPATCH_METHOD,
         {Variant(1), Variant(std::string_view("x"))},
         DISP_E_TYPEMISMATCH},
        {"overflow",
         2,
         DISPATCH_METHOD,
         {Variant(1), Variant(std::string_view("9999999999"))},
         DISP_E_OVERFLOW},
        {"dual: two less", 1, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {"method put", 2, DISPATCH_PROPERTYPUT, {Variant(1)}, DISP_E_MEMBERNOTFOUND},
        {"not an array", 6, DISPATCH_METHOD, {Variant(1)}, DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        Variant result;
        EXPECT_EQ(dispatch_->Invoke(c.id, IID_NULL, 0, c.flags, &params, &result, nullptr, nullptr),
                  c.expected);
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The interface id passed to Invoke is reserved and must be IID_NULL. Add gets no arguments
    // here either, so the result shows that the id is checked before the count.
    EXPECT_EQ(
        dispatch_->Invoke(2, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
}

TEST(ComObject, InterfaceTableIdentityAndLockCount) {
    IGreeter* greeter = nullptr;
    ASSERT_EQ(qvt::com::ComObject<CGreeter>::CreateInstance(nullptr, IID_IGreeter,
                                                            reinterpret_cast<void**>(&greeter)),
              S_OK);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 1);

    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked.
    // The two queries start from different base classes of the object, whose own pointers may
    // differ.
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(greeter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
    ISupportErrorInfo* errorInfo = nullptr;
    ASSERT_EQ(greeter->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)),
              S_OK);
    ASSERT_EQ(errorInfo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IGreeter), S_OK);
    // IDispatch is in the interface map, but SupportErrorInfoImpl was given IID_IGreeter alone, so
    // the answer is S_FALSE.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    // A non-null start value proves that a refused query sets the out pointer to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(greeter->QueryInterface(IID_IOther, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    Bstr greeting;
    ASSERT_EQ(greeter->Greet(Bstr(u"you").get(), greeting.out()), S_OK);
    EXPECT_EQ(greeting.Utf8(), "Hello, you");

    // Four references are held by now: greeter, errorInfo, first and second. Three go here, so the
    // Release of greeter is the last one and returns 0.
    errorInfo->Release();
    first->Release();
    second->Release();
    EXPECT_EQ(greeter->Release(), 0u);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 0);
}

TEST(ComObject, FactoryCreatesRefusesAggregationAndLocksTheServer) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        qvt::com::GetClassFactory<CGreeter>(IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 0);  // a factory alone does not hold the module

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              S_OK);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 1);
    void* aggregated = nullptr;
    EXPECT_EQ(factory->CreateInstance(dispatch, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    dispatch->Release();

    // The object has been released by now, so the count of 1 comes from this lock alone. Each TRUE
    // needs its FALSE, or the module count would stay up and fail the checks that follow.
    factory->LockServer(TRUE);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 1);
    factory->LockServer(FALSE);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 0);
    factory->Release();

    // FinalConstruct may refuse; nothing is left behind.
    IOther* other = nullptr;
    EXPECT_EQ(qvt::com::ComObject<COther>::CreateInstance(nullptr, IID_IOther,
                                                          reinterpret_cast<void**>(&other), -1),
              E_INVALIDARG);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(qvt::com::ModuleLockCount(), 0);
}

// ---- The boundary guard at creation and at Invoke --------------------------------------

std::vector<std::string> g_reported;  // what the guard reported, text by text

// Copies the text, since the pointer belongs to the exception and may not outlive it.
void RecordFailure(const qvt::win::GuardSite&, const char* what) noexcept {
    g_reported.emplace_back(what);
}

// How a CFaulty object's construction goes.
enum class Construction { Whole, ConstructorFails, ConstructorExhausts, FinalConstructFails };

class CFaulty : public qvt::com::DispatchImpl<CFaulty, IDispatch> {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IDispatch, IDispatch>>;
    static constexpr qvt::win::GuardReporter kGuardReporter = RecordFailure;

    // The two failures here happen before the object is complete, while the third kind is stored
    // for FinalConstruct, which throws once there is a whole object to destroy. std::bad_alloc has
    // its own case because it becomes E_OUTOFMEMORY, where the other exceptions become E_FAIL.
    explicit CFaulty(Construction construction) : construction_(construction) {
        if (construction == Construction::ConstructorFails) {
            throw std::runtime_error("constructor failed");
        }
        if (construction == Construction::ConstructorExhausts) {
            throw std::bad_alloc();
        }
    }
    HRESULT FinalConstruct() {
        if (construction_ == Construction::FinalConstructFails) {
            throw std::runtime_error("final construction failed");
        }
        return S_OK;
    }

    static std::span<const qvt::com::DispatchEntry<CFaulty>> DispatchMap() {
        using namespace qvt::com;
        static const DispatchEntry<CFaulty> map[] = {
            DispMethod<&CFaulty::Fail>(1, "Fail"),
            DispMethod<&CFaulty::Exhaust>(2, "Exhaust"),
            DispMethod<&CFaulty::Fine>(3, "Fine"),
        };
        return map;
    }
    LONG Fail() { throw std::runtime_error("member failed"); }
    LONG Exhaust() { throw std::bad_alloc(); }
    LONG Fine() { return 7; }

private:
    Construction construction_;
};

// A class that names no reporter: what escapes goes to the standard error stream.
class CUnreported : public IOther {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IOther, IOther>>;
    CUnreported() { throw std::runtime_error("unreported class failed"); }
    // Defined so that the class isn't abstract and can be created; the constructor throws before
    // anyone could call it.
    STDMETHODIMP_(LONG) Value() override { return 0; }
};

TEST(BoundaryGuard, ExceptionsInCreationBecomeCodesAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        Construction construction;
        HRESULT hr;
        const char* reported;  // null: nothing
    };
    const Case cases[] = {
        {"whole", Construction::Whole, S_OK, nullptr},
        {"constructor throws", Construction::ConstructorFails, E_FAIL, "constructor failed"},
        {"constructor runs out of memory", Construction::ConstructorExhausts, E_OUTOFMEMORY,
         "std::bad_alloc"},
        {"FinalConstruct throws", Construction::FinalConstructFails, E_FAIL,
         "final construction failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reported.clear();
        // Starts non-null so that the null check after a failed creation proves the pointer was
        // reset.
        IDispatch* dispatch = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ(qvt::com::ComObject<CFaulty>::CreateInstance(
                      nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch), c.construction),
                  c.hr);
        if (c.reported == nullptr) {
            EXPECT_TRUE(g_reported.empty());
            ASSERT_NE(dispatch, nullptr);
            EXPECT_EQ(dispatch->Release(), 0u);
        } else {
            // Comparing the whole list also proves that a failure is reported once, not again on
            // its way out.
            EXPECT_EQ(g_reported, std::vector<std::string>{c.reported});
            EXPECT_EQ(dispatch, nullptr);
        }
        EXPECT_EQ(qvt::com::ModuleLockCount(), 0);
    }

    // CUnreported has no kGuardReporter, so its report has to be caught from the stream. The
    // checks look for pieces of the line, which leaves the text between them free to change.
    testing::internal::CaptureStderr();
    IOther* other = nullptr;
    EXPECT_EQ(qvt::com::ComObject<CUnreported>::CreateInstance(nullptr, IID_IOther,
                                                               reinterpret_cast<void**>(&other)),
              E_FAIL);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("qvt: "), std::string::npos) << line;
    EXPECT_NE(line.find("CreateInstance: unreported class failed"), std::string::npos) << line;
}

TEST(BoundaryGuard, ExceptionsInAMemberBecomeInvokesCodes) {
    qvt::com::ComPtr<IDispatch> faulty;
    ASSERT_EQ(qvt::com::ComObject<CFaulty>::CreateInstance(nullptr, IID_IDispatch, faulty.OutVoid(),
                                                           Construction::Whole),
              S_OK);
    struct Case {
        const char* name;
        DISPID id;
        HRESULT hr;
        SCODE scode;           // in the EXCEPINFO
        const char* reported;  // null: nothing
    };
    // An ordinary exception becomes DISP_E_EXCEPTION, with E_FAIL in the EXCEPINFO as the actual
    // code. Running out of memory is returned directly as E_OUTOFMEMORY, and scode stays 0. All
    // rows use the same object, so it must stay usable after a member has thrown.
    const Case cases[] = {
        {"member returns", 3, S_OK, 0, nullptr},
        {"member throws", 1, DISP_E_EXCEPTION, E_FAIL, "member failed"},
        {"member runs out of memory", 2, E_OUTOFMEMORY, 0, "std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reported.clear();
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant result;
        EXCEPINFO exception{};
        EXPECT_EQ(
            faulty->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, &exception, nullptr),
            c.hr);
        EXPECT_EQ(exception.scode, c.scode);
        EXPECT_EQ(exception.bstrDescription, nullptr);  // the text is the log's, not the caller's
        if (c.reported == nullptr) {
            EXPECT_TRUE(g_reported.empty());
        } else {
            EXPECT_EQ(g_reported, std::vector<std::string>{c.reported});
        }
        // Without an EXCEPINFO the code is the same.
        EXPECT_EQ(
            faulty->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            c.hr);
    }
    // The dispatch driver gives the EXCEPINFO's code.
    qvt::com::DispatchDriver driver(faulty.get(), false);
    // Invoke itself returns DISP_E_EXCEPTION for Fail, as the table above shows; the driver
    // replaces it with the scode, so its callers see E_FAIL.
    EXPECT_EQ(driver.InvokeMethod(1, nullptr), E_FAIL);
}

}  // namespace
