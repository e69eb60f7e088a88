#include "install/payload.h"

#include <cstring>
#include <string>

#include "core/run_outcome.h"

namespace {

#define PAYLOAD_ROW(set, id, name, keep, size) \
    {PayloadSet::set, {static_cast<WORD>(id), name, keep, static_cast<DWORD>(size)}},
struct ManifestRow {
    PayloadSet set;
    PayloadEntry entry;
};
const ManifestRow kManifest[] = {
#include "install/payload_manifest.def"
};
#undef PAYLOAD_ROW

const size_t kManifestRows = sizeof kManifest / sizeof kManifest[0];

// The manifest's entries grouped by set, each set in manifest order, so that
// a set is one run of entries whatever order the manifest lists its rows in.
struct GroupedManifest {
    GroupedManifest() {
        size_t next = 0;
        for (int set = 0; set <= static_cast<int>(PayloadSet::Helpers); ++set) {
            const size_t first = next;
            for (const ManifestRow& row : kManifest) {
                if (static_cast<int>(row.set) == set)
                    entries[next++] = row.entry;
            }
            sets[set] = PayloadRows{entries + first, next - first};
        }
    }
    PayloadEntry entries[kManifestRows];
    PayloadRows sets[static_cast<int>(PayloadSet::Helpers) + 1];
};

}  // namespace

PayloadRows Rows(PayloadSet set) {
    static const GroupedManifest grouped;
    return grouped.sets[static_cast<int>(set)];
}

bool BuildSharedFileSecurity(PSECURITY_DESCRIPTOR descriptor, PACL* aclOut) {
    *aclOut = nullptr;
    if (!os::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION))
        return false;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    PSID admins = nullptr;
    PSID system = nullptr;
    bool ok = os::AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0,
                                           0, 0, &users) &&
              os::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                           DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins) &&
              os::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                           &system);
    BYTE* buffer = nullptr;
    if (ok) {
        // Elevated steps later run and load these files: any user may read
        // and run them, only Administrators and SYSTEM may change them.
        const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
        DWORD size = sizeof(ACL) + 3 * aceBase + os::GetLengthSid(users) +
                     os::GetLengthSid(admins) + os::GetLengthSid(system);
        buffer = new BYTE[size]();
        PACL acl = reinterpret_cast<PACL>(buffer);
        ok = os::InitializeAcl(acl, size, ACL_REVISION) &&
             os::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_EXECUTE, users) &&
             os::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins) &&
             os::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system) &&
             os::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE);
    }
    if (users)
        os::FreeSid(users);
    if (admins)
        os::FreeSid(admins);
    if (system)
        os::FreeSid(system);
    if (!ok) {
        delete[] buffer;
        return false;
    }
    *aclOut = reinterpret_cast<PACL>(buffer);
    return true;
}

HANDLE CreateFileShared(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (security) {
        return os::CreateFileA(path, access, share, security, disposition, flags, templateFile);
    }
    SECURITY_DESCRIPTOR descriptor;
    PACL acl = nullptr;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = TRUE;
    LPSECURITY_ATTRIBUTES chosen = &attributes;
    if (!BuildSharedFileSecurity(&descriptor, &acl)) {
        // Never fall back to a null access list (everyone full access): the
        // file then gets the folder's inherited list.
        chosen = nullptr;
    }
    HANDLE file = os::CreateFileA(path, access, share, chosen, disposition, flags, templateFile);
    delete[] reinterpret_cast<BYTE*>(acl);
    return file;
}

bool WritePayloadToFile(WORD resourceId, const char* path) {
    HRSRC resource = os::FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId),
                                       MAKEINTRESOURCEA(kPayloadResourceType));
    if (!resource)
        return false;
    HGLOBAL loaded = os::LoadResource(nullptr, resource);
    const void* data = loaded ? os::LockResource(loaded) : nullptr;
    DWORD size = os::SizeofResource(nullptr, resource);
    if (!data || size == 0)
        return false;
    // Creating over an existing file keeps that file's access list (the
    // descriptor given to CreateFile only applies to a new file): the old one
    // goes first, so that what is written always carries the list below. A
    // file that cannot be deleted (read-only, in use) cannot be written
    // either, and stays as it is.
    if (os::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        os::DeleteFileA(path);
    HANDLE file = CreateFileShared(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        run_outcome::NoteFailure("write payload file", path);
        return false;
    }
    DWORD written = 0;
    bool ok = os::WriteFile(file, data, size, &written, nullptr) != FALSE;
    os::CloseHandle(file);
    if (!ok)
        run_outcome::NoteFailure("write payload file", path);
    return ok;
}

bool ExtractPayload(WORD resourceId, const char* fileName, const char* folder) {
    std::string path = std::string(folder) + fileName;
    return WritePayloadToFile(resourceId, path.c_str());
}
