// The bridge between Duktape script values and VARIANTs, and the ActiveXObject binding
// through which scripts drive in-process servers late-bound.
//
// Values, script to VARIANT: undefined VT_EMPTY, null VT_NULL, a boolean VT_BOOL, an integral
// number in 32-bit range VT_I4 and other numbers VT_R8, a string a VT_BSTR of its UTF-16 code
// units, a buffer (Uint8Array, ArrayBuffer, plain buffer) a byte-string VT_BSTR of exactly its
// bytes, an ActiveXObject its IDispatch, an array a VT_ARRAY | VT_VARIANT of its elements.
// VARIANT to script: the reverse; a BSTR of an even byte length is a string of its code
// units, one of an odd length (a byte string no text can hold) a Uint8Array of its bytes;
// integer types, VT_R4, VT_R8 and VT_ERROR are numbers; an IDispatch an ActiveXObject; an
// array a script array; a by-reference value what it points at.
//
// A page's scripts (BridgeOptions::pageRules) see every BSTR as a string of its UTF-16 code
// units, as the browsers' scripts did: an odd last byte becomes a unit of its own whose high
// byte is the terminator's zero. A failing call's Error message then ends with the HRESULT,
// as the browsers reported a page's script error.
#pragma once

#include <duktape.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "com/com_ptr.h"
#include "com/variant.h"

namespace qvt::scriptbridge {

// One Duktape heap, destroyed when the owner goes.
struct HeapDeleter {
    void operator()(duk_context* context) const { duk_destroy_heap(context); }
};
using Heap = std::unique_ptr<duk_context, HeapDeleter>;

// A heap whose scripts stop once `deadline` (when given) has passed: from then on a script of
// the heap throws a RangeError at its next instruction, and again at each one after, so that
// no catch goes on with it. The deadline must outlive the heap; DeadlinePassed tells a script
// stopped so from one that failed on its own.
using Deadline = std::chrono::steady_clock::time_point;
Heap MakeHeap(const Deadline* deadline = nullptr);
bool DeadlinePassed(const Deadline& deadline);

// Makes the object `new ActiveXObject(progId)` stands for; a failure code refuses it.
using ObjectFactory =
    std::function<HRESULT(const std::string& progId, com::ComPtr<IDispatch>& object)>;

struct BridgeOptions {
    bool pageRules = false;  // byte strings and error messages as a page's scripts saw them
    ObjectFactory create;    // empty: CoCreateInstance of the ProgID's class
};

// The COM objects a heap's scripts hold. Making it defines `ActiveXObject` in the global
// object; an object is released when the script's last reference to it is collected, and
// every one still held when the Bridge goes, which must be before the heap.
class Bridge {
public:
    explicit Bridge(duk_context* context, BridgeOptions options = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    struct Objects;

private:
    duk_context* context_;
    std::unique_ptr<Objects> objects_;
};

// The value at `index` as a VARIANT that the caller owns; DISP_E_TYPEMISMATCH for a value no
// VARIANT holds (a function, a plain object). Never throws into the script.
HRESULT ToVariant(duk_context* context, duk_idx_t index, VARIANT* out);
// Pushes the script value of a VARIANT; false (nothing pushed) for a type no script value
// stands for. An IDispatch needs a Bridge installed in the heap.
bool PushVariant(duk_context* context, const VARIANT& value);
// Pushes the script object over a server's IDispatch (which it AddRefs), as ActiveXObject
// makes it; false (nothing pushed) when no Bridge is installed in the heap.
bool PushObject(duk_context* context, IDispatch* dispatch);

// Pushes an Error with `number` (an HRESULT) and `description`, as scripts of the classic
// hosts saw them, and the message (the description when empty); its fileName and lineNumber
// are those of the script line that called the native function running now.
void PushScriptError(duk_context* context, HRESULT number, const std::string& description,
                     const std::string& message = {});

// "FILE:LINE: TEXT" for the value thrown, at the top of the stack: its fileName and
// lineNumber (`fallbackFile` and no line when it has none) and its text; with `withNumber`,
// an Error's number property follows as " (0xNNNNNNNN)".
std::string DescribeThrown(duk_context* context, const std::string& fallbackFile, bool withNumber);

// The UTF-16 code units of a script string (Duktape keeps strings as CESU-8), and a string
// pushed from code units.
std::u16string ScriptUnits(duk_context* context, duk_idx_t index);
void PushUnits(duk_context* context, std::u16string_view units);
// The bytes a value has as a BSTR: a buffer's bytes, a string's code units (little endian).
std::string ScriptBytes(duk_context* context, duk_idx_t index);

}  // namespace qvt::scriptbridge
