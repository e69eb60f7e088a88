// The file system as the plan sees it: the machine's files and folders under
// what the plan placed, moved and deleted. Each path is kept by where it
// lands (on 64-bit Windows system32 reaches SysWOW64 while redirection is
// on); a file is read from the machine the first time the plan meets it, and
// never changed there. What the run writes is kept, so that it reads its own
// files back (their bytes, their version blocks); files other programs hold
// refuse as they would. Entries for the restart are added to the restart
// list the planned registry holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/binding.h"
#include "platform/plan/plan_common.h"
#include "platform/plan/plan_record.h"
#include "platform/plan/planned_processes.h"
#include "platform/plan/planned_registry.h"
#include "platform/rules/security_descriptor.h"

namespace plan {

// What a shortcut holds.
struct ShellLinkFields {
    std::string target;
    std::string folder;
    std::string icon;
    int iconIndex = 0;
};

class PlannedFiles {
  public:
    PlannedFiles(os::Binding& next, Recorder& record, HandleNumbers& handles,
                 PlannedRegistry& registry, const PlannedProcesses& processes, bool is64BitWindows);
    ~PlannedFiles();
    PlannedFiles(const PlannedFiles&) = delete;
    PlannedFiles& operator=(const PlannedFiles&) = delete;

    // File-system redirection switched off (true) or back (false), in
    // nested pairs.
    void NoteRedirection(bool off);

    // Files and folders by their paths (planned_file_operations.cpp)
    DWORD GetFileAttributesA(LPCSTR path);
    BOOL PathFileExistsA(LPCSTR path);
    BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
    BOOL RemoveDirectoryA(LPCSTR path);
    BOOL DeleteFileA(LPCSTR path);
    BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists);
    BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags);
    UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result);
    BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create);
    void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);
    BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
    // A shortcut saved by a shell link the plan handed out.
    void SaveShellLink(const std::string& path, const std::string& target,
                       const std::string& workingFolder, const std::string& icon, int iconIndex);
    // What the shortcut at the path holds as the plan sees it: the one it
    // saved there, or the machine's; false when there is none to read.
    bool LoadShellLink(const std::string& path, ShellLinkFields* link);

    // Open files and searches (planned_file_handles.cpp)
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
    BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
    BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                                 PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed);
    // Closes a file the plan opened, placing what the run wrote to it; false
    // for any other handle.
    bool CloseFile(HANDLE handle);

    // Entries opened or made relative to a held folder, renamed, deleted or
    // given attributes through their handles (planned_file_by_handle.cpp).
    NTSTATUS NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                          PIO_STATUS_BLOCK status, ULONG share, ULONG disposition, ULONG options);
    NTSTATUS NtSetInformationFile(HANDLE file, PVOID information, ULONG length,
                                  FILE_INFORMATION_CLASS kind);
    HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
    BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
    BOOL FindClose(HANDLE find);

    // Version blocks (planned_file_versions.cpp)
    DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
    BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);

    // The overlay's outcome (planned_files.cpp, with the overlay itself and
    // the restart list's entries).
    std::vector<FileOutcome> Outcomes() const;

  private:
    struct PlannedFile {
        std::string path;  // physical, as first named
        bool existedBefore = false;
        bool wasDirectory = false;
        uint64_t sizeBefore = 0;
        bool exists = false;
        bool directory = false;
        bool changed = false;
        DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
        uint64_t size = 0;
        // What a placed file holds: bytes the run wrote, or the contents of a
        // file of the machine (its path as the run named it then).
        std::shared_ptr<const std::vector<BYTE>> bytes;
        std::string copyOf;
        // A shortcut the plan saved.
        std::shared_ptr<const ShellLinkFields> link;
        // The owner and access list it was made with, when the run gave
        // them.
        rules::Descriptor descriptor;
    };
    struct FileHandle {
        std::string path;  // as the run named it
        // Opened to write: the bytes the run writes, placed when it closes.
        std::shared_ptr<std::vector<BYTE>> bytes;
        // Opened to read a file or folder the plan placed: what it holds, and
        // where the next read starts.
        bool reading = false;
        bool directory = false;
        std::shared_ptr<const std::vector<BYTE>> contents;
        uint64_t position = 0;
        // Marked for deletion before it was ever placed: nothing is.
        bool discarded = false;
    };
    struct FindHandle {
        std::vector<WIN32_FIND_DATAA> entries;
        size_t next = 0;
    };

    std::string Fold(const std::string& text) const { return plan::Fold(next_, text); }
    std::string Physical(const std::string& path) const;
    PlannedFile& Touch(const std::string& logicalPath);
    bool Exists(const std::string& logicalPath);
    bool ParentExists(const std::string& logicalPath);
    bool InUse(const std::string& logicalPath, bool forRename);
    std::vector<std::string> Listing(const std::string& logicalFolder);
    void AddRestartEntry(const std::string& source, const std::string& target, bool replace);

    os::Binding& next_;
    Recorder& record_;
    HandleNumbers& handles_;
    PlannedRegistry& registry_;
    const PlannedProcesses& processes_;
    const bool is64BitWindows_;
    // Switch-offs of file-system redirection not yet reverted: a plan runs on
    // one thread (its threads' work is done in place).
    int redirectionOff_ = 0;
    std::string windowsFolder_;                                  // without a closing backslash
    std::map<std::string, std::unique_ptr<PlannedFile>> files_;  // by folded physical path
    std::map<uintptr_t, std::unique_ptr<FileHandle>> fileHandles_;
    std::map<uintptr_t, std::unique_ptr<FindHandle>> findHandles_;
    // Handles of the machine's own files and folders that the plan opened
    // for the run (to read, or to rename or delete later in the plan), by
    // the path the run named.
    std::map<uintptr_t, std::string> machineHandles_;
    std::string PathOfHandle(HANDLE handle) const;
    NTSTATUS RenameThrough(HANDLE file, const FILE_RENAME_INFORMATION& info, ULONG length);
    NTSTATUS DeleteThrough(HANDLE file);
    unsigned nextTempNumber_ = 0x1000;
};

}  // namespace plan
