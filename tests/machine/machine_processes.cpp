// Simulated machine: processes and launches, services, the certificate store
// and handle closing.
#include <algorithm>
#include <cstring>

#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// Sets the thread's last error and returns nothing, so each caller still returns its own failure
// value after calling it.
void Fail(DWORD error) {
    os::SetLastError(error);
}

// Linear search of m.processes by pid. Ended processes stay in the list, so a match may no longer
// be running; callers that care check `running` themselves.
Process* FindProcess(Machine& m, DWORD pid) {
    for (Process& process : m.processes) {
        if (process.pid == pid)
            return &process;
    }
    return nullptr;
}

// The handle records only the pid, so TerminateProcess and WaitForSingleObject look the process up
// again on each call and fail with ERROR_INVALID_HANDLE once it is no longer listed.
HANDLE ProcessHandle(DWORD pid) {
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kProcess;
    handle->pid = pid;
    return reinterpret_cast<HANDLE>(NewHandle(handle));
}

// Starts a program: records the launch, runs its behaviour, and leaves a
// process behind (ended at once unless the program keeps running or lasts).
Process* Start(Machine& m, Launch launch, const std::string& file) {
    std::string physical = m.Resolve(file);
    // Redirection is a per-thread switch, so its state at the moment of the launch is captured
    // here rather than read later by the test.
    launch.redirectionOff = ThreadRedirectionOff();
    launch.atMs = m.nowMs;
    FileEntry* entry = m.File(physical);
    // The launch keeps a copy of the file's bytes as they were when it was started, even when the
    // entry turns out to be a folder.
    if (entry)
        launch.image.assign(entry->data.begin(), entry->data.end());
    // The launch is recorded before the image is checked, so a launch of a missing file or a
    // folder still appears in m.launches even though it fails with ERROR_FILE_NOT_FOUND.
    m.launches.push_back(launch);
    if (!entry || entry->directory) {
        Fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Process& process = m.AddProcess(BaseName(physical), physical);
    // A behaviour is looked up first under the resolved physical path, then under the path exactly
    // as the caller gave it. A program registered under its logical name therefore still matches
    // when resolution changes the path.
    auto it = m.programs.find(physical);
    if (it == m.programs.end())
        it = m.programs.find(file);
    if (it != m.programs.end()) {
        ProgramBehaviour behaviour = it->second;
        if (behaviour.run) {
            // Without an explicit command line one is built from the file and parameters: file
            // C:\a.exe with parameters /q gives "C:\a.exe" /q, quoted, with one blank before the
            // parameters.
            std::string commandLine = launch.commandLine.empty()
                                          ? "\"" + file + "\" " + launch.parameters
                                          : launch.commandLine;
            behaviour.run(commandLine);
        }
        // run can start other programs or end this one, so the reference taken before it is not
        // reused; the process is found again by pid, and Start returns null if it is gone.
        Process* again = FindProcess(m, process.pid);
        if (!again)
            return nullptr;
        // An endsAtMs of 0 means no scheduled end, and WaitForSingleObject treats such a process
        // as never ending. A duration schedules the end instead: nowMs 1000 with durationMs 500
        // gives endsAtMs 1500.
        if (behaviour.keepsRunning) {
            again->endsAtMs = 0;
        } else if (behaviour.durationMs > 0) {
            again->endsAtMs = m.nowMs + behaviour.durationMs;
        } else {
            again->running = false;
        }
        return again;
    }
    // A program with no registered behaviour still gets a process, but one that has already ended.
    process.running = false;
    return &process;
}

// What follows the program in a command line: after a quoted program's
// closing quote, or after the program's unquoted path, and one blank.
std::string ParametersOf(const std::string& commandLine, const std::string& program) {
    // A quoted line is cut just after its closing quote: "C:\a b\x.exe" /s leaves /s. If there is
    // no closing quote, the whole line is consumed and the result is empty.
    size_t end = 0;
    if (!commandLine.empty() && commandLine[0] == '"') {
        end = commandLine.find('"', 1);
        end = end == std::string::npos ? commandLine.size() : end + 1;
    } else {
        // An unquoted line is cut at the program's length, not by matching its text, so it relies
        // on the line beginning with the program. min keeps substr in range when the program is
        // longer than the line.
        end = std::min(program.size(), commandLine.size());
    }
    std::string rest = commandLine.substr(end);
    // Only one blank is removed; any further blanks stay part of the parameters.
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    return rest;
}

std::string FirstToken(const Machine& m, const std::string& commandLine) {
    // For a quoted line the token is the text between the quotes. Without a closing quote it is
    // everything after the opening quote.
    if (!commandLine.empty() && commandLine[0] == '"') {
        size_t end = commandLine.find('"', 1);
        return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    // Unquoted: the shortest blank-separated prefix that names a file.
    for (size_t blank = commandLine.find(' '); blank != std::string::npos;
         blank = commandLine.find(' ', blank + 1)) {
        // Prefixes are tried in order of length: for C:\Program Files\app.exe /s, first
        // C:\Program, then C:\Program Files\app.exe, and the first one that resolves to an
        // existing entry is returned.
        std::string candidate = commandLine.substr(0, blank);
        if (m.Exists(m.Resolve(candidate)))
            return candidate;
    }
    // If no prefix before a blank names a file, the whole command line is taken as the program.
    return commandLine;
}

// The entries of an environment block as a started program gets them: wide
// ones with CREATE_UNICODE_ENVIRONMENT, ANSI ones otherwise.
std::vector<std::string> EnvironmentEntries(LPVOID block, DWORD creationFlags) {
    // The block is a run of NUL-terminated strings closed by an empty one, so each loop stops at
    // the empty string: A=1\0B=2\0\0 gives {A=1, B=2}. Wide entries are converted to the machine's
    // ANSI code page.
    std::vector<std::string> entries;
    if (creationFlags & CREATE_UNICODE_ENVIRONMENT) {
        for (const WCHAR* at = static_cast<const WCHAR*>(block); *at;) {
            const std::wstring entry(at);
            entries.push_back(NarrowText(entry));
            at += entry.size() + 1;
        }
    } else {
        for (const char* at = static_cast<const char*>(block); *at;) {
            const std::string entry(at);
            entries.push_back(entry);
            at += entry.size() + 1;
        }
    }
    return entries;
}

// context is the first member, so a pointer to it has the same address as the holder, and Holder
// casts back on that basis. encoded holds the certificate id's bytes as the context's encoded
// form.
struct CertContext {
    CERT_CONTEXT context;
    int certId;
    BYTE encoded[sizeof(int)];
};

// Each context is allocated here and is freed either by the next enumeration step, by deletion
// from the store, or by CertFreeCertificateContext.
CertContext* NewContext(Certificate& certificate, HCERTSTORE store) {
    auto* holder = new CertContext{};
    holder->certId = certificate.id;
    std::memcpy(holder->encoded, &certificate.id, sizeof(int));
    holder->context.dwCertEncodingType = 1;
    holder->context.pbCertEncoded = holder->encoded;
    holder->context.cbCertEncoded = sizeof(int);
    holder->context.hCertStore = store;
    return holder;
}

// Valid only for contexts made by NewContext; any other CERT_CONTEXT pointer would be misread.
CertContext* Holder(PCCERT_CONTEXT context) {
    return reinterpret_cast<CertContext*>(const_cast<CERT_CONTEXT*>(context));
}

}  // namespace

Process& Machine::AddProcess(const std::string& exeFile, const std::string& imagePath) {
    Process process;
    // Pids start at nextPid and step by 4: a nextPid of 100 gives 100, then 104, and so on.
    process.pid = nextPid;
    nextPid += 4;
    process.exeFile = exeFile;
    process.imagePath = imagePath;
    processes.push_back(process);
    return processes.back();
}

bool Machine::IsRunning(const std::string& exeFile) const {
    for (const Process& process : processes) {
        // Names are compared after folding, so APP.EXE matches app.exe, and only processes still
        // running count.
        if (process.running && Fold(process.exeFile) == Fold(exeFile))
            return true;
    }
    return false;
}

Certificate& Machine::AddCertificate(const std::string& subject) {
    Certificate certificate;
    // Ids increase from nextCertId and are never reused here. Enumeration and deletion find a
    // certificate by its id, not by a stored position.
    certificate.id = nextCertId++;
    certificate.subject = subject;
    certificates.push_back(certificate);
    return certificates.back();
}

}  // namespace sim

