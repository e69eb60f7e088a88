#include "remove/uninstall.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "core/processes.h"
#include "core/program_start.h"
#include "core/restart_list.h"
#include "core/run_outcome.h"
#include "core/system_paths.h"
#include "install/placing.h"
#include "install/places.h"
#include "install/staging.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/names.h"

namespace {

using os::View;
using product::ItemList;
using product::Removal;

// A file of the list is deleted without looking first; one that is not
// there is simply not found (and is not moved aside or counted).
void RemoveSystemFile(const std::string& path) {
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        if (!os::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
            DWORD error = os::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return;
        }
    }
    DeleteOrDefer(path);
}

void RemoveSystemFilesOf(const ItemList& list, View view) {
    for (const product::FileItem& file : list.files) {
        if (file.view == view && file.removal == Removal::Delete)
            RemoveSystemFile(file.path);
    }
}

// Only a key or value that is still there afterwards counts as a failure.
void NoteUnlessGone(LONG result, const char* what, const std::string& target) {
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND)
        return;
    run_outcome::NoteFailure(what, target);
}

// The values of one key that go by themselves, the key opened once.
void DeleteValues(const std::string& keyPath, const std::vector<std::string>& names) {
    os::RegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), View::k32, KEY_ALL_ACCESS);
    if (opened != ERROR_SUCCESS) {
        NoteUnlessGone(opened, "open for deleting its values", keyPath);
        return;
    }
    for (const std::string& name : names) {
        NoteUnlessGone(os::RegDeleteValueA(key.Get(), name.c_str()), "delete registry value",
                       keyPath + "\\" + name);
    }
}

bool Exists64BitKey(const std::string& path) {
    os::RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), View::k64, KEY_READ) == ERROR_SUCCESS;
}

// A key of the 64-bit view: only RegDeleteKeyExA reaches it from a 32-bit
// process, and Windows versions before it leave it behind.
void Delete64BitKey(const std::string& path) {
    const LONG result = os::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
    if (result != ERROR_PROC_NOT_FOUND) {
        NoteUnlessGone(result, "delete 64-bit registry key", path);
    } else if (Exists64BitKey(path)) {
        run_outcome::NoteLastingFailure("delete 64-bit registry key (no RegDeleteKeyExA)", path);
    }
}

// The MSI package that wraps the setup for Group Policy and Intune marks the
// uninstall entry with its product code when it installed the product, and
// takes the mark away before it runs this uninstaller itself. A mark found
// here therefore means that the product is removed some other way (its own
// uninstaller, the Start-menu shortcut), and the package's registration
// must go with it, or Group Policy and Intune would take the product for
// installed. Empty text when there is no mark, or none that is a product
// code (the text goes onto msiexec's command line).
std::string WrapperPackage() {
    os::RegKey entry;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        if (entry.Open(HKEY_LOCAL_MACHINE, product::kUninstallKeyPath, os::View::k32,
                       KEY_QUERY_VALUE) != ERROR_SUCCESS) {
            return std::string();
        }
    }
    char text[64] = {0};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        if (os::RegQueryValueExA(entry.Get(), product::kWrapperMarkValue, nullptr, &type,
                                 reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::string();
        }
    }
    const std::string code = TextFromBuffer(text, sizeof text);
    // A product code's shape: X a hexadecimal digit.
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    bool isCode = code.size() == sizeof kShape - 1;
    for (size_t i = 0; isCode && i < code.size(); ++i)
        isCode = kShape[i] == 'X' ? std::isxdigit(static_cast<unsigned char>(code[i])) != 0
                                  : code[i] == kShape[i];
    if (!isCode) {
        setup_log::Line("the uninstall entry's %s is no product code; it is passed over",
                        product::kWrapperMarkValue);
        return std::string();
    }
    return code;
}

// Has Windows Installer remove the package's registration, once the entry is
// gone: the package's own removal then finds no product and starts nothing.
// Waited for a while; a removal that takes longer finishes by itself.
void RemoveWrapperPackage(const std::string& code) {
    const std::string msiexec = SystemDirectoryText() + "msiexec.exe";
    setup_log::Line("the product was installed by the MSI package %s: its registration goes",
                    code.c_str());
    const os::UniqueHandle process =
        program_start::Start(msiexec, "/x " + code + " /qn /norestart", SystemDirectoryText(),
                             program_start::kProgramDecides);
    if (!process) {
        setup_log::Line("could not start %s; the package %s stays registered", msiexec.c_str(),
                        code.c_str());
        return;
    }
    if (os::WaitForSingleObject(process.Get(), 120000) != WAIT_OBJECT_0)
        setup_log::Line("msiexec still runs after 2 minutes; it finishes by itself");
}

// Written and read by the run thread only.
bool g_uninstallerKept = false;

}  // namespace

