// A folder of fixed name in a place a standard user can write (the bank's
// INI folder in the public profile), worked in by handle. What stands at the
// name is entered only when it is a real folder owned by the Administrators
// or SYSTEM that carries exactly this setup's protected list. Anything else
// never is: a link is removed as the link; anything else is renamed aside,
// by handle, to the name with a random ending, and left there for an
// administrator (logged), unless it is a real folder whose owner is one a
// standard user cannot give (an earlier edition of this setup made it with
// the list its parent hands down): that one is emptied and removed the same
// way, by handle. The folder is then made new with its list in the same
// call, proven a real folder of a trusted owner, and held so that nobody
// renames or deletes it while the run works in it.
//
// Files are placed in it new: written under a drawn name (CREATE_NEW),
// checked, and renamed onto their name through their own handle, never
// written through a file that was there. Entries are deleted, and the
// folder removed, through handles opened relative to it. Only a folder that
// is proven so gets entries of the restart list (a file held at its name),
// since nothing a standard user can change may be named there.
#pragma once

#include <string>

#include "core/security.h"
#include "platform/os.h"
#include "platform/scoped.h"

class ProtectedFolder {
  public:
    ProtectedFolder() = default;
    ProtectedFolder(const ProtectedFolder&) = delete;
    ProtectedFolder& operator=(const ProtectedFolder&) = delete;

    // Opens the folder `name` of `parent` (a folder path) as described
    // above, with the list `kind`. False when no such folder could be had
    // and held (the log says why).
    bool Open(const std::string& parent, const std::string& name, security::FolderList kind);
    // Whether a folder is held.
    bool Held() const { return held_.Valid(); }
    // Its path, for the log and the restart list (never opened by it).
    const std::string& Path() const { return path_; }
    HANDLE Handle() const { return held_.Get(); }

    enum class Placed { Now, AtRestart, Failed };
    // Places `size` bytes as the file `name` (one name) inside. A file held
    // open at the name gets them at the next restart (noted as a restart);
    // a folder at the name, or a failure, leaves what stood there.
    Placed Place(const std::string& name, const BYTE* data, DWORD size);
    // Deletes the entry `name`, a link as the link itself; one in use goes
    // at the restart.
    bool Delete(const std::string& name);
    // Removes every entry and the folder itself; what is in use goes at the
    // restart, the folder after it. The folder is let go.
    bool Remove();
    // Lets the folder go (it stays).
    void Close();

  private:
    // Holds the folder at the name when it is one to enter; else takes what
    // stands there out of the way.
    enum class Found { Held, Cleared, ChangedMeanwhile, Stuck };
    Found HoldOrClear();
    // Deletes the files a stopped run drew inside and left.
    void RemoveDrawnFiles();

    security::FolderList kind_ = security::FolderList::IniFolder;
    std::string parentPath_;
    std::string name_;
    std::string path_;
    os::FileHandle parent_;
    os::FileHandle held_;
};
