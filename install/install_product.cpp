#include "install/install_product.h"

#include "core/system_paths.h"
#include "core/processes.h"
#include "core/program_start.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/side_work.h"
#include "install/browser_plugin.h"
#include "core/file_ops.h"
#include "install/payload.h"
#include "install/program_folder.h"
#include "install/installed_state.h"
#include "install/staging.h"
#include "platform/os.h"

namespace {

// How long a registration server may take.
const DWORD kRegistrationWaitMs = 60000;

// Copies each row of a set from the work folder into the folder; a file that
// cannot be put in place (not even by moving a loaded one aside) keeps its
// old version, and the run reports it.
void PlaceSet(PayloadSet set, const std::string& folder, bool registerEach) {
    for (const PayloadEntry& row : Rows(set)) {
        std::string target = folder + row.fileName;
        if (!ReplaceCopy(WorkFolder() + row.fileName, target)) {
            run_outcome::NoteFailure("place", target);
        }
        // Registered whatever the copy did: the server registers the file
        // that is there.
        if (registerEach)
            RegisterComServer(target);
    }
}

}  // namespace

bool RegisterComServerAndWait(const std::string& libraryPath) {
    // The server is named by its full path (never looked up along the search
    // path) and the library path is quoted, so a blank in it cannot split the
    // argument.
    std::string system = SystemDirectoryText();
    const std::string server = system + "regsvr32.exe";
    system.pop_back();
    os::UniqueHandle process =
        program_start::Start(server, "/s \"" + libraryPath + "\"", system, SW_SHOWNORMAL);
    return process && os::WaitForSingleObject(process.Get(), kRegistrationWaitMs) == WAIT_OBJECT_0;
}

void RegisterComServer(const std::string& libraryPath) {
    // The side thread starts the server with this thread's redirection
    // state, which picks the 32- or 64-bit server.
    side_work::Add([libraryPath] { RegisterComServerAndWait(libraryPath); });
}

void InstallSystemFiles() {
    std::string system = SystemDirectoryText();
    PlaceSet(PayloadSet::SystemLibs32, system, false);
    PlaceSet(PayloadSet::ComServers32, system, true);
    PlaceFirefoxPreferences();
    if (!Facts().is64BitWindows)
        return;
    // The same folder text now reaches the native system directory, and the
    // registration server started is the native 64-bit one.
    RedirectionOff redirectionOff;
    PlaceSet(PayloadSet::SystemLibs64, system, false);
    PlaceSet(PayloadSet::ComServers64, system, true);
}

void RegisterProviders() {
    installed::WriteValues(installed::Values(installed::ValueGroup::Providers));
}

void InstallProduct() {
    StopProductPrograms();
    InstallSystemFiles();
    InstallProgramFolder();
    WriteProductKey();
    WriteUninstallEntry();
    StartTools();
    RegisterBrowserPlugin();
    RegisterProviders();
}
