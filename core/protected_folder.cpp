#include "core/protected_folder.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/by_handle.h"
#include "core/restart_list.h"
#include "core/run_outcome.h"
#include "platform/setup_log.h"

namespace {

// Tries before the name is given up: each time someone put something new
// in its place between two steps.
const int kAttempts = 4;

// Whether a name is one this helper draws for a file it writes ("_@", 16
// hexadecimal digits, ".tmp").
bool IsDrawnName(const std::string& name) {
    if (name.size() != 2 + 16 + 4 || name.compare(0, 2, "_@") != 0 ||
        name.compare(18, 4, ".tmp") != 0)
        return false;
    for (size_t i = 2; i < 18; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string Trimmed(std::string path) {
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

// Reads the whole file back through its handle and compares.
bool ReadsBack(HANDLE file, const BYTE* data, DWORD size) {
    if (os::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        os::GetLastError() != NO_ERROR)
        return false;
    std::vector<BYTE> read(size + 1);
    DWORD count = 0;
    return os::ReadFile(file, read.data(), size + 1, &count, nullptr) && count == size &&
           std::memcmp(read.data(), data, size) == 0;
}

}  // namespace

void ProtectedFolder::Close() {
    held_.Reset();
    parent_.Reset();
}

bool ProtectedFolder::Open(const std::string& parent, const std::string& name,
                           security::FolderList kind) {
    Close();
    kind_ = kind;
    parentPath_ = Trimmed(parent);
    name_ = name;
    path_ = parentPath_ + "\\" + name_;
    // The place itself is Windows' own (the public profile): only an
    // administrator could have put a link there.
    parent_ = os::FileHandle(os::CreateFileA(parentPath_.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                             by_handle::kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent_) {
        setup_log::Line("%s cannot be opened; %s is not made", parentPath_.c_str(), path_.c_str());
        return false;
    }
    security::ProtectedFolderSecurity security(kind_);
    if (!security.Descriptor()) {
        setup_log::Line("the protected access list could not be built; %s is not made",
                        path_.c_str());
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Found found = HoldOrClear();
        if (found == Found::Held) {
            RemoveDrawnFiles();
            return true;
        }
        if (found == Found::Stuck)
            return false;
        if (found == Found::ChangedMeanwhile)
            continue;
        os::FileHandle made;
        {
            const setup_log::Expected raced{ERROR_ALREADY_EXISTS};
            made = by_handle::Make(parent_.Get(), name_, by_handle::kHoldFolder,
                                   by_handle::kShareNoDelete, true, security.Descriptor());
        }
        if (!made) {
            if (os::GetLastError() == ERROR_ALREADY_EXISTS)
                continue;  // something new took the name meanwhile
            setup_log::Line("could not make %s", path_.c_str());
            return false;
        }
        // Made by this call, with its list given in it: what remains to
        // prove is that it is a real folder of an owner a standard user
        // cannot give (Windows keeps the list it was given; Wine keeps none,
        // and reads back the same list for everything).
        const by_handle::Facts facts = by_handle::FactsOf(made.Get());
        bool ownerKnown = false;
        const security::Sid owner = security::OwnerOf(made.Get(), &ownerKnown);
        if (!facts.known || !facts.folder || facts.link || !ownerKnown ||
            !security::IsTrustedOwner(owner)) {
            setup_log::Line("%s is not the folder this run made (owner %s); it is not used",
                            path_.c_str(), security::SidText(owner).c_str());
            return false;
        }
        setup_log::Line("made %s with its protected access list", path_.c_str());
        held_ = std::move(made);
        return true;
    }
    setup_log::Line("%s was taken again each time it was cleared; it is not made", path_.c_str());
    return false;
}

ProtectedFolder::Found ProtectedFolder::HoldOrClear() {
    os::FileHandle found;
    {
        const setup_log::Expected absentOrHeld{ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
                                               ERROR_ACCESS_DENIED};
        found = by_handle::Open(parent_.Get(), name_, by_handle::kHoldFolder,
                                by_handle::kShareNoDelete);
    }
    by_handle::Facts seen;
    if (found) {
        seen = by_handle::FactsOf(found.Get());
        security::Access access;
        if (seen.known && seen.folder && !seen.link && security::ReadAccess(found.Get(), &access) &&
            security::CarriesProtectedList(access, kind_, security::RunUser())) {
            held_ = std::move(found);
            return Found::Held;
        }
        found.Reset();
    } else if (os::GetLastError() == ERROR_FILE_NOT_FOUND) {
        return Found::Cleared;
    }

    // Not this setup's folder: taken out of the way through a handle of its
    // own, the link itself where it is one.
    os::FileHandle victim;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        victim = by_handle::Open(parent_.Get(), name_, by_handle::kRemove | READ_CONTROL,
                                 by_handle::kShareAll);
    }
    if (!victim) {
        if (os::GetLastError() == ERROR_FILE_NOT_FOUND)
            return Found::ChangedMeanwhile;
        setup_log::Line("%s is not this setup's folder and cannot be opened to move it aside",
                        path_.c_str());
        return Found::Stuck;
    }
    const by_handle::Facts facts = by_handle::FactsOf(victim.Get());
    if (!facts.known)
        return Found::Stuck;
    if (seen.known && (seen.id != facts.id || seen.volume != facts.volume))
        return Found::ChangedMeanwhile;
    if (facts.link) {
        if (!by_handle::MarkForDeletion(victim.Get())) {
            setup_log::Line("a link stands at %s and cannot be removed", path_.c_str());
            return Found::Stuck;
        }
        victim.Reset();
        setup_log::Line("a link stood at %s; it was removed as the link", path_.c_str());
        return Found::Cleared;
    }
    bool ownerKnown = false;
    const security::Sid owner = security::OwnerOf(victim.Get(), &ownerKnown);
    const std::string digits = by_handle::RandomDigits();
    const std::string aside = name_ + "." + digits;
    if (digits.empty() || !by_handle::Rename(victim.Get(), parent_.Get(), aside, false)) {
        setup_log::Line("%s is not this setup's folder and cannot be moved aside (error %lu)",
                        path_.c_str(), static_cast<unsigned long>(os::GetLastError()));
        return Found::Stuck;
    }
    victim.Reset();
    const std::string asidePath = parentPath_ + "\\" + aside;
    setup_log::Line("%s was not this setup's %s (owner %s, or its access list); moved aside to %s",
                    path_.c_str(), facts.folder ? "folder" : "file",
                    ownerKnown ? security::SidText(owner).c_str() : "unknown", asidePath.c_str());
    if (!ownerKnown || !security::IsTrustedOwner(owner)) {
        setup_log::Line("left for an administrator to look at: %s", asidePath.c_str());
        return Found::Cleared;
    }
    // An earlier edition's folder (or an administrator's): its owner is one
    // a standard user cannot give, but its list let others in. Emptied and
    // removed through handles relative to it; nothing of it waits for the
    // restart, since others could change it.
    os::FileHandle earlier =
        by_handle::Open(parent_.Get(), aside, by_handle::kHoldFolder, by_handle::kShareNoDelete);
    const by_handle::Facts again = by_handle::FactsOf(earlier.Get());
    const bool removed = facts.folder
                             ? again.known && again.id == facts.id &&
                                   by_handle::RemoveFolder(parent_.Get(), parentPath_, aside,
                                                           std::move(earlier), false)
                             : by_handle::DeleteEntry(parent_.Get(), parentPath_, aside, false);
    if (!removed)
        setup_log::Line("left, in part, for an administrator to look at: %s", asidePath.c_str());
    return Found::Cleared;
}

void ProtectedFolder::RemoveDrawnFiles() {
    std::vector<std::string> drawn;
    {
        const setup_log::Expected none{ERROR_FILE_NOT_FOUND};
        WIN32_FIND_DATAA found;
        os::FindHandle find(os::FindFirstFileA((path_ + "\\_@*").c_str(), &found));
        if (!find)
            return;
        do {
            const std::string name(found.cFileName,
                                   strnlen(found.cFileName, sizeof found.cFileName));
            if (IsDrawnName(name))
                drawn.push_back(name);
        } while (os::FindNextFileA(find.Get(), &found));
    }
    for (const std::string& name : drawn) {
        // A copy a stopped run left, perhaps waiting to be moved onto its
        // name at the restart: both go.
        const std::string path = path_ + "\\" + name;
        restart_list::TakeOut(path, restart_list::Match::AnythingAtPath);
        setup_log::Line("removing what a stopped run left: %s", path.c_str());
        by_handle::DeleteEntry(held_.Get(), path_, name, true);
    }
}

ProtectedFolder::Placed ProtectedFolder::Place(const std::string& name, const BYTE* data,
                                               DWORD size) {
    if (!held_)
        return Placed::Failed;
    const std::string target = path_ + "\\" + name;
    // What the restart list would do to the file (a removal's deletion of
    // it) would undo this placement.
    restart_list::TakeOut(target, restart_list::Match::AnythingAtPath);
    os::FileHandle file;
    std::string drawn;
    for (int attempt = 0; attempt < kAttempts && !file; ++attempt) {
        const std::string digits = by_handle::RandomDigits();
        if (digits.empty()) {
            setup_log::Line("no random name could be drawn in %s", path_.c_str());
            return Placed::Failed;
        }
        drawn = "_@" + digits + ".tmp";
        const setup_log::Expected taken{ERROR_ALREADY_EXISTS};
        file = by_handle::Make(held_.Get(), drawn, GENERIC_READ | GENERIC_WRITE | DELETE, 0, false);
        if (!file && os::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (!file) {
        setup_log::Line("could not make a new file in %s", path_.c_str());
        return Placed::Failed;
    }
    DWORD written = 0;
    const bool wrote = os::WriteFile(file.Get(), data, size, &written, nullptr) && written == size;
    const by_handle::Facts facts = by_handle::FactsOf(file.Get());
    if (!wrote || !facts.known || facts.size != size || facts.folder || facts.link ||
        facts.links != 1 || !ReadsBack(file.Get(), data, size)) {
        setup_log::Line("could not write %s whole (%lu of %lu bytes)", target.c_str(),
                        static_cast<unsigned long>(written), static_cast<unsigned long>(size));
        by_handle::MarkForDeletion(file.Get());
        return Placed::Failed;
    }
    {
        // A file held open at the name refuses to be replaced: it gets its
        // copy at the restart below.
        const setup_log::Expected held{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
        if (by_handle::Rename(file.Get(), held_.Get(), name, true))
            return Placed::Now;
    }
    const DWORD error = os::GetLastError();
    os::FileHandle standing;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        standing = by_handle::Open(held_.Get(), name, by_handle::kInspect, by_handle::kShareAll);
    }
    const by_handle::Facts there = by_handle::FactsOf(standing.Get());
    standing.Reset();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && there.known &&
        !there.folder) {
        file.Reset();
        if (restart_list::MoveOntoAtRestart(path_ + "\\" + drawn, target)) {
            run_outcome::NoteRestartPending(target);
            return Placed::AtRestart;
        }
        file = by_handle::Open(held_.Get(), drawn, by_handle::kRemove, by_handle::kShareAll);
    }
    setup_log::Line("could not place %s (error %lu)", target.c_str(),
                    static_cast<unsigned long>(error));
    if (file)
        by_handle::MarkForDeletion(file.Get());
    return Placed::Failed;
}

bool ProtectedFolder::Delete(const std::string& name) {
    if (!held_)
        return false;
    const std::string path = path_ + "\\" + name;
    // A copy an earlier run left to be moved onto the name at the restart
    // would bring it back.
    restart_list::TakeOut(path, restart_list::Match::MovesOntoPath);
    return by_handle::DeleteEntry(held_.Get(), path_, name, true);
}

bool ProtectedFolder::Remove() {
    if (!held_)
        return false;
    bool whole = true;
    {
        const setup_log::Expected none{ERROR_FILE_NOT_FOUND};
        WIN32_FIND_DATAA found;
        os::FindHandle find(os::FindFirstFileA((path_ + "\\*").c_str(), &found));
        std::vector<std::string> names;
        if (find) {
            do {
                const std::string name(found.cFileName,
                                       strnlen(found.cFileName, sizeof found.cFileName));
                if (name != "." && name != "..")
                    names.push_back(name);
            } while (os::FindNextFileA(find.Get(), &found));
        }
        find.Reset();
        for (const std::string& name : names)
            whole &= Delete(name);
    }
    const by_handle::Facts facts = by_handle::FactsOf(held_.Get());
    held_.Reset();
    whole &= by_handle::DeleteFolder(parent_.Get(), parentPath_, name_, facts, true);
    parent_.Reset();
    return whole;
}
