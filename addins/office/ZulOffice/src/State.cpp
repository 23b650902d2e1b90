#include "State.h"

#include "win/paths.h"

namespace qvt::zuloffice {

ModuleState& State() {
    static ModuleState state;
    return state;
}

void BeginFlow() { State().pendingMessage = 0; }

std::string KeptContainerFor(const std::string& document) {
    ModuleState& state = State();
    if (state.keptContainer.empty()) return {};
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
