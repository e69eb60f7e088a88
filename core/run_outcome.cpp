#include "core/run_outcome.h"

#include <atomic>

#include "platform/setup_log.h"

namespace run_outcome {
namespace {

// Written by the run thread, read by the start-up thread after the wizard
// has closed.
std::atomic<int> g_failures{0};
std::atomic<bool> g_restartPending{false};
std::atomic<bool> g_runCompleted{false};

}  // namespace

void NoteFailure(const char* what, const std::string& target) {
    g_failures++;
    setup_log::Line("could not %s: %s", what, target.c_str());
}

void NoteRestartPending(const std::string& target) {
    if (!g_restartPending.exchange(true)) {
        setup_log::Line("a restart is needed to finish: %s", target.c_str());
    } else {
        setup_log::Line("also left until the restart: %s", target.c_str());
    }
}

void NoteRunCompleted() {
    g_runCompleted = true;
}
bool RunCompleted() {
    return g_runCompleted;
}
int FailureCount() {
    return g_failures;
}
bool RestartPending() {
    return g_restartPending;
}

void Reset() {
    g_failures = 0;
    g_restartPending = false;
    g_runCompleted = false;
}

}  // namespace run_outcome

int RunExitCode(int modalResult) {
    if (!run_outcome::RunCompleted()) {
        return modalResult == IDCANCEL ? kExitUserCancelled : kExitRunFailures;
    }
    if (run_outcome::FailureCount() > 0)
        return kExitRunFailures;
    if (run_outcome::RestartPending())
        return kExitRestartRequired;
    return kExitSuccess;
}

const char* RunExitReason(int modalResult) {
    if (!run_outcome::RunCompleted()) {
        return modalResult == IDCANCEL ? "the wizard was closed before a run"
                                       : "the wizard could not be shown";
    }
    if (run_outcome::FailureCount() > 0)
        return "the run completed with failures (see above)";
    if (run_outcome::RestartPending())
        return "the run completed; a restart is needed";
    return "the run completed";
}

int FinishRun(int code, const char* reason) {
    setup_log::Line("exit code %d: %s", code, reason);
    return code;
}
