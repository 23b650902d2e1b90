// ActiveXObject: a script object over a server's IDispatch, whose members are those its
// type information describes. Each wrapper is a Proxy over a plain target object: methods
// are functions on the target, properties are read and written through the traps, and any
// other name is refused as the server would refuse it.
//
// Duktape throws by longjmp: the native functions below do their work in a body that leaves
// an error object on the stack and returns, and throw only once no C++ object is alive.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge_internal.h"
#include "com/typeinfo.h"
#include "scriptbridge/bridge.h"
#include "win/guard.h"
#include "win/strings.h"

namespace qvt::scriptbridge {

namespace {

// Lets scripts in a Duktape heap create COM Automation servers and use them like ordinary objects.
// Bridge puts a table of wrapped servers behind a pointer in the heap's global stash and installs
// the constructor; PushDispatch adds an entry, reads its members and builds the target and its
// Proxy. Scripts hold just an id, which the traps, the method functions and the finalizer look up
// again on each use, so a stale id finds nothing. Script values become VARIANTs in Convert, go
// through Invoke, and come back through PushResult. A Bridge must be made before the first wrapper
// and destroyed while its heap still exists.
constexpr const char* kObjectsKey = DUK_HIDDEN_SYMBOL("qvtObjects");
constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("qvtHandler");
// Set on the target and on each method function, so a method taken off its object and called alone
// still names its table entry.
constexpr const char* kIdKey = DUK_HIDDEN_SYMBOL("qvtId");
// An index into Wrapped::members, so that list must keep its order once the method functions have
// been made.
constexpr const char* kMemberKey = DUK_HIDDEN_SYMBOL("qvtMember");

// How a parameter or a property travels.
struct Slot {
    VARTYPE type = VT_VARIANT;  // the value's type (for a pointer: what it points at)
    // Set for a pointer parameter: the server then gets a VT_BYREF argument and writes into
    // storage that CallBody owns.
    bool byRef = false;
    bool out = false;
};

// Holds copies of what the type information said, so it outlives the descriptors it was read from
// and can be copied out of the table for the length of a call.
struct Member {
    std::string name;
    MEMBERID memid = 0;
    bool method = true;
    bool retval = false;        // the last parameter receives the result
    VARTYPE type = VT_VARIANT;  // the result's or the property's type
    std::vector<Slot> params;
};

enum class Outcome { Value, Error };

}  // namespace

// One per Bridge. An entry goes when its target is finalized or when the Bridge is destroyed,
// whichever comes first, and its server reference goes with it.
struct Bridge::Objects {
    struct Wrapped {
        com::ComPtr<IDispatch> dispatch;
        std::vector<Member> members;
    };
    // References to entries survive insertion and rehashing but not the erasure of the entry
    // itself, which Finalize does once scripts let go of the target.
    std::unordered_map<duk_uint_t, Wrapped> wrapped;
    // Erasing an entry does not give its number back, so a method that outlives its object finds
    // no entry instead of another server's.
    duk_uint_t next = 1;
    BridgeOptions options;
};

namespace {

using Objects = Bridge::Objects;

Objects* ObjectsOf(duk_context* context) {
    duk_push_global_stash(context);
    duk_get_prop_string(context, -1, kObjectsKey);
    // Gives null both when the key was never set and when ~Bridge has overwritten it with a null
    // pointer, so callers must be ready for null.
    auto* objects = static_cast<Objects*>(duk_get_pointer(context, -1));
    duk_pop_2(context);
    return objects;
}

bool PageRulesOf(duk_context* context) {
    const Objects* objects = ObjectsOf(context);
    return objects != nullptr && objects->options.pageRules;
}

// The wrapped object whose id is stored under kIdKey on the value at `index`, or null.
Objects::Wrapped* WrappedAt(duk_context* context, duk_idx_t index, duk_uint_t* id = nullptr) {
    if (!duk_is_object(context, index)) {
        return nullptr;
    }
    // Duktape lets hidden symbols bypass Proxy traps, so this reads the target's id whether the
    // value is the target or the Proxy over it, and does not recurse into GetBody.
    duk_get_prop_string(context, index, kIdKey);
    // duk_get_uint gives 0 for a value that is not a number, so the presence of an id is tested
    // separately.
    const bool has = duk_is_number(context, -1);
    const duk_uint_t key = duk_get_uint(context, -1);
    duk_pop(context);
    Objects* objects = ObjectsOf(context);
    if (!has || objects == nullptr) {
        return nullptr;
    }
    const auto found = objects->wrapped.find(key);
    if (found == objects->wrapped.end()) {
        return nullptr;
    }
    if (id != nullptr) {
        *id = key;
    }
    return &found->second;
}

std::string Hex(HRESULT hr) {
    char text[16];
    // The cast prints the bits of a negative HRESULT: -2147352571 becomes 0x80020005. That is ten
    // characters and a terminator, which fit the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Under a page's rules the message ends with the code, unless it holds it already.
void PushError(duk_context* context, HRESULT number, const std::string& description,
               std::string message = {}) {
    if (message.empty()) {
        message = description;
    }
    const std::string code = Hex(number);
    // With page rules, "Type mismatch" for 0x80020005 becomes "Type mismatch (0x80020005)". The
    // message from CreateBody already holds its code and is left alone. The description stays
    // without the code either way.
    if (PageRulesOf(context) && message.find(code) == std::string::npos) {
        message += " (" + code + ")";
    }
    PushScriptError(context, number, description, message);
}

std::string DefaultText(HRESULT hr) {
    switch (hr) {
        case DISP_E_BADPARAMCOUNT:
            return "Wrong number of arguments";
        case DISP_E_TYPEMISMATCH:
            return "Type mismatch";
        case DISP_E_MEMBERNOTFOUND:
            return "Member not found";
        case DISP_E_UNKNOWNNAME:
            return "Unknown name";
        case DISP_E_PARAMNOTOPTIONAL:
            return "Argument not optional";
        case DISP_E_OVERFLOW:
            return "Overflow";
        case E_NOTIMPL:
            return "Not implemented";
        case E_INVALIDARG:
            return "Invalid argument";
        case E_OUTOFMEMORY:
            return "Out of memory";
        case E_UNEXPECTED:
            return "Unexpected failure";
        default:
            return "Failure " + Hex(hr);
    }
}

// Runs a native function's body under the boundary guard, then throws the error it left on
// the stack or returns the value it left. What escapes the body (it calls into servers)
// becomes an error with the guard's code; the stack is put back first.
template <class Body>
duk_ret_t Finish(duk_context* context, Body body) {
    const duk_idx_t top = duk_get_top(context);
    // The two success codes carry the body's outcome through the guard: S_OK for a value, S_FALSE
    // for an error object already on the stack. Any other code therefore means that something
    // escaped the body.
    const HRESULT hr = win::Guard(win::HResultGuard(win::ReportToStandardError, E_UNEXPECTED),
                                  [&] { return body() == Outcome::Value ? S_OK : S_FALSE; });
    if (hr == S_OK) {
        return 1;
    }
    if (hr != S_FALSE) {
        duk_set_top(context, top);
        PushError(context, hr, DefaultText(hr));
    }
    // Takes the error at the top of the stack and does not return. The body and its locals are
    // finished by now, so the jump skips no destructor of theirs.
    return duk_throw(context);
}

// The type a description stands for: enumerations travel as longs.
VARTYPE ValueType(const TYPEDESC& desc) {
    if (desc.vt == VT_USERDEFINED) {
        return VT_I4;
    }
    return desc.vt == VT_EMPTY ? static_cast<VARTYPE>(VT_VARIANT) : desc.vt;
}

Slot SlotOf(const ELEMDESC& element) {
    Slot slot;
    slot.out = (element.wParamFlags & PARAMFLAG_FOUT) != 0;
    // A pointer is described by what it points at: an output BSTR* gives type VT_BSTR with byRef
    // and out set, while a plain long gives VT_I4 with both clear.
    if (element.tdesc.vt == VT_PTR && element.tdesc.lptdesc != nullptr) {
        slot.byRef = true;
        slot.type = ValueType(*element.tdesc.lptdesc);
    } else {
        slot.type = ValueType(element.tdesc);
    }
    return slot;
}

std::string NameOf(ITypeInfo* info, MEMBERID memid) {
    BSTR name = nullptr;
    UINT count = 0;
    if (FAILED(info->GetNames(memid, &name, 1, &count)) || count == 0) {
        return {};
    }
    // The caller owns the string GetNames returns; attaching it frees it after the UTF-8 copy is
    // made.
    const com::Bstr owned = com::Bstr::Attach(name);
    return owned.Utf8();
}

// The members the object's type information describes (none without one).
std::vector<Member> Describe(IDispatch* dispatch) {
    std::vector<Member> members;
    UINT count = 0;
    com::ComPtr<ITypeInfo> info;
    if (FAILED(dispatch->GetTypeInfoCount(&count)) || count == 0 ||
        FAILED(dispatch->GetTypeInfo(0, 0, &info)) || !info) {
        return members;
    }
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || attr == nullptr) {
        return members;
    }
    const UINT functions = attr->cFuncs;
    const UINT variables = attr->cVars;
    // The counts are copied out first because attr must not be read after its release.
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)) || func == nullptr) {
            // A skipped function leaves no gap in the list, so a member's index can differ from
            // its index in the type information. Calls go by memid, which is unaffected.
            continue;
        }
        Member member;
        member.memid = func->memid;
        member.name = NameOf(info.get(), func->memid);
        member.type = ValueType(func->elemdescFunc.tdesc);
        for (SHORT p = 0; p < func->cParams; ++p) {
            member.params.push_back(SlotOf(func->lprgelemdescParam[p]));
        }
        // An HRESULT method whose last parameter is an output pointer gives that as its
        // result (an [out, retval] parameter).
        member.retval = member.type == VT_HRESULT && !member.params.empty() &&
                        member.params.back().byRef && member.params.back().out;
        // Everything needed from func, its parameter array included, has been copied by this
        // point.
        info->ReleaseFuncDesc(func);
        members.push_back(std::move(member));
    }
    for (UINT i = 0; i < variables; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)) || var == nullptr) {
            continue;
        }
        // Only variables reached through Invoke become properties; constants and record fields are
        // left out, so the traps do not know their names.
        if (var->varkind == VAR_DISPATCH) {
            Member member;
            member.memid = var->memid;
            member.method = false;
            member.name = NameOf(info.get(), var->memid);
            member.type = ValueType(var->elemdescVar.tdesc);
            members.push_back(std::move(member));
        }
        info->ReleaseVarDesc(var);
    }
    return members;
}

