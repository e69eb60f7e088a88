// Who may have made a file the setup writes its output to.
#pragma once

#include <string>

#include "platform/os.h"

// Whether the setup may write its output (the log, a plan, a report) into a
// file that is there already: its owner is one a standard user cannot give a
// file (the run's own account, the Administrators, SYSTEM). A file on a share
// is the share's to judge: its owner is the server's account of whoever made
// it (for SYSTEM, the computer's account), which this computer cannot tell.
bool OutputOwnerTrusted(HANDLE file, const std::string& path);
