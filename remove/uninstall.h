// The uninstall sequence: takes away what the list of an installation says
// a removal takes (running programs first; then folders and shortcuts, the
// libraries in the system directories, registry entries; and in the last
// step the uninstall entry and the program folder), with the removal's own
// leftovers of earlier versions. Best effort throughout: nothing is shown,
// no step stops for a failure; what is in use goes at the next restart.
// What the list keeps stays: the browser plug-in with its registration and
// preference files, and the COM servers with theirs.
#pragma once

#include "core/setup_state.h"
#include "product/item_list.h"

// The product's part of the sequence, in order: stop the product's
// programs, folders, system files, registry entries. The uninstall entry and
// the program folder with the uninstaller wait for RemoveUninstaller.
void UninstallProduct(const SetupState& facts);
// The folders the list removes (the profile's INI folder, the Start-menu
// folder) and the shortcuts it deletes by themselves (the desktop's).
void RemoveProductFolders(const product::ItemList& list);
// The system directories' files the list deletes (the 64-bit ones from the
// 64-bit system directory, redirection off) and the libraries of earlier
// versions where they exist.
void RemoveSystemFiles(const product::ItemList& list);
// The values the list deletes by themselves (the log-on values), then the
// keys it deletes (the product key, the provider keys in each view).
void RemoveRegistryEntries(const product::ItemList& list);
// The last step of a removal, after the companion kits: the uninstall entry,
// then the program folder with the running uninstaller. Until then the entry
// names an uninstaller that is there, so a removal that was stopped (a power
// cut, a deployment tool ending it) can be run again from Programs and
// Features or by the same command line.
void RemoveUninstaller(const SetupState& facts);
// Whether the last RemoveUninstaller kept the entry and its uninstaller: the
// self-removal is then not started, since it would delete that uninstaller.
bool UninstallerKept();