const Member* FindMember(const Objects::Wrapped& wrapped, std::string_view name) {
    for (const Member& member : wrapped.members) {
        // Case is ignored and the first match wins. Functions were listed before variables, so a
        // function hides a property of the same name.
        if (win::EqualsNoCase(member.name, name)) {
            return &member;
        }
    }
    return nullptr;
}

// The value at `index` as a VARIANT of the declared type (VT_VARIANT: as it is).
HRESULT Convert(duk_context* context, duk_idx_t index, VARTYPE type, com::Variant& out) {
    VARIANT raw;
    const HRESULT hr = ToVariant(context, index, &raw);
    if (FAILED(hr)) {
        return hr;
    }
    // The Variant takes over what raw holds, so it is freed on each path below, a failed
    // conversion included.
    out = com::Variant::Attach(raw);
    if (type == VT_VARIANT || type == out.vt) {
        return S_OK;
    }
    if (out.vt == VT_EMPTY || out.vt == VT_NULL) {
        // Nothing given: the type's empty value (a null BSTR, a null interface, zero).
        out.Clear();
        out.vt = type;
        return S_OK;
    }
    // Both are 32-bit codes, so the value is converted as a long; the VARIANT that results is
    // marked VT_I4.
    if (type == VT_HRESULT || type == VT_ERROR) {
        type = VT_I4;
    }
    return out.ChangeType(type);
}

