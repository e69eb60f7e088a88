#include "remove/companion_kits.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/child_environment.h"
#include "core/private_folder.h"
#include "core/processes.h"
#include "core/program_place.h"
#include "core/program_start.h"
#include "core/run_outcome.h"
#include "core/security.h"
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

// Why a path is not a program this setup may start and wait for, or null
// when it is one: an existing file (not a folder) whose name ends in ".exe".
// Anything else handed to the shell would open a folder window or a
// document's program, and waiting for that process would hold a silent run
// until someone closes it.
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

// What every start of a kit's program needs to know: where its temporary
// folder of its own is made, and who runs the setup (whose own account may
// change what it starts).
struct KitFacts {
    std::vector<PrivateFolder::Place> places;
    security::Sid runUser;
    security::Sid runOwner;
};

KitFacts ThisRun() {
    return {PrivateFolderPlaces(), security::RunUser(), security::RunOwner()};
}

// A kit's program is either one the run staged itself (held since it wrote
// it), or one found on the machine (an uninstaller a kit left), which is
// started only from a place nobody but the administrators can change.
enum class Origin { Staged, OnTheMachine };

// Refuses a program found on the machine that stands where others may
// change it: the kit cannot be removed, and the run says so.
void Refuse(const std::string& file, const std::string& why) {
    setup_log::Line("not started: %s (%s)", file.c_str(), why.c_str());
    run_outcome::NoteFailure("remove a companion kit, its uninstaller was not started", file);
}

// Starts a program in the system directory (a folder only administrators
// write), with a temporary folder of its own and the system's search path,
// and waits for it to end. A program that cannot be started gives no
// process and nothing to wait for.
void RunAndWait(const std::string& file, const char* parameters, int show, Origin origin,
                const KitFacts& facts) {
    if (const char* why = WhyNotAProgram(file)) {
        setup_log::Line("not started: %s (%s)", file.c_str(), why);
        return;
    }
    HeldProgram held;
    if (origin == Origin::OnTheMachine && !held.Check(file, facts.runUser, facts.runOwner)) {
        Refuse(file, held.Why());
        return;
    }
    std::string system = SystemDirectoryText();
    system.pop_back();
    if (!child_environment::StartAndWait(file, parameters ? parameters : "", system, show,
                                         facts.places,
                                         origin == Origin::OnTheMachine ? &held : nullptr))
        setup_log::Line("could not start %s", file.c_str());
}

// Work-folder programs exist only once staging ran; without it their path
// would name the root of the current drive.
void RunFromWorkFolder(const char* fileName, const char* parameters, const KitFacts& facts) {
    if (WorkFolder().empty())
        return;
    RunAndWait(InWorkFolder(fileName), parameters, kShowKitSetup, Origin::Staged, facts);
}

void RunRecordedUninstaller(const UninstallEntry& entry, const KitFacts& facts) {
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
    // An empty command records nothing to run.
    if (!Unquote(command) || command[0] == '\0')
        return;
    // Nothing is looked up before the path is known to be absolute on a
    // drive: a relative one would be found in the setup's current folder (a
    // teller's Downloads), a share's would be asked over the network.
    if (!IsDrivePath(command)) {
        Refuse(command, "not an absolute path on a drive of this computer");
        return;
    }
    if (!os::PathFileExistsA(command))
        return;
    const char* parameters = entry.parameters ? entry.parameters : (FullSilent() ? "/SD" : "/S");
    RunAndWait(command, parameters, SW_SHOW, Origin::OnTheMachine, facts);
}

}  // namespace

void RunCompanionSetups() {
    const KitFacts facts = ThisRun();
    child_environment::RemoveLeftFolders(facts.places);
    RunFromWorkFolder("CFCASetup_LC_x64.exe", " /S", facts);
    RunFromWorkFolder("CryptoKit.TLK.exe", FullSilent() ? " /SD" : "/S", facts);
}

void RunGdcaKit(bool install) {
    const KitFacts facts = ThisRun();
    child_environment::RemoveLeftFolders(facts.places);
    if (install) {
        RunFromWorkFolder("GDCADUDireza_Setup.exe", kGdcaSwitches, facts);
        return;
    }
    char folder[MAX_PATH + 1];
    std::memset(folder, 0, sizeof folder);
    if (!os::SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROGRAM_FILESX86, FALSE) ||
        folder[0] == '\0') {
        return;
    }
    RunAndWait(std::string(folder) + "\\GDCADUDireza\\unins000.exe", kGdcaSwitches, kShowKitSetup,
               Origin::OnTheMachine, facts);
}

void RunCompanionUninstallers(bool beforeEveryInstall) {
    const KitFacts facts = ThisRun();
    // Runs in every installation and removal before any kit's program: the
    // temporary folders a stopped run left go here.
    child_environment::RemoveLeftFolders(facts.places);
    if (beforeEveryInstall) {
        for (const UninstallEntry& entry : kBeforeEveryInstall)
            RunRecordedUninstaller(entry, facts);
    } else {
        for (const UninstallEntry& entry : kOnlyAtRemoval)
            RunRecordedUninstaller(entry, facts);
    }
}

bool Unquote(char path[MAX_PATH]) {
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
    return true;
}

bool UnquoteExistingPath(char path[MAX_PATH]) {
    return Unquote(path) && os::PathFileExistsA(path) != FALSE;
}
