// The Mozilla browser plug-in: its default-preference file in every Firefox
// installation found, and its machine-wide plug-in registration. The plug-in
// library itself is a system file (placed with the 32-bit set).
#pragma once

#include <string>
#include <vector>

// Appends the install folders of the Firefox versions registered in the
// 32-bit registry view ("Mozilla Firefox\<version>\Main", value "Install
// Directory"), or, when no such key exists, the "Path" of firefox.exe's App
// Paths entry. Answers false (list unchanged) when neither source exists.
// Duplicates stay.
bool FindFirefoxFolders(std::vector<std::string>* folders);

// Copies the preference file from the work folder into each Firefox folder's
// "defaults\pref"; a folder without one is passed over.
void PlaceFirefoxPreferences();

// Writes the plug-in key (description, path, product name, vendor, the
// plug-in file's version) and its MIME type sub-key in the 32-bit view.
void RegisterBrowserPlugin();
