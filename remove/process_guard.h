// The running-program guard: ends programs by name, and asks the user to
// close running web browsers before a run.
#pragma once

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
// The browser guard; true to go on. Full-silent runs always go on.
bool CheckRunningBrowsers(bool fullSilent);
