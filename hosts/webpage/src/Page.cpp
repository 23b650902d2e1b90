// The page run. Native functions of the document model work in a guarded body that leaves a
// value or an error on the stack; the error is thrown (by longjmp) only after the body's C++
// objects are gone.
#include "Page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "HtmlReader.h"
#include "PagePicture.h"
#include "PageSource.h"
#include "PageTrust.h"
#include "PageWindow.h"
#include "com/com.h"
#include "com/control_host.h"
#include "hosts/failure_words.h"
#include "log/QvtLog.h"
#include "scriptbridge/bridge.h"
#include "ui/gdi_owners.h"
#include "ui/script.h"
#include "ui/user.h"
#include "win/strings.h"

namespace qvt::webpage {
namespace {

// Runs one web page from start to end: fetches it, reads its HTML, creates its controls, builds a
// small window and document for its scripts, then runs the scripts, the timers and the picture.
// PageRun holds the state of the run, and a pointer to it in the Duktape global stash lets the
// static native functions find it. A timer lives in two places under one id: its schedule in a C++
// map, its code and arguments in the stash. The setup order matters, because later steps use
// tables and names made by earlier ones. Teardown goes the other way: script values, bridge, heap,
// then controls.
constexpr char kLogTag[] = QVT_LOG_TAG;
// The hidden symbols key entries in the global stash, which script code cannot reach, so a page
// cannot replace the run pointer, the id table or the timer table.
constexpr const char* kRunKey = DUK_HIDDEN_SYMBOL("qvtPageRun");
constexpr const char* kIdsKey = DUK_HIDDEN_SYMBOL("qvtIds");
constexpr const char* kTimersKey = DUK_HIDDEN_SYMBOL("qvtTimers");
constexpr const char* kAlertCaption = "Message from webpage";
// HTML Living Standard, timers: a repeating timer runs at most every 4 ms.
constexpr std::chrono::milliseconds kMinInterval{4};

using Clock = std::chrono::steady_clock;

// Only the schedule of a timer. The function or code text and its arguments are script values, so
// they stay in the stash table, where the garbage collector sees them as in use.
struct Timer {
    Clock::time_point due;
    // For a one-shot timer this is the delay, read only to work out the first due time. A
    // repeating one adds it to the due time at each run.
    std::chrono::milliseconds period{0};
    bool repeat = false;
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The text of the value at `index` (ToString, which may not throw here).
std::string Text(duk_context* context, duk_idx_t index) {
    // Converts a copy, so the caller's value keeps its type. If the value's own toString throws,
    // duk_safe_to_string leaves the text of that error instead, so no longjmp passes over the C++
    // strings here.
    duk_dup(context, index);
    duk_safe_to_string(context, -1);
    std::string text = win::Utf16ToUtf8(scriptbridge::ScriptUnits(context, -1));
    duk_pop(context);
    return text;
}

// Expects the receiving object on top of the stack and leaves it there. The length is passed on,
// so a value with a zero byte in it is kept whole.
void PutString(duk_context* context, const char* name, const std::string& value) {
    duk_push_lstring(context, value.data(), value.size());
    duk_put_prop_string(context, -2, name);
}

// "{GUID}" from an object element's classid ("clsid:GUID" or "clsid:{GUID}").
std::string ClassText(const std::string& classId) {
    std::string text = classId;
    if (text.size() >= 6 && Upper(text.substr(0, 6)) == "CLSID:") text.erase(0, 6);
    // For blank text find_first_not_of gives npos. The min turns that into the full length, so the
    // text becomes empty and gets no braces. "clsid: 12AB" becomes "12AB" here and "{12AB}" below.
    text.erase(0, std::min(text.find_first_not_of(" \t"), text.size()));
    if (!text.empty() && text.front() != '{') text = "{" + text + "}";
    return text;
}

// Eight digits with leading zeros, so E_NOINTERFACE reads 0x80004002. That is ten characters and
// the terminator, within the buffer of 16.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

class PageRun {
public:
    explicit PageRun(const PageOptions& options) : options_(options) {}

