#include "core/security.h"

#include <cstdio>
#include <cstring>

#include "platform/scoped.h"
namespace security {
namespace {

// S-1-5-32-544 and S-1-5-18: revision 1, the NT authority (5), their
// sub-authorities.
const BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
const BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

Sid SidOf(PSID sid) {
    if (!sid)
        return Sid();
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + 8 + 4 * bytes[1]);
}

Sid FromToken(TOKEN_INFORMATION_CLASS kind) {
    HANDLE opened = nullptr;
    if (!os::OpenProcessToken(os::GetCurrentProcess(), TOKEN_QUERY, &opened))
        return Sid();
    const os::UniqueHandle token(opened);
    DWORD needed = 0;
    os::GetTokenInformation(token.Get(), kind, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    Sid sid;
    if (needed > 0 && os::GetTokenInformation(token.Get(), kind, buffer.data(), needed, &needed)) {
        sid = kind == ::TokenUser ? SidOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)
                                  : SidOf(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
    }
    return sid;
}

}  // namespace

Sid AdministratorsSid() {
    return Sid(kAdministrators, kAdministrators + sizeof kAdministrators);
}

Sid SystemSid() {
    return Sid(kSystem, kSystem + sizeof kSystem);
}

Sid RunUser() {
    return FromToken(::TokenUser);
}

Sid RunOwner() {
    return FromToken(::TokenOwner);
}

bool RunningAsSystem() {
    return RunUser() == SystemSid();
}

std::string SidText(const Sid& sid) {
    if (sid.size() < 8)
        return "(none)";
    unsigned long long authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | sid[i];
    std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
    for (size_t at = 8; at + 4 <= sid.size(); at += 4) {
        DWORD sub;
        std::memcpy(&sub, sid.data() + at, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

Sid OwnerOf(HANDLE object, bool* known) {
    *known = false;
    DWORD needed = 0;
    os::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return Sid();
    std::vector<BYTE> buffer(needed);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    if (!os::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, descriptor, needed,
                                     &needed) ||
        !os::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) {
        return Sid();
    }
    *known = true;
    return SidOf(owner);
}

bool IsTrustedOwner(const Sid& owner) {
    if (owner.empty())
        return false;
    if (owner == AdministratorsSid() || owner == SystemSid())
        return true;
    const Sid user = RunUser();
    const Sid tokenOwner = RunOwner();
    return (!user.empty() && owner == user) || (!tokenOwner.empty() && owner == tokenOwner);
}

ProtectedFolderSecurity::ProtectedFolderSecurity()
    : admins_(AdministratorsSid()), system_(SystemSid()), user_(RunUser()) {
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    const bool withUser = !user_.empty() && user_ != system_;
    const DWORD size =
        static_cast<DWORD>(sizeof(ACL) + (withUser ? 3 : 2) * aceBase + admins_.size() +
                           system_.size() + (withUser ? user_.size() : 0));
    acl_.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ok_ = os::InitializeAcl(acl, size, ACL_REVISION) &&
          os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_.data()) &&
          os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_.data()) &&
          (!withUser ||
           os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit,
                                     FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, user_.data())) &&
          os::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          os::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          os::SetSecurityDescriptorOwner(&descriptor_, admins_.data(), FALSE) &&
          os::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace security