// Reads or writes holder.value inside a protected call.
duk_ret_t GetValue(duk_context* context, void*) {
    // Reading the property may run a script getter that throws. Inside duk_safe_call the throw
    // stops there instead of jumping over the vectors and strings alive in CallBody.
    duk_get_prop_string(context, -1, "value");
    return 1;
}
duk_ret_t PutValue(duk_context* context, void*) {
    duk_put_prop_string(context, -2, "value");
    return 0;
}

// An object a by-reference argument is given in: { value: ... }.
bool IsHolder(duk_context* context, duk_idx_t index) {
    // Functions, buffers, arrays and wrapped servers are values in their own right: they are
    // converted and passed themselves, and nothing is written back into them.
    return duk_is_object(context, index) && !duk_is_function(context, index) &&
           !duk_is_buffer_data(context, index) && !duk_is_array(context, index) &&
           WrappedAt(context, index) == nullptr;
}

// The script value of a result, converted first to the declared type where the script's
// types tell them apart (BOOL as a boolean).
HRESULT PushResult(duk_context* context, VARIANT& result, VARTYPE declared) {
    // A server may answer a BOOL member with a number: a VT_I4 of 1 is turned into VT_BOOL here
    // and reaches the script as true. An empty result is left as it is.
    if (declared == VT_BOOL && result.vt != VT_BOOL && result.vt != VT_EMPTY) {
        const HRESULT hr = VariantChangeType(&result, &result, 0, VT_BOOL);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return PushVariant(context, result) ? S_OK : DISP_E_BADVARTYPE;
}

// Calls Invoke and turns a result code other than S_OK into the error it stands for.
Outcome Invoke(duk_context* context, IDispatch* dispatch, const Member& member, WORD flags,
               DISPPARAMS& params, VARIANT* result) {
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr =
        dispatch->Invoke(member.memid, IID_NULL, 0, flags, &params, result, &info, &argErr);
    // Invoke's caller owns the three EXCEPINFO strings. Attaching them at once frees them on
    // success and failure alike, though only the description is used.
    const com::Bstr source = com::Bstr::Attach(info.bstrSource);
    const com::Bstr description = com::Bstr::Attach(info.bstrDescription);
    const com::Bstr help = com::Bstr::Attach(info.bstrHelpFile);
    // Other success codes count as errors too: S_FALSE reaches the script as an error with number
    // 1 and, lacking a description, the text "Failure 0x00000001".
    if (hr == S_OK) {
        return Outcome::Value;
    }
    HRESULT number = hr;
    // The server's own code replaces the general DISP_E_EXCEPTION. With scode 0 and wCode 1004 the
    // number is 1004; with both 0 it stays DISP_E_EXCEPTION.
    if (hr == DISP_E_EXCEPTION && (info.scode != 0 || info.wCode != 0)) {
        number = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
    }
    std::string text = description.Utf8();
    if (text.empty()) {
        text = DefaultText(number);
    }
    PushError(context, number, text, member.name + ": " + text);
    return Outcome::Error;
}

Outcome CallBody(duk_context* context) {
    // Must be read before anything is pushed: it is the number of arguments the script gave, and
    // they keep the indexes 0 to given - 1 throughout.
    const duk_idx_t given = duk_get_top(context);
    duk_push_current_function(context);
    duk_get_prop_string(context, -1, kIdKey);
    const duk_uint_t id = duk_get_uint(context, -1);
    duk_get_prop_string(context, -2, kMemberKey);
    const size_t index = duk_get_uint(context, -1);
    duk_pop_3(context);
    Objects* objects = ObjectsOf(context);
    const Objects::Wrapped* wrapped = nullptr;
    if (objects != nullptr) {
        const auto found = objects->wrapped.find(id);
        wrapped = found != objects->wrapped.end() ? &found->second : nullptr;
    }
    if (wrapped == nullptr || index >= wrapped->members.size()) {
        PushError(context, E_UNEXPECTED, "The object is no longer available");
        return Outcome::Error;
    }
    // Copies: the table may change while the server runs.
    const com::ComPtr<IDispatch> dispatch = wrapped->dispatch;
    // The ComPtr copy keeps the server alive even if the wrapper is finalized during the call;
    // wrapped must not be used after this line.
    const Member member = wrapped->members[index];
    const size_t count = member.params.size();
    // For parameters (BSTR, [out] BSTR*), count is 2: one argument makes the last parameter the
    // result, while two make it an ordinary by-reference argument and the call returns undefined.
    // Any other number is refused.
    const bool useRetval = member.retval && static_cast<size_t>(given) + 1 == count;
    if (static_cast<size_t>(given) != count && !useRetval) {
        PushError(context, DISP_E_BADPARAMCOUNT,
                  member.name + ": Wrong number of arguments (" + std::to_string(given) +
                      " given, " + std::to_string(count) + " expected)");
        return Outcome::Error;
    }
    // values owns the data, while args holds shallow copies of it or pointers into it. Neither
    // vector may be resized before the call is over, and args must not be cleared.
    std::vector<com::Variant> values(count);
    std::vector<VARIANT> args(count);
    std::vector<bool> holders(count, false);
    for (size_t i = 0; i < count; ++i) {
        const Slot& slot = member.params[i];
        const duk_idx_t at = static_cast<duk_idx_t>(i);
        com::Variant& value = values[i];
        // IDispatch takes arguments last first: of three, the script's argument 0 goes into
        // args[2] and argument 2 into args[0].
        VARIANT& arg = args[count - 1 - i];
        VariantInit(&arg);
        const bool isRetval = useRetval && i + 1 == count;
        if (!slot.byRef) {
            const HRESULT hr = Convert(context, at, slot.type, value);
            if (FAILED(hr)) {
                PushError(
                    context, hr,
                    member.name + ": argument " + std::to_string(i + 1) + ": " + DefaultText(hr));
                return Outcome::Error;
            }
            arg = value;  // borrowed for the call
            continue;
        }
        holders[i] = !isRetval && IsHolder(context, at);
        HRESULT hr = S_OK;
        if (isRetval || (holders[i] && slot.out)) {
            // The type must be set beforehand: through a typed pointer the server writes only the
            // data, and PushVariant later reads vt to tell what it is. A VARIANT starts empty
            // because the server writes its type as well.
            value.vt = slot.type == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : slot.type;
        } else if (holders[i]) {
            duk_dup(context, at);
            // Consumes the duplicated holder and leaves exactly one item, the value or the error,
            // so the single pop below fits both cases.
            if (duk_safe_call(context, GetValue, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
                hr = DISP_E_TYPEMISMATCH;
            } else {
                hr = Convert(context, -1, slot.type, value);
            }
            duk_pop(context);
        } else {
            hr = Convert(context, at, slot.type, value);
        }
        if (FAILED(hr)) {
            PushError(context, hr,
                      member.name + ": argument " + std::to_string(i + 1) + ": " + DefaultText(hr));
            return Outcome::Error;
        }
        // A VARIANT parameter gets the address of the whole value, so the server may change its
        // type. Others get the address of the data alone; the members of the union share it, so
        // llVal serves for each type.
        if (slot.type == VT_VARIANT) {
            arg.vt = VT_BYREF | VT_VARIANT;
            arg.pvarVal = &value;
        } else {
            arg.vt = static_cast<VARTYPE>(VT_BYREF | slot.type);
            arg.byref = &value.llVal;
        }
    }
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(count), 0};
    com::Variant result;
    if (Invoke(context, dispatch.get(), member, DISPATCH_METHOD, params, &result) ==
        Outcome::Error) {
        return Outcome::Error;
    }
    // What the server put into by-reference arguments goes back into their holders.
    for (size_t i = 0; i < count; ++i) {
        // A parameter that receives the result is not marked as a holder, and neither is an
        // argument given as a plain value, so what the server writes there is not copied back.
        if (!holders[i]) {
            continue;
        }
        if (!PushVariant(context, values[i])) {
            PushError(context, DISP_E_BADVARTYPE,
                      member.name + ": argument " + std::to_string(i + 1) +
                          ": a value of a type scripts do not have");
            return Outcome::Error;
        }
        // PushVariant left the value on top; duplicating the holder and swapping gives the order
        // [holder value] that PutValue expects.
        duk_dup(context, static_cast<duk_idx_t>(i));
        duk_swap_top(context, -2);
        // A setter on the holder may throw, so the write is protected like the read. The call
        // consumes both items and leaves one, popped before the outcome is examined.
        const duk_int_t put = duk_safe_call(context, PutValue, nullptr, 2, 1);
        duk_pop(context);
        if (put != DUK_EXEC_SUCCESS) {
            PushError(context, DISP_E_TYPEMISMATCH,
                      member.name + ": argument " + std::to_string(i + 1) + " takes no value");
            return Outcome::Error;
        }
    }
    HRESULT hr = S_OK;
    if (useRetval) {
        // The result was written into the last value through its pointer, so the VARIANT that
        // Invoke filled is not used here.
        hr = PushResult(context, values.back(), member.params.back().type);
    } else if (member.type == VT_VOID || member.type == VT_HRESULT) {
        duk_push_undefined(context);
    } else {
        hr = PushResult(context, result, member.type);
    }
    if (FAILED(hr)) {
        PushError(context, hr, member.name + ": the result is of a type scripts do not have");
        return Outcome::Error;
    }
    return Outcome::Value;
}

duk_ret_t CallMethod(duk_context* context) {
    return Finish(context, [context] { return CallBody(context); });
}

void PushUnknownMember(duk_context* context, const std::string& name) {
    PushError(context, DISP_E_UNKNOWNNAME,
              "Object doesn't support this property or method: '" + name + "'");
}

// Proxy trap get(target, key, receiver).
Outcome GetBody(duk_context* context) {
    // Symbols and other keys that are not strings cannot name a server member. Index 0 is the bare
    // target, so this access does not enter the trap again.
    if (!duk_is_string(context, 1) || duk_is_symbol(context, 1)) {
        duk_dup(context, 1);
        duk_get_prop(context, 0);
        return Outcome::Value;
    }
    Objects::Wrapped* wrapped = WrappedAt(context, 0);
    const std::string name = duk_get_string(context, 1);
    const Member* member = wrapped != nullptr ? FindMember(*wrapped, name) : nullptr;
    if (member == nullptr) {
        // Finds what the target inherits from Object.prototype. A name found nowhere throws
        // instead of giving undefined, so a script cannot probe for a member by reading it.
        if (duk_has_prop_string(context, 0, name.c_str())) {
            duk_get_prop_string(context, 0, name.c_str());  // toString, valueOf and the like
            return Outcome::Value;
        }
        PushUnknownMember(context, name);
        return Outcome::Error;
    }
    if (member->method) {
        // Looks up the declared spelling: methods sit on the target under that name, so obj.OPEN
        // finds a function stored as Open.
        duk_get_prop_string(context, 0, member->name.c_str());
        return Outcome::Value;
    }
    const com::ComPtr<IDispatch> dispatch = wrapped->dispatch;
    // Copied, like the dispatch pointer, because the server's code may lead to this entry being
    // erased while the property is read.
    const Member property = *member;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    com::Variant result;
    if (Invoke(context, dispatch.get(), property, DISPATCH_PROPERTYGET, none, &result) ==
        Outcome::Error) {
        return Outcome::Error;
    }
    const HRESULT hr = PushResult(context, result, property.type);
    if (FAILED(hr)) {
        PushError(context, hr, property.name + ": the value is of a type scripts do not have");
        return Outcome::Error;
    }
    return Outcome::Value;
}

duk_ret_t TrapGet(duk_context* context) {
    return Finish(context, [context] { return GetBody(context); });
}

// Proxy trap set(target, key, value, receiver).
Outcome SetBody(duk_context* context) {
    if (!duk_is_string(context, 1) || duk_is_symbol(context, 1)) {
        duk_dup(context, 1);
        duk_dup(context, 2);
        duk_put_prop(context, 0);
        // A set trap must return a true value; a false one tells the engine that the assignment
        // was refused.
        duk_push_true(context);
        return Outcome::Value;
    }
    Objects::Wrapped* wrapped = WrappedAt(context, 0);
    const std::string name = duk_get_string(context, 1);
    const Member* member = wrapped != nullptr ? FindMember(*wrapped, name) : nullptr;
    // Assigning to a method or to an unknown name is an error, so scripts cannot replace a method
    // or add string-named properties of their own.
    if (member == nullptr || member->method) {
        PushUnknownMember(context, name);
        return Outcome::Error;
    }
    const com::ComPtr<IDispatch> dispatch = wrapped->dispatch;
    const Member property = *member;
    com::Variant value;
    const HRESULT hr = Convert(context, 2, property.type, value);
    if (FAILED(hr)) {
        PushError(context, hr, property.name + ": " + DefaultText(hr));
        return Outcome::Error;
    }
    // A property put must pass its value as a named argument with this id, hence one argument and
    // one name in params.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    if (Invoke(context, dispatch.get(), property, DISPATCH_PROPERTYPUT, params, nullptr) ==
        Outcome::Error) {
        return Outcome::Error;
    }
    duk_push_true(context);
    return Outcome::Value;
}

