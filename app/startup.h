// Start-up: the decisions taken before the wizard opens, and the life of the
// process around the wizard.
#pragma once

#include <string>

#include "core/run_outcome.h"
#include "core/setup_state.h"

// Where the log goes when none is named: the temporary folder, unless
// others may make or change entries there (SYSTEM's C:\Windows\Temp, and a
// service account's where it is that folder: every user may make files
// there), by its owner and access list; then the one GetTempPath2A gives
// (for SYSTEM C:\Windows\SystemTemp, which only SYSTEM and administrators
// reach) under the same rule; else the Windows folder's Logs. Ends with a
// backslash; empty when none is known.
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
