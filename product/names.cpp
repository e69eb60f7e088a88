/*
 * Defines the names that names.h declares, as narrow strings, and picks the two Start-menu
 * shortcut names by interface language.
 */
#include "product/names.h"

namespace product {

const char kProductKeyPath[] = "Software\\DUDireza";
const char kVersionValue[] = "TLKVersion";
const char kSiblingMarkerValue[] = "TLK_HTRN";
const char kLastRunExitCodeValue[] = "LastRunExitCode";
const char kLastRunTimeValue[] = "LastRunTime";
const char kLastRunLogValue[] = "LastRunLog";
const char kLastRunReasonValue[] = "LastRunReason";

// Registry key names are matched without regard to case, so this spelling opens the standard
// Uninstall key.
const char kUninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza_V4";
// Text shown in the program list, apart from the numeric kProductVersion that decides which
// version is newer.
const char kDisplayVersion[] = "5,6,0,8";
const char kPublisher[] = "Velmora";
const char kWrapperMarkValue[] = "InstalledByMsi";

const char kRunKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRegistrationToolRunValue[] = "VLReg_pvbc(user)";
const char kKeyToolRunValue[] = "TLKUsbKeyTools.exe";
const char kFormerKeyToolRunValue[] = "TLKUsbKeyTools4_0.exe";

const char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCommonDesktopValue[] = "Common Desktop";
const char kWindowsCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const char kNativeProgramFilesValue[] = "ProgramFilesDir";

// Joined with the identifier, the plug-in key is
// SOFTWARE\MozillaPlugins\@velmora.com.cn/npkeywarden, and kMimeTypeKey, which starts with its own
// backslash, appends \MimeTypes\application/npkeywarden to it.
const char kPluginKeyPrefix[] = "SOFTWARE\\MozillaPlugins\\";
const char kBrowserPluginId[] = "@velmora.com.cn/npkeywarden";
const char kPluginName[] = "TLK KeyWarden Mozilla Plugin";
const char kPluginVendor[] = "Velmora, Inc.";
const char kMimeTypeKey[] = "\\MimeTypes\\application/npkeywarden";
const char kPluginDefaultVersion[] = "1.0.0.5";

const char kFirefoxKey[] = "SOFTWARE\\Mozilla\\Mozilla Firefox";
const char kFirefoxMainKey[] = "\\Main";
const char kFirefoxInstallValue[] = "Install Directory";
const char kFirefoxAppPathKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe";
const char kFirefoxAppPathValue[] = "Path";
const char kFirefoxPrefFolder[] = "defaults\\pref";

// A class key is built as this prefix, the braced class from ComClassOf, then kInprocServerKey,
// which carries its leading backslash.
const char kClassKeyPrefix[] = "SOFTWARE\\Classes\\CLSID\\";
const char kInprocServerKey[] = "\\InprocServer32";

const char kInstallFolderName[] = "DUDireza";
const char kProfileIniFolderName[] = "DUDiReza";
const char kUninstaller[] = "Uninstall.exe";
const char kFormerProgramFolderName[] = "DUDireza4.0";
// The array bounds repeat the header's declared size of three, so adding a name means changing
// both.
const char* const kOtherEditionFiles[3] = {"CFCASetup.TLK_NP_VII.exe", "CFCASetup.TLK_VII.exe",
                                           "DisableTLKSCSI.exe"};
const char* const kLegacyLibraries[3] = {"EkeyResv3_pvbc.dll", "EkeyResv3E_pvbc.dll",
                                         "EkeyResv3T_pvbc.dll"};

// Each name begins with a backslash so it is appended straight to the Start-menu folder path; any
// language other than the two Chinese ones gets the English name.
const char* KeyToolShortcutName(UiLanguage language) {
    switch (language) {
        case UiLanguage::SimplifiedChinese:
            return "\\Key\xB7\xFB\xB9\xDC\xC0\xED.lnk";
        case UiLanguage::TraditionalChinese:
            // The compiler joins the two adjacent literals into one string.
            return "\\Key\xB2\xC5\xBA\xDE\xB2"
                   "z.lnk";
        default:
            return "\\Key Manager.lnk";
    }
}

const char* UninstallShortcutName(UiLanguage language) {
    switch (language) {
        case UiLanguage::SimplifiedChinese:
            return "\\\xD0\xB6\xD4\xD8.lnk";
        case UiLanguage::TraditionalChinese:
            return "\\\xA8\xF8\xB8\xFC.lnk";
        default:
            return "\\Uninstall.lnk";
    }
}

}  // namespace product
