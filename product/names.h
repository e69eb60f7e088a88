// Every name of the product on the machine that more than one direction
// reads: its registry keys and value names, its folders and files, its
// shortcuts, the browser plug-in's names and the places of other editions
// and versions that an installation or a removal takes away. Each is
// defined here once; installation, removal, the check, the repair and the
// tests read it from here (the payload's file names stay in the manifest).
#pragma once

#include "core/setup_state.h"
#include "platform/os.h"

namespace product {

// ---- Registry, under HKEY_LOCAL_MACHINE in the setup's own view ----------

// The product key and its version value; a larger version means newer.
extern const char kProductKeyPath[];  // "Software\DUDireza"
extern const char kVersionValue[];    // "TLKVersion"
const DWORD kProductVersion = 5600;
// The marker value of the sibling edition in the product key, taken away.
extern const char kSiblingMarkerValue[];
// The outcome of the last run, beside the version.
extern const char kLastRunExitCodeValue[];
extern const char kLastRunTimeValue[];
extern const char kLastRunLogValue[];
extern const char kLastRunReasonValue[];

// The uninstall entry of the Windows program list ("DUDiReza_V4").
extern const char kUninstallKeyPath[];
extern const char kDisplayVersion[];  // "5,6,0,8"
extern const char kPublisher[];
// The value of the uninstall entry by which the MSI package that wraps the
// setup names itself (its product code) while it stands for the product in
// Programs and Features (it also hides the entry: "SystemComponent" = 1).
extern const char kWrapperMarkValue[];  // "InstalledByMsi"

// The machine's log-on programs and the product's two values in it.
extern const char kRunKeyPath[];
extern const char kRegistrationToolRunValue[];  // "VLReg_pvbc(user)"
extern const char kKeyToolRunValue[];           // "TLKUsbKeyTools.exe"
// An older version's log-on value, taken away by an installation.
extern const char kFormerKeyToolRunValue[];

// Where the machine registers its shell folders; "Common Desktop" names the
// all-users desktop, whose parent is the public profile.
extern const char kShellFoldersKey[];
extern const char kCommonDesktopValue[];
// Where 64-bit Windows registers its 64-bit program files folder (64-bit
// view).
extern const char kWindowsCurrentVersionKey[];
extern const char kNativeProgramFilesValue[];

// The browser plug-in's key ("SOFTWARE\MozillaPlugins\" + its identifier),
// its values and its MIME type's sub-key.
extern const char kPluginKeyPrefix[];
extern const char kBrowserPluginId[];
extern const char kPluginName[];
extern const char kPluginVendor[];
extern const char kMimeTypeKey[];  // below the plug-in key
// The version registered for a plug-in file that carries none.
extern const char kPluginDefaultVersion[];

// Where Firefox registers its installations (32-bit view): the versions'
// sub-keys with "Main\Install Directory", or App Paths' "Path".
extern const char kFirefoxKey[];
extern const char kFirefoxMainKey[];  // below a version's sub-key
extern const char kFirefoxInstallValue[];
extern const char kFirefoxAppPathKey[];
extern const char kFirefoxAppPathValue[];
// A Firefox's folder of default preferences, below its install folder.
extern const char kFirefoxPrefFolder[];  // "defaults\pref"

// A COM class's registration: this + "{class}" + kInprocServerKey.
extern const char kClassKeyPrefix[];
extern const char kInprocServerKey[];

// ---- Folders and files ---------------------------------------------------

// The program folder's name below the program files folder.
extern const char kInstallFolderName[];  // "DUDireza"
// The bank's INI folder's name in the public profile.
extern const char kProfileIniFolderName[];  // "DUDiReza"
// The uninstaller in the program folder.
extern const char kUninstaller[];  // "Uninstall.exe"

// An earlier version's program folder, below the program files folder.
extern const char kFormerProgramFolderName[];
// Other editions' files in the program folder, taken away by an
// installation, in this order.
extern const char* const kOtherEditionFiles[3];
// Key-resource libraries of earlier versions that no manifest row names,
// taken away by a removal from the 32-bit system directory.
extern const char* const kLegacyLibraries[3];

// The shortcut names of the key tool and the uninstaller in the Start-menu
// folder, with a backslash in front, as bytes of the language's ANSI code
// page (GBK for Simplified, Big5 for Traditional Chinese): "Key符管理" and
// "卸载" / "卸載".
const char* KeyToolShortcutName(UiLanguage language);
const char* UninstallShortcutName(UiLanguage language);

}  // namespace product