    PageStatus Run() {
        address_ = PageAddress(options_.address);
        const Fetched page = Fetch(address_);
        if (!page.ok) {
            std::cerr << "qvt-webpage: " << address_ << ": " << page.error << "\n";
            return PageStatus::Unreadable;
        }
        if (const std::optional<std::string> why = NotAPage(address_, page)) {
            std::cerr << "qvt-webpage: " << address_ << ": " << *why << "\n";
            return PageStatus::Unreadable;
        }
        // A redirected page is the page of the address it came from: its trust, its location
        // and the base of its relative addresses are that address's.
        if (!page.address.empty()) address_ = page.address;
        // From here on address_ is the final address. The origin, relative script addresses,
        // location.href and the messages all use it, so the redirect has to be taken over first.
        html_ = ReadHtml(page.body);
        trusted_ = IsTrustedOrigin(OriginOf(address_), ReadTrustedSites());
        QVT_LOG_TRACE(kLogTag, "page of %s origin, %zu objects, %zu scripts",
                      trusted_ ? "a trusted" : "an untrusted", html_.objects.size(),
                      html_.scripts.size());
        // The time-out bounds the page's scripts and its timers alike.
        deadline_ = Clock::now() + std::chrono::seconds(options_.timeoutSeconds);
        PageStatus status = PageStatus::Ran;
        {
            // The heap gets the address of deadline_, not a copy, so the member has to outlive the
            // heap, and it is set before the first script can run.
            const scriptbridge::Heap heap = scriptbridge::MakeHeap(&deadline_);
            if (!heap) {
                std::cerr << "qvt-webpage: no script engine\n";
                return PageStatus::Unreadable;
            }
            context_ = heap.get();
            scriptbridge::BridgeOptions bridgeOptions;
            bridgeOptions.pageRules = true;
            bridgeOptions.create = [this](const std::string& progId,
                                          com::ComPtr<IDispatch>& object) {
                return CreateControl(progId, nullptr, object);
            };
            {
                // The bridge has a block of its own inside the heap's block, so it is destroyed
                // while the context still exists.
                const scriptbridge::Bridge bridge(context_, std::move(bridgeOptions));
                // The window comes first: it makes the id table that CreateObjects fills, and the
                // names (alert, location and so on) that an object's id must not replace. The
                // document comes after the objects, so a field's name does not displace an
                // object's id in that table.
                InstallWindow();
                CreateObjects();
                InstallDocument();
                status = RunScripts();
                if (status == PageStatus::Ran) {
                    status = RunTimers(deadline_);
                }
                // ShowPicture stands first in the condition so that it runs even after a script
                // error or a time-out. A failure to write the picture is reported only when
                // nothing went wrong before it, so the earlier status is kept.
                if (!ShowPicture() && status == PageStatus::Ran) {
                    status = PageStatus::PictureNotWritten;
                }
                // The script objects let go of their controls with the bridge.
                duk_set_top(context_, 0);
            }
        }
        // The heap is gone here, so the pointer must not be used again. The controls are released
        // only now, after the script objects that refer to them, and drawn_ is emptied first
        // because it points into controls_.
        context_ = nullptr;
        drawn_.clear();
        controls_.clear();
        return status;
    }

private:
    // Reads the pointer that InstallWindow stored. A native function can therefore run only after
    // InstallWindow, and only while the PageRun exists.
    static PageRun& Of(duk_context* context) {
        duk_push_global_stash(context);
        duk_get_prop_string(context, -1, kRunKey);
        auto* run = static_cast<PageRun*>(duk_get_pointer(context, -1));
        duk_pop_2(context);
        return *run;
    }

    // Runs a native function's body under the boundary guard: S_OK leaves its value, S_FALSE
    // its error; an exception becomes an error with the guard's code.
    template <class Body>
    static duk_ret_t Native(duk_context* context, Body&& body) {
        // The height on entry. An exception may leave half-built values on the stack, and cutting
        // back to this height removes them before the error is pushed.
        const duk_idx_t top = duk_get_top(context);
        const HRESULT hr = win::Guard(win::HResultGuard(LogGuardFailure<kLogTag>), body);
        // S_OK means that the value on top is the result, so a body with nothing to return still
        // has to push undefined.
        if (hr == S_OK) return 1;
        if (hr != S_FALSE) {
            duk_set_top(context, top);
            scriptbridge::PushScriptError(context, hr, "The page's host failed",
                                          "The page's host failed (" + Hex(hr) + ")");
        }
        // duk_throw takes the value on top and does not return. The body has ended by now, so the
        // locals it created are already destroyed and the longjmp skips none of their destructors.
        return duk_throw(context);
    }

