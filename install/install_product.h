// The installation step: puts the staged product in place, and the first
// placement of it, the libraries of the Windows system directories with the
// registration of the COM libraries.
#pragma once

#include <string>

// The fixed sequence of installation sub-steps; none looks at another's
// result: stop the product's programs, system files, program folder,
// product key, uninstall entry, tools, browser plug-in, providers.
void InstallProduct();

// Copies the 32-bit libraries and COM libraries into the system directory
// (each COM library registered before the next is copied), places the
// Firefox preference file, and on 64-bit Windows copies and registers the
// 64-bit sets with redirection off, turning it back afterwards.
void InstallSystemFiles();

// Writes the three provider keys (image path, implementation path,
// signature, provider type) in the 32-bit view, then on 64-bit Windows with
// the 64-bit libraries in the 64-bit view. Existing keys are reused; their
// other values stay.
void RegisterProviders();

// Leaves the silent registration of one COM library by the registration
// server of the system directory in reach (the native one while redirection
// is off) to the side thread: the run goes on at once, and ends only once
// the registration ended, so that the installation is whole when its
// process ends (a check right after finds the class registered).
void RegisterComServer(const std::string& libraryPath);
// Registers one COM library so, on the calling thread, and waits for the
// server's end (a minute at most); false when it could not be started or
// did not end in time.
bool RegisterComServerAndWait(const std::string& libraryPath);