duk_ret_t TrapSet(duk_context* context) {
    return Finish(context, [context] { return SetBody(context); });
}

// The target's finalizer: the server is released with the last script reference.
duk_ret_t Finalize(duk_context* context) {
    duk_uint_t id = 0;
    // Finds nothing once the Bridge is gone, since the stash then holds a null pointer; the table
    // was found if this succeeds, so the next line can use it untested.
    if (WrappedAt(context, 0, &id) != nullptr) {
        ObjectsOf(context)->wrapped.erase(id);
    }
    return 0;
}

Outcome CreateBody(duk_context* context) {
    if (!duk_is_string(context, 0)) {
        PushError(context, E_INVALIDARG, "ActiveXObject takes the ProgID of a server");
        return Outcome::Error;
    }
    const std::string progId = duk_get_string(context, 0);
    com::ComPtr<IDispatch> dispatch;
    HRESULT hr = S_OK;
    const Objects* objects = ObjectsOf(context);
    // A factory in the options replaces the system's lookup completely: when it fails, the
    // registry is not tried.
    if (objects != nullptr && objects->options.create) {
        // Copied: the factory may run scripts' objects' code that changes the table.
        const ObjectFactory create = objects->options.create;
        hr = create(progId, dispatch);
    } else {
        const std::u16string wide = win::Utf8ToUtf16(progId);
        CLSID clsid{};
        hr = CLSIDFromProgID(wide.c_str(), &clsid);
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  dispatch.OutVoid());
        }
    }
    if (FAILED(hr) || !dispatch) {
        // A factory may report success and still give no object; that case is reported as
        // E_NOINTERFACE so that the error carries a failure code.
        PushError(context, FAILED(hr) ? hr : E_NOINTERFACE,
                  "Automation server can't create object: '" + progId + "' (" +
                      Hex(FAILED(hr) ? hr : E_NOINTERFACE) + ")");
        return Outcome::Error;
    }
    // The wrapper takes its own reference, so the local one can go when this function returns.
    if (!PushDispatch(context, dispatch.get())) {
        PushError(context, E_UNEXPECTED, "No bridge is installed");
        return Outcome::Error;
    }
    return Outcome::Value;
}