namespace sim_os {
using sim::Current;
using sim::Machine;

BOOL CloseHandle(HANDLE handle) {
    Machine& m = Current();
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto it = m.handles.find(value);
    if (it == m.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second->kind == Machine::Handle::kMutex) {
        // A mutex handle's path is the mutex name. Each close lowers that name's count, and at
        // zero or below the name and its owner are removed.
        int& count = m.mutexes[it->second->path];
        if (--count <= 0) {
            m.mutexes.erase(it->second->path);
            m.mutexOwners.erase(it->second->path);
        }
    }
    // The shared pointer is kept before the table entry is erased. The handle object therefore
    // outlives its entry for ReleaseFileHandle, and the closing handle is no longer among the open
    // ones when that call decides whether a file marked for deletion goes.
    const std::shared_ptr<Machine::Handle> closed = it->second;
    m.handles.erase(it);
    if (closed->kind == Machine::Handle::kFile)
        sim::ReleaseFileHandle(m, *closed);
    return TRUE;
}

HANDLE GetCurrentProcess() {
    // The pseudo-handle -1 is returned without being entered in the handle table by this function.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

DWORD GetCurrentProcessId() {
    return Current().ownPid;
}

HANDLE CreateToolhelp32Snapshot(DWORD, DWORD) {
    Machine& m = Current();
    // Every attempt is counted, failed ones too. The snapshot copies only the processes running at
    // this moment, so later starts and ends do not show in it.
    m.snapshotsTaken++;
    if (m.snapshotFails) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kSnapshot;
    for (const sim::Process& process : m.processes) {
        if (process.running)
            handle->snapshot.push_back(process);
    }
    return reinterpret_cast<HANDLE>(sim::NewHandle(handle));
}

static BOOL SnapshotEntry(HANDLE snapshot, LPPROCESSENTRY32 entry, bool first) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(snapshot), Machine::Handle::kSnapshot);
    // A handle of another kind or an unknown value gives ERROR_INVALID_HANDLE. A valid snapshot
    // with too small a dwSize gives ERROR_INVALID_PARAMETER.
    if (!handle || entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Process32First restarts at the first entry, while Process32Next continues from the handle's
    // stored index. Once past the end, ERROR_NO_MORE_FILES is set.
    if (first)
        handle->next = 0;
    if (handle->next >= handle->snapshot.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const sim::Process& process = handle->snapshot[handle->next++];
    entry->th32ProcessID = process.pid;
    // The buffer is cleared before copying at most MAX_PATH - 1 characters, so a long name is cut
    // and still NUL-terminated.
    std::memset(entry->szExeFile, 0, sizeof entry->szExeFile);
    std::strncpy(entry->szExeFile, process.exeFile.c_str(), MAX_PATH - 1);
    return TRUE;
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return SnapshotEntry(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return SnapshotEntry(snapshot, entry, false);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    Machine& m = Current();
    sim::Process* process = sim::FindProcess(m, processId);
    // An unknown pid and a process that has ended both give ERROR_INVALID_PARAMETER. The requested
    // access and inherit flag are not checked.
    if (!process || !process->running) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!process->canOpen) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return sim::ProcessHandle(processId);
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    Machine& m = Current();
    auto process = sim::LookUp(reinterpret_cast<uintptr_t>(handle), Machine::Handle::kProcess);
    sim::Process* target = process ? sim::FindProcess(m, process->pid) : nullptr;
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!target->canTerminate) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The process stays in the list marked as ended with its exit code, so a later wait on it
    // returns at once. Windows owned by its pid are marked dead.
    target->running = false;
    target->exitCode = exitCode;
    for (auto& window : m.windows) {
        if (window->ownerPid == target->pid)
            window->alive = false;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Machine& m = Current();
    auto process = sim::LookUp(reinterpret_cast<uintptr_t>(handle), Machine::Handle::kProcess);
    sim::Process* target = process ? sim::FindProcess(m, process->pid) : nullptr;
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (!target->running)
        return WAIT_OBJECT_0;
    // No real time passes; the machine's clock is advanced instead. With nowMs 1000 and endsAtMs
    // 1500, a 1000 ms wait advances 500 ms and returns WAIT_OBJECT_0, while a 300 ms wait advances
    // 300 ms and returns WAIT_TIMEOUT.
    if (target->endsAtMs != 0 &&
        (milliseconds == INFINITE || target->endsAtMs <= m.nowMs + milliseconds)) {
        m.Advance(target->endsAtMs > m.nowMs ? target->endsAtMs - m.nowMs : 0);
        // Advance can change the process list, so the process is found again by pid before it is
        // marked as ended.
        target = sim::FindProcess(m, process->pid);
        target->running = false;
        return WAIT_OBJECT_0;
    }
    if (milliseconds == INFINITE) {
        // A program that never ends would hold the caller for ever; the
        // simulation reports it as a failed wait instead of hanging the test.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    m.Advance(milliseconds);
    return WAIT_TIMEOUT;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD creationFlags, LPVOID environment,
                    LPCSTR folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    Machine& m = Current();
    sim::Launch launch;
    launch.api = "CreateProcessA";
    launch.inheritHandles = inherit != FALSE;
    // Only a block passed in is recorded; without one the launch keeps its default
    // inheritedEnvironment.
    if (environment) {
        launch.inheritedEnvironment = false;
        launch.environment = sim::EnvironmentEntries(environment, creationFlags);
    }
    launch.commandLine = commandLine ? commandLine : "";
    launch.folder = folder ? folder : "";
    launch.flags = startup ? startup->dwFlags : 0;
    // wShowWindow is recorded only when STARTF_USESHOWWINDOW is set; otherwise the value is 0.
    launch.show = startup && (startup->dwFlags & STARTF_USESHOWWINDOW) ? startup->wShowWindow : 0;
    launch.creationFlags = creationFlags;
    std::string file = application ? application : sim::FirstToken(m, launch.commandLine);
    launch.file = file;
    launch.parameters = sim::ParametersOf(launch.commandLine, file);
    sim::Process* process = sim::Start(m, launch, file);
    if (!process)
        return FALSE;
    // Only a process handle is made; the thread handle is null and the thread id is 0.
    info->hProcess = sim::ProcessHandle(process->pid);
    info->hThread = nullptr;
    info->dwProcessId = process->pid;
    info->dwThreadId = 0;
    return TRUE;
}

BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                          LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inherit,
                          DWORD creationFlags, LPVOID, LPCSTR folder, LPSTARTUPINFOA startup,
                          LPPROCESS_INFORMATION info) {
    Machine& m = Current();
    auto user = sim::LookUp(reinterpret_cast<uintptr_t>(token), Machine::Handle::kToken);
    if (!user) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Assigning a primary token is SYSTEM's privilege.
    if (m.userSid != "S-1-5-18") {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    sim::Launch launch;
    launch.api = "CreateProcessAsUserA";
    launch.user = user->sid;
    launch.inheritHandles = inherit != FALSE;
    launch.commandLine = commandLine ? commandLine : "";
    launch.folder = folder ? folder : "";
    launch.flags = startup ? startup->dwFlags : 0;
    // Unlike CreateProcessA, wShowWindow is recorded whether or not STARTF_USESHOWWINDOW is set,
    // and the environment block is not recorded.
    launch.show = startup ? startup->wShowWindow : 0;
    launch.creationFlags = creationFlags;
    launch.file = application ? application : sim::FirstToken(m, launch.commandLine);
    launch.parameters = sim::ParametersOf(launch.commandLine, launch.file);
    sim::Process* process = sim::Start(m, launch, launch.file);
    if (!process)
        return FALSE;
    process->userSid = user->sid;
    info->hProcess = sim::ProcessHandle(process->pid);
    info->hThread = nullptr;
    info->dwProcessId = process->pid;
    info->dwThreadId = 0;
    return TRUE;
}

BOOL CreateProcessWithTokenW(HANDLE token, DWORD, LPCWSTR application, LPWSTR commandLine,
                             DWORD creationFlags, LPVOID, LPCWSTR folder, LPSTARTUPINFOW startup,
                             LPPROCESS_INFORMATION info) {
    Machine& m = Current();
    auto user = sim::LookUp(reinterpret_cast<uintptr_t>(token), Machine::Handle::kToken);
    if (!user) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The secondary logon serves callers that may impersonate: administrators
    // and SYSTEM.
    if (!m.isAdmin) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    sim::Launch launch;
    launch.api = "CreateProcessWithTokenW";
    launch.user = user->sid;
    // Wide texts are narrowed through the machine's ANSI code page before being recorded, and the
    // inherit setting is not recorded for this call.
    launch.commandLine = commandLine ? sim::NarrowText(commandLine) : "";
    launch.folder = folder ? sim::NarrowText(folder) : "";
    launch.flags = startup ? startup->dwFlags : 0;
    launch.show = startup ? startup->wShowWindow : 0;
    launch.creationFlags = creationFlags;
    launch.file =
        application ? sim::NarrowText(application) : sim::FirstToken(m, launch.commandLine);
    launch.parameters = sim::ParametersOf(launch.commandLine, launch.file);
    sim::Process* process = sim::Start(m, launch, launch.file);
    if (!process)
        return FALSE;
    process->userSid = user->sid;
    info->hProcess = sim::ProcessHandle(process->pid);
    info->hThread = nullptr;
    info->dwProcessId = process->pid;
    info->dwThreadId = 0;
    return TRUE;
}

// ---- services --------------------------------------------------------------------

SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD) {
    Machine& m = Current();
    // Both a non-administrator and the machine's serviceManagerFails switch give
    // ERROR_ACCESS_DENIED.
    if (m.serviceManagerFails || !m.isAdmin) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kServiceManager;
    return reinterpret_cast<SC_HANDLE>(sim::NewHandle(handle));
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD) {
    Machine& m = Current();
    if (!sim::LookUp(reinterpret_cast<uintptr_t>(manager), Machine::Handle::kServiceManager)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!m.services.count(name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kService;
    // The service name is stored in the handle's path and looked up again on each later call.
    handle->path = name;
    return reinterpret_cast<SC_HANDLE>(sim::NewHandle(handle));
}

static sim::Service* ServiceOf(SC_HANDLE service) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(service), Machine::Handle::kService);
    if (!handle)
        return nullptr;
    // A service that has been removed since it was opened gives null here, which callers report as
    // an invalid handle.
    auto it = Current().services.find(handle->path);
    return it == Current().services.end() ? nullptr : &it->second;
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
    Machine& m = Current();
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(service), Machine::Handle::kService);
    if (!handle || !m.services.count(handle->path)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sim::Service& state = m.services[handle->path];
    // Requests are counted before the state check, so a start of a running service is still
    // counted. A start takes effect at once.
    state.startRequests++;
    if (state.state == SERVICE_RUNNING) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    state.state = SERVICE_RUNNING;
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    sim::Service* target = ServiceOf(service);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (control == SERVICE_CONTROL_STOP) {
        // Stop requests are counted even when they fail.
        target->stopRequests++;
        if (target->state == SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        if (!target->acceptsStop) {
            SetLastError(1052 /*ERROR_INVALID_SERVICE_CONTROL*/);
            return FALSE;
        }
        // Controls other than stop change nothing and only report the current state.
        target->state = target->stopsAtOnce ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
    }
    if (status)
        status->dwCurrentState = target->state;
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    sim::Service* target = ServiceOf(service);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    status->dwCurrentState = target->state;
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Returns TRUE for any value, including one that is not in the table.
    sim::DropHandle(reinterpret_cast<uintptr_t>(handle));
    return TRUE;
}

// ---- certificates ------------------------------------------------------------------

HCERTSTORE CertOpenStore(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
    Machine& m = Current();
    if (m.storeOpenFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Only successful openings are counted. Every store handle sees the same certificate list, and
    // the arguments are ignored.
    m.storeOpenCount++;
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kStore;
    return reinterpret_cast<HCERTSTORE>(sim::NewHandle(handle));
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    Machine& m = Current();
    size_t index = 0;
    if (previous) {
        // The previous context is freed before the lookup, even when the lookup then fails.
        int id = sim::Holder(previous)->certId;
        delete sim::Holder(previous);
        auto it = std::find_if(m.certificates.begin(), m.certificates.end(),
                               [&](const sim::Certificate& c) { return c.id == id; });
        if (it == m.certificates.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The next certificate is the one after the previous id's current position: with ids [3,
        // 5, 7], previous 5 gives 7, and previous 7 gives CRYPT_E_NOT_FOUND.
        index = static_cast<size_t>(it - m.certificates.begin()) + 1;
    }
    if (index >= m.certificates.size()) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    return &sim::NewContext(m.certificates[index], store)->context;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, void* data,
                                       DWORD* size) {
    Machine& m = Current();
    int id = sim::Holder(context)->certId;
    auto it = std::find_if(m.certificates.begin(), m.certificates.end(),
                           [&](const sim::Certificate& c) { return c.id == id; });
    if (it == m.certificates.end() || property != CERT_KEY_PROV_INFO_PROP_ID ||
        !it->hasKeyProvInfo) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    std::wstring container = it->container.value_or(L"");
    std::wstring provider = it->provider.value_or(L"");
    // The buffer is the struct followed by both strings with their NULs: container ab and provider
    // x need sizeof(CRYPT_KEY_PROV_INFO) + 5 * 2 bytes.
    DWORD needed = static_cast<DWORD>(sizeof(CRYPT_KEY_PROV_INFO) +
                                      (container.size() + 1 + provider.size() + 1) * sizeof(WCHAR));
    // A null buffer is a size query: the size is stored and TRUE is returned without checking
    // propertyReadFails.
    if (!data) {
        *size = needed;
        return TRUE;
    }
    if (it->propertyReadFails || *size < needed) {
        *size = needed;
        SetLastError(it->propertyReadFails ? ERROR_ACCESS_DENIED : ERROR_MORE_DATA);
        return FALSE;
    }
    auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(data);
    std::memset(info, 0, sizeof *info);
    // The strings are placed right after the struct. A missing container leaves its pointer null
    // from the memset, but its NUL was still counted in the size.
    WCHAR* text = reinterpret_cast<WCHAR*>(info + 1);
    if (it->container) {
        info->pwszContainerName = text;
        std::wmemcpy(text, container.c_str(), container.size() + 1);
        text += container.size() + 1;
    }
    if (it->provider) {
        info->pwszProvName = text;
        std::wmemcpy(text, provider.c_str(), provider.size() + 1);
    }
    info->dwProvType = it->providerType;
    info->dwKeySpec = it->keySpec;
    *size = needed;
    return TRUE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
    Machine& m = Current();
    int id = sim::Holder(context)->certId;
    delete sim::Holder(context);  // always released, as Windows does
    auto it = std::find_if(m.certificates.begin(), m.certificates.end(),
                           [&](const sim::Certificate& c) { return c.id == id; });
    // Both an unknown id and a certificate set to refuse deletion give ERROR_ACCESS_DENIED.
    if (it == m.certificates.end() || it->deleteFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    m.certificates.erase(it);
    return TRUE;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    // A null context is accepted and nothing is freed.
    if (context)
        delete sim::Holder(context);
    return TRUE;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
    // Open contexts are separate allocations, so dropping the store handle does not free them.
    sim::DropHandle(reinterpret_cast<uintptr_t>(store));
    return TRUE;
}

}  // namespace sim_os
