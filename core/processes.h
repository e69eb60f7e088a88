// Ending other programs: the one way the setup ends a running program, by
// the executable names of a process snapshot.
#pragma once

#include <vector>

#include "platform/os.h"

const int kProcessListCapacity = 1024;

// Copies up to *count entries of a process snapshot, in snapshot order.
// Answers 0, or the system error (and *count 0) when no snapshot could be
// taken or walked.
DWORD SnapshotProcesses(int* count, PROCESSENTRY32* list);
// Terminates every running process whose executable name matches one of up
// to four names (null or empty names are skipped) by the prefix rule: the
// shorter of the two names equals the beginning of the other, ignoring ASCII
// case. Never matches an empty process name, and never ends this process.
// Answers whether the last termination succeeded.
bool KillProcessesByName(const char* name1, const char* name2 = nullptr,
                         const char* name3 = nullptr, const char* name4 = nullptr);
// Sweeps of KillProcessesByName, one after the other, over one process
// snapshot: what each sweep ends is what it would end with a snapshot of its
// own, since a process ended by an earlier sweep is not met again (one
// snapshot instead of one per sweep). Answers the last sweep's result.
bool KillProcessesInSweeps(const std::vector<std::vector<const char*>>& sweeps);

// Ends the product's running programs: six sweeps by name over one process
// snapshot.
bool StopProductPrograms();
// Finds a top-level window by its exact title and sends it WM_COMMAND with
// the command number (waiting until it is handled).
void CloseToolWindow(const char* title, unsigned command);
// Sends the product's tool windows (three titles of the current language)
// their close command.
void CloseProductTools();