duk_ret_t CreateObject(duk_context* context) {
    return Finish(context, [context] { return CreateBody(context); });
}

}  // namespace

void PushScriptError(duk_context* context, HRESULT number, const std::string& description,
                     const std::string& message) {
    // The text goes in through "%s" because a server's description may contain percent signs,
    // which must not be read as a format.
    duk_push_error_object(context, DUK_ERR_ERROR, "%s",
                          (message.empty() ? description : message).c_str());
    // Stored as a signed integer, so a failure code is negative in script: 0x80020009 reads as
    // -2147352567.
    duk_push_int(context, number);
    duk_put_prop_string(context, -2, "number");
    duk_push_lstring(context, description.data(), description.size());
    duk_put_prop_string(context, -2, "description");
    // An error made in C names the C source: it names the script line that called instead.
    constexpr duk_uint_t kOwn = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE |
                                DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE;
    // Level -1 is the native function now running, so the search starts at its caller and goes
    // outwards. It ends at the first script function, at the end of the call stack, or after 62
    // levels.
    for (duk_int_t level = -2; level > -64; --level) {
        duk_inspect_callstack_entry(context, level);
        if (!duk_is_object(context, -1)) {
            duk_pop(context);
            break;
        }
        duk_get_prop_string(context, -1, "function");  // [error entry function]
        // The file is a property of the function, but the line comes from the call stack entry,
        // which knows where the function currently stands. With a key and value pushed, index -5
        // is the error object both times.
        if (duk_is_ecmascript_function(context, -1)) {
            duk_push_string(context, "fileName");
            duk_get_prop_string(context, -2, "fileName");
            duk_def_prop(context, -5, kOwn);
            duk_push_string(context, "lineNumber");
            duk_get_prop_string(context, -3, "lineNumber");
            duk_def_prop(context, -5, kOwn);
            duk_pop_2(context);
            break;
        }
        duk_pop_2(context);
    }
}

