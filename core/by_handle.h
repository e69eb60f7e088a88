// Work in a folder held open, through handles: an entry is opened or made
// relative to the folder's handle (a link standing at its name is never
// followed), renamed relative to it and deleted by marking its own handle,
// so that nothing put in the folder's place, or at an entry's name, between
// two steps is ever reached. The folder itself goes the same way: reopened
// relative to its parent and proven the same folder by its file number.
// Paths serve only the log, the listing of a folder's names and the
// restart list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"
#include "platform/scoped.h"

namespace by_handle {

// What the run asks of an entry it opens.
const ACCESS_MASK kInspect = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
const ACCESS_MASK kRemove = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// A held folder: listed and read, never deleted through this handle (a
// folder held for deleting takes no new name: Windows opens the folder a
// name goes into for adding, sharing only reading and writing).
const ACCESS_MASK kHoldFolder =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Shared with everyone but those who would delete or rename it.
const ULONG kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the entry `name` (one name) of the folder held by `folder`, the
// entry itself when it is a link. `options` adds FILE_DIRECTORY_FILE or
// FILE_NON_DIRECTORY_FILE. An invalid handle when it cannot, with the last
// error set (ERROR_FILE_NOT_FOUND when there is none).
os::FileHandle Open(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    ULONG options = 0);
// The same for a name in UTF-16.
os::FileHandle Open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG options = 0);
// Makes the entry new: a file, or a folder with `security` given in the
// same call (null: what the folder hands down). ERROR_ALREADY_EXISTS when
// anything stands at the name, a link included.
os::FileHandle Make(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    bool makeFolder, PSECURITY_DESCRIPTOR security = nullptr);
// Renames the entry of `entry` (opened with DELETE) to `name` in the folder
// held by `folder`, replacing a file there when `replace` is set (a link as
// the link itself; never a folder, nor a file someone holds open).
bool Rename(HANDLE entry, HANDLE folder, const std::string& name, bool replace);
// Marks the entry (opened with DELETE) for deletion when its last handle
// closes; a read-only file is made writable first (the handle needs
// FILE_WRITE_ATTRIBUTES for that).
bool MarkForDeletion(HANDLE entry);

// What GetFileInformationByHandle tells of an open entry.
struct Facts {
    bool known = false;
    bool folder = false;
    bool link = false;  // a reparse point: a junction, a symbolic link
    DWORD links = 0;    // names of the same file
    uint64_t size = 0;
    uint64_t id = 0;  // the file's number on its volume
    DWORD volume = 0;
};
Facts FactsOf(HANDLE entry);

// Eight random bytes as 16 hexadecimal digits (the system's generator);
// empty when it gives none.
std::string RandomDigits();

// Deletes the entry `name` of a held folder, a link as the link itself.
// Absent is done. One that cannot go now (a file in use) is listed for
// deletion at the restart when `mayWaitForRestart` (a folder only
// administrators write: no entry of the restart list may name anything a
// standard user can change), and noted as a restart; else it stays and the
// answer is false.
bool DeleteEntry(HANDLE folder, const std::string& folderPath, const std::string& name,
                 bool mayWaitForRestart);

// Deletes every entry of the held folder as DeleteEntry does. False when
// one stays.
bool DeleteEntries(HANDLE folder, const std::string& folderPath, bool mayWaitForRestart);
// Deletes the folder `name` of `parent` that was held with the facts `held`
// (its handle closed now: a held folder cannot be deleted through another
// handle): opened again relative to its parent and proven the same folder by
// its number first. One that cannot go now (an entry waits for the restart)
// waits for the restart under DeleteEntry's rule, after its entries.
bool DeleteFolder(HANDLE parent, const std::string& parentPath, const std::string& name,
                  const Facts& held, bool mayWaitForRestart);
// Both: the entries, then the folder. False when something stays without
// waiting for the restart.
bool RemoveFolder(HANDLE parent, const std::string& parentPath, const std::string& name,
                  os::FileHandle held, bool mayWaitForRestart);

}  // namespace by_handle
