/*
 * Makes, proves, holds and removes the run's own folders. Create tries each Place in order. MakeIn
 * draws a random name and creates the folder with the protected security in that same call. Prove
 * then opens it without delete sharing and checks that it is a plain folder whose owner
 * IsTrustedOwner accepts, and only then are path_, place_ and name_ set. Remove deletes entries
 * relative to the held handle, lets the handle go, and deletes the folder relative to its reopened
 * place. RemoveLeftFolders finds earlier runs' folders by their drawn names and removes them the
 * same way.
 */
#include "core/private_folder.h"

#include <cstdio>
#include <utility>

#include "core/by_handle.h"
#include "core/security.h"
#include "core/system_paths.h"
#include "platform/setup_log.h"

namespace {

// Names tried in one place before it is given up: with 64 random bits a
// second clash means someone answers every name, not chance.
const int kNamesPerPlace = 4;

// Empty text stays empty, so an empty place never turns into a lone backslash.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

// A place that is missing is made along its whole path (with the access
// list its own parent hands down).
bool CreateParents(const std::string& parent) {
    // The search starts at index 3, past "C:\". For "C:\Windows\TEMP\" the prefixes made are
    // "C:\Windows" and then "C:\Windows\TEMP", the closing backslash ending the last one.
    for (size_t at = parent.find('\\', 3); at != std::string::npos;
         at = parent.find('\\', at + 1)) {
        const std::string prefix = parent.substr(0, at);
        const setup_log::Expected madeMeanwhile{ERROR_ALREADY_EXISTS};
        if (!os::PathFileExistsA(prefix.c_str()) && !os::CreateDirectoryA(prefix.c_str(), nullptr))
            return false;
    }
    return true;
}

}  // namespace

PrivateFolder::~PrivateFolder() {
    Close();
}

void PrivateFolder::Close() {
    // path_, place_ and name_ stay set after Close; Remove then answers false, since nothing is
    // held.
    held_.Reset();
}

