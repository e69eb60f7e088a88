// The one list of what an installation of this setup places on a machine:
// every folder it makes, every file with the bytes it must hold, every
// registry key it makes and every value with its view, type and data, every
// shortcut and the programs it starts; and what an installation or a
// removal takes away that this edition never placed (other editions' and
// versions' leftovers). Each item says how it is placed (into a folder
// only administrators write, or one a standard user can reach), how a
// removal takes it away (or keeps it), and how it is compared.
//
// One pure function builds it from the run's settled facts and what the
// machine answers (Places), so that it is tested without a machine. Every
// direction walks it: the installation places its items part by part, the
// removal takes away what it does not keep, the check compares it with the
// machine and the repair restores what differs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/setup_state.h"
#include "platform/os.h"
#include "platform/scoped.h"

namespace product {

// What the machine answers that the list depends on: read by the run
// (install/places), made up by a test.
struct Places {
    // The system directory as this 32-bit process is told it, with a
    // backslash: the one text reaches the 32-bit system directory while
    // redirection applies and the 64-bit one while it is off.
    std::string systemDirectory;
    // The program files folder of this 32-bit process (on 64-bit Windows
    // the 32-bit one), without a backslash; empty when it was not found.
    std::string programFiles;
    // On 64-bit Windows, the 64-bit program files folder; else empty.
    std::string nativeProgramFiles;
    // The all-users Start-menu programs folder and desktop; empty when not
    // found.
    std::string commonPrograms;
    std::string commonDesktop;
    // The public profile with its backslash (the parent of the all-users
    // desktop as the machine's Shell Folders register it); none when the
    // machine does not say.
    std::optional<std::string> publicProfile;
    // The install folders of the registered Firefox versions, each with
    // whether it has its folder of default preferences.
    struct Firefox {
        std::string folder;
        bool hasPrefFolder = false;
    };
    std::vector<Firefox> firefox;
};

// The parts of an installation: each step of the installation places the
// items of its parts, in the list's order.
enum class Part {
    SystemFiles,         // the libraries of the system directories
    ComServers,          // the COM servers there, each registered after its copy
    FirefoxPreferences,  // each Firefox's default-preference file
    ProgramFolder,       // the program folder: tools and uninstaller
    ProfileIni,          // the bank's INI file in the public profile
    Shortcuts,           // the Start-menu folder's shortcuts and the desktop's
    ProductKey,          // the product key and its version
    UninstallEntry,      // the uninstall entry of the Windows program list
    RunValues,           // the two tools' log-on values
    BrowserPlugin,       // the Mozilla plug-in's keys
    Providers,           // the provider keys, in both views on 64-bit Windows
    ComRegistration,     // the classes the COM servers register themselves
};

// Who can write into the folder an item is placed in: only administrators
// and SYSTEM (the system directories, the program files folders, the
// all-users Start menu and desktop), or also a standard user (the public
// profile; a Firefox's folder outside the program files folders), who
// could put a link in a folder's place or change a file meanwhile.
enum class Reach { Administrators, Users };

// What a removal does with an item.
enum class Removal {
    Keep,        // stays, by design
    Delete,      // taken away by itself, with the product's part of the removal
    DeleteLast,  // taken away in the removal's last step, once nothing failed
    WithFolder,  // goes with the folder that holds it
    WithKey,     // goes with its key
};

// A folder the installation makes. A removal removes it with its files
// (sub-folders are not entered); `lastEntry`, if any, goes after all the
// others.
struct FolderItem {
    Part part;
    std::string path;  // without a backslash at its end
    Reach reach = Reach::Administrators;
    Removal removal = Removal::Delete;
    std::string lastEntry;
};

// A file the installation places: at `path` (as this 32-bit process names
// it; the 64-bit view is the 64-bit system directory, reached with
// redirection off), holding the bytes of payload blob `blob` as staged
// under `staged` in the work folder, or of the setup's own image when
// `ownImage` (the uninstaller).
struct FileItem {
    Part part;
    std::string path;
    os::View view = os::View::k32;
    WORD blob = 0;
    std::string staged;
    bool ownImage = false;
    Reach reach = Reach::Administrators;
    Removal removal = Removal::Delete;
};

// A key the installation makes under HKEY_LOCAL_MACHINE, in one view.
struct KeyItem {
    Part part;
    std::string path;
    os::View view = os::View::k32;
    Removal removal = Removal::Delete;
};

// How a value's data is settled: written as listed, or worked out when it
// is written (its data depends on the day or on the files placed; a check
// asks only that it is there with its type).
enum class Computed { No, InstallDate, EstimatedSize, PluginVersion };

// A value under HKEY_LOCAL_MACHINE in one view.
struct ValueItem {
    Part part;
    std::string key;
    os::View view = os::View::k32;
    std::string name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::string data;  // REG_SZ: the text without its zero; else the bytes
    Computed computed = Computed::No;
    // The data names a file: the same path in other case, or as the
    // redirected 32-bit system directory names it, is the same.
    bool path = false;
    // The COM server whose registration this is (its FileItem's path): the
    // server writes it, and is registered again to restore it.
    std::string server;
    Removal removal = Removal::WithKey;
};

// A shell link with the target, working folder and icon it must have. A
// removal deletes one of its own through its shell folder (`shellFolder`,
// a CSIDL, and the name below it, `relativeName`).
struct ShortcutItem {
    std::string link;
    std::string target;
    std::string folder;
    std::string icon;
    int iconIndex = 0;
    Removal removal = Removal::WithFolder;
    int shellFolder = 0;
    std::string relativeName;
};

// A program the installation starts from the program folder (and does not
// wait for), as the desktop's user.
struct ToolStart {
    std::string path;
    std::string arguments;
};

// What an installation (or, `byRemoval`, a removal) takes away that this
// edition never placed, where it is there.
struct LeftoverItem {
    enum class Kind {
        File,       // `path`, deleted where it exists
        Folder,     // `path`, removed with its files where it exists
        Value,      // `name` in key `path` (own view)
        ShellItem,  // `path` below shell folder `shellFolder` (a CSIDL), with up
                    // to two levels of its folders
    };
    Part part;
    Kind kind;
    std::string path;
    std::string name;
    int shellFolder = 0;
    // A value in a key the installation writes: opened as it is written (made
    // when missing, a key that cannot be opened noted); else a key of the
    // machine's, only opened where it is there.
    bool productKey = false;
    bool byRemoval = false;
};

struct ItemList {
    // The program folder as file names are joined to it, with a backslash.
    std::string programFolder;
    std::vector<FolderItem> folders;
    std::vector<FileItem> files;
    std::vector<KeyItem> keys;
    std::vector<ValueItem> values;
    std::vector<ShortcutItem> shortcuts;
    std::vector<ToolStart> tools;
    std::vector<LeftoverItem> leftovers;

    // The items of one part, in the list's order.
    std::vector<const FileItem*> FilesOf(Part part) const;
    std::vector<ValueItem> ValuesOf(Part part) const;
    std::vector<const LeftoverItem*> LeftoversOf(Part part, bool byRemoval) const;
};

// The installation of this setup on a Windows of these facts (its bitness,
// its language's names), with the machine's places, as it must stand.
ItemList Describe(const SetupState& facts, const Places& places);

// The program folder: the program files folder + "\DUDireza\".
std::string ProgramFolder(const std::string& programFiles);
// The bank's INI folder in the public profile (with its backslash).
std::string ProfileIniFolder(const std::string& publicProfile);
// A Firefox's folder of default preferences, below its install folder.
std::string FirefoxPrefFolder(const std::string& firefoxFolder);
// The uninstaller's command as the uninstall entry gives it: in quotes when
// its path holds a blank, as PathQuoteSpaces quotes it.
std::string UninstallCommand(const std::string& uninstaller);

// "32-bit" or "64-bit", as reports and the log name a view.
const char* ViewName(os::View view);

}  // namespace product
