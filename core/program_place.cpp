#include "core/program_place.h"

#include <cstring>
#include <utility>

#include "core/by_handle.h"
#include "core/system_paths.h"
#include "platform/rules/paths.h"
#include "platform/setup_log.h"

namespace {

// A folder on the way: listed (so that its sharing counts), its attributes
// and security read; shared with everyone but those who would rename or
// delete it.
const ACCESS_MASK kHoldFolder = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;
const ULONG kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The program: read and run, shared with readers only.
const ACCESS_MASK kHoldProgram =
    FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// The names after the drive's root, split at backslashes of the wide text (a
// double-byte character's second byte may be a backslash). Empty when one
// is not a plain name: empty, "." or "..", a character no file name holds
// (a stream's colon among them), or a closing dot or blank (which Windows
// drops from a path, so that the name checked would not be the one started).
std::vector<std::wstring> PlainNames(const std::wstring& rest) {
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        const std::wstring name = rest.substr(start, end - start);
        if (name.empty() || name == L"." || name == L".." || name.back() == L'.' ||
            name.back() == L' ' || name.find_first_of(L"/:*?\"<>|") != std::wstring::npos)
            return std::vector<std::wstring>();
        for (WCHAR c : name) {
            if (c < 0x20)
                return std::vector<std::wstring>();
        }
        names.push_back(name);
        start = end + 1;
    }
    return names;
}

// A real folder (or, `folder` false, a file): no reparse point.
bool IsPlain(HANDLE entry, bool folder) {
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!os::GetFileInformationByHandle(entry, &info))
        return false;
    const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return isFolder == folder && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

bool IsDrivePath(const std::string& path) {
    const char drive = rules::FoldAscii(path.empty() ? '\0' : path[0]);
    return path.size() > 3 && drive >= 'A' && drive <= 'Z' && path[1] == ':' && path[2] == '\\';
}

std::vector<std::string> OthersWhoMayChangeIt(const security::Access& access, bool folder,
                                              const security::Sid& runUser,
                                              const security::Sid& runOwner) {
    const security::Writers writers = security::OthersWhoMayChange(access, folder);
    std::vector<std::string> others;
    for (const security::Sid& sid : writers.object) {
        if ((!runUser.empty() && sid == runUser) || (!runOwner.empty() && sid == runOwner))
            continue;
        others.push_back(security::SidText(sid));
    }
    if (writers.unknownEntries)
        others.push_back("unknown");
    return others;
}

bool HeldProgram::Refuse(const std::string& why) {
    Release();
    why_ = why;
    return false;
}

void HeldProgram::Release() {
    // The file first, then its folders from the innermost out.
    while (!held_.empty())
        held_.pop_back();
}

bool HeldProgram::Check(const std::string& path, const security::Sid& runUser,
                        const security::Sid& runOwner) {
    Release();
    why_.clear();
    if (!IsDrivePath(path))
        return Refuse("not an absolute path on a drive of this computer");
    const std::string root = path.substr(0, 3);
    if (os::GetDriveTypeA(root.c_str()) != DRIVE_FIXED)
        return Refuse("its drive is no fixed disk of this computer (a share, a removable disk)");
    const std::wstring wide = WideText(path);
    const std::vector<std::wstring> names =
        wide.size() > 3 ? PlainNames(wide.substr(3)) : std::vector<std::wstring>();
    if (names.empty())
        return Refuse("the path is not in its plain form");

    // The root stays where it is; it is held only to open what lies below it.
    os::FileHandle folder(os::CreateFileA(
        root.c_str(), kHoldFolder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder)
        return Refuse("its drive could not be opened");
    std::wstring reached = wide.substr(0, 2);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        reached += L"\\" + names[i];
        os::FileHandle inner = by_handle::Open(folder.Get(), names[i], kHoldFolder, kShareNoDelete,
                                               FILE_DIRECTORY_FILE);
        if (!inner) {
            const unsigned long error = os::GetLastError();
            return Refuse("the folder " + AnsiText(reached) + " could not be opened (error " +
                          std::to_string(error) + ")");
        }
        if (!IsPlain(inner.Get(), true))
            return Refuse("a link or junction stands on its way: " + AnsiText(reached));
        held_.push_back(std::move(folder));
        folder = std::move(inner);
    }
    os::FileHandle program = by_handle::Open(folder.Get(), names.back(), kHoldProgram,
                                             FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE);
    if (!program) {
        const unsigned long error = os::GetLastError();
        return Refuse("it could not be opened to check it (error " + std::to_string(error) + ")");
    }
    if (!IsPlain(program.Get(), false))
        return Refuse("it is a link");

    security::Access folderAccess;
    security::Access programAccess;
    if (!security::ReadAccess(folder.Get(), &folderAccess) ||
        !security::ReadAccess(program.Get(), &programAccess))
        return Refuse("its owner and access list could not be read");
    const std::vector<std::string> folderWriters =
        OthersWhoMayChangeIt(folderAccess, true, runUser, runOwner);
    if (!folderWriters.empty())
        return Refuse("others may change its folder: " + Listed(folderWriters));
    const std::vector<std::string> programWriters =
        OthersWhoMayChangeIt(programAccess, false, runUser, runOwner);
    if (!programWriters.empty())
        return Refuse("others may change it: " + Listed(programWriters));
    held_.push_back(std::move(folder));
    held_.push_back(std::move(program));
    return true;
}
