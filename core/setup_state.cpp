#include "core/setup_state.h"

SetupState& State() {
    static SetupState state;
    return state;
}

namespace {

thread_local int t_redirectionOff = 0;

}  // namespace

RedirectionOff::RedirectionOff() {
    SetupState& state = State();
    if (state.is64BitWindows && state.disableRedirection) {
        active_ = state.disableRedirection(&previous_) != FALSE;
        t_redirectionOff += active_;
    }
}

RedirectionOff::~RedirectionOff() {
    if (active_) {
        State().revertRedirection(previous_);
        --t_redirectionOff;
    }
}

bool RedirectionOff::IsOff() {
    return t_redirectionOff > 0;
}
