/*
 * Gathers the machine's places that an installation's list is built from. ReadPlaces fills
 * product::Places with the system directory, the shell folders, the 64-bit program files folder
 * (only on 64-bit Windows), the public profile, and each Firefox folder paired with whether its
 * preference folder exists. Each registry read declares the not-found errors it expects with a
 * setup_log::Expected held for its scope.
 */
#include "install/places.h"

#include "core/file_ops.h"
#include "core/registry_values.h"
#include "core/system_paths.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/names.h"

namespace {

// The 64-bit program files folder as 64-bit Windows registers it; empty
// where it does not.
std::string NativeProgramFiles() {
    // An absent key or value is declared expected here; either way the folder then stays empty.
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    std::string folder;
    // Read in the 64-bit view, since this 32-bit process would otherwise be shown the redirected
    // 32-bit key.
    if (key.Open(HKEY_LOCAL_MACHINE, product::kWindowsCurrentVersionKey, os::View::k64,
                 KEY_QUERY_VALUE) == ERROR_SUCCESS) {
        ReadPathValue(key.Get(), product::kNativeProgramFilesValue, &folder);
    }
    return folder;
}

}  // namespace

product::Places ReadPlaces(const SetupState& facts) {
    product::Places places;
    places.systemDirectory = SystemDirectoryText();
    places.programFiles = ShellFolderPath(CSIDL_PROGRAM_FILES);
    // On 32-bit Windows nativeProgramFiles keeps the value Places starts with.
    if (facts.is64BitWindows)
        places.nativeProgramFiles = NativeProgramFiles();
    places.commonPrograms = ShellFolderPath(CSIDL_COMMON_PROGRAMS);
    places.commonDesktop = ShellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
    std::string profile;
    // A failed read leaves publicProfile as it was; its error is not passed on.
    if (ReadPublicProfile(&profile) == ERROR_SUCCESS)
        places.publicProfile = profile;
    std::vector<std::string> firefox;
    FindFirefoxFolders(&firefox);
    for (const std::string& folder : firefox)
        places.firefox.push_back({folder, IsDirectory(product::FirefoxPrefFolder(folder))});
    return places;
}

LONG ReadPublicProfile(std::string* profile) {
    os::RegKey key;
    LONG result = key.Open(HKEY_LOCAL_MACHINE, product::kShellFoldersKey, os::View::k32, KEY_READ);
    if (result != ERROR_SUCCESS)
        return result;
    std::string desktop;
    result = ReadPathValue(key.Get(), product::kCommonDesktopValue, &desktop);
    if (result != ERROR_SUCCESS)
        return result;
    // The desktop's parent, with its backslash.
    const size_t cut = desktop.rfind('\\');
    *profile = cut == std::string::npos ? "" : desktop.substr(0, cut + 1);
    return ERROR_SUCCESS;
}

bool FindFirefoxFolders(std::vector<std::string>* folders) {
    using product::kFirefoxKey;
    // A machine without Firefox, or with a version that left no folder, is
    // what this looks for as much as one with it.
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey firefoxKey;
    if (firefoxKey.Open(HKEY_LOCAL_MACHINE, kFirefoxKey, os::View::k32,
                        KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE) == ERROR_SUCCESS) {
        const HKEY firefox = firefoxKey.Get();
        DWORD versions = 0;
        // Only the subkey count is asked for; if the call fails, versions stays 0, the loop does
        // nothing and the answer is still true.
        os::RegQueryInfoKeyA(firefox, nullptr, nullptr, nullptr, &versions, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
        for (DWORD index = 0; index < versions; ++index) {
            // The buffer holds MAX_PATH characters plus a terminating zero.
            char name[MAX_PATH + 1] = {0};
            DWORD nameSize = sizeof name;
            if (os::RegEnumKeyExA(firefox, index, name, &nameSize, nullptr, nullptr, nullptr,
                                  nullptr) != ERROR_SUCCESS) {
                // A subkey that cannot be read at this index is skipped rather than ending the
                // walk.
                continue;
            }
            // The last character is forced to zero so the name is terminated whatever the
            // enumeration left.
            name[MAX_PATH] = '\0';
            const std::string mainPath =
                std::string(kFirefoxKey) + "\\" + name + product::kFirefoxMainKey;
            os::RegKey main;
            if (main.Open(HKEY_LOCAL_MACHINE, mainPath.c_str(), os::View::k32, KEY_QUERY_VALUE) !=
                ERROR_SUCCESS) {
                continue;
            }
            // A version whose Main key lacks the install value adds nothing.
            std::string folder;
            if (ReadPathValue(main.Get(), product::kFirefoxInstallValue, &folder) == ERROR_SUCCESS)
                folders->push_back(folder);
        }
        // Once the versions key exists, App Paths is never consulted, even when no version yielded
        // a folder.
        return true;
    }
    os::RegKey appPath;
    if (appPath.Open(HKEY_LOCAL_MACHINE, product::kFirefoxAppPathKey, os::View::k32,
                     KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return false;
    }
    std::string folder;
    if (ReadPathValue(appPath.Get(), product::kFirefoxAppPathValue, &folder) == ERROR_SUCCESS)
        folders->push_back(folder);
    return true;
}
