// What an installation leaves where a user sees it: the program folder with
// the tools and the uninstaller, the bank's INI file in the public profile,
// the Start-menu folder and desktop shortcut, the product key, the uninstall
// entry, and the two tools that start at log-on. Removal undoes it; the
// names are the product's (product/names.h).
#pragma once

#include <string>

#include "platform/os.h"

// The program files folder of this 32-bit process + "\DUDireza\" (on 64-bit
// Windows the 32-bit program files folder).
std::string InstallFolderPath();

// The "DUDiReza" folder beside the all-users desktop folder (as registered
// under the machine's "Shell Folders"), the INI file in it, and the file's
// name. Answers 0, or the registry error (outputs untouched). Each output
// may be null.
LONG CommonProfileIniPaths(std::string* folder, std::string* file, std::string* name);

// Makes a shell link at `linkPath` to the target, working in the target's
// folder, shown normally, with the icon of `iconPath` at the index. Creates
// the link's folders. Answers whether the link was saved; one that could not
// be made (no COM, no folder, a save that failed) is noted as the run's
// failure.
bool SaveShortcut(const std::string& linkPath, const std::string& target,
                  const std::string& iconPath, int iconIndex);
// Kilobytes of the product's files in the system directories and the
// program folder, as they lie there now.
DWORD PlacedKilobytes();

// Fills the program folder, removes the other editions' leftovers, places
// the INI file and creates the shortcuts of the current language. Answers
// whether every file of the program folder was placed.
bool InstallProgramFolder();
// "TLKVersion" = 5600; the sibling edition's marker value goes.
void WriteProductKey();
// The outcome of the run that ends, beside "TLKVersion" in the product key,
// where deployment tools and inventory scripts read it without a log:
// "LastRunExitCode" (REG_DWORD), "LastRunTime" (ISO 8601 local time) and
// "LastRunLog" (the log's path), "LastRunReason" (the exit code's reason as
// the log's last line gives it). An installation makes the key when it is
// missing; a removal writes only into a key it could not delete (no key
// means not installed).
void WriteLastRunRecord(int exitCode, const std::string& reason, const std::string& logPath);
// The uninstall entry of the Windows program list.
void WriteUninstallEntry();
// Starts the certificate registration tool and the key management tool and
// enters each for log-on start.
void StartTools();
