// Registering a COM server: the silent registration by the registration
// server of the system directory in reach (the 64-bit one while
// redirection is off), for the installation and the repair.
#pragma once

#include <string>

// Leaves the registration of one COM library to the side thread: the run
// goes on at once, and ends only once the registration ended, so that the
// installation is whole when its process ends (a check right after finds
// the class registered).
void RegisterComServer(const std::string& libraryPath);
// Registers one COM library so, on the calling thread, and waits for the
// server's end (a minute at most); false when it could not be started or
// did not end in time.
bool RegisterComServerAndWait(const std::string& libraryPath);