bool PrivateFolder::Remove(const std::vector<std::string>& known) {
    if (!held_)
        return false;
    const std::string folder = place_ + "\\" + name_;
    bool whole = true;
    // Using &= keeps going after a failure, so every entry is still tried, and a single failed
    // deletion makes the result false.
    for (const std::string& name : known)
        whole &= by_handle::DeleteEntry(held_.Get(), folder, name, true);
    whole &= by_handle::DeleteEntries(held_.Get(), folder, true);
    // The facts are read while the folder is still held, so that DeleteFolder can match them
    // against what it opens under the same name after the handle is gone.
    const by_handle::Facts facts = by_handle::FactsOf(held_.Get());
    // The handle was opened without delete sharing, so it must be closed before the folder itself
    // can be deleted.
    held_.Reset();
    // The place opened again (a folder it cannot open is left to the
    // restart).
    os::FileHandle place(os::CreateFileA(place_.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                         by_handle::kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    whole &= by_handle::DeleteFolder(place.Get(), place_, name_, facts, true);
    return whole;
}

bool PrivateFolder::Create(const std::vector<Place>& places, const char* prefix) {
    Close();
    // Clearing the path first means Path() answers empty after a failed Create, not the earlier
    // folder's path.
    path_.clear();
    security::ProtectedFolderSecurity security;
    // One access list is built and shared by every attempt in every place.
    if (!security.Attributes()) {
        setup_log::Line("the protected access list could not be built; no folder is made");
        return false;
    }
    for (const Place& place : places) {
        // Places with an empty folder are skipped. The first MakeIn that succeeds ends the search,
        // and later places are left untouched.
        if (!place.folder.empty() && MakeIn(place, prefix, security.Attributes()))
            return true;
    }
    setup_log::Line("no folder of this run's own could be made");
    return false;
}

bool PrivateFolder::MakeIn(const Place& place, const char* prefix, LPSECURITY_ATTRIBUTES security) {
    const std::string parent = WithSlash(place.folder);
    for (int attempt = 0; attempt < kNamesPerPlace; ++attempt) {
        // Each attempt draws fresh bits. A failing generator gives up this place at once rather
        // than falling back to a guessable name.
        BYTE random[8] = {0};
        if (!os::RtlGenRandom(random, sizeof random)) {
            setup_log::Line("no random name could be made for a folder in %s", parent.c_str());
            return false;
        }
        char name[64];
        // With a 14-character prefix, length becomes 14, and eight "%02X" writes of two digits
        // each add 16, for a 30-character name. The 64 bytes hold a prefix of at most 47
        // characters.
        int length = std::snprintf(name, sizeof name, "%s", prefix);
        for (BYTE byte : random)
            length += std::snprintf(name + length, sizeof name - length, "%02X", byte);
        const std::string folder = parent + name;
        // The +1 leaves room for the backslash that path_ adds. Since every drawn name has the
        // same length, a path that is too long gives up the whole place instead of retrying.
        if (folder.size() + 1 >= MAX_PATH)
            return false;
        // A name taken already, and a place not made yet, are answered
        // below.
        const setup_log::Expected answered{ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND};
        bool made = os::CreateDirectoryA(folder.c_str(), security) != FALSE;
        // Only a place marked makeWhenMissing gets its parents made, and only after the first
        // attempt reports the path missing. The same name is then tried once more.
        if (!made && os::GetLastError() == ERROR_PATH_NOT_FOUND && place.makeWhenMissing &&
            CreateParents(parent))
            made = os::CreateDirectoryA(folder.c_str(), security) != FALSE;
        if (!made) {
            const DWORD error = os::GetLastError();
            if (error == ERROR_ALREADY_EXISTS) {
                // Someone else's: never used, not even looked into.
                setup_log::Line("%s was there already; another name is taken", folder.c_str());
                continue;
            }
            // Any other error, such as access denied or a missing place that is not to be made,
            // ends this place; Create moves on to the next.
            return false;
        }
        // On success Prove keeps the handle, so the folder is already held before its path is
        // published in path_.
        if (Prove(folder)) {
            path_ = folder + "\\";
            // place_ drops the backslash that WithSlash added: "C:\Windows\TEMP\" becomes
            // "C:\Windows\TEMP".
            place_ = parent.substr(0, parent.size() - 1);
            name_ = name;
            return true;
        }
        // A folder that was made but failed the proof is removed if it is empty, and another name
        // is drawn.
        os::RemoveDirectoryA(folder.c_str());
    }
    return false;
}

bool PrivateFolder::Prove(const std::string& folder) {
    // Held without delete sharing: from here on nobody renames or removes
    // it, nor puts a link in its place.
    os::FileHandle held(os::CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (!held)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // A reparse point is refused even when it is a directory, because FILE_FLAG_OPEN_REPARSE_POINT
    // opened the link itself, not its target.
    const bool isFolder = os::GetFileInformationByHandle(held.Get(), &info) &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool ownerKnown = false;
    const security::Sid owner = security::OwnerOf(held.Get(), &ownerKnown);
    if (!isFolder || !ownerKnown || !security::IsTrustedOwner(owner)) {
        setup_log::Line("%s is not the folder this run made (%s, owner %s); it is not used",
                        folder.c_str(), isFolder ? "a folder" : "not a plain folder",
                        security::SidText(owner).c_str());
        return false;
    }
    // Only a proven handle replaces held_; a rejected one is closed when held goes out of scope.
    held_ = std::move(held);
    return true;
}

std::vector<PrivateFolder::Place> PrivateFolderPlaces() {
    std::vector<PrivateFolder::Place> places;
    char buffer[MAX_PATH + 1] = {0};
    // A result of 0, or one that does not fit MAX_PATH, falls back to GetTempPathA, and that
    // result is kept only if it fits too.
    DWORD length = os::GetTempPath2A(MAX_PATH, buffer);
    if (length == 0 || length >= MAX_PATH)
        length = os::GetTempPathA(MAX_PATH, buffer);
    if (length > 0 && length < MAX_PATH)
        places.push_back({WithSlash(TextFromBuffer(buffer, sizeof buffer)), false});
    char windows[MAX_PATH + 1] = {0};
    length = os::GetWindowsDirectoryA(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        places.push_back({WithSlash(TextFromBuffer(windows, sizeof windows)) + "TEMP\\", true});
    const std::string appData = ShellFolderPath(CSIDL_COMMON_APPDATA);
    if (!appData.empty())
        places.push_back({WithSlash(appData), true});
    return places;
}

namespace {

// Whether a name is `prefix` and the 16 digits this setup draws.
bool IsDrawnName(const std::string& name, const std::string& prefix) {
    // Only uppercase digits count, the kind "%02X" writes. The prefix followed by
    // "0123456789ABCDEF" matches, while a lowercase "a" or a 15-digit tail does not.
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

}  // namespace

void RemoveLeftFolders(const std::vector<PrivateFolder::Place>& places, const char* prefix,
                       bool emptyOnly) {
    for (const PrivateFolder::Place& place : places) {
        const std::string parent = WithSlash(place.folder);
        std::vector<std::string> found;
        {
            const setup_log::Expected none{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
            WIN32_FIND_DATAA entry;
            // The wildcard only narrows the listing, and it matches any tail; IsDrawnName checks
            // the whole name.
            os::FindHandle find(os::FindFirstFileA((parent + prefix + "*").c_str(), &entry));
            if (!find)
                continue;
            do {
                const std::string name = TextFromBuffer(entry.cFileName, sizeof entry.cFileName);
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    IsDrawnName(name, prefix)) {
                    found.push_back(name);
                }
            } while (os::FindNextFileA(find.Get(), &entry));
        }
        if (found.empty())
            continue;
        const std::string placePath = parent.substr(0, parent.size() - 1);
        os::FileHandle placeHandle(os::CreateFileA(
            placePath.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, by_handle::kShareAll, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // Without a handle on the place, nothing below it can be opened relative to it, so its
        // folders stay.
        if (!placeHandle)
            continue;
        for (const std::string& name : found) {
            // A real folder (no link), owned as this setup makes its
            // folders, held while it is emptied.
            os::FileHandle held = by_handle::Open(placeHandle.Get(), name, by_handle::kHoldFolder,
                                                  by_handle::kShareNoDelete, FILE_DIRECTORY_FILE);
            const by_handle::Facts facts = by_handle::FactsOf(held.Get());
            bool ownerKnown = false;
            // When Open fails, OwnerOf is not called and ownerKnown stays false, so the entry is
            // refused below whatever FactsOf answers.
            const security::Sid owner =
                held ? security::OwnerOf(held.Get(), &ownerKnown) : security::Sid();
            if (!facts.known || !facts.folder || facts.link || !ownerKnown ||
                !security::IsTrustedOwner(owner)) {
                setup_log::Line("%s%s is no folder of this setup's; it stays", parent.c_str(),
                                name.c_str());
                continue;
            }
            // The proving handle denies delete sharing, so it must go before a deleting handle is
            // opened. The id read first lets the second handle be checked as the same folder, so a
            // folder swapped in between is left alone.
            if (emptyOnly) {
                const by_handle::Facts facts = by_handle::FactsOf(held.Get());
                held.Reset();
                os::FileHandle folder = by_handle::Open(placeHandle.Get(), name, by_handle::kRemove,
                                                        by_handle::kShareAll, FILE_DIRECTORY_FILE);
                // Marking a folder that still holds something fails with ERROR_DIR_NOT_EMPTY, so
                // that folder stays and nothing is logged for it.
                const setup_log::Expected notEmpty{ERROR_DIR_NOT_EMPTY};
                if (by_handle::FactsOf(folder.Get()).id == facts.id &&
                    by_handle::MarkForDeletion(folder.Get()))
                    setup_log::Line("removed the empty folder a stopped run left: %s%s",
                                    parent.c_str(), name.c_str());
                // With emptyOnly, a folder never goes on to the full removal below.
                continue;
            }
            setup_log::Line("removing the folder an earlier run left: %s%s", parent.c_str(),
                            name.c_str());
            // The held handle is handed over, so RemoveFolder empties the very folder that passed
            // the checks.
            by_handle::RemoveFolder(placeHandle.Get(), placePath, name, std::move(held), true);
        }
    }
}

std::vector<PrivateFolder::Place> PlacesOnVolumeOf(const std::string& path) {
    std::vector<PrivateFolder::Place> places;
    // Only a "X:\" path has a volume here; any other path gets no places at all.
    const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '\\';
    auto sameDrive = [&path](const std::string& folder) {
        // Setting bit 0x20 folds ASCII case, so 'C' and 'c' both become 'c'. A place without a
        // drive letter never matches.
        return folder.size() >= 2 && folder[1] == ':' && (folder[0] | 0x20) == (path[0] | 0x20);
    };
    if (drive) {
        for (const PrivateFolder::Place& place : PrivateFolderPlaces()) {
            if (sameDrive(place.folder))
                places.push_back(place);
        }
        if (places.empty())
            places.push_back({path.substr(0, 3), false});
    }
    return places;
}