    // Creates a control for the page: the class is "{CLSID}" or a ProgID (found without
    // regard to case, as the registry's names are). The control is sited, then made safe for
    // an untrusted page or refused.
    HRESULT CreateControl(const std::string& classText, const RECTL* rect,
                          com::ComPtr<IDispatch>& object) {
        auto host = std::make_unique<com::ControlHost>();
        HRESULT hr = host->Create(classText);
        if (SUCCEEDED(hr)) {
            // Comes before the control is handed out or given a place, so no script can call it
            // before its safety has been settled for this page's trust.
            hr = ApplySafety(host->Object(), trusted_);
        }
        // Scripts reach a control only through IDispatch, so one without it counts as a failure
        // although it was created.
        if (SUCCEEDED(hr) && host->Dispatch() == nullptr) {
            hr = E_NOINTERFACE;
        }
        if (FAILED(hr)) {
            host->Close();
            QVT_LOG_WARNING(kLogTag, "%s was not created for the page (0x%08x)", classText.c_str(),
                            static_cast<unsigned>(hr));
            return hr;
        }
        // Only object elements pass a rectangle. A control created by a script passes null: it is
        // kept alive but is not part of the picture.
        if (rect != nullptr) {
            host->SetRect(*rect);
            drawn_.push_back(host.get());
        }
        object = com::ComPtr<IDispatch>(host->Dispatch());
        // Moving the unique_ptr does not move the host itself, so the plain pointer put into
        // drawn_ above stays valid. The host is kept until the end of the run, even if the script
        // drops the object earlier.
        controls_.push_back(std::move(host));
        return S_OK;
    }

    // The global object is the window.
    void InstallWindow() {
        duk_push_global_stash(context_);
        duk_push_pointer(context_, this);
        duk_put_prop_string(context_, -2, kRunKey);
        // A bare object has no prototype, so looking up an id such as "toString" finds nothing
        // unless an element has it.
        duk_push_bare_object(context_);
        duk_put_prop_string(context_, -2, kIdsKey);
        duk_push_bare_object(context_);
        duk_put_prop_string(context_, -2, kTimersKey);
        duk_pop(context_);

        duk_push_global_object(context_);
        // window and self are the global object itself, so a global variable of a script can also
        // be read as window.name.
        duk_dup_top(context_);
        duk_put_prop_string(context_, -2, "window");
        duk_dup_top(context_);
        duk_put_prop_string(context_, -2, "self");
        duk_push_object(context_);
        PutString(context_, "href", address_);
        duk_put_prop_string(context_, -2, "location");
        duk_push_c_function(context_, Alert, 1);
        duk_put_prop_string(context_, -2, "alert");
        duk_push_c_function(context_, Close, 0);
        duk_put_prop_string(context_, -2, "close");
        // One native function serves two names: the magic number tells SetTimer whether to repeat.
        // The two clear functions are the same, so clearTimeout also stops an interval.
        const struct {
            const char* name;
            duk_c_function function;
            duk_idx_t arguments;
            int magic;
        } kTimerFunctions[] = {{"setTimeout", SetTimer, DUK_VARARGS, 0},
                               {"setInterval", SetTimer, DUK_VARARGS, 1},
                               {"clearTimeout", ClearTimer, 1, 0},
                               {"clearInterval", ClearTimer, 1, 0}};
        for (const auto& entry : kTimerFunctions) {
            duk_push_c_function(context_, entry.function, entry.arguments);
            duk_set_magic(context_, -1, entry.magic);
            duk_put_prop_string(context_, -2, entry.name);
        }
        duk_push_object(context_);
        duk_push_c_function(context_, ConsoleLog, DUK_VARARGS);
        duk_put_prop_string(context_, -2, "log");
        duk_put_prop_string(context_, -2, "console");
        duk_pop(context_);
    }

    // Puts the value on top of the stack into the id table under `id` (popping it).
    void RegisterId(const std::string& id) {
        // The value is popped on this path too, so a caller can count on the stack being one lower
        // whether or not there was an id.
        if (id.empty()) {
            duk_pop(context_);
            return;
        }
        duk_push_global_stash(context_);
        duk_get_prop_string(context_, -1, kIdsKey);
        // The stack is value, stash, table, so -3 is the value. A later call with the same id
        // replaces the entry.
        duk_dup(context_, -3);
        duk_put_prop_lstring(context_, -2, id.data(), id.size());
        duk_pop_3(context_);
    }

