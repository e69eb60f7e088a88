// What an installation leaves where a user sees it: the program folder with
// the tools and the uninstaller, the bank's INI file in the public profile,
// the Start-menu folder and desktop shortcut, the product key, the uninstall
// entry, and the two tools that start at log-on; each walked from the list.
#pragma once

#include <string>

#include "product/item_list.h"

// Fills the program folder from the staged payload in `workFolder`, takes
// away the other editions' leftovers, places the INI file in a folder that
// holds nothing else and creates the shortcuts of the list's language.
// Answers whether every file of the program folder was placed.
bool InstallProgramFolder(const product::ItemList& list, const std::string& workFolder);
// "TLKVersion" = 5600; the sibling edition's marker value goes.
void WriteProductKey(const product::ItemList& list);
// The uninstall entry of the Windows program list.
void WriteUninstallEntry(const product::ItemList& list);
// Starts the certificate registration tool and the key management tool and
// enters each for log-on start.
void StartTools(const product::ItemList& list);
