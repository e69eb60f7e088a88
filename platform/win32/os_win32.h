// Pieces of the Windows binding that the process entry uses.
#pragma once

// First thing at start: the elevated setup is often started from a Downloads
// folder, where anyone may have left a library with a system library's name.
// Restricts the library search path to the system directory
// (SetDefaultDllDirectories where Windows has it, else SetDllDirectoryA("")).
void RestrictLibrarySearch();