    // The object elements, in document order, stacked one below the other.
    void CreateObjects() {
        // The top edge of the next object. With heights 100, 50 and 200 where the second fails,
        // the third starts at 100 and the page is 300 high, because a failed object takes no room.
        LONG top = 0;
        for (const HtmlObject& element : html_.objects) {
            const RECTL rect{0, top, element.width, top + element.height};
            com::ComPtr<IDispatch> object;
            const HRESULT hr = CreateControl(ClassText(element.classId), &rect, object);
            if (FAILED(hr)) {
                std::cerr << "qvt-webpage: " << address_ << ":" << element.line << ": the object \""
                          << element.id << "\" was not created (" << Hex(hr) << ")\n";
                continue;
            }
            top += element.height;
            // The page is as wide as its widest object and as high as the sum of the heights.
            // ShowPicture uses both as the size of the picture.
            width_ = std::max<int>(width_, element.width);
            height_ = static_cast<int>(top);
            if (!scriptbridge::PushObject(context_, object.get())) continue;
            // An object element's id names it in the window too, as the browsers had it.
            duk_push_global_object(context_);
            // An existing global is left alone, so an id such as "alert" does not hide the
            // function, and of two equal ids the first gets the window name.
            if (!element.id.empty() &&
                !duk_has_prop_lstring(context_, -1, element.id.data(), element.id.size())) {
                duk_dup(context_, -2);
                duk_put_prop_lstring(context_, -2, element.id.data(), element.id.size());
            }
            duk_pop(context_);
            RegisterId(element.id);
        }
    }

    // Leaves the new object on the stack for the caller. Its properties are plain data copied from
    // the element: when a script sets selectedIndex, value does not follow by itself.
    void PushField(const HtmlField& field) {
        duk_push_object(context_);
        PutString(context_, "tagName", Upper(field.tag));
        PutString(context_, "type",
                  field.type.empty() && field.tag == "input" ? "text" : field.type);
        PutString(context_, "name", field.name);
        PutString(context_, "id", field.id);
        PutString(context_, "value", field.value);
        if (field.tag == "select") {
            duk_push_array(context_);
            // The index is -1 without options and 0 when none is marked. Of several marked options
            // the last wins: with the second and third marked it is 2.
            int selected = field.options.empty() ? -1 : 0;
            for (size_t i = 0; i < field.options.size(); ++i) {
                duk_push_object(context_);
                PutString(context_, "value", field.options[i].value);
                PutString(context_, "text", field.options[i].text);
                duk_push_boolean(context_, field.options[i].selected);
                duk_put_prop_string(context_, -2, "selected");
                duk_put_prop_index(context_, -2, static_cast<duk_uarridx_t>(i));
                if (field.options[i].selected) selected = static_cast<int>(i);
            }
            duk_put_prop_string(context_, -2, "options");
            duk_push_int(context_, selected);
            duk_put_prop_string(context_, -2, "selectedIndex");
        }
    }

