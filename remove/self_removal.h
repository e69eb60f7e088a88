// Self-removal: a running program cannot delete its own file, so the
// uninstaller hands its path to the payload's self-delete library, hosted by
// rundll32 in a process of its own, which deletes the file once the
// uninstaller has ended.
#pragma once

// Writes the self-delete library into a folder of its own that this run
// makes new (never a file found at a known name in the shared temporary
// folder), proves it, schedules the library and its folder for deletion at
// the next restart, and starts it; waits for nothing.
void LaunchSelfRemoval();