namespace {

// A property of the value at the top of the stack as text ("" when absent).
std::string Property(duk_context* context, const char* name) {
    if (!duk_is_object(context, -1)) {
        return {};
    }
    duk_get_prop_string(context, -1, name);
    std::string text;
    if (!duk_is_undefined(context, -1)) {
        // Converts any value, an object included, without throwing. It changes the pushed copy,
        // not the property itself.
        duk_safe_to_string(context, -1);
        text = win::Utf16ToUtf8(ScriptUnits(context, -1));
    }
    duk_pop(context);
    return text;
}

}  // namespace

std::string DescribeThrown(duk_context* context, const std::string& fallbackFile, bool withNumber) {
    std::string file = Property(context, "fileName");
    const std::string line = Property(context, "lineNumber");
    if (file.empty()) {
        file = fallbackFile;
    }
    std::string text = file + (line.empty() ? "" : ":" + line) + ": ";
    // The conversion replaces the item it works on, so it gets a duplicate; the original is still
    // needed for its number.
    duk_dup_top(context);
    duk_safe_to_string(context, -1);
    text += win::Utf16ToUtf8(ScriptUnits(context, -1));
    duk_pop(context);
    if (withNumber && duk_is_object(context, -1)) {
        duk_get_prop_string(context, -1, "number");
        if (duk_is_number(context, -1)) {
            text += " (" + Hex(duk_get_int(context, -1)) + ")";
        }
        duk_pop(context);
    }
    return text;
}