    // document: forms (by index and name) with their elements, getElementById.
    void InstallDocument() {
        duk_push_global_object(context_);
        duk_push_object(context_);  // document
        // The document gets the same location object as the window, so a property set through one
        // is seen through the other.
        duk_get_prop_string(context_, -2, "location");
        duk_put_prop_string(context_, -2, "location");
        PutString(context_, "URL", address_);
        duk_push_c_function(context_, GetElementById, 1);
        duk_put_prop_string(context_, -2, "getElementById");
        duk_push_array(context_);  // document.forms
        // Marks the fields that a form has taken, so that the last loop registers only the rest
        // and no field gets two script objects.
        std::vector<bool> placed(html_.fields.size(), false);
        for (size_t f = 0; f < html_.forms.size(); ++f) {
            const HtmlForm& form = html_.forms[f];
            duk_push_object(context_);
            PutString(context_, "tagName", "FORM");
            PutString(context_, "name", form.name);
            PutString(context_, "id", form.id);
            PutString(context_, "action", form.action);
            PutString(context_, "method", form.method.empty() ? "get" : form.method);
            duk_push_array(context_);  // elements
            duk_uarridx_t count = 0;
            for (size_t i = 0; i < html_.fields.size(); ++i) {
                const HtmlField& field = html_.fields[i];
                if (field.form != static_cast<int>(f)) continue;
                PushField(field);
                // The stack is form, elements, field, so -3 is the form. This gives the field its
                // way back to the form that holds it.
                duk_dup(context_, -3);
                duk_put_prop_string(context_, -2, "form");
                duk_dup_top(context_);
                duk_put_prop_index(context_, -3, count++);
                // The property test also sees built-in and inherited names, so a field called
                // "length" does not disturb the array. Of several fields with one name, such as
                // radio buttons, the first is found by name and the others by index.
                if (!field.name.empty() &&
                    !duk_has_prop_lstring(context_, -2, field.name.data(), field.name.size())) {
                    duk_dup_top(context_);
                    duk_put_prop_lstring(context_, -3, field.name.data(), field.name.size());
                }
                RegisterField(field);
                duk_pop(context_);
                placed[i] = true;
            }
            // Takes the elements array off the stack, which puts the form back on top for the
            // steps below.
            duk_put_prop_string(context_, -2, "elements");
            duk_dup_top(context_);
            duk_put_prop_index(context_, -3, static_cast<duk_uarridx_t>(f));
            // The name is tried before the id. When both are equal, the second pass finds the
            // property already there and does nothing.
            for (const std::string* key : {&form.name, &form.id}) {
                if (!key->empty() &&
                    !duk_has_prop_lstring(context_, -2, key->data(), key->size())) {
                    duk_dup_top(context_);
                    duk_put_prop_lstring(context_, -3, key->data(), key->size());
                }
            }
            // RegisterId pops what it registers, so it gets a copy. The form itself is still
            // needed until the pop below.
            duk_dup_top(context_);
            RegisterId(form.id);
            duk_pop(context_);
        }
        duk_put_prop_string(context_, -2, "forms");
        // Fields outside any form are found by id only.
        for (size_t i = 0; i < html_.fields.size(); ++i) {
            if (placed[i]) continue;
            PushField(html_.fields[i]);
            RegisterField(html_.fields[i]);
            duk_pop(context_);
        }
        duk_put_prop_string(context_, -2, "document");
        duk_pop(context_);
    }

    // Registers the field on top of the stack (leaving it there) under its id, and under its
    // name while no element has that name as its id: getElementById of the browsers that
    // hosted these pages found elements by name too.
    void RegisterField(const HtmlField& field) {
        duk_push_global_stash(context_);
        duk_get_prop_string(context_, -1, kIdsKey);
        // A name only fills a free entry, while an id below overwrites. A field with id "a"
        // therefore takes "a" from an earlier field that merely had it as its name.
        if (!field.name.empty() &&
            !duk_has_prop_lstring(context_, -1, field.name.data(), field.name.size())) {
            duk_dup(context_, -3);
            duk_put_prop_lstring(context_, -2, field.name.data(), field.name.size());
        }
        if (!field.id.empty()) {
            duk_dup(context_, -3);
            duk_put_prop_lstring(context_, -2, field.id.data(), field.id.size());
        }
        duk_pop_2(context_);
    }

    // Runs source as the script `name`, its first line numbered `firstLine`.
    PageStatus Execute(const std::string& source, const std::string& name, int firstLine) {
        std::string text(static_cast<size_t>(std::max(firstLine - 1, 0)), '\n');
        text += source;
        duk_push_lstring(context_, text.data(), text.size());
        duk_push_lstring(context_, name.data(), name.size());
        // Compiling replaces source and name with a function or an error, and calling replaces the
        // function with a result or an error. Each way leaves one value, so one pop is enough. A
        // source that does not compile is not called.
        if (duk_pcompile(context_, 0) != DUK_EXEC_SUCCESS ||
            duk_pcall(context_, 0) != DUK_EXEC_SUCCESS) {
            const PageStatus status = Thrown(name);
            duk_pop(context_);
            return status;
        }
        duk_pop(context_);
        return PageStatus::Ran;
    }

    // What the error on top of the stack, thrown by a script of `name`, ends the run with: the
    // time-out, once it has passed (the script was stopped), else a script error.
    PageStatus Thrown(const std::string& name) {
        // The deadline is tested first because a script stopped by the engine arrives here as an
        // ordinary thrown error, which would otherwise be reported as a mistake in the page.
        if (scriptbridge::DeadlinePassed(deadline_)) {
            std::cerr << "qvt-webpage: " << address_
                      << ": the page's scripts ran past the time-out (" << options_.timeoutSeconds
                      << " s) and were stopped\n";
            return PageStatus::ScriptsRanPastTimeOut;
        }
        std::cerr << scriptbridge::DescribeThrown(context_, name, false) << "\n";
        return PageStatus::ScriptError;
    }

