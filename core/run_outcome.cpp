#include "core/run_outcome.h"

#include <atomic>

#include "core/catalogue.h"
#include "platform/setup_log.h"

namespace run_outcome {
namespace {

// Written by the run thread, read by the start-up thread after the wizard
// has closed.
std::atomic<int> g_failures{0};
std::atomic<int> g_lastingFailures{0};
std::atomic<bool> g_restartPending{false};
std::atomic<bool> g_runCompleted{false};
// Written once by the run thread before the flag is raised; read after it.
std::string g_stoppedReason;
std::atomic<bool> g_stopped{false};

}  // namespace

void NoteFailure(const char* what, const std::string& target) {
    g_failures++;
    setup_log::Line("could not %s: %s", what, target.c_str());
}

void NoteLastingFailure(const char* what, const std::string& target) {
    g_lastingFailures++;
    NoteFailure(what, target);
}

void NoteRestartPending(const std::string& target) {
    if (!g_restartPending.exchange(true)) {
        setup_log::Line("a restart is needed to finish: %s", target.c_str());
    } else {
        setup_log::Line("also left until the restart: %s", target.c_str());
    }
}

void NoteRunStopped(const std::string& reason) {
    g_failures++;
    if (!g_stopped.load(std::memory_order_acquire)) {
        g_stoppedReason = reason;
        g_stopped.store(true, std::memory_order_release);
    }
    setup_log::Line("the run stops here, nothing placed: %s", reason.c_str());
}

std::string StoppedReason() {
    return g_stopped.load(std::memory_order_acquire) ? g_stoppedReason : std::string();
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
int LastingFailureCount() {
    return g_lastingFailures;
}
bool RestartPending() {
    return g_restartPending;
}

void Reset() {
    g_failures = 0;
    g_lastingFailures = 0;
    g_restartPending = false;
    g_runCompleted = false;
    g_stopped = false;
    g_stoppedReason.clear();
}

}  // namespace run_outcome

int CompletedRunExitCode() {
    if (run_outcome::FailureCount() > 0)
        return kExitRunFailures;
    if (run_outcome::RestartPending())
        return kExitRestartRequired;
    return kExitSuccess;
}

int RunExitCode(int modalResult) {
    if (!run_outcome::RunCompleted()) {
        return modalResult == IDCANCEL ? kExitUserCancelled : kExitRunFailures;
    }
    return CompletedRunExitCode();
}

std::string RunExitReason(int modalResult) {
    if (!run_outcome::RunCompleted()) {
        return modalResult == IDCANCEL ? "the wizard was closed before a run"
                                       : "the wizard could not be shown";
    }
    const std::string stopped = run_outcome::StoppedReason();
    if (!stopped.empty())
        return stopped;
    if (run_outcome::FailureCount() > 0)
        return "the run completed with failures (see above)";
    if (run_outcome::RestartPending())
        return "the run completed; a restart is needed";
    return "the run completed";
}

std::string FinishedStatus(int exitCode, bool removal, const std::string& logPath) {
    if (exitCode == kExitSuccess)
        return Msg(removal ? Text::StatusUninstallDone : Text::StatusInstallDone);
    if (exitCode == kExitRestartRequired)
        return Msg(removal ? Text::StatusUninstallRestart : Text::StatusInstallRestart);
    // The path goes where the text holds "%s". The text is never a format:
    // a path may hold a '%' of its own. Neither GBK nor Big5 has '%' as the
    // second byte of a character, so the placeholder found is a real one.
    std::string text = Msg(removal ? Text::StatusUninstallFailed : Text::StatusInstallFailed);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, logPath);
    return text;
}

int FinishRun(int code, const std::string& reason) {
    setup_log::Line("exit code %d: %s", code, reason.c_str());
    return code;
}