IDispatch* WrappedDispatch(duk_context* context, duk_idx_t index) {
    // The pointer lasts only as long as the table entry, so a caller that lets scripts run while
    // using it needs a reference of its own.
    Objects::Wrapped* wrapped = WrappedAt(context, index);
    return wrapped != nullptr ? wrapped->dispatch.get() : nullptr;
}

bool PageRules(duk_context* context) { return PageRulesOf(context); }

bool PushDispatch(duk_context* context, IDispatch* dispatch) {
    Objects* objects = ObjectsOf(context);
    if (objects == nullptr) {
        return false;
    }
    // Each call makes a new entry and wrapper, so the same server pushed twice gives two script
    // objects that are not equal to each other.
    const duk_uint_t id = objects->next++;
    Objects::Wrapped& wrapped = objects->wrapped[id];
    wrapped.dispatch = com::ComPtr<IDispatch>(dispatch);
    wrapped.members = Describe(dispatch);

    duk_push_object(context);  // the target
    duk_push_uint(context, id);
    duk_put_prop_string(context, -2, kIdKey);
    duk_push_c_function(context, Finalize, 1);
    duk_set_finalizer(context, -2);
    for (size_t i = 0; i < wrapped.members.size(); ++i) {
        const Member& member = wrapped.members[i];
        // Properties get no function on the target, since GetBody and SetBody call the server for
        // them. Skipped members still count in i, so the stored index matches the list.
        if (!member.method || member.name.empty()) {
            continue;
        }
        // DUK_VARARGS leaves the stack as the script filled it; a fixed count would pad or cut the
        // arguments and CallBody could not check their number.
        duk_push_c_function(context, CallMethod, DUK_VARARGS);
        duk_push_uint(context, id);
        duk_put_prop_string(context, -2, kIdKey);
        duk_push_uint(context, static_cast<duk_uint_t>(i));
        duk_put_prop_string(context, -2, kMemberKey);
        duk_put_prop_string(context, -2, member.name.c_str());
    }
    duk_push_global_stash(context);
    // One handler serves all wrappers in the heap, because the traps find their server through the
    // target's id and keep no state of their own.
    duk_get_prop_string(context, -1, kHandlerKey);
    duk_remove(context, -2);
    // Replaces the target and handler on the stack with the Proxy, which alone is left for the
    // caller.
    duk_push_proxy(context, 0);
    duk_push_uint(context, id);
    duk_put_prop_string(context, -2, kIdKey);
    return true;
}

