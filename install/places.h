// What the machine answers that the list of an installation depends on:
// its system directory, its shell folders, the public profile its Shell
// Folders register, and the Firefox installations with their folders of
// default preferences. Read once by each run that builds the list; nothing
// here changes the machine.
#pragma once

#include <string>
#include <vector>

#include "core/setup_state.h"
#include "platform/os.h"
#include "product/item_list.h"

// The places of this machine, for Windows of these facts.
product::Places ReadPlaces(const SetupState& facts);

// The public profile with its backslash: the parent of the all-users
// desktop as registered under the machine's "Shell Folders" ("Common
// Desktop"), or empty text when the value holds no backslash. Answers 0, or
// the registry error (output untouched).
LONG ReadPublicProfile(std::string* profile);

// Appends the install folders of the Firefox versions registered in the
// 32-bit registry view ("Mozilla Firefox\<version>\Main", value "Install
// Directory"), or, when no such key exists, the "Path" of firefox.exe's App
// Paths entry. Answers false (list unchanged) when neither source exists.
// Duplicates stay.
bool FindFirefoxFolders(std::vector<std::string>* folders);
