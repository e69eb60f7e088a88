// What an installation leaves where a user sees it: the program folder with
// the tools and the uninstaller, the bank's INI file in the public profile,
// the Start-menu folder and desktop shortcut, the product key, the uninstall
// entry, and the two tools that start at log-on. Removal undoes it and reads
// the same names from here.
#pragma once

#include <string>

#include "platform/os.h"

// Registry keys of the product, under HKEY_LOCAL_MACHINE (32-bit view).
extern const char kProductKeyPath[];    // "Software\DUDireza"
extern const char kUninstaller[];       // "Uninstall.exe", in the program folder
extern const char kUninstallKeyPath[];  // the uninstall entry "DUDiReza_V4"
extern const char kRunKeyPath[];        // the machine's log-on programs
// The value of the uninstall entry by which the MSI package that wraps the
// setup names itself (its product code) while it stands for the product in
// Programs and Features (it also hides the entry: "SystemComponent" = 1).
extern const char kWrapperMarkValue[];  // "InstalledByMsi"
const DWORD kProductVersion = 5600;     // "TLKVersion"; larger means newer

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
// The shortcut names of the key tool and the uninstaller in the Start-menu
// folder, with a backslash in front, as bytes of the language's ANSI code
// page (GBK for Simplified, Big5 for Traditional Chinese): "Key符管理" and
// "卸载" / "卸載".
const char* KeyToolShortcutName();
const char* UninstallShortcutName();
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
