// The host's globals. Native functions work in a body that leaves a value or an error on the
// stack and returns; the error is thrown (by longjmp) only once no C++ object is alive.
#include "host.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "scriptbridge/bridge.h"
#include "ui/commctrl.h"
#include "win/files.h"
#include "win/strings.h"

namespace qvt::script {
namespace {

// Gives scripts the globals host and ui as native Duktape functions. InstallHost keeps a pointer
// to the HostState and the shared prototype of the ui.on chains in the global stash, where later
// calls find them. A chain object carries its dialog's template id, and its methods enter through
// ChainAction, which picks a row of kActions and lets Queue add the step to the test script. Steps
// that write files report failures into the same HostState, which must outlive them. The keys are
// hidden symbols, so a script listing an object's properties does not see them.
constexpr const char* kStateKey = DUK_HIDDEN_SYMBOL("qvtHost");
constexpr const char* kExitKey = DUK_HIDDEN_SYMBOL("qvtExit");
constexpr const char* kChainKey = DUK_HIDDEN_SYMBOL("qvtChain");
constexpr const char* kTemplateKey = DUK_HIDDEN_SYMBOL("qvtTemplate");
constexpr const char* kActionKey = DUK_HIDDEN_SYMBOL("qvtAction");

// Tells Finish whether the value on top of the stack is the result or the error to throw.
enum class Outcome { Value, Error };

// Callers run the body as this call's argument, so its strings and vectors are already destroyed
// when duk_throw jumps away. Returning 1 hands the top of the stack to the script.
duk_ret_t Finish(duk_context* context, Outcome outcome) {
    if (outcome == Outcome::Error) {
        return duk_throw(context);
    }
    return 1;
}

// InstallHost must have run on this heap, as the pointer is used without a check. Both pushed
// values are popped, so the caller's stack indices still hold.
HostState& StateOf(duk_context* context) {
    duk_push_global_stash(context);
    duk_get_prop_string(context, -1, kStateKey);
    auto* state = static_cast<HostState*>(duk_get_pointer(context, -1));
    duk_pop_2(context);
    return *state;
}

// The text of the value at `index` as UTF-8 (ToString, which may not throw here).
std::string Text(duk_context* context, duk_idx_t index) {
    // Converts a copy, because duk_safe_to_string replaces the value in place and the argument
    // must keep its type.
    duk_dup(context, index);
    duk_safe_to_string(context, -1);
    std::string text = win::Utf16ToUtf8(scriptbridge::ScriptUnits(context, -1));
    duk_pop(context);
    return text;
}

Outcome Fail(duk_context* context, const std::string& description) {
    scriptbridge::PushScriptError(context, E_FAIL, description);
    return Outcome::Error;
}

duk_ret_t Echo(duk_context* context) {
    std::string line;
    const duk_idx_t count = duk_get_top(context);
    for (duk_idx_t i = 0; i < count; ++i) {
        if (i != 0) {
            line += ' ';
        }
        line += Text(context, i);
    }
    line += '\n';
    // Written by length, so a zero character inside the text does not cut the line short. The
    // flush keeps the order right against output written by other means.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

// The code is recorded before the throw, so it survives a script that catches it; a later call
// overwrites it. An argument that is not a number counts as 0. The thrown object carries kExitKey,
// by which IsExit tells it from an ordinary error.
duk_ret_t Exit(duk_context* context) {
    StateOf(context).exitCode = duk_is_number(context, 0) ? duk_get_int(context, 0) : 0;
    duk_push_object(context);
    duk_push_true(context);
    duk_put_prop_string(context, -2, kExitKey);
    return duk_throw(context);
}

Outcome ReadBytesBody(duk_context* context) {
    const std::string path = Text(context, 0);
    // A regular file of at most 1 GiB: a folder or a device is refused as unreadable.
    constexpr size_t kLargestFile = size_t{1} << 30;
    std::vector<uint8_t> data;
    if (const DWORD error = win::ReadRegularFile(path, kLargestFile, data);
        error != ERROR_SUCCESS) {
        return Fail(context, "readBytes: cannot read \"" + path + "\"" +
                                 (error == ERROR_ACCESS_DENIED && win::PathExists(path)
                                      ? ": not a regular file"
                                      : ""));
    }
    // The bytes are copied into memory the script heap owns, since the vector ends with this
    // function. The Uint8Array view pushed next lies on top and becomes the result.
    void* buffer = duk_push_fixed_buffer(context, data.size());
    std::copy(data.begin(), data.end(), static_cast<char*>(buffer));
    duk_push_buffer_object(context, -1, 0, data.size(), DUK_BUFOBJ_UINT8ARRAY);
    return Outcome::Value;
}

duk_ret_t ReadBytes(duk_context* context) { return Finish(context, ReadBytesBody(context)); }

Outcome WriteBytesBody(duk_context* context) {
    const std::string path = Text(context, 0);
    const std::string data = scriptbridge::ScriptBytes(context, 1);
    const DWORD error = win::ReplaceFile(path, data, 0644);
    if (error != ERROR_SUCCESS) {
        return Fail(context, "writeBytes: cannot write \"" + path + "\" (error " +
                                 std::to_string(error) + ")");
    }
    // Finish returns the top of the stack, so even a call without a result has to push something.
    duk_push_undefined(context);
    return Outcome::Value;
}

duk_ret_t WriteBytes(duk_context* context) { return Finish(context, WriteBytesBody(context)); }

// ---- The dialog script --------------------------------------------------------------------

Outcome On(duk_context* context) {
    if (!duk_is_number(context, 0)) {
        return Fail(context, "ui.on takes a dialog's template id");
    }
    const duk_uint_t dialog = duk_get_uint(context, 0);
    duk_push_object(context);
    duk_push_global_stash(context);
    duk_get_prop_string(context, -1, kChainKey);
    // The stack holds the chain, the stash and the prototype, which puts the chain at -3. This
    // call pops the prototype, so one more pop removes the stash.
    duk_set_prototype(context, -3);
    duk_pop(context);
    duk_push_uint(context, dialog);
    duk_put_prop_string(context, -2, kTemplateKey);
    return Outcome::Value;
}

duk_ret_t UiOn(duk_context* context) { return Finish(context, On(context)); }

// One action of a chain: the arguments it takes and what it queues.
enum class Action {
    Click,
    Check,
    Type,
    SelectRow,
    DblclickRow,
    SelectCombo,
    SelectTree,
    File,
    Msgbox,
    Screenshot,
    Dump
};

// `arguments` is the count Duktape fixes for the function: missing arguments are filled with
// undefined and extra ones dropped.
struct ActionInfo {
    const char* name;
    Action action;
    duk_idx_t arguments;
};

// A row's position is its identity: InstallHost stores it in the function and ChainAction reads it
// back. Each new row also needs a case in Queue.
constexpr ActionInfo kActions[] = {
    {"click", Action::Click, 1},
    {"check", Action::Check, 2},
    {"type", Action::Type, 2},
    {"selectRow", Action::SelectRow, 2},
    {"dblclickRow", Action::DblclickRow, 2},
    {"selectCombo", Action::SelectCombo, 2},
    {"selectTree", Action::SelectTree, 2},
    {"file", Action::File, 1},
    {"msgbox", Action::Msgbox, 2},
    {"screenshot", Action::Screenshot, 1},
    {"dump", Action::Dump, 1},
};

// Writes a file for the dialog script; a failure is the run's.
void WriteForDialog(HostState& state, const std::string& path, const std::string& data,
                    const char* what) {
    // Recorded and not thrown, because the dump is written when the step plays and not in the
    // script's call to dump. The program then ends with status 3, unless an uncaught error comes
    // first.
    if (win::ReplaceFile(path, data, 0644) != ERROR_SUCCESS) {
        state.dialogFailures.push_back(std::string(what) + ": cannot write \"" + path + "\"");
    }
}

Outcome Queue(duk_context* context, const ActionInfo& info) {
    HostState& state = StateOf(context);
    duk_push_this(context);
    duk_get_prop_string(context, -1, kTemplateKey);
    const bool chained = duk_is_number(context, -1);
    const UINT dialog = duk_get_uint(context, -1);
    duk_pop(context);  // leaves `this`, the chain's result
    const std::string name = info.name;
    if (!chained) {
        return Fail(context, name + " is an action of ui.on(TEMPLATE)");
    }
    // For actions with one argument, index 1 is the `this` pushed above, so textAt1, numberAt1 and
    // number mean nothing there and their cases do not use them.
    const bool textAt1 = duk_is_string(context, 1);
    const bool numberAt0 = duk_is_number(context, 0);
    const bool numberAt1 = duk_is_number(context, 1);
    const int id = duk_get_int(context, 0);
    const int number = duk_get_int(context, 1);
    // The four exceptions start with a path or a text, so a number is not demanded of them.
    const bool firstNeedsId = info.action != Action::File && info.action != Action::Msgbox &&
                              info.action != Action::Screenshot && info.action != Action::Dump;
    if (firstNeedsId && !numberAt0) {
        return Fail(context, name + ": the first argument is a control id");
    }
    ui::Script& script = ui::TestScript();
    ui::Script::Steps steps = script.On(dialog);
    switch (info.action) {
        case Action::Click:
            steps.Click(id);
            break;
        case Action::Check:
            steps.Check(id, number != 0);
            break;
        case Action::Type:
            steps.Type(id, Text(context, 1));
            break;
        case Action::SelectRow:
            // A string picks the row by its text and a number by its index: "2" looks for that
            // text, 2 takes the row with that index.
            textAt1 ? steps.SelectRow(id, Text(context, 1)) : steps.SelectRow(id, number);
            break;
        case Action::DblclickRow:
            textAt1 ? steps.DoubleClickRow(id, Text(context, 1)) : steps.DoubleClickRow(id, number);
            break;
        case Action::SelectCombo:
            textAt1 ? steps.Pick(id, Text(context, 1)) : steps.Pick(id, number);
            break;
        case Action::SelectTree:
            steps.SelectTreeItem(id, Text(context, 1));
            break;
        case Action::File:
            // file(null), or file() with its argument filled in as undefined, cancels the dialog
            // instead of naming a file.
            if (duk_is_null_or_undefined(context, 0)) {
                script.CancelFileDialog();
            } else {
                script.AnswerFileDialog(Text(context, 0));
            }
            break;
        case Action::Msgbox:
            if (!numberAt1) {
                return Fail(context, "msgbox: the answer is a button id");
            }
            script.ExpectMessageBox(Text(context, 0), number);
            break;
        case Action::Screenshot: {
            // Tested while queueing, so the error is thrown at the script's own line and not when
            // the dialog plays.
            if (ui::CurrentBackend() != ui::BackendKind::Qt) {
                return Fail(context, "screenshot: only the Qt backend shows dialogs to take");
            }
            // The path is captured by value because the step outlives this call; the state is
            // captured by reference because it outlives the heap.
            steps.Do([&state, path = Text(context, 0)](HWND window) {
                if (!ui::SaveScreenshot(window, path)) {
                    state.dialogFailures.push_back("screenshot: cannot save \"" + path + "\"");
                }
            });
            break;
        }
        case Action::Dump:
            steps.Inspect([&state, path = Text(context, 0)](const ui::WindowSnapshot& snapshot) {
                WriteForDialog(state, path, DumpSnapshot(snapshot), "dump");
            });
            break;
    }
    return Outcome::Value;
}

// One native function serves the whole table: "type" is row 2, so its function object holds 2 and
// Queue receives Action::Type. The pops matter, as Queue reads the arguments by position and
// pushes `this` right after them.
duk_ret_t ChainAction(duk_context* context) {
    duk_push_current_function(context);
    duk_get_prop_string(context, -1, kActionKey);
    const duk_uint_t index = duk_get_uint(context, -1);
    duk_pop_2(context);
    return Finish(context, Queue(context, kActions[index]));
}

// Keeps each text on one line of the dump. The unsigned byte matters: as a signed char, the bytes
// of UTF-8 letters would be negative and pass for control characters; so they are copied
// unchanged. Byte 7 becomes \x07.
void Quote(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Lists the children, not the window itself. Nested controls follow their parent's rows without
// indentation, so the dump does not show the nesting. An enabled, visible, unchecked control gives
// a line such as: 5 Edit 1 1 0 "abc".
void DumpControls(std::string& out, const ui::WindowSnapshot& window) {
    for (const ui::WindowSnapshot& control : window.children) {
        out += std::to_string(control.id) + ' ' + control.className + ' ' +
               (control.enabled ? '1' : '0') + ' ' + (control.visible ? '1' : '0') + ' ' +
               std::to_string(control.check) + ' ';
        Quote(out, control.text);
        out += '\n';
        for (size_t row = 0; row < control.items.size(); ++row) {
            const ui::ItemSnapshot& item = control.items[row];
            // The mark has no space after it because each cell brings its own: row 0, selected,
            // with cells a and b, reads: row 0 * "a" "b".
            out += "  row " + std::to_string(row) + ((item.state & LVIS_SELECTED) ? " *" : "");
            for (const std::string& cell : item.cells) {
                out += ' ';
                Quote(out, cell);
            }
            out += '\n';
        }
        for (size_t entry = 0; entry < control.entries.size(); ++entry) {
            // Compared as int, so a negative curSel matches no entry and none is marked.
            out += "  entry " + std::to_string(entry) +
                   (static_cast<int>(entry) == control.curSel ? " * " : " ");
            Quote(out, control.entries[entry]);
            out += '\n';
        }
        for (const ui::TreeItemSnapshot& item : control.treeItems) {
            out += "  item " + std::to_string(item.depth) + (item.selected ? " * " : " ");
            Quote(out, item.text);
            out += '\n';
        }
        DumpControls(out, control);
    }
}

// Expects the receiving object on top of the stack and leaves it there, so calls can follow one
// another.
void PutFunction(duk_context* context, const char* name, duk_c_function function,
                 duk_idx_t arguments) {
    duk_push_c_function(context, function, arguments);
    duk_put_prop_string(context, -2, name);
}

}  // namespace

std::string DumpSnapshot(const ui::WindowSnapshot& dialog) {
    std::string out;
    DumpControls(out, dialog);
    return out;
}

// Anything but an object is turned away first, since reading a property of undefined or null would
// throw. Where the mark is absent, duk_get_boolean gives false.
bool IsExit(duk_context* context, duk_idx_t index) {
    if (!duk_is_object(context, index)) {
        return false;
    }
    duk_get_prop_string(context, index, kExitKey);
    const bool exit = duk_get_boolean(context, -1);
    duk_pop(context);
    return exit;
}

void InstallHost(duk_context* context, HostState& state) {
    duk_push_global_stash(context);
    // Only the address is stored, so the state must not move while scripts can run.
    duk_push_pointer(context, &state);
    duk_put_prop_string(context, -2, kStateKey);
    // The prototype of every ui.on(...) chain.
    duk_push_object(context);
    for (size_t i = 0; i < std::size(kActions); ++i) {
        duk_push_c_function(context, ChainAction, kActions[i].arguments);
        duk_push_uint(context, static_cast<duk_uint_t>(i));
        duk_put_prop_string(context, -2, kActionKey);
        duk_put_prop_string(context, -2, kActions[i].name);
    }
    duk_put_prop_string(context, -2, kChainKey);
    duk_pop(context);

    duk_push_object(context);
    // Echo takes any number of arguments and counts them itself; the functions below have a fixed
    // count.
    PutFunction(context, "echo", Echo, DUK_VARARGS);
    PutFunction(context, "exit", Exit, 1);
    PutFunction(context, "readBytes", ReadBytes, 1);
    PutFunction(context, "writeBytes", WriteBytes, 2);
    // duk_push_array returns an index counted from the bottom, which stays right while strings are
    // pushed above the array.
    const duk_idx_t args = duk_push_array(context);
    for (size_t i = 0; i < state.args.size(); ++i) {
        duk_push_lstring(context, state.args[i].data(), state.args[i].size());
        duk_put_prop_index(context, args, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(context, -2, "args");
    duk_put_global_string(context, "host");

    duk_push_object(context);
    PutFunction(context, "on", UiOn, 1);
    duk_put_global_string(context, "ui");
}

}  // namespace qvt::script
