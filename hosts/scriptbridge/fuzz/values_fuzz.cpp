// The value bridge both ways. The first byte chooses what the rest is: a script string's
// raw bytes (any bytes: strings made from buffers hold invalid UTF-8 too), a byte-string
// BSTR, or a description of a nested array. What reaches a VARIANT must come back from the
// script value unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scriptbridge/bridge.h"

namespace {

using qvt::com::Variant;
namespace bridge = qvt::scriptbridge;

struct Engine {
    bridge::Heap heap{duk_create_heap_default()};
    bridge::Bridge objects{heap.get()};
};

bool Same(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BOOL:
            return a.boolVal == b.boolVal;
        case VT_I4:
            return a.lVal == b.lVal;
        case VT_R8:
            return a.dblVal == b.dblVal || (a.dblVal != a.dblVal && b.dblVal != b.dblVal);
        case VT_BSTR:
            return qvt::com::BstrBytes(a.bstrVal) == qvt::com::BstrBytes(b.bstrVal);
        case VT_ARRAY | VT_VARIANT: {
            const ULONG count = a.parray->rgsabound[0].cElements;
            if (count != b.parray->rgsabound[0].cElements) return false;
            for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
                Variant x, y;
                SafeArrayGetElement(a.parray, &i, &x);
                SafeArrayGetElement(b.parray, &i, &y);
                if (!Same(x, y)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// Reads values from the bytes: a tag, then what it needs. Arrays nest.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Variant Next(int depth) {
        Variant value;
        if (at_ >= size_) return value;
        const uint8_t tag = data_[at_++] % 7;
        switch (tag) {
            case 0:
                break;
            case 1:
                value.vt = VT_NULL;
                break;
            case 2:
                value = Variant(Take(1) != 0);
                break;
            case 3:
                value = Variant(static_cast<int>(Take(4)));
                break;
            case 4: {
                // Non-integral numbers only: integral ones come back as VT_I4.
                value.vt = VT_R8;
                value.dblVal = static_cast<double>(static_cast<int32_t>(Take(4))) + 0.5;
                break;
            }
            case 5: {
                const size_t length = std::min<size_t>(Take(1), size_ - at_);
                value = Variant::OwnBstr(qvt::com::AllocBstrFromBytes(data_ + at_, length));
                at_ += length;
                break;
            }
            default: {
                const ULONG count = depth < 8 ? Take(1) % 8 : 0;
                qvt::com::SafeArray array(VT_VARIANT, count);
                for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
                    Variant item = Next(depth + 1);
                    SafeArrayPutElement(array.get(), &i, &item);
                }
                value = Variant::OwnArray(array.Detach(), VT_VARIANT);
            }
        }
        return value;
    }

private:
    uint32_t Take(size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes && at_ < size_; ++i) value = (value << 8) | data_[at_++];
        return value;
    }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The VARIANT through a script value and back.
Variant RoundTrip(duk_context* context, const VARIANT& value) {
    if (!bridge::PushVariant(context, value)) std::abort();
    VARIANT back;
    if (FAILED(bridge::ToVariant(context, -1, &back))) std::abort();
    duk_pop(context);
    return Variant::Attach(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine engine;
    duk_context* context = engine.heap.get();
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
        case 0: {
            // A script string: its code units survive the VARIANT and a second round. Strings
            // whose first byte is 0x80 to 0x82 or 0xFF are Duktape's symbols, which no VARIANT
            // holds.
            duk_push_lstring(context, reinterpret_cast<const char*>(rest), length);
            VARIANT first;
            const HRESULT hr = bridge::ToVariant(context, -1, &first);
            const bool symbol = duk_is_symbol(context, -1);
            duk_pop(context);
            if (symbol) {
                if (hr != DISP_E_TYPEMISMATCH) std::abort();
                break;
            }
            if (FAILED(hr) || first.vt != VT_BSTR) std::abort();
            Variant owned = Variant::Attach(first);
            if (!Same(owned, RoundTrip(context, owned))) std::abort();
            break;
        }
        case 1: {
            // A byte string of any length keeps its exact bytes.
            Variant bytes = Variant::OwnBstr(qvt::com::AllocBstrFromBytes(rest, length));
            const Variant back = RoundTrip(context, bytes);
            if (back.vt != VT_BSTR ||
                qvt::com::BstrBytes(back.bstrVal) !=
                    std::string(reinterpret_cast<const char*>(rest), length)) {
                std::abort();
            }
            break;
        }
        default: {
            Reader reader(rest, length);
            const Variant value = reader.Next(0);
            if (!Same(value, RoundTrip(context, value))) std::abort();
        }
    }
    return 0;
}
