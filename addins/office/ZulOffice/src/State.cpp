/*
 * Holds the single ModuleState and cleans up the files it names: listed temporary files are
 * shredded, a kept container is deleted when dropped or asked for under another document.
 */
#include "State.h"

#include "ZulOfficeApp.h"
#include "win/paths.h"

namespace qvt::zuloffice {

ModuleState::~ModuleState() {
    for (const std::string& file : toShred) ShredFile(file.c_str()) || DeleteFile(file.c_str());
}

void ShredTemporaryFiles() {
    ModuleState& state = State();
    for (const std::string& file : state.toShred) {
        ShredFile(file.c_str()) || DeleteFile(file.c_str());
    }
    // Emptied so that the destructor does not go over the same paths again.
    state.toShred.clear();
}

ModuleState& State() {
    static ModuleState state;
    return state;
}

void BeginFlow() { State().pendingMessage = 0; }

std::string KeptContainerFor(const std::string& document) {
    ModuleState& state = State();
    if (state.keptContainer.empty()) return {};
    // Compared as exact text: "C:\a.doc" and "c:\A.doc" count as different documents, and the
    // container goes.
    if (state.keptFor != document) {
        DropKeptContainer();
        return {};
    }
    return state.keptContainer;
}

void DropKeptContainer() {
    ModuleState& state = State();
    if (!state.keptContainer.empty()) DeleteFile(state.keptContainer.c_str());
    state.keptContainer.clear();
    state.keptFor.clear();
    state.kept = false;
}

}  // namespace qvt::zuloffice
