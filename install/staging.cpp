#include "install/staging.h"

#include <cstring>
#include <vector>

#include "core/system_paths.h"
#include "core/setup_state.h"
#include "install/file_ops.h"
#include "install/payload.h"
#include "platform/os.h"
#include "platform/setup_log.h"
#include "core/processes.h"

namespace {

std::string g_workFolder;

const char kWorkFolderName[] = "DUDiReza\\";

// Elevated steps later start the companion setups from the work folder, and
// one of its places is the shared Windows TEMP folder: so it gets a protected
// access list (Administrators and SYSTEM full, the installing user read and
// execute) and the Administrators as owner, whether it was just made or was
// left by someone else, before anything is extracted into it.
class WorkFolderSecurity {
  public:
    WorkFolderSecurity() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!os::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                          DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins_) ||
            !os::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                          &system_)) {
            return;
        }
        HANDLE token = nullptr;
        if (os::OpenProcessToken(os::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD needed = 0;
            os::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
            if (needed > 0) {
                userBuffer_.resize(needed);
                if (!os::GetTokenInformation(token, TokenUser, userBuffer_.data(), needed,
                                             &needed)) {
                    userBuffer_.clear();
                }
            }
            os::CloseHandle(token);
        }
        PSID user = userBuffer_.empty()
                        ? nullptr
                        : reinterpret_cast<TOKEN_USER*>(userBuffer_.data())->User.Sid;
        DWORD size = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                     os::GetLengthSid(admins_) + os::GetLengthSid(system_) +
                     (user ? os::GetLengthSid(user) : 0);
        acl_.assign(size, 0);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        ok_ =
            os::InitializeAcl(acl, size, ACL_REVISION) &&
            os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_) &&
            os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) &&
            (!user || os::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit,
                                                FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, user)) &&
            os::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            os::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
            os::SetSecurityDescriptorOwner(&descriptor_, admins_, FALSE) &&
            os::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~WorkFolderSecurity() {
        if (admins_)
            os::FreeSid(admins_);
        if (system_)
            os::FreeSid(system_);
    }
    WorkFolderSecurity(const WorkFolderSecurity&) = delete;
    WorkFolderSecurity& operator=(const WorkFolderSecurity&) = delete;

    LPSECURITY_ATTRIBUTES Attributes() { return ok_ ? &attributes_ : nullptr; }
    // Gives an existing folder the owner and the protected list.
    void Apply(const std::string& folder) {
        if (!ok_)
            return;
        os::SetFileSecurityA(folder.c_str(),
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                 PROTECTED_DACL_SECURITY_INFORMATION,
                             &descriptor_);
    }

  private:
    bool ok_ = false;
    PSID admins_ = nullptr;
    PSID system_ = nullptr;
    std::vector<BYTE> userBuffer_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// CreateFolderPath, with the protected list on the last folder.
void CreateProtectedFolder(const std::string& folder, WorkFolderSecurity& security) {
    std::string path = folder;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    std::string parent = ParentPath(path);
    if (!parent.empty())
        CreateFolderPath(parent);
    if (!os::CreateDirectoryA(path.c_str(), security.Attributes())) {
        os::CreateDirectoryA(path.c_str(), nullptr);
    }
}

void ExtractSet(PayloadSet set) {
    for (const PayloadEntry& row : Rows(set)) {
        ExtractPayload(row.resourceId, row.fileName, g_workFolder.c_str());
    }
}

}  // namespace

const std::string& WorkFolder() {
    return g_workFolder;
}

void ResetStaging() {
    g_workFolder.clear();
    SetOwnModulePath("");
}

void StageWorkFolder() {
    WorkFolderSecurity security;
    char buffer[MAX_PATH + 1] = {0};
    os::GetTempPathA(MAX_PATH, buffer);
    g_workFolder = TextFromBuffer(buffer, sizeof buffer) + kWorkFolderName;
    os::CreateDirectoryA(g_workFolder.c_str(), security.Attributes());

    if (!os::PathFileExistsA(g_workFolder.c_str())) {
        std::memset(buffer, 0, sizeof buffer);
        os::GetWindowsDirectoryA(buffer, MAX_PATH);
        g_workFolder = TextFromBuffer(buffer, sizeof buffer) + "\\TEMP\\" + kWorkFolderName;
        CreateProtectedFolder(g_workFolder, security);
    }
    if (!os::PathFileExistsA(g_workFolder.c_str())) {
        std::memset(buffer, 0, sizeof buffer);
        os::SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE);
        g_workFolder = TextFromBuffer(buffer, sizeof buffer) + "\\" + kWorkFolderName;
        CreateProtectedFolder(g_workFolder, security);
    }
    // A folder left by an earlier run, or by anyone else, is taken over.
    security.Apply(g_workFolder);
    setup_log::Line("work folder: %s", g_workFolder.c_str());

    ExtractSet(PayloadSet::SystemLibs32);
    ExtractSet(PayloadSet::ComServers32);
    ExtractSet(PayloadSet::ProgramTools);
    ExtractSet(PayloadSet::ProfileIni);
    ExtractSet(PayloadSet::FirefoxPref);
    ExtractSet(PayloadSet::Helpers);
    if (State().is64BitWindows) {
        ExtractSet(PayloadSet::SystemLibs64);
        ExtractSet(PayloadSet::ComServers64);
    }

    // The uninstaller is the running program itself: the program folder
    // gets its copy straight from OwnModulePath, so the work folder holds
    // none (one copy of the whole image fewer).
    std::memset(buffer, 0, sizeof buffer);
    os::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    SetOwnModulePath(TextFromBuffer(buffer, sizeof buffer));
}

bool StopProductPrograms() {
    return KillProcessesInSweeps({
        {"TLKUsbKeyTools.exe", "VLReg_pvbc.exe", "CFCASetup_LC_x64.exe", "CryptoKit.TLK.exe"},
        {"TLKUp.exe"},
        {"TLK_Manager.exe"},
        {"gdca_tlk_daemon.exe"},
        {"gdca_tlk_service.exe"},
        {"CryptoKit.TLK.exe"},
    });
}
