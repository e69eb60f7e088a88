/*
 * Holds the one process-wide SetupState behind a read-only and a writable accessor, and counts per
 * thread how many RedirectionOff objects switched redirection off.
 */
#include "core/setup_state.h"

namespace {

SetupState g_state;

}  // namespace

const SetupState& Facts() {
    return g_state;
}

SetupState& State() {
    return g_state;
}

namespace {

thread_local int t_redirectionOff = 0;

}  // namespace

RedirectionOff::RedirectionOff() : RedirectionOff(true) {}

RedirectionOff::RedirectionOff(bool when) {
    if (when && Facts().is64BitWindows) {
        active_ = os::Wow64DisableWow64FsRedirection(&previous_) != FALSE;
        // Adds one only when the switch succeeded, so IsOff stays false after a failed call.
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
