#include "remove/companion_kits.h"

#include <cstring>
#include <string>

#include "core/processes.h"
#include "core/program_start.h"
#include "core/system_paths.h"
#include "core/setup_state.h"
#include "core/registry_values.h"
#include "install/staging.h"
#include "platform/rules/paths.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

// The kits' own setups decide how they show.
const int kShowKitSetup = program_start::kProgramDecides;

const char kSilentInnoSwitches[] = " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
const char kSilentNsisSwitches[] = " /S /SUPPRESSMSGBOXES /NORESTART";
const char kGdcaSwitches[] = " /verysilent /norestart";

// The CFCA toolkit's entry names are GBK text: "CFCA" and the Chinese words
// for "certificate application toolkit".
#define CFCA_TOOLKIT "CFCA\xD6\xA4\xCA\xE9\xD3\xA6\xD3\xC3\xB9\xA4\xBE\xDF\xB0\xFC"

struct UninstallEntry {
    const char* key;  // full path under HKEY_LOCAL_MACHINE
    const char* parameters;
};

const UninstallEntry kBeforeEveryInstall[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\" CFCA_TOOLKIT "_is1",
     kSilentInnoSwitches},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\CFCA CertChain Tools 1.7",
     kSilentNsisSwitches},
};

const UninstallEntry kOnlyAtRemoval[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\" CFCA_TOOLKIT, kSilentNsisSwitches},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\npCryptoKit.TLK.x8630020003",
     kSilentNsisSwitches},
    // Its parameters follow the run mode; see CryptoKitSwitches.
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK", nullptr},
};

bool FullSilent() {
    return Facts().runMode == RunMode::FullSilent;
}

// The work folder ends with a backslash; the program name joins it without a
// second one.
std::string InWorkFolder(const char* fileName) {
    std::string folder = WorkFolder();
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder + fileName;
}

// Why a path read from the machine is not a program this setup may start
// and wait for, or null when it is one: an existing file (not a folder) whose
// name ends in ".exe". Anything else handed to the shell would open a folder
// window or a document's program, and waiting for that process would hold a
// silent run until someone closes it.
const char* WhyNotAProgram(const std::string& path) {
    DWORD attributes;
    {
        // The reason is logged by the caller.
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        attributes = os::GetFileAttributesA(path.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "it does not exist";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "it is a folder";
    if (path.size() <= 4 || !rules::EndsWithAscii(path, ".exe"))
        return "it is not a program (.exe)";
    return nullptr;
}

// Starts a program in the system directory (a folder only administrators
// write) and waits for it to end. A program that cannot be started gives no
// process and nothing to wait for.
void RunAndWait(const std::string& file, const char* parameters, int show) {
    if (const char* why = WhyNotAProgram(file)) {
        setup_log::Line("not started: %s (%s)", file.c_str(), why);
        return;
    }
    std::string system = SystemDirectoryText();
    system.pop_back();
    if (!program_start::StartAndWait(file, parameters ? parameters : "", system, show))
        setup_log::Line("could not start %s", file.c_str());
}

// Work-folder programs exist only once staging ran; without it their path
// would name the root of the current drive.
void RunFromWorkFolder(const char* fileName, const char* parameters) {
    if (WorkFolder().empty())
        return;
    RunAndWait(InWorkFolder(fileName), parameters, kShowKitSetup);
}

void RunRecordedUninstaller(const UninstallEntry& entry) {
    std::string recorded;
    LONG read;
    {
        // A kit that is not installed has no entry.
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        os::RegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, entry.key, os::View::k32, KEY_ALL_ACCESS) !=
            ERROR_SUCCESS) {
            return;
        }
        read = ReadPathValue(key.Get(), "UninstallString", &recorded);
    }
    // A text of MAX_PATH characters leaves no room for a path's zero.
    if (read != ERROR_SUCCESS || recorded.size() >= MAX_PATH)
        return;
    char command[MAX_PATH];
    std::memcpy(command, recorded.c_str(), recorded.size() + 1);
    if (!UnquoteExistingPath(command))
        return;
    const char* parameters = entry.parameters ? entry.parameters : (FullSilent() ? "/SD" : "/S");
    RunAndWait(command, parameters, SW_SHOW);
}

}  // namespace

void RunCompanionSetups() {
    RunFromWorkFolder("CFCASetup_LC_x64.exe", " /S");
    RunFromWorkFolder("CryptoKit.TLK.exe", FullSilent() ? " /SD" : "/S");
}

void RunGdcaKit(bool install) {
    if (install) {
        RunFromWorkFolder("GDCADUDireza_Setup.exe", kGdcaSwitches);
        return;
    }
    char folder[MAX_PATH + 1];
    std::memset(folder, 0, sizeof folder);
    if (!os::SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROGRAM_FILESX86, FALSE) ||
        folder[0] == '\0') {
        return;
    }
    RunAndWait(std::string(folder) + "\\GDCADUDireza\\unins000.exe", kGdcaSwitches, kShowKitSetup);
}

void RunCompanionUninstallers(bool beforeEveryInstall) {
    if (beforeEveryInstall) {
        for (const UninstallEntry& entry : kBeforeEveryInstall)
            RunRecordedUninstaller(entry);
    } else {
        for (const UninstallEntry& entry : kOnlyAtRemoval)
            RunRecordedUninstaller(entry);
    }
}

bool UnquoteExistingPath(char path[MAX_PATH]) {
    size_t length = 0;
    while (length < MAX_PATH && path[length] != '\0')
        ++length;
    if (length == MAX_PATH)
        return false;  // no terminating zero: no path
    if (path[0] == '"') {
        if (length == 1) {
            path[0] = '\0';
        } else {
            std::memmove(path, path + 1, length - 2);
            path[length - 2] = '\0';
        }
    }
    return os::PathFileExistsA(path) != FALSE;
}
