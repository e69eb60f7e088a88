// Older editions: refuse to install over the manager edition or a higher
// version, and remove the three former editions without asking.
#pragma once

// True to go on, false to stop the program.
bool CheckOlderEditions(bool uninstallMode);
bool IsHigherVersionInstalled();
// Finds a top-level window by its exact title and sends it WM_COMMAND with
// the command number (waiting until it is handled).
void CloseToolWindow(const char* title, unsigned command);
