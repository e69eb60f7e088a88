// Staging: the private work folder that holds the whole payload before
// anything is placed on the system.
#pragma once

#include <string>

// Full path of the work folder, ending with a backslash; empty until staging
// ran (and in a removal run).
const std::string& WorkFolder();
// Makes the work folder new (PrivateFolder) and writes every blob of the
// manifest that applies to this Windows into it, each proven whole and held
// so until the folder is removed: whatever the run later starts, copies or
// registers from the folder is what it wrote. False when that could not be
// done; the log then says why (StagingFailure) and nothing is to be placed.
bool StageWorkFolder();
// Why staging failed; empty when it did not.
const std::string& StagingFailure();
// Lets the staged files go and removes the work folder with them (a link
// found there is removed as a link, never followed). Once: what could not go
// waits for the restart, and a later call has nothing to do.
void RemoveWorkFolder();
// Removes the work folders that runs stopped before their end (a power cut,
// a deployment tool that ended them) left behind; staging does it before it
// makes its own, and a removal does it too.
void RemoveLeftWorkFolders();
// For tests: lets the staged files go and forgets the work folder and own
// path (OwnModulePath).
void ResetStaging();
