#include "core/setup_state.h"

SetupState& State() {
    static SetupState state;
    return state;
}

namespace {

thread_local int t_redirectionOff = 0;

}  // namespace

RedirectionOff::RedirectionOff() {
    if (State().is64BitWindows) {
        active_ = os::Wow64DisableWow64FsRedirection(&previous_) != FALSE;
        t_redirectionOff += active_;
    }
}

RedirectionOff::~RedirectionOff() {
    if (active_) {
        os::Wow64RevertWow64FsRedirection(previous_);
        --t_redirectionOff;
    }
}

bool RedirectionOff::IsOff() {
    return t_redirectionOff > 0;
}
