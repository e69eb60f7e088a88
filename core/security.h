// Who runs the setup and what it makes for itself: the SIDs the setup names,
// what the run's own token says, and the one builder of the protected access
// list of the folders an elevated run works in.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

namespace security {

// A SID as its bytes.
using Sid = std::vector<BYTE>;

Sid AdministratorsSid();
Sid SystemSid();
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

// The access list of a folder the run makes for itself in a place others
// share: owned by the Administrators; the Administrators and SYSTEM may do
// anything, the user the run belongs to may read and run what is inside;
// nothing is inherited from the parent, and whatever is made inside
// inherits it. Built once; Attributes() is null when it could not be built,
// and a caller then makes nothing rather than a folder open to everyone.
class ProtectedFolderSecurity {
  public:
    ProtectedFolderSecurity();
    ProtectedFolderSecurity(const ProtectedFolderSecurity&) = delete;
    ProtectedFolderSecurity& operator=(const ProtectedFolderSecurity&) = delete;

    LPSECURITY_ATTRIBUTES Attributes() { return ok_ ? &attributes_ : nullptr; }

  private:
    bool ok_ = false;
    Sid admins_;
    Sid system_;
    Sid user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace security
