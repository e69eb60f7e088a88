#include "install/staging.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/private_folder.h"
#include "core/processes.h"
#include "core/setup_state.h"
#include "core/system_paths.h"
#include "core/file_ops.h"
#include "install/payload.h"
#include "platform/rules/paths.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

const char kWorkFolderPrefix[] = "DUDiReza_";

PrivateFolder g_folder;
std::string g_workFolder;
// Set once the folder is removed or its removal left to the restart: the
// run removes it before its finished page, the wizard's end finds it done.
bool g_workFolderRemoved = false;
std::string g_failure;
// The staged files, held from their writing until the folder goes.
struct StagedFile {
    std::string name;
    WORD resourceId;
    os::FileHandle held;
};
std::vector<StagedFile> g_staged;

void ReleaseStagedFiles() {
    g_staged.clear();
}

bool Fail(const std::string& why) {
    g_failure = why;
    setup_log::Line("staging failed: %s", why.c_str());
    return false;
}

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

bool SameName(const std::string& a, const char* b) {
    return rules::SameName(a, b, IsLeadByte);
}

bool StageSet(PayloadSet set) {
    for (const PayloadEntry& row : Rows(set)) {
        const StagedFile* staged = nullptr;
        for (const StagedFile& file : g_staged) {
            if (SameName(file.name, row.fileName))
                staged = &file;
        }
        // The configuration blob stands in both system sets: one file.
        if (staged) {
            if (staged->resourceId != row.resourceId)
                return Fail(std::string("two blobs are named ") + row.fileName);
            continue;
        }
        os::FileHandle held =
            WriteNewPayloadFileIn(row.resourceId, g_folder.Handle(), g_workFolder, row.fileName);
        if (!held)
            return Fail(std::string("could not write ") + g_workFolder + row.fileName);
        g_staged.push_back({row.fileName, row.resourceId, std::move(held)});
    }
    return true;
}

}  // namespace

const std::string& WorkFolder() {
    return g_workFolder;
}

const std::string& StagingFailure() {
    return g_failure;
}

void ResetStaging() {
    ReleaseStagedFiles();
    g_folder.Close();
    g_workFolder.clear();
    g_workFolderRemoved = false;
    g_failure.clear();
    SetOwnModulePath("");
}

void RemoveLeftWorkFolders() {
    RemoveLeftFolders(PrivateFolderPlaces(), kWorkFolderPrefix);
    RemoveLeftAsideFolders();
}

bool StageWorkFolder() {
    g_failure.clear();
    char buffer[MAX_PATH + 1] = {0};
    os::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    SetOwnModulePath(TextFromBuffer(buffer, sizeof buffer));

    // A run that was stopped before its end left its work folder: it goes
    // before this run makes its own.
    RemoveLeftWorkFolders();
    if (!g_folder.Create(PrivateFolderPlaces(), kWorkFolderPrefix))
        return Fail("no work folder could be made");
    g_workFolder = g_folder.Path();
    g_workFolderRemoved = false;
    setup_log::Line("work folder: %s", g_workFolder.c_str());

    const PayloadSet sets[] = {PayloadSet::SystemLibs32, PayloadSet::ComServers32,
                               PayloadSet::ProgramTools, PayloadSet::ProfileIni,
                               PayloadSet::FirefoxPref,  PayloadSet::Helpers};
    for (PayloadSet set : sets) {
        if (!StageSet(set))
            return false;
    }
    if (Facts().is64BitWindows &&
        (!StageSet(PayloadSet::SystemLibs64) || !StageSet(PayloadSet::ComServers64))) {
        return false;
    }
    return true;
}

void RemoveWorkFolder() {
    if (g_workFolder.empty() || g_workFolderRemoved)
        return;
    g_workFolderRemoved = true;
    std::vector<std::string> staged;
    for (const StagedFile& file : g_staged)
        staged.push_back(file.name);
    ReleaseStagedFiles();
    // Through handles relative to the folder this run holds, never by a
    // path that could lead elsewhere by now.
    setup_log::Line("removing the work folder %s", g_workFolder.c_str());
    g_folder.Remove(staged);
}
