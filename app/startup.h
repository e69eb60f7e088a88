// Start-up: the decisions taken before the wizard opens, and the life of the
// process around the wizard.
#pragma once

#include <string>

#include "core/run_outcome.h"
#include "core/setup_state.h"

// The run mode from the process's wide command line: full-silent switches
// win wherever they stand; unknown arguments are ignored.
RunMode ParseRunMode();

// "/LOG=path" from the command line (any case of "/LOG="), or empty text.
std::string ParseLogPath();

// "/Plan" (whole argument, any case) or "/Plan=path": the run records what
// it would change instead of changing it, into the plan file (`path`, empty
// for DUDiReza_Plan.txt beside the log; a name ending in ".json" gets JSON).
bool ParsePlanSwitch(std::string* path);

// Whether a path names a device rather than a file (CON, NUL, COM1, LPT1 and
// the like, whatever their folder or extension; "\\.\..."; a "\\?\" path
// that is neither a drive's nor a share's): a log or plan written there would
// go to the device.
bool IsDevicePath(const std::string& path);

// Where the log goes when none is named: the temporary folder; for a run as
// SYSTEM the one only SYSTEM and administrators reach (GetTempPath2A) or,
// where Windows lacks it, the Windows folder's Logs (C:\Windows\Temp is open
// to every user). Ends with a backslash; empty when none is known.
std::string DefaultLogFolder();

// Sets and returns SetupState.is64BitWindows: the process runs under WOW64
// and both redirection functions exist (their entry points are kept).
bool Probe64BitWindows();

// Write access to a machine-wide provider key, which only an administrator
// has.
bool HasAdminRights();

// Sends message 0x04F0 to the first top-level window that carries the
// watcher marker 0xA5BAADEE in its user data.
void NotifyWatcherWindow();

// The wizard as start-up sees it: constructed before anything else, run
// modally at the end in interactive mode (the silent modes run without it),
// destroyed on every path.
class WizardHost {
  public:
    virtual ~WizardHost() = default;
    // Runs the wizard; answers its modal result (IDOK, IDCANCEL, or -1 when
    // the dialog could not be made).
    virtual int DoModal() = 0;
};

// Steps 2 to 12 of start-up (the caller constructed the wizard). Answers the
// process's exit code.
int InitInstance(WizardHost& wizard);