    PageStatus RunScripts() {
        for (const HtmlScript& script : html_.scripts) {
            // Tested before each script, so window.close() lets the current script finish and
            // keeps the following ones from starting.
            if (closed_) break;
            if (!script.javaScript) continue;
            if (script.src.empty()) {
                const PageStatus status = Execute(script.text, address_, script.line);
                // The first script that throws ends the run of scripts, and the timers are then
                // not started. A script that cannot be fetched is only skipped.
                if (status != PageStatus::Ran) return status;
                continue;
            }
            const std::string source = ResolveAddress(address_, script.src);
            const Fetched fetched = Fetch(source);
            if (!fetched.ok) {
                // As the browsers did: the page goes on without the script.
                std::cerr << "qvt-webpage: " << source << ": " << fetched.error << "\n";
                continue;
            }
            const PageStatus status = Execute(fetched.body, source, 1);
            if (status != PageStatus::Ran) return status;
        }
        return PageStatus::Ran;
    }

    // Runs timer `id`, which is due. ScriptError when it threw.
    PageStatus Fire(int id, bool repeat) {
        duk_push_global_stash(context_);
        duk_get_prop_string(context_, -1, kTimersKey);
        duk_get_prop_index(context_, -1, static_cast<duk_uarridx_t>(id));  // [fn, args...]
        // A one-shot entry leaves the table before its code runs. Its array is still on the stack,
        // which keeps the function and arguments alive during the call.
        if (!repeat) {
            duk_del_prop_index(context_, -2, static_cast<duk_uarridx_t>(id));
        }
        // Moves the timer's array down over the stash; the pop then drops the table. Only the
        // array is left, whatever the callback does to the table, such as clearing its own
        // interval.
        duk_replace(context_, -3);
        duk_pop(context_);
        const duk_size_t count = duk_get_length(context_, -1);
        duk_get_prop_index(context_, -1, 0);
        duk_int_t result = DUK_EXEC_SUCCESS;
        if (duk_is_string(context_, -1)) {
            // A timer given code as text runs it as a script of the page.
            duk_push_lstring(context_, address_.data(), address_.size());
            result = duk_pcompile(context_, 0);
            if (result == DUK_EXEC_SUCCESS) result = duk_pcall(context_, 0);
        } else {
            for (duk_size_t i = 1; i < count; ++i) {
                // Each push moves the array one place down, so the index moves along: -2 for the
                // first argument, -3 for the second.
                duk_get_prop_index(context_, -1 - static_cast<duk_idx_t>(i),
                                   static_cast<duk_uarridx_t>(i));
            }
            // The array holds the function and then the arguments, so there is one argument fewer
            // than entries: for setTimeout(f, 10, a, b) the count is 3 and two are passed.
            result = duk_pcall(context_, static_cast<duk_idx_t>(count > 0 ? count - 1 : 0));
        }
        const PageStatus status = result == DUK_EXEC_SUCCESS ? PageStatus::Ran : Thrown(address_);
        duk_pop_2(context_);
        return status;
    }

    // Works as the page's event loop: one timer at a time, on this thread, until none is left, the
    // page closes itself, a timer fails or the next one lies past the deadline. The map is
    // searched anew each round, because a callback may add or clear timers.
    PageStatus RunTimers(Clock::time_point deadline) {
        while (!closed_ && !timers_.empty()) {
            // The earliest due; of equal ones, the one set first.
            auto next = timers_.begin();
            for (auto at = timers_.begin(); at != timers_.end(); ++at) {
                // The strict comparison keeps the earlier entry on a tie. The map is ordered by id
                // and ids only grow, so that is the timer set first.
                if (at->second.due < next->second.due) next = at;
            }
            // Ends at once instead of waiting for the deadline: with a time-out of 30 s and the
            // next timer due after 40 s, nothing more can run. The status stays Ran, as timers
            // left over are no error.
            if (next->second.due > deadline) {
                std::cerr << "qvt-webpage: the time-out ended the page with " << timers_.size()
                          << " timer" << (timers_.size() == 1 ? "" : "s") << " left\n";
                break;
            }
            std::this_thread::sleep_until(next->second.due);
            const int id = next->first;
            Timer& timer = next->second;
            if (timer.repeat) {
                // Counts from the planned time, not from now, so delays do not add up. An interval
                // of 100 ms due at 1000 whose callback ends at 1250 is due again at 1100 and runs
                // at once.
                timer.due += timer.period;
            } else {
                timers_.erase(next);
            }
            // The erase above ends the life of the timer reference, so the map is asked instead:
            // the id is still there only for a repeating timer. After Fire neither the reference
            // nor the iterator may be used, since the callback can clear the timer.
            const bool repeat = timers_.count(id) != 0;
            const PageStatus status = Fire(id, repeat);
            if (status != PageStatus::Ran) return status;
        }
        return PageStatus::Ran;
    }