void UninstallProduct(const SetupState& facts) {
    // A removal started from the program folder may have it as its working
    // folder, which would keep the folder until the next restart.
    char temp[MAX_PATH + 1];
    std::memset(temp, 0, sizeof temp);
    if (os::GetTempPathA(MAX_PATH, temp) > 0)
        os::SetCurrentDirectoryA(temp);

    StopProductPrograms();
    // What an installation stopped before its end left in a temporary
    // folder goes with the product.
    RemoveLeftWorkFolders();
    const ItemList list = product::Describe(facts, ReadPlaces(facts));
    RemoveProductFolders(list);
    RemoveSystemFiles(list);
    RemoveRegistryEntries(list);
}

void RemoveProductFolders(const ItemList& list) {
    for (const product::FolderItem& folder : list.folders) {
        if (folder.removal == Removal::Delete)
            RemoveFolder(folder.path);
    }
    for (const product::ShortcutItem& link : list.shortcuts) {
        if (link.removal == Removal::Delete)
            DeleteSpecialFolderItem(link.relativeName, link.shellFolder);
    }
}

void RemoveSystemFiles(const ItemList& list) {
    // One text for both directories: redirection decides which it reaches.
    RemoveSystemFilesOf(list, View::k32);
    const bool sixtyFourBit =
        std::any_of(list.files.begin(), list.files.end(),
                    [](const product::FileItem& file) { return file.view == View::k64; });
    if (sixtyFourBit) {
        RedirectionOff redirectionOff;
        RemoveSystemFilesOf(list, View::k64);
    }
    // Redirection is on again: on 64-bit Windows the libraries of earlier
    // versions are looked for in the 32-bit system directory only.
    for (const product::LeftoverItem& leftover : list.leftovers) {
        if (leftover.byRemoval)
            TakeAway(leftover);
    }
}

void RemoveRegistryEntries(const ItemList& list) {
    // The values that go by themselves (the machine's log-on list keeps its
    // key), each key's run of them together.
    for (size_t first = 0; first < list.values.size();) {
        const std::string& key = list.values[first].key;
        std::vector<std::string> names;
        size_t next = first;
        for (; next < list.values.size() && list.values[next].key == key; ++next) {
            if (list.values[next].removal == Removal::Delete)
                names.push_back(list.values[next].name);
        }
        if (!names.empty())
            DeleteValues(key, names);
        first = next;
    }
    // The keys, each with its values. From a 32-bit process the own view's
    // deletions reach the 32-bit view only.
    for (const product::KeyItem& key : list.keys) {
        if (key.view == View::k32 && key.removal == Removal::Delete) {
            NoteUnlessGone(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.path.c_str()),
                           "delete registry key", key.path);
        }
    }
    bool sixtyFourBit = false;
    for (const product::KeyItem& key : list.keys)
        sixtyFourBit |= key.view == View::k64 && key.removal == Removal::Delete;
    if (!sixtyFourBit)
        return;
    RedirectionOff redirectionOff;
    for (const product::KeyItem& key : list.keys) {
        if (key.view == View::k64 && key.removal == Removal::Delete)
            Delete64BitKey(key.path);
    }
}

bool UninstallerKept() {
    return g_uninstallerKept;
}

void RemoveUninstaller(const SetupState& facts) {
    g_uninstallerKept = true;
    // What could not be removed keeps the entry and its uninstaller: the
    // removal can be run again to finish it. What only waits for the restart
    // is no reason to keep them, nor what no run can mend on this Windows.
    if (run_outcome::FailureCount() > run_outcome::LastingFailureCount()) {
        setup_log::Line(
            "the uninstall entry and its uninstaller stay, so that the removal can "
            "be run again to finish what could not be removed");
        return;
    }
    const std::string package = WrapperPackage();
    const ItemList list = product::Describe(facts, ReadPlaces(facts));
    for (const product::KeyItem& key : list.keys) {
        if (key.removal != Removal::DeleteLast)
            continue;
        const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
        const LONG deleted = os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.path.c_str());
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
            // An entry that stays must name an uninstaller that is there.
            run_outcome::NoteFailure("delete registry key", key.path);
            return;
        }
    }
    g_uninstallerKept = false;
    if (!package.empty())
        RemoveWrapperPackage(package);
    for (const product::FolderItem& folder : list.folders) {
        if (folder.removal != Removal::DeleteLast)
            continue;
        // A path without a drive means the program files folder was not
        // found.
        std::string path = folder.path;
        while (!path.empty() && path.back() == '\\')
            path.pop_back();
        if (path.empty() || path[0] == '\\')
            continue;
        // The running uninstaller lies in this folder: RemoveFolder moves it
        // aside for deletion at the next restart like any file in use, after
        // every other file, so that a removal stopped in between leaves it to
        // be run again. Listed for deletion at the restart first: a removal
        // stopped between the uninstaller's move and the folder's removal
        // leaves an empty folder that the restart takes. Once the folder is
        // gone the line goes too.
        const bool listed = restart_list::ListForDeletion(path);
        RemoveFolder(path, folder.lastEntry);
        if (listed && !os::PathFileExistsA(path.c_str()))
            restart_list::TakeOut(path, restart_list::Match::AnythingAtPath);
    }
}
