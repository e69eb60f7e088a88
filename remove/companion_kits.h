// The companion certificate-authority kits (CFCA with its CryptoKit, and
// GDCA): separate setup programs that installation runs from the work folder
// and removal takes away through their own recorded uninstallers. Every
// program is started silently and waited for without a time limit, one at a
// time; exit codes are not read. Only an existing ".exe" file is ever
// started: a recorded command that names a folder, a document or nothing is
// passed over with a line in the log. An uninstaller found on the machine is
// started only from an absolute path on a fixed disk, in a folder only the
// administrators can change (program_place), held from its check to its
// start; anything else (a share, a relative path, a user's folder, a link
// on the way) is not started, and the run counts the kit it cannot remove
// as a failure. Every program gets a temporary folder of its own and the
// system's search path (child_environment).
#pragma once

#include "platform/os.h"

// The CFCA setup, then the CryptoKit setup, from the work folder.
void RunCompanionSetups();
// The GDCA setup from the work folder (install), or the GDCA uninstaller from
// the 32-bit program files folder (removal).
void RunGdcaKit(bool install);
// Runs the uninstall commands the CFCA kits and CryptoKit recorded. True: the
// two entries taken away before every installation (and at removal); false:
// the three entries only a removal takes away.
void RunCompanionUninstallers(bool beforeEveryInstall);
// A path in double quotes loses its first and last character in place (a lone
// quote leaves empty text). False when the buffer holds no terminating zero.
bool Unquote(char path[MAX_PATH]);
// Unquote, and whether the result names an existing file or folder; a
// command with its own switches never does, so it is not run.
bool UnquoteExistingPath(char path[MAX_PATH]);
