#include "install/com_registration.h"

#include "core/program_start.h"
#include "core/side_work.h"
#include "core/system_paths.h"
#include "platform/os.h"

namespace {

// How long a registration server may take.
const DWORD kRegistrationWaitMs = 60000;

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
