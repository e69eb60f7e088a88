// The uninstall sequence: takes away what an installation left on the
// machine (running programs, folders and shortcuts, the libraries in the
// system directories, registry entries). Best effort throughout: nothing is
// shown, no step stops for a failure; what is in use goes at the next
// restart. The browser plug-in with its registration and preference file,
// and the COM libraries, stay.
#pragma once

// The product's part of the sequence, in order: stop the product's
// programs, folders, system files, registry entries. The uninstall entry and
// the program folder with the uninstaller wait for RemoveUninstaller.
void UninstallProduct();
// The profile's INI folder, the Start-menu folder and the desktop shortcut
// of the current language's title.
void RemoveProductFolders();
// The manifest's system libraries (the 64-bit set from the native system
// directory on 64-bit Windows) and three legacy libraries where they exist.
void RemoveSystemFiles();
// The Run values, the product key and the provider keys (in both registry
// views on 64-bit Windows).
void RemoveRegistryEntries();
// The last step of a removal, after the companion kits: the uninstall entry,
// then the program folder with the running uninstaller. Until then the entry
// names an uninstaller that is there, so a removal that was stopped (a power
// cut, a deployment tool ending it) can be run again from Programs and
// Features or by the same command line.
void RemoveUninstaller();
// Whether the last RemoveUninstaller kept the entry and its uninstaller: the
// self-removal is then not started, since it would delete that uninstaller.
bool UninstallerKept();
