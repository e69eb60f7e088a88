// What this run is asked to do, read once at start-up: the run mode, where
// the log and a plan go (from the command line) and whether the program runs
// as the uninstaller (from its own path). Nothing else splits the command
// line.
#pragma once

#include <string>
#include <vector>

#include "core/setup_state.h"

struct RunRequest {
    RunMode mode = RunMode::Interactive;
    // "/LOG=path" (an ASCII path); empty: the default place.
    std::string logPath;
    // "/Plan" or "/Plan=path" (an ASCII path; empty: beside the log).
    bool plan = false;
    std::string planPath;
    // "/Verify" or "/Verify=path" (an ASCII path; empty: beside the log):
    // compare the machine with the installation and report, changing
    // nothing. "/Repair": restore what differs, then report. Either one
    // makes the run a check of the installation, whatever the program's name.
    bool verify = false;
    std::string verifyPath;
    bool repair = false;
    // The program's own path, and whether it holds "Uninstall.exe" (exact
    // case, anywhere): the program runs as the uninstaller.
    std::string modulePath;
    bool removal = false;
};

// The request of the arguments after the program's name (as the command line
// splits them) and the program's path. Every argument is compared as a whole
// word: a full-silent switch wins over a silent one wherever it stands
// ("/FS" in any case, "/FULLSILENT", "/FullSilent"; "/SILENT", "/Silent",
// "/S" and "-S" in any case); "/LOG=" and "/Plan" in any case; the last of
// each counts; a path that is not plain ASCII is not taken.
RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments,
                           const std::string& modulePath);

// Splits the process's command line (once) and reads the program's path. A
// command line that cannot be split asks for nothing: interactive, defaults.
RunRequest ReadRunRequest();

// Whether a path names a device rather than a file (CON, NUL, COM1, LPT1 and
// the like, whatever their folder or extension; "\\.\..."; a "\\?\" path
// that is neither a drive's nor a share's): a log or plan written there would
// go to the device.
bool IsDevicePath(const std::string& path);

// Whether a report named so is written as JSON (its name ends in ".json", in
// any case).
bool NamesJsonFile(const std::string& path);
