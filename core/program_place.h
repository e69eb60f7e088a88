// Where a program found on the machine stands, before an elevated run starts
// it with its own token (a companion kit's recorded uninstaller): whoever may
// change that file or its folder decides what runs as SYSTEM. Such a program
// is started only from an absolute path on a fixed disk of this computer,
// every folder on the way a real folder (no junction, no link), its folder
// and its file changeable by nobody but the Administrators, SYSTEM,
// TrustedInstaller and the run's own account. What is checked is held until
// the program has started: the folders on the way without delete sharing
// (nobody renames one or puts a link in its place), the file for reading
// only (nobody writes, renames or deletes it), so that what starts is what
// was checked.
#pragma once

#include <string>
#include <vector>

#include "core/security.h"
#include "platform/os.h"
#include "platform/scoped.h"

// Whether a path is absolute on a drive ("C:\..."): never a share
// ("\\server\..."), a device or "\\?\" path, a path of the current folder
// ("Kit\uninst.exe", "\Kit\...", "C:Kit\..."). Only its text is looked at.
bool IsDrivePath(const std::string& path);

// Who besides the Administrators, SYSTEM, TrustedInstaller and the run's own
// account (`runUser`, `runOwner`: its user and the owner its token gives
// what it makes) may change an object (security::OthersWhoMayChange, without
// what is made inside it). Empty: nobody. An entry whose SID cannot be read
// counts as someone ("unknown").
std::vector<std::string> OthersWhoMayChangeIt(const security::Access& access, bool folder,
                                              const security::Sid& runUser,
                                              const security::Sid& runOwner);

class HeldProgram {
  public:
    HeldProgram() = default;
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    // Checks the program at `path` for a run whose own account is `runUser`
    // with the token owner `runOwner`, and holds it with its folders when it
    // may be started. False otherwise; Why() then says why (for the log).
    bool Check(const std::string& path, const security::Sid& runUser,
               const security::Sid& runOwner);
    const std::string& Why() const { return why_; }
    // Lets the file and its folders go (once the program has started: a
    // program that removes itself must be able to).
    void Release();

  private:
    bool Refuse(const std::string& why);

    std::vector<os::FileHandle> held_;
    std::string why_;
};
