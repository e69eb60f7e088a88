// Older editions: refuse to install over the manager edition or a higher
// version, and remove the three former editions without asking.
#pragma once

#include "core/catalogue.h"

// One former edition, published under the bank's former name, as start-up
// finds and removes it.
struct FormerEdition {
    // Its key in the uninstall list; present means installed.
    const char* uninstallKey;
    Text windowTitle;
    unsigned closeCommand;  // WM_COMMAND that closes its tool window
    const char* toolProcesses[2];
    const char* runValues[2];
    const char* programFolder;  // "\name" under the program files folder
    Text menuFolder;
    Text menuSubfolder;
    Text desktopShortcut;
};

// True to go on, false to stop the program.
bool CheckOlderEditions(bool uninstallMode);
bool IsHigherVersionInstalled();
// The manager edition is installed (its log-on entry or an uninstall key).
bool ManagerEditionInstalled();
// Removes one former edition where its uninstall key exists; always true.
bool RemoveFormerEdition(const FormerEdition& edition);