Bridge::Bridge(duk_context* context, BridgeOptions options)
    : context_(context), objects_(std::make_unique<Objects>()) {
    objects_->options = std::move(options);
    duk_push_global_stash(context);
    // A raw pointer that the heap neither owns nor frees. Scripts cannot reach the global stash,
    // so they cannot change it.
    duk_push_pointer(context, objects_.get());
    duk_put_prop_string(context, -2, kObjectsKey);
    duk_push_object(context);
    duk_push_c_function(context, TrapGet, 3);
    duk_put_prop_string(context, -2, "get");
    duk_push_c_function(context, TrapSet, 4);
    duk_put_prop_string(context, -2, "set");
    duk_put_prop_string(context, -2, kHandlerKey);
    duk_pop(context);
    // Also works with new: the wrapper that CreateObject returns takes the place of the object the
    // engine made for the constructor.
    duk_push_c_function(context, CreateObject, 1);
    duk_put_global_string(context, "ActiveXObject");
}

Bridge::~Bridge() {
    // The heap's finalizers run later, when it goes: they find no objects to release.
    duk_push_global_stash(context_);
    // Runs before objects_ is destroyed, so finalizers and leftover method functions see null
    // instead of a freed table. It needs the heap, which must therefore outlive the Bridge.
    duk_push_pointer(context_, nullptr);
    duk_put_prop_string(context_, -2, kObjectsKey);
    duk_pop(context_);
}

}  // namespace qvt::scriptbridge
