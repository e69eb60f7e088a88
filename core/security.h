// Who runs the setup and what it makes for itself: the SIDs the setup names,
// what the run's own token says, and the one builder of the protected access
// list of the folders an elevated run works in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/rules/security_descriptor.h"

namespace security {

// A SID as its bytes.
using Sid = std::vector<BYTE>;

Sid AdministratorsSid();
Sid SystemSid();
Sid UsersSid();
Sid TrustedInstallerSid();
// The user and the default owner of the run's own token; empty when the
// token cannot be read.
Sid RunUser();
Sid RunOwner();
// The run is SYSTEM (a deployment tool's service, or a scheduled task).
bool RunningAsSystem();
// The SID as text ("S-1-5-32-544") for the log.
std::string SidText(const Sid& sid);

// The owner of an open file, folder or kernel object. `known` is false when
// Windows reports no owner (Wine does so for a mutex) or it cannot be read.
Sid OwnerOf(HANDLE object, bool* known);
// Whether an owner is one a standard user cannot give an object: the
// Administrators, SYSTEM, or the run's own user or default owner.
bool IsTrustedOwner(const Sid& owner);

// The access lists this setup gives the folders it makes. Each is protected
// (nothing inherited from the parent), owned by the Administrators, and
// handed down to whatever is made inside.
enum class FolderList {
    // A folder of the run's own in a place others share (a work folder):
    // the Administrators and SYSTEM may do anything, the user the run
    // belongs to may read and run what is inside.
    RunsOwn,
    // The bank's INI folder in the public profile: the Administrators and
    // SYSTEM may do anything, the Users may read and run.
    IniFolder,
};

// The entries of such a list, in their order, as Windows keeps them. The
// run's own user is named by RunsOwn only, and not when it is SYSTEM.
std::vector<rules::AceEntry> ProtectedListEntries(FolderList kind, const Sid& runUser);

// The security of a folder the run makes: built once; Attributes() is null
// when it could not be built, and a caller then makes nothing rather than a
// folder open to everyone.
class ProtectedFolderSecurity {
  public:
    explicit ProtectedFolderSecurity(FolderList kind = FolderList::RunsOwn);
    ProtectedFolderSecurity(const ProtectedFolderSecurity&) = delete;
    ProtectedFolderSecurity& operator=(const ProtectedFolderSecurity&) = delete;

    LPSECURITY_ATTRIBUTES Attributes() { return ok_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR Descriptor() { return ok_ ? &descriptor_ : nullptr; }

  private:
    bool ok_ = false;
    Sid admins_;
    std::vector<rules::AceEntry> entries_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// An object's owner and access list as Windows reports them.
struct Access {
    Sid owner;  // empty: none reported
    // No list at all lets everyone do anything.
    bool listPresent = false;
    // Nothing is inherited from the parent.
    bool listProtected = false;
    std::vector<rules::AceEntry> entries;
};

// Reads them through a handle opened with READ_CONTROL. False when they
// cannot be read (the log says so).
bool ReadAccess(HANDLE object, Access* access);
// Reads them from a self-relative security descriptor.
bool AccessFromDescriptor(const BYTE* bytes, size_t size, Access* access);

// Who besides the Administrators, SYSTEM and TrustedInstaller may change a
// file or folder (write or append to it, add entries to a folder or delete
// them, delete or rename it, change its access list or owner), as Windows
// applies the list: generic rights mapped, entries marked inherit-only left
// to what is made inside. An owner may always change the list, so an owner
// who is someone else is one of them. Entries that deny are not counted:
// the answer errs towards naming too many. CREATOR OWNER gives the maker of
// an entry rights on it; whoever may make one is named already.
struct Writers {
    std::vector<Sid> object;
    // Who would get such rights on a file or folder made inside a folder
    // (entries handed down to files or folders).
    std::vector<Sid> inside;
    // An entry of a kind this reading does not know, or whose SID is cut
    // off: nobody can say who it lets in.
    bool unknownEntries = false;
    bool None() const { return object.empty() && inside.empty() && !unknownEntries; }
};
Writers OthersWhoMayChange(const Access& access, bool folder);

// Whether a folder carries exactly the list this setup gives it: owned by the
// Administrators (as the setup makes it) or SYSTEM, protected, the entries of
// ProtectedListEntries and no other.
bool CarriesProtectedList(const Access& access, FolderList kind, const Sid& runUser);

}  // namespace security