    // The page's objects drawn once: written to the screenshot's file when one is asked for,
    // and under the Qt backend shown in a window of the page's size, as a browser showed them,
    // until it is closed. False when the picture asked for was not written (said why).
    bool ShowPicture() {
        const bool window = ui::CurrentBackend() == ui::BackendKind::Qt && !drawn_.empty();
        // Nothing is drawn when there is neither a file to write nor a window to show, and that
        // counts as success.
        if (!options_.screenshot && !window) return true;
        std::vector<const com::ControlHost*> objects(drawn_.begin(), drawn_.end());
        // HTML 4.01 §7.5.1: the body's bgcolor, white by default as in the browsers.
        const long background = ParseColor(html_.background);
        HBITMAP drawn = nullptr;
        // Width and height are at least 1, so a page without objects still asks for a picture of
        // one pixel when a screenshot is wanted.
        const HRESULT hr = DrawPagePicture(objects, std::max(width_, 1), std::max(height_, 1),
                                           background >= 0 ? background : 0xFFFFFF, &drawn);
        if (FAILED(hr)) {
            std::cerr << "qvt-webpage: the page's objects could not be drawn (" << Hex(hr) << ")\n";
            // A failed drawing counts against the run only if a screenshot was asked for. If it
            // was just for the window, the message is enough.
            return !options_.screenshot;
        }
        const ui::BitmapOwner picture(drawn);
        bool written = true;
        if (options_.screenshot) {
            const HRESULT hr = WritePicturePng(picture.Get(), *options_.screenshot);
            if (FAILED(hr)) {
                std::cerr << "qvt-webpage: the picture " << *options_.screenshot
                          << " was not written: " << hosts::FailureWords(hr) << " (" << Hex(hr)
                          << ")\n";
                written = false;
            }
        }
        if (window) {
            // DoModal returns when the window is closed. The picture's owner lives in the
            // enclosing scope, so the bitmap is there for as long as the window shows it.
            CPageWindow page(picture.Get(), address_);
            page.DoModal();
        }
        return written;
    }

    // ---- Native functions ----------------------------------------------------------------

    static duk_ret_t Alert(duk_context* context) {
        return Native(context, [&] {
            // The function is registered with one argument, so Duktape fills in undefined for a
            // missing one: alert() shows an empty box, not the word "undefined".
            const std::string text = duk_is_undefined(context, 0) ? "" : Text(context, 0);
            MessageBox(nullptr, text.c_str(), kAlertCaption, MB_OK | MB_ICONWARNING);
            duk_push_undefined(context);
            return S_OK;
        });
    }

    static duk_ret_t ConsoleLog(duk_context* context) {
        return Native(context, [&] {
            std::string line;
            const duk_idx_t count = duk_get_top(context);
            // The arguments are joined with single spaces. Without arguments the line is just the
            // newline.
            for (duk_idx_t i = 0; i < count; ++i) {
                if (i != 0) line += ' ';
                line += Text(context, i);
            }
            line += '\n';
            // Written by length, so a zero byte does not cut the line short, and flushed so that a
            // reader of a pipe sees it straight away.
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            duk_push_undefined(context);
            return S_OK;
        });
    }

    // Only sets the flag. The calling script runs on to its end, and the loops over scripts and
    // timers look at the flag before their next step. The picture is still made.
    static duk_ret_t Close(duk_context* context) {
        Of(context).closed_ = true;
        return 0;
    }

