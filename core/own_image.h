// The running program's own file. An installation leaves a copy of itself in
// the program folder as the uninstaller, which the uninstall entry starts
// elevated. The copy is read through a handle opened at start-up that
// denies everyone writing, deleting or renaming the file while the setup
// runs: whoever owns the folder the setup was started from (a Downloads
// folder) cannot swap another program in under its name, and the
// uninstaller is the setup that runs, byte for byte.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

namespace own_image {

// Opens the file at `modulePath`; false (logged) when it cannot be opened
// so. Called once, at start-up of an installation.
bool Open(const std::string& modulePath);
// Whether the file is held.
bool IsOpen();
// Copies the file's bytes to `target` (created or truncated): false when
// the file is not held or a read or write fails (a partial target is
// deleted); the last error tells why.
bool CopyTo(const std::string& target);
// The file's bytes, read through the held handle; false when it is not
// held or cannot be read whole.
bool ReadAll(std::vector<BYTE>* bytes);
// Lets the file go (and forgets it: tests).
void Close();

}  // namespace own_image
