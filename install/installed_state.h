// What an installation leaves on this machine, as one description: every
// file with the bytes it must hold, every registry value with its view, type
// and data, every shortcut with its target. Installation writes its values
// from it; verification compares the machine with it and names each
// difference; repair restores exactly what differs.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/scoped.h"

namespace installed {

// A file the installation places: at `path` (as this 32-bit process names
// it; the 64-bit view is the 64-bit system directory, reached with
// redirection off),
// holding the bytes of payload blob `blob`, or of the setup's own image
// when `ownImage` (the uninstaller).
struct FileItem {
    std::string path;
    os::View view = os::View::k32;
    WORD blob = 0;
    bool ownImage = false;
    // A COM server, registered again once it is restored.
    bool comServer = false;
};

// How a value's data is settled: written as described, or worked out when
// it is written (its data depends on the day or on the files placed; a
// check asks only that it is there with its type).
enum class Computed { No, InstallDate, EstimatedSize, PluginVersion };

enum class ValueGroup {
    ProductKey,
    UninstallEntry,
    RunValues,
    BrowserPlugin,
    Providers,
    ComRegistration
};

// A value under HKEY_LOCAL_MACHINE in one view.
struct ValueItem {
    ValueGroup group;
    std::string key;
    os::View view = os::View::k32;
    std::string name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::string data;  // REG_SZ: the text without its zero; else the bytes
    Computed computed = Computed::No;
    // The data names a file: the same path in other case, or as the
    // redirected 32-bit system directory names it, is the same.
    bool path = false;
    // The COM server whose registration this is (its FileItem's path).
    std::string server;
};

// A shell link with the target, working folder and icon it must have.
struct ShortcutItem {
    std::string link;
    std::string target;
    std::string folder;
    std::string icon;
    int iconIndex = 0;
};

struct State {
    std::vector<FileItem> files;
    std::vector<ValueItem> values;
    std::vector<ShortcutItem> shortcuts;
};

// The installation of this setup on this Windows (its bitness, its
// language's names, its Firefox folders), as it must stand.
State Describe();

// The shortcuts of this language: the key tool and the uninstaller in the
// Start-menu folder, the key tool on the desktop.
std::vector<ShortcutItem> Shortcuts();

// The values of one group of the description, in their order of writing.
std::vector<ValueItem> Values(ValueGroup group);

// Writes each value (its computed data worked out now); a value that cannot
// be written is noted as the run's failure. `existingKey`: the keys must be
// there already (the machine's log-on list).
void WriteValues(const std::vector<ValueItem>& values, bool existingKey = false);

// One difference between the machine and the description.
enum class Problem { Missing, OtherBytes, OtherValue, OtherType, WrongView, Unreadable };
enum class ItemKind { File, Value, Shortcut };

struct Finding {
    ItemKind kind;
    size_t index;  // into the description's list of that kind
    Problem problem;
    std::string item;  // the path, or the key and value's name
    std::string view;  // "32-bit" or "64-bit"; empty where Windows has one
    std::string expected;
    std::string found;
};

const char* ProblemText(Problem problem);

// Compares the machine with the description; changes nothing.
std::vector<Finding> Compare(const State& state);

// Restores the items of the findings from the staged payload (the work
// folder) and the setup's own image: files through the same copy as the
// installation (a file in use waits for the restart), values as described,
// a COM server's registration by registering it again, shortcuts made anew.
// Answers a line for each item it restored.
std::vector<std::string> Restore(const State& state, const std::vector<Finding>& findings);

// Whether restoring the findings needs the payload staged.
bool NeedsPayload(const State& state, const std::vector<Finding>& findings);

}  // namespace installed