    // setTimeout(code, delay, args...) and, with magic 1, setInterval.
    static duk_ret_t SetTimer(duk_context* context) {
        return Native(context, [&] {
            PageRun& run = Of(context);
            const bool repeat = duk_get_current_magic(context) == 1;
            if (!duk_is_function(context, 0) && !duk_is_string(context, 0)) {
                // The error is only pushed here. S_FALSE tells Native to throw it once this body
                // has returned.
                scriptbridge::PushScriptError(context, E_INVALIDARG,
                                              "A timer needs a function or code to run");
                return S_FALSE;
            }
            const double asked = duk_is_undefined(context, 1) ? 0 : duk_to_number(context, 1);
            // Delays are whole milliseconds, from 0 to the limit of a 32-bit count.
            const auto delay = std::chrono::milliseconds(static_cast<int64_t>(
                std::isfinite(asked) ? std::clamp(asked, 0.0, 2147483647.0) : 0.0));
            Timer timer;
            timer.repeat = repeat;
            // Only repeating timers get the lower limit: setInterval with 0 runs every 4 ms, while
            // setTimeout with 0 is due at once.
            timer.period = repeat ? std::max(delay, kMinInterval) : delay;
            timer.due = Clock::now() + timer.period;
            const int id = ++run.lastTimer_;
            const duk_idx_t count = duk_get_top(context);
            duk_push_global_stash(context);
            duk_get_prop_string(context, -1, kTimersKey);
            duk_push_array(context);
            duk_dup(context, 0);
            duk_put_prop_index(context, -2, 0);
            // Argument 1 is the delay and is left out, so script argument 2 goes to entry 1, right
            // after the function at entry 0. Fire relies on this layout.
            for (duk_idx_t i = 2; i < count; ++i) {
                duk_dup(context, i);
                duk_put_prop_index(context, -2, static_cast<duk_uarridx_t>(i - 1));
            }
            duk_put_prop_index(context, -2, static_cast<duk_uarridx_t>(id));
            duk_pop_2(context);
            // The schedule is entered after the script values are stored, so a timer in the map
            // has its entry in the stash table.
            run.timers_[id] = timer;
            duk_push_int(context, id);
            return S_OK;
        });
    }

    static duk_ret_t ClearTimer(duk_context* context) {
        PageRun& run = Of(context);
        // Anything but a number is ignored, as is an id that is unknown or has already run. Ids
        // start at 1, so clearing 0 does nothing.
        if (duk_is_number(context, 0)) {
            const int id = duk_get_int(context, 0);
            // The map decides whether the timer is still pending, and both halves are removed
            // together. A one-shot timer that clears itself while running finds nothing, since its
            // entry went before the call.
            if (run.timers_.erase(id) != 0) {
                duk_push_global_stash(context);
                duk_get_prop_string(context, -1, kTimersKey);
                duk_del_prop_index(context, -1, static_cast<duk_uarridx_t>(id));
                duk_pop_2(context);
            }
        }
        return 0;
    }

    static duk_ret_t GetElementById(duk_context* context) {
        return Native(context, [&] {
            const std::string id = Text(context, 0);
            duk_push_global_stash(context);
            duk_get_prop_string(context, -1, kIdsKey);
            // A failed lookup still pushes undefined. It is replaced by null, which is what
            // scripts compare the result of getElementById with.
            if (!duk_get_prop_lstring(context, -1, id.data(), id.size())) {
                duk_pop(context);
                duk_push_null(context);
            }
            return S_OK;
        });
    }

    // A reference, not a copy: the caller's options have to live until Run returns.
    const PageOptions& options_;
    scriptbridge::Deadline deadline_{};
    std::string address_;
    HtmlPage html_;
    bool trusted_ = false;
    duk_context* context_ = nullptr;
    // Owns the hosts of both the object elements and the controls that scripts create.
    std::vector<std::unique_ptr<com::ControlHost>> controls_;
    // Plain pointers into controls_, without ownership.
    std::vector<const com::ControlHost*> drawn_;  // the object elements, in document order
    int width_ = 0;
    int height_ = 0;
    // Keyed by the id given to the script. An entry here and the one in the stash table under the
    // same id belong together, so a change to one side needs the other.
    std::map<int, Timer> timers_;
    // Raised before use, so the first id is 1 and no id is given twice in a run; a stale id cannot
    // clear a newer timer.
    int lastTimer_ = 0;
    bool closed_ = false;
};

}  // namespace

// The temporary PageRun lives until Run has returned, so the pointer in the stash is valid while
// scripts run, and each page starts with fresh state.
PageStatus RunPage(const PageOptions& options) { return PageRun(options).Run(); }

}  // namespace qvt::webpage
