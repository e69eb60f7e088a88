// A check of the installation instead of one: "/Verify" compares the machine
// with what this setup places and reports each difference, changing
// nothing; "/Repair" restores exactly the items that differ from the setup's
// own payload, then checks again. Neither shows a window.
#pragma once

#include <string>

#include "core/setup_state.h"

struct CheckEnding {
    int code;
    std::string reason;
    // A repair ran on an installed product: its outcome goes into the
    // last-run record.
    bool record = false;
};

// Runs the check (`repair`: and the repair) of the installation on Windows
// of these facts and writes its report to
// `reportPath` (JSON when the name ends in ".json"; empty: beside the log),
// headed by `heading`. Exit codes: 0 whole; kExitDrifted (1610) installed
// but drifted; kExitNotInstalled (1605) nothing installed; kExitRefused
// (1638) another edition or a higher version is installed (nothing
// changed); a repair also 3010 when a file in use waits for the restart and
// 1603 when its payload could not be staged.
CheckEnding CheckInstallation(const SetupState& facts, bool repair, const std::string& reportPath,
                              const std::string& heading);
