#include "app/startup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>

#include "app/run.h"
#include "app/output_owner.h"
#include "app/verify_run.h"
#include "core/run_request.h"
#include "core/own_image.h"
#include "core/program_place.h"
#include "core/security.h"
#include "install/last_run_record.h"
#include "platform/scoped.h"
#include "platform/rules/paths.h"
#include "platform/binding.h"
#include "platform/plan/plan_binding.h"
#include "core/catalogue.h"
#include "core/processes.h"
#include "core/system_paths.h"
#include "core/run_outcome.h"
#include "platform/setup_log.h"
#include "remove/older_editions.h"
#include "remove/process_guard.h"

namespace {

const char kMutexName[] = "DUDiReza_Mutext_V4_0";
const char kProbeKey[] =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Base Cryptographic "
    "Provider v1.0";
const LONG kWatcherMarker = static_cast<LONG>(0xA5BAADEE);
const UINT kWatcherNotice = WM_USER + 0xF0;

BOOL CALLBACK NotifyIfWatcher(HWND window, LPARAM) {
    if (os::GetWindowLongA(window, GWL_USERDATA_INDEX) != kWatcherMarker)
        return TRUE;
    os::SendMessageA(window, kWatcherNotice, 0, 0);
    return FALSE;
}

const char* RunModeName(RunMode mode) {
    switch (mode) {
        case RunMode::Silent:
            return "silent";
        case RunMode::FullSilent:
            return "full-silent";
        default:
            return "interactive";
    }
}

const char* LanguageName(UiLanguage language) {
    switch (language) {
        case UiLanguage::SimplifiedChinese:
            return "Simplified Chinese";
        case UiLanguage::TraditionalChinese:
            return "Traditional Chinese";
        default:
            return "English";
    }
}

std::string NarrowCommandLine() {
    std::string out;
    for (const WCHAR* p = os::GetCommandLineW(); p && *p; ++p) {
        out += (*p >= 0x20 && *p < 0x7F) ? static_cast<char>(*p) : '?';
    }
    return out;
}

const char* ModeName(const RunRequest& request) {
    if (request.repair)
        return "repair";
    if (request.verify)
        return "verification";
    return Facts().uninstallMode ? "removal" : "installation";
}

// The facts of this run that the log's header and a plan's heading give.
std::string RunFacts(const RunRequest& request, bool planning) {
    const std::string& modulePath = request.modulePath;
    const SetupState& state = Facts();
    SYSTEMTIME now;
    os::GetLocalTime(&now);
    char facts[2048];
    std::snprintf(facts, sizeof facts,
                  "%04u-%02u-%02u %02u:%02u:%02u\n"
                  "command line: %s\nmodule: %s\n"
                  "run mode: %s; language: %s; 64-bit Windows: %s; mode: %s%s",
                  now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                  NarrowCommandLine().c_str(), modulePath.c_str(), RunModeName(state.runMode),
                  LanguageName(state.language), state.is64BitWindows ? "yes" : "no",
                  ModeName(request), planning ? " (plan: nothing is changed)" : "");
    return facts;
}

void BeginLog(const RunRequest& request, bool planning) {
    setup_log::Begin(Facts().logPath, DefaultLogFolder(),
                     "setup started " + RunFacts(request, planning), OutputOwnerTrusted);
}

// Whether others than the Administrators, SYSTEM, TrustedInstaller and the
// run's own account may make or change entries in a folder (ending with a
// backslash), by its owner and access list. A folder that cannot be read so,
// or is a link, counts as shared.
bool IsSharedFolder(const std::string& folder, const security::Sid& runUser,
                    const security::Sid& runOwner) {
    std::string path = folder;
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    const os::FileHandle held(os::CreateFileA(
        path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    security::Access access;
    if (!held || !os::GetFileInformationByHandle(held.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !security::ReadAccess(held.Get(), &access)) {
        setup_log::Line("the temporary folder %s could not be read as a plain folder",
                        path.c_str());
        return true;
    }
    const std::vector<std::string> others = OthersWhoMayChangeIt(access, true, runUser, runOwner);
    if (others.empty())
        return false;
    std::string names;
    for (const std::string& name : others)
        names += (names.empty() ? "" : ", ") + name;
    setup_log::Line("others may make files in the temporary folder %s (%s): no log goes there",
                    path.c_str(), names.c_str());
    return true;
}

}  // namespace

std::string DefaultLogFolder() {
    const security::Sid runUser = security::RunUser();
    const security::Sid runOwner = security::RunOwner();
    char buffer[MAX_PATH + 1] = {0};
    DWORD length = os::GetTempPathA(MAX_PATH, buffer);
    const std::string temp =
        length > 0 && length < MAX_PATH ? TextFromBuffer(buffer, sizeof buffer) : "";
    if (!temp.empty() && !IsSharedFolder(temp, runUser, runOwner))
        return temp;
    // Where Windows has it, GetTempPath2A gives SYSTEM a folder only SYSTEM
    // and administrators reach, and anyone else the same folder again.
    std::memset(buffer, 0, sizeof buffer);
    {
        const setup_log::Expected older{ERROR_PROC_NOT_FOUND};
        length = os::GetTempPath2A(MAX_PATH, buffer);
    }
    const std::string temp2 =
        length > 0 && length < MAX_PATH ? TextFromBuffer(buffer, sizeof buffer) : "";
    if (!temp2.empty() &&
        !rules::SameName(temp2, temp,
                         [](unsigned char byte) { return os::IsDBCSLeadByte(byte) != FALSE; }) &&
        !IsSharedFolder(temp2, runUser, runOwner))
        return temp2;
    length = os::GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "";
    const std::string logs = TextFromBuffer(buffer, sizeof buffer) + "\\Logs";
    if (!os::PathFileExistsA(logs.c_str())) {
        const setup_log::Expected madeMeanwhile{ERROR_ALREADY_EXISTS};
        os::CreateDirectoryA(logs.c_str(), nullptr);
    }
    return logs + "\\";
}

bool Probe64BitWindows() {
    SetupState& state = State();
    if (state.is64BitWindows)
        return true;
    BOOL answer = FALSE;
    if (!os::IsWow64Process(os::GetCurrentProcess(), &answer) || !answer)
        return false;
    // The redirection pair is there when it switches: off, and back.
    PVOID previous = nullptr;
    if (!os::Wow64DisableWow64FsRedirection(&previous))
        return false;
    state.is64BitWindows = os::Wow64RevertWow64FsRedirection(previous) != FALSE;
    return state.is64BitWindows;
}

bool HasAdminRights() {
    os::RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, kProbeKey, os::View::k32, KEY_READ | KEY_WRITE) ==
           ERROR_SUCCESS;
}

void NotifyWatcherWindow() {
    os::EnumWindows(NotifyIfWatcher, 0);
}

namespace {

// How start-up ends: the exit code and its reason for the log's last line.
struct Ending {
    int code;
    std::string reason;
};

// Ends start-up before the wizard: the watcher notice, and the code.
Ending EndWithNotice(int code, const char* reason) {
    NotifyWatcherWindow();
    return {code, reason};
}

// Whether the instance mutex found is another run of this setup (or of an
// edition that shares its name). A standard user may make an object of that
// name first to keep every run away: such a mutex is owned by no one an
// elevated run trusts, and is not waited on. A mutex whose owner Windows does
// not report is taken for another run.
bool AnotherRunHolds(HANDLE mutex) {
    bool known = false;
    const security::Sid owner = security::OwnerOf(mutex, &known);
    if (!known || security::IsTrustedOwner(owner))
        return true;
    setup_log::Line(
        "the instance mutex %s was made by %s, not by an administrator: no other run "
        "holds it; going on",
        kMutexName, security::SidText(owner).c_str());
    return false;
}

// Steps 3 to 12 of start-up, once the switches are read and the binding is
// chosen.
Ending RunStartUp(WizardHost& wizard, const RunRequest& request) {
    SetupState& state = State();
    const std::string& modulePath = request.modulePath;
    const bool planning = request.plan;
    Probe64BitWindows();
    state.language = FillCatalogue();
    // The uninstaller an installation leaves is this very file: held from
    // here on, so that nobody renames it and puts another under its name (a
    // check of the installation compares the uninstaller with it, and a
    // repair copies it).
    if (!state.uninstallMode)
        own_image::Open(modulePath);
    BeginLog(request, planning);
    // A check of the installation shows no window, whatever the mode.
    const bool checking = request.verify || request.repair;

    // A log, plan or report that names a device (CON, NUL, \\.\...) would
    // write the run's record into it.
    const std::string* device = nullptr;
    for (const std::string* named : {&request.logPath, &request.planPath, &request.verifyPath}) {
        if (!device && IsDevicePath(*named))
            device = named;
    }
    if (device) {
        setup_log::Line("the log, plan or report file named on the command line is a device: %s",
                        device->c_str());
        if (state.runMode != RunMode::FullSilent && !checking) {
            os::ShowMessage(nullptr, Msg(Text::MsgDeviceOutputPath), "Error", MB_OK | MB_ICONERROR);
        }
        return EndWithNotice(kExitBadCommandLine, "the log or plan file named is a device");
    }

    // A verification reads what every user may read.
    if (!(request.verify && !request.repair) && !HasAdminRights()) {
        if (state.runMode != RunMode::FullSilent && !checking) {
            os::ShowMessage(nullptr, Msg(Text::MsgNeedAdmin), "Error", MB_OK | MB_ICONERROR);
        }
        return EndWithNotice(kExitNoAdminRights, "no administrator rights");
    }

    os::UniqueHandle mutex(os::CreateMutexA(nullptr, FALSE, kMutexName));
    if (mutex && os::GetLastError() == ERROR_ALREADY_EXISTS && AnotherRunHolds(mutex.Get())) {
        if (!checking)
            os::ShowMessage(nullptr, Msg(Text::MsgAlreadyRunning), "Error", MB_OK | MB_ICONERROR);
        mutex.Reset();
        return EndWithNotice(kExitAlreadyRunning, "another instance is running");
    }
    // The handle stays open for the life of the process.
    mutex.Release();

    if (checking) {
        const CheckEnding checked = CheckInstallation(
            state, request.repair, request.verifyPath,
            std::string(request.repair ? "Repair" : "Verification") +
                " of the DUDiReza installation on this machine, made " + RunFacts(request, false));
        if (checked.record)
            WriteLastRunRecord(state.uninstallMode, checked.code, checked.reason,
                               setup_log::Path());
        return {checked.code, checked.reason};
    }

    if (!CheckRunningBrowsers(state.runMode == RunMode::FullSilent)) {
        return EndWithNotice(kExitUserCancelled, "the user kept a browser running");
    }
    if (!CheckOlderEditions(state.uninstallMode)) {
        return EndWithNotice(kExitRefused, "a higher version or the manager edition is installed");
    }

    // The silent modes need no window: where none can be made (no desktop)
    // they still run. A plan shows none either.
    int result =
        state.runMode == RunMode::Interactive && !planning ? wizard.DoModal() : RunWithoutWizard();
    if (result == IDCANCEL)
        NotifyWatcherWindow();
    const int code = RunExitCode(result);
    // Only a run that took place leaves its record: the key of a machine
    // where nothing ran may belong to another edition.
    const std::string reason = RunExitReason(result);
    if (run_outcome::RunCompleted())
        WriteLastRunRecord(state.uninstallMode, code, reason, setup_log::Path());
    return {code, reason};
}

// The plan's file: the one named, or DUDiReza_Plan.txt beside the log.
std::string PlanFilePath(const std::string& named) {
    if (IsDevicePath(named))
        return "";
    if (!named.empty())
        return named;
    const std::string& log = setup_log::Path();
    const size_t cut = log.rfind('\\');
    return (cut == std::string::npos ? std::string() : log.substr(0, cut + 1)) +
           "DUDiReza_Plan.txt";
}

}  // namespace

int InitInstance(WizardHost& wizard) {
    // The command line and the program's path, read once; what the run
    // settles from them is written here and only read afterwards.
    const RunRequest request = ReadRunRequest();
    SetupState& state = State();
    state.runMode = request.mode;
    state.logPath = request.logPath;
    // A check of the installation is never a removal, whatever the name.
    state.uninstallMode = request.removal && !request.verify && !request.repair;
    const bool planning = request.plan;
    const std::string& planPath = request.planPath;

    // A plan runs the whole start-up and run against a binding that records
    // what would change instead of changing it; it is chosen before
    // anything reaches the machine.
    std::unique_ptr<plan::PlanBinding> planner;
    if (planning) {
        planner = std::make_unique<plan::PlanBinding>(os::Active());
        os::Activate(planner.get());
    }

    const Ending ending = RunStartUp(wizard, request);

    if (planner) {
        const std::string path = PlanFilePath(planPath);
        const std::string heading = std::string("Plan of ") +
                                    (request.repair        ? "a repair"
                                     : request.verify      ? "a verification"
                                     : state.uninstallMode ? "a removal"
                                                           : "an installation") +
                                    " of the DUDiReza setup on this machine, made " +
                                    RunFacts(request, false);
        const std::string contents = NamesJsonFile(path)
                                         ? planner->Json(heading, ending.code, ending.reason)
                                         : planner->Text(heading, ending.code, ending.reason);
        if (path.empty()) {
            setup_log::Line("no plan is written: the file named is a device");
        } else if (setup_log::SinkReplace(path, contents, OutputOwnerTrusted)) {
            setup_log::Line("plan written to %s", path.c_str());
        } else {
            setup_log::Line("the plan could not be written to %s", path.c_str());
        }
        os::Activate(nullptr);
    }
    own_image::Close();
    return FinishRun(ending.code, ending.reason);
}
