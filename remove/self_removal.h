// Self-removal: a running program cannot delete its own file, so the
// uninstaller hands its path to the payload's self-delete library, hosted by
// rundll32 in a process of its own, which deletes the file once the
// uninstaller has ended.
#pragma once

// Writes the self-delete library to the temporary folder and starts it;
// waits for nothing and reports nothing.
void LaunchSelfRemoval();
