// The simulated Windows machine: a state model of just what the setup relies
// on, behind the same os:: seam that the Windows build binds to the real API.
// A test builds a Machine (which becomes the current one for its lifetime),
// shapes it (files, keys, processes, 64-bit Windows, missing functions,
// missing rights), runs logic, and asserts the machine's state afterwards.
//
// Conventions of the model:
//  - Paths are compared case-insensitively; stored with the case they were
//    created with. Folders are entries of their own.
//  - On 64-bit Windows the 32-bit process sees "C:\Windows\system32"; with
//    file-system redirection on (per thread) that path reaches
//    "C:\Windows\SysWOW64". HKLM\SOFTWARE has two views: the 32-bit one is
//    stored under HKLM\SOFTWARE\Wow6432Node, as Windows does.
//  - Time is a simulated clock: Sleep and waits advance it, and due timers
//    fire (their window's handler runs) as it passes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/scoped.h"

namespace sim {

// Upper-cases ASCII letters; everything else (GBK/Big5 bytes) stays.
std::string Fold(const std::string& text);

// The order of Fold(a) < Fold(b), without making the folded copies (maps of
// the machine compare keys all the time).
struct ILess {
    static unsigned char Folded(char c) {
        return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    bool operator()(const std::string& a, const std::string& b) const {
        const size_t common = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < common; ++i) {
            const unsigned char x = Folded(a[i]);
            const unsigned char y = Folded(b[i]);
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

// The registry view (or system directory) of 64-bit Windows, as the setup
// names it.
using View = os::View;

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    std::string Text() const;  // REG_SZ data without its terminating zero
    DWORD Dword() const;
};

struct RegKey {
    std::map<std::string, RegValue, ILess> values;
    std::map<std::string, std::unique_ptr<RegKey>, ILess> subkeys;
};

// One access-allowed entry of a file's access list, with the SID as text.
struct AceRecord {
    std::string sid;
    DWORD mask = 0;
    DWORD flags = 0;
    BYTE type = 0;  // 0 allows, 1 denies
    bool operator==(const AceRecord& other) const {
        return sid == other.sid && mask == other.mask && flags == other.flags && type == other.type;
    }
};

struct FileSecurity {
    bool explicitDacl = false;  // a DACL was given (else: inherited default)
    bool nullDacl = false;      // a present, null DACL (everyone)
    bool protectedDacl = false;
    std::string owner;
    std::vector<AceRecord> aces;
};

struct ShellLinkRecord {
    std::string target;
    std::string workingDirectory;
    int showCmd = 0;
    std::string iconPath;
    int iconIndex = 0;
};

struct FileEntry {
    std::string path;  // as created
    bool directory = false;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    std::vector<BYTE> data;
    // Held open or loaded by a process: deletion and overwriting fail with
    // error 32, but the entry can still be renamed (as a loaded library can).
    bool inUse = false;
    // Opened without sharing: even renaming fails.
    bool locked = false;
    FileSecurity security;
    std::optional<std::string> fileVersion;  // "FileVersion" string, if any
    WORD versionLanguage = 0x0409;
    WORD versionCodePage = 0x04B0;
    std::optional<ShellLinkRecord> link;
    // A reparse point (a junction or a symbolic link): a path through it
    // reaches `reparseTarget`; deleting or removing it takes the link only.
    bool reparsePoint = false;
    std::string reparseTarget;
    // Its access list lets only its owner (a standard user who made it)
    // write, rename, delete it or change its attributes and access list.
    bool deniesChanges = false;
    DWORD links = 1;  // hard links to the same file
    // Marked for deletion through a handle: it goes when its last handle
    // closes, and nothing opens it meanwhile.
    bool deletePending = false;
    // The file's number on its volume (its index): the same file keeps it
    // under any name, another file never has it.
    uint64_t id = 0;
};

struct PendingOperation {
    std::string source;
    std::string target;  // empty: delete at restart
    bool replaceExisting = false;
    bool operator==(const PendingOperation& other) const {
        return source == other.source && target == other.target &&
               replaceExisting == other.replaceExisting;
    }
};

// A program the machine knows how to run when it is launched: what it does
// to the machine, and how long it runs (simulated milliseconds).
struct ProgramBehaviour {
    std::function<void(const std::string& commandLine)> run;
    DWORD durationMs = 0;
    bool keepsRunning = false;  // stays in the process list afterwards
};

struct Launch {
    std::string api;  // "CreateProcessA", "CreateProcessAsUserA", "CreateProcessWithTokenW"
    std::string file;
    std::string parameters;  // what follows the program in its command line
    std::string folder;
    std::string commandLine;  // CreateProcessA
    int show = 0;
    DWORD flags = 0;          // SEE_MASK_* or STARTF_* flags
    DWORD creationFlags = 0;  // CreateProcessA: priority class and CREATE_* flags
    DWORD atMs = 0;
    bool redirectionOff = false;
    bool waited = false;
    bool inheritHandles = false;
    // The user the program runs as: empty for the setup's own token, else
    // the SID of the token it was started with.
    std::string user;
    // The bytes of the program's file as it started (empty when none).
    std::string image;
    // The environment it was given ("NAME=value", in the block's order);
    // `inheritedEnvironment` when none was given and it got the setup's own.
    bool inheritedEnvironment = true;
    std::vector<std::string> environment;
};

struct Process {
    DWORD pid = 0;
    std::string exeFile;  // szExeFile as Toolhelp reports it
    std::string imagePath;
    bool running = true;
    bool canOpen = true;       // OpenProcess succeeds
    bool canTerminate = true;  // TerminateProcess succeeds
    UINT exitCode = 0;
    DWORD endsAtMs = 0;   // 0: runs until ended
    std::string userSid;  // empty: the machine's user
};

struct Service {
    DWORD state = SERVICE_RUNNING;
    bool stopsAtOnce = true;  // else it reports STOP_PENDING
    bool acceptsStop = true;
    int stopRequests = 0;
    int startRequests = 0;
};

struct WindowMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Window {
    HWND handle = nullptr;
    std::string className;
    std::string title;
    LONG userData = 0;
    DWORD ownerPid = 0;
    std::vector<WindowMessage> received;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> handler;
    bool alive = true;
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT periodMs;
    DWORD dueMs;
};

struct Certificate {
    int id = 0;
    std::string subject;
    bool hasKeyProvInfo = true;
    std::optional<std::wstring> container;
    std::optional<std::wstring> provider;  // nullopt: no provider name
    DWORD providerType = PROV_RSA_FULL;
    DWORD keySpec = AT_KEYEXCHANGE;
    bool deleteFails = false;
    bool propertyReadFails = false;
};

struct Prompt {
    std::string text;
    std::string caption;
    UINT style = 0;
    int answer = 0;
};

class Machine {
  public:
    // A clean 32-bit Windows with an administrator, English system language,
    // the usual folders and the setup running from C:\Downloads\setup.exe.
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- Shape of the machine -------------------------------------------
    // 64-bit Windows (the setup still is a 32-bit process under WOW64).
    void Make64Bit();
    bool is64BitWindows = false;
    bool hasIsWow64Process = true;  // missing on Windows before WOW64
    bool hasWow64Disable = true;
    bool hasWow64Revert = true;
    bool hasRegDeleteKeyEx = true;
    bool advapiLoadFails = false;
    bool kernel32LoadFails = false;
    bool isAdmin = true;
    LANGID langId = 0x0409;
    std::wstring commandLine = L"\"C:\\Downloads\\setup.exe\"";
    bool commandLineSplitFails = false;
    std::string modulePath = "C:\\Downloads\\setup.exe";
    std::string windowsDir = "C:\\Windows";
    std::string tempPath = "C:\\Users\\Ann\\AppData\\Local\\Temp\\";
    std::string currentDirectory = "C:\\Downloads";
    bool mutexCreationFails = false;
    bool threadCreationFails = false;  // StartWorker makes no thread
    bool win9x = false;                // GetVersionExA reports the Windows 9x family
    // The token the setup runs with: its user (an administrator, elevated;
    // "S-1-5-18" for SYSTEM under a deployment tool) and the owner it gives
    // what it makes.
    std::string userSid = "S-1-5-21-1000-2000-3000-1001";
    std::string tokenOwnerSid = "S-1-5-32-544";
    // GetTempPath2A of newer Windows (nullopt: Windows lacks it).
    std::optional<std::string> tempPath2;
    // The setup's environment, by name (GetEnvironmentStringsW); made with
    // the machine, TEMP and TMP from tempPath as it was then.
    std::map<std::string, std::string, ILess> environment;
    bool environmentFails = false;
    // Drives by letter and kind (GetDriveTypeA); any other has no root.
    std::map<char, UINT> drives = {{'C', DRIVE_FIXED}};
    // The user logged on at the physical console (empty: nobody), and the
    // desktop's shell (explorer.exe of that user, with its shell window).
    DWORD consoleSession = 1;
    std::string consoleUserSid = "S-1-5-21-1000-2000-3000-1001";
    bool wtsapiMissing = false;
    bool userenvMissing = false;
    // The system's random generator: each call fills its buffer with the
    // next byte value (1, 2, ...), so that names made from it can be foretold.
    BYTE nextRandom = 1;
    bool randomFails = false;
    // Bytes that still fit on the disk (nullopt: plenty). A write or copy
    // beyond them fails with ERROR_DISK_FULL, a write after what fitted.
    std::optional<uint64_t> diskSpaceLeft;
    std::map<int, std::string> shellFolders;     // CSIDL -> path
    std::map<int, std::vector<BYTE>> resources;  // type 256 blobs of the running program
    bool comFails = false;
    // Asked before a shell link is saved at a path: anything but S_OK fails
    // the save with that result, nothing written (unset: every save goes on).
    std::function<HRESULT(const std::string& path)> onLinkSave;
    bool storeOpenFails = false;
    bool snapshotFails = false;
    int snapshotsTaken = 0;  // process snapshots the setup asked for
    bool serviceManagerFails = false;

    // ---- Registry ---------------------------------------------------------
    // Root keys; HKLM\SOFTWARE\Wow6432Node holds the 32-bit view on 64-bit
    // Windows.
    RegKey hklm;
    RegKey hkcu;
    RegKey hkcr;
    // Values and keys as a program of the given bitness sees them.
    RegKey* FindKey(HKEY root, const std::string& path, View view = View::k32);
    const RegValue* FindValue(HKEY root, const std::string& path, const std::string& name,
                              View view = View::k32);
    bool KeyExists(HKEY root, const std::string& path, View view = View::k32) {
        return FindKey(root, path, view) != nullptr;
    }
    void SetString(HKEY root, const std::string& path, const std::string& name,
                   const std::string& value, View view = View::k32);
    void SetDword(HKEY root, const std::string& path, const std::string& name, DWORD value,
                  View view = View::k32);
    void CreateKey(HKEY root, const std::string& path, View view = View::k32);
    // The stored path of a key in the given view (adds Wow6432Node where the
    // 32-bit view of 64-bit Windows lives).
    std::string ViewPath(HKEY root, const std::string& path, View view) const;

    // ---- Files ------------------------------------------------------------
    std::map<std::string, FileEntry, ILess> files;  // key: full path as given
    // The restart list lives where Windows keeps it: the REG_MULTI_SZ value
    // PendingFileRenameOperations of the key Session Manager under
    // HKLM\SYSTEM\CurrentControlSet\Control, UTF-16 pairs "\??\source" and
    // "\??\target" ("!" in front: replace an existing file; empty: delete).
    std::vector<PendingOperation> PendingOperations() const;
    void AddPendingOperation(const std::string& source, const std::string& target,
                             bool replaceExisting = false);
    // A pair exactly as another program wrote it, in UTF-16 units.
    void AddPendingPair(const std::u16string& source, const std::u16string& target);
    // The value's bytes (empty when there is no value).
    std::vector<BYTE> PendingListBytes() const;
    // A restart: every program ends, nothing holds a file any more, and the
    // restart list is carried out in order and cleared.
    void Restart();
    // Paths below are physical (no redirection applied).
    void AddFolder(const std::string& path);  // and its parents
    FileEntry& AddFile(const std::string& path, const std::string& content = "");
    FileEntry* File(const std::string& path);
    bool Exists(const std::string& path) const;
    std::string Read(const std::string& path) const;
    std::vector<std::string> List(const std::string& folder) const;  // names, sorted
    // The physical path a logical path reaches for the calling thread.
    std::string Resolve(const std::string& path) const;
    bool RedirectionOff() const;
    // Counters for the setup's use of the redirection pair.
    int redirectionDisables = 0;
    int redirectionReverts = 0;
    int shellNotifications = 0;

    // ---- Processes, launches, services -------------------------------------
    std::vector<Process> processes;
    std::vector<Launch> launches;
    std::map<std::string, ProgramBehaviour, ILess> programs;  // by full path
    std::map<std::string, Service, ILess> services;
    DWORD ownPid = 4242;
    Process& AddProcess(const std::string& exeFile, const std::string& imagePath = "");
    // The desktop's shell: explorer.exe of the given user with its window.
    void AddShell(const std::string& userSid);
    void RemoveShell();
    bool IsRunning(const std::string& exeFile) const;

    // ---- Windows, timers, clock --------------------------------------------
    std::vector<std::unique_ptr<Window>> windows;  // in Z order
    std::vector<Timer> timers;
    Window& AddWindow(const std::string& title, LONG userData = 0,
                      const std::string& className = "");
    Window* FindWindowByHandle(HWND window);
    DWORD nowMs = 0;
    void Advance(DWORD milliseconds);  // runs due timers on the way

    // ---- Mutexes ------------------------------------------------------------
    std::map<std::string, int> mutexes;  // name -> open handles
    // The owner each named mutex was made with (the token owner of its
    // maker; empty: Windows reports none); names that refuse to open.
    std::map<std::string, std::string> mutexOwners;
    std::set<std::string> mutexesDenyingOpen;

    // ---- Certificates -------------------------------------------------------
    std::vector<Certificate> certificates;  // the current user's "MY" store
    Certificate& AddCertificate(const std::string& subject);
    int storeOpenCount = 0;

    // ---- Prompts (the setup's message box) ---------------------------------
    std::vector<Prompt> prompts;
    std::deque<int> answers;  // scripted answers; IDOK when empty
    // Called when a prompt is shown, before it is answered (a test can end a
    // browser while the question is open, as a user would).
    std::function<void(const Prompt&)> onPrompt;

    // ---- Setup log and the setup's own reports (the plan) -----------------------
    std::vector<std::string> logLines;
    // Where the log was opened (the sink's checks passed), in order.
    std::vector<std::string> logFiles;
    // The run's steps as the run announced them: "start NAME", "end NAME".
    std::vector<std::string> runSteps;
    std::map<std::string, std::string> reports;  // by path

    // ---- Handles (internal) -------------------------------------------------
    struct Handle;
    std::map<uintptr_t, std::shared_ptr<Handle>> handles;
    uintptr_t nextHandle = 0x1000;
    DWORD nextPid = 1000;
    int nextCertId = 1;
    uintptr_t nextWindow = 0x20000;
    uint64_t nextFileId = 0x1000;
};

// The machine of the running test. Exactly one exists at a time.
Machine& Current();

}  // namespace sim
