#include "core/setup_state.h"

SetupState& State() {
    static SetupState state;
    return state;
}

RedirectionOff::RedirectionOff() {
    SetupState& state = State();
    if (state.is64BitWindows && state.disableRedirection) {
        active_ = state.disableRedirection(&previous_) != FALSE;
    }
}

RedirectionOff::~RedirectionOff() {
    if (active_)
        State().revertRedirection(previous_);
}
