// What a run could not do, gathered for the process's exit code. The steps
// stay best effort (none stops for a failure); they only note here what an
// administrator must hear about.
#pragma once

#include <string>

// Exit codes that deployment tools understand (Windows Installer's).
enum ExitCode : int {
    kExitSuccess = 0,
    kExitNoAdminRights = 740,
    kExitUserCancelled = 1602,
    kExitRunFailures = 1603,
    // A check of the installation: nothing of the product is installed.
    kExitNotInstalled = 1605,
    // A check of the installation: installed, but not as this setup places
    // it (Windows Installer's "the configuration data of this product is
    // corrupt").
    kExitDrifted = 1610,
    kExitAlreadyRunning = 1618,
    kExitRefused = 1638,
    kExitBadCommandLine = 1639,
    kExitRestartRequired = 3010,
};

namespace run_outcome {

// A file of the manifest, a product file or folder, or a registry value of
// the product could not be placed or removed (neither now nor at restart).
void NoteFailure(const char* what, const std::string& target);
// A failure that running again cannot mend on this Windows (it lacks what
// the step needs): counted as any failure, and also apart.
void NoteLastingFailure(const char* what, const std::string& target);
// Something the run meant to remove still stands at its place until the
// next restart (its removal was scheduled, not merely moved aside).
void NoteRestartPending(const std::string& target);
// The run stopped before it placed anything (its payload could not be
// staged); the reason is the run's exit reason.
void NoteRunStopped(const std::string& reason);
// The run reached its finished look.
void NoteRunCompleted();

bool RunCompleted();
int FailureCount();
// The failures among them that running again cannot mend.
int LastingFailureCount();
bool RestartPending();
// Why the run stopped; empty when it did not.
std::string StoppedReason();
// Forgets everything (a new run, or a test).
void Reset();

}  // namespace run_outcome

// The exit code of a run that has done its steps, from what they noted:
// failures (or a stop) before a restart needed, before success.
int CompletedRunExitCode();
// The exit code for the wizard's modal result: the run's code when a run
// completed (whatever closed the wizard afterwards), else cancelled.
int RunExitCode(int modalResult);
std::string RunExitReason(int modalResult);
// The finished page's status text for a run that ended with `exitCode`, an
// installation's or (`removal`) a removal's: done, a restart needed to finish
// (3010), or not completed (1603, and any code but these) with the log's
// path, `logPath`, for support to ask for.
std::string FinishedStatus(int exitCode, bool removal, const std::string& logPath);
// Records the code and its reason as the last line of the log; answers the
// code.
int FinishRun(int code, const std::string& reason);
