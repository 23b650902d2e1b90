// The script host's globals: `host` (echo, args, exit, readBytes, writeBytes) and `ui` (the
// dialog script), and what a run left behind for its exit status.
#pragma once

#include <duktape.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/script.h"

namespace qvt::script {

struct HostState {
    std::vector<std::string> args;
    std::optional<int> exitCode;              // host.exit was called
    std::vector<std::string> dialogFailures;  // what the dialog script player reported
};

// Defines `host` and `ui` in the heap's global object; the state must outlive the heap's use.
void InstallHost(duk_context* context, HostState& state);

// Whether a thrown value is the one host.exit throws to end the script.
bool IsExit(duk_context* context, duk_idx_t index);

// The text a dialog's snapshot is dumped as: one control a line, `id class enabled visible
// checked "text"`, each followed by its list rows, list entries and tree items.
std::string DumpSnapshot(const ui::WindowSnapshot& dialog);

}  // namespace qvt::script
