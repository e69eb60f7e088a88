// Staging: the private work folder that holds the whole payload and the
// uninstaller copy before anything is placed on the system.
#pragma once

#include <string>

// Full path of the work folder, ending with a backslash; empty until staging
// ran (and in a removal run).
const std::string& WorkFolder();
void StageWorkFolder();
// Ends the product's running programs: six sweeps by name over one process
// snapshot.
bool StopProductPrograms();
// For tests: forgets the work folder and own path (OwnModulePath).
void ResetStaging();
