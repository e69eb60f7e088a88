// Simulated machine: files and folders, redirection of the system directory,
// resources, version blocks, access lists, shell folders and shell links.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "platform/rules/redirection.h"
#include "tests/machine/machine_internal.h"

namespace sim {

// A name against a search mask: "*" any run of characters, "?" any one,
// letters in any case.
bool MatchesMask(const std::string& name, const std::string& mask) {
    // Both name and mask pass through Fold before the walk, so letter case never decides a match;
    // the loop is a greedy match that keeps a single backtrack point at the most recent star.
    const std::string text = Fold(name);
    const std::string pattern = Fold(mask);
    // `star` holds the pattern index of the last '*' seen and `resume` the text index it was last
    // tried against; npos means no star yet, so the first mismatch fails the whole match.
    size_t t = 0, p = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // A star first matches nothing: the pattern moves past it while the text stays where
            // it is.
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            // On a mismatch after a star, that star takes one more text character and the rest of
            // the pattern is tried again. For "ab.txt" against "*.txt", '.' fails against 'a' and
            // then 'b', and matches at index 2, after which "txt" follows.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty remainder, so "abc" matches "abc*"; any other pattern
    // character still left means the text ran out first and the match fails.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// The physical path for the calling thread: on 64-bit Windows a 32-bit
// process that names the system directory reaches SysWOW64 while redirection
// is on; a reparse point on the way is followed to its target, and so is the
// last component when `followLast` is set (opening a file follows a link;
// deleting or renaming it takes the link itself).
std::string Physical(const Machine& m, const std::string& given, bool followLast = false) {
    // Windows collapses repeated separators inside a path.
    std::string path;
    // The `i > 1` test keeps the first two characters as given, so the leading pair of a UNC name
    // such as "\\server\share" survives, while a later run such as "C:\a\\b" shrinks to "C:\a\b".
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == '\\' && i > 1 && !path.empty() && path.back() == '\\')
            continue;
        path += given[i];
    }
    // Redirection runs only when the machine plays 64-bit Windows and the calling thread has not
    // turned it off; rules::RedirectedPath gets the Windows directory and a lead-byte test that
    // follows the machine's ANSI code page.
    if (m.is64BitWindows && !ThreadRedirectionOff()) {
        path = rules::RedirectedPath(path, m.windowsDir, [](unsigned char byte) {
            return sim_os::IsDBCSLeadByte(byte) != FALSE;
        });
    }
    // Reparse points along the way.
    for (int depth = 0; depth < 8; ++depth) {
        // Each round replaces at most one reparse point and then rescans the new path from the
        // start; after eight rounds the path is returned as it stands, so a chain or loop of links
        // cannot run forever.
        bool followed = false;
        // The scan starts at index 3 to step over a "C:\" root, then tries each prefix that ends
        // before a separator, shortest first; npos marks the pass for the whole path.
        for (size_t at = path.find('\\', 3); !followed; at = path.find('\\', at + 1)) {
            const bool last = at == std::string::npos;
            // Without followLast the full path is never looked up as a reparse point, so deleting
            // or renaming a link reaches the link's own entry.
            if (last && !followLast)
                break;
            std::string prefix = last ? path : path.substr(0, at);
            auto it = m.files.find(prefix);
            if (it != m.files.end() && it->second.reparsePoint &&
                !it->second.reparseTarget.empty()) {
                // The matched prefix gives way to the target and the rest is kept: with "C:\j"
                // pointing at "D:\real", "C:\j\x\y" becomes "D:\real\x\y".
                path = it->second.reparseTarget + (last ? "" : path.substr(at));
                followed = true;
            }
            if (last)
                break;
        }
        if (!followed)
            break;
    }
    return path;
}

// Strips trailing backslashes but never below three characters, so the root "C:\" keeps its
// separator while "C:\a\\" becomes "C:\a"; lookups in m.files go through this form.
std::string Trim(const std::string& path) {
    std::string out = path;
    while (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

// Only records the error code; each caller still returns its own failure value.
void Fail(DWORD error) {
    os::SetLastError(error);
}

// A path with no parent, a parent that has no entry, or a parent that is a file all count as a
// missing parent.
bool ParentExists(const Machine& m, const std::string& path) {
    std::string parent = ParentOf(path);
    if (parent.empty())
        return false;
    auto it = m.files.find(Trim(parent));
    return it != m.files.end() && it->second.directory;
}

// A folder or file whose access list keeps the setup from changing it (or
// from making anything in it).
bool DeniesChanges(Machine& m, const std::string& path) {
    // A path with no entry denies nothing.
    const FileEntry* entry = m.File(path);
    return entry && entry->deniesChanges;
}

// Counts bytes written against the disk's free space: false (and nothing
// taken) when they do not fit.
bool TakeDiskSpace(Machine& m, uint64_t bytes) {
    // An empty diskSpaceLeft means no limit, so every size fits. With 100 bytes left, a request
    // for 150 returns false and leaves 100; a request for 60 leaves 40.
    if (!m.diskSpaceLeft)
        return true;
    if (*m.diskSpaceLeft < bytes)
        return false;
    *m.diskSpaceLeft -= bytes;
    return true;
}

bool IsCurrentDirectory(const Machine& m, const std::string& path) {
    // Both sides are trimmed and folded, so "c:\work\" matches "C:\Work".
    return Fold(Trim(m.currentDirectory)) == Fold(Trim(path));
}

// Reads a descriptor built in memory by the functions further down into a FileSecurity; a null
// descriptor gives a default FileSecurity with no explicit DACL.
FileSecurity ReadDescriptor(const SECURITY_DESCRIPTOR* descriptor) {
    FileSecurity security;
    if (!descriptor)
        return security;
    // Any descriptor that is passed counts as an explicit DACL, even one whose DACL pointer is
    // null.
    security.explicitDacl = true;
    security.protectedDacl = (descriptor->Control & SE_DACL_PROTECTED) != 0;
    if (descriptor->Owner)
        security.owner = SidText(descriptor->Owner);
    // A null DACL is recorded as nullDacl with no entries, which differs from a present DACL that
    // holds zero entries.
    if (!descriptor->Dacl) {
        security.nullDacl = true;
        return security;
    }
    const BYTE* acl = reinterpret_cast<const BYTE*>(descriptor->Dacl);
    const ACL* header = descriptor->Dacl;
    // Entries follow the ACL header back to back: byte 0 is the type, byte 1 the flags, bytes 2-3
    // the entry's total size, bytes 4-7 the mask and the SID starts at byte 8, which is the layout
    // AddAccessAllowedAceEx writes.
    size_t offset = sizeof(ACL);
    for (int i = 0; i < header->AceCount; ++i) {
        const BYTE* ace = acl + offset;
        WORD size;
        std::memcpy(&size, ace + 2, 2);
        DWORD mask;
        std::memcpy(&mask, ace + 4, 4);
        // Each entry keeps the SID as text from SidText, the mask, then the flags byte and the
        // type byte.
        security.aces.push_back(
            {SidText(const_cast<BYTE*>(ace + 8)), mask, static_cast<DWORD>(ace[1]), ace[0]});
        // Stepping by each entry's stored size lets entries with SIDs of different lengths sit
        // side by side.
        offset += size;
    }
    return security;
}

// The version block handed to the caller: a small private layout.
struct VersionBlock {
    // GetFileVersionInfoA fills seven of these eight bytes with "SIMVER" and its terminator.
    char magic[8];
    // Language first, code page second; VerQueryValueA hands these four bytes back for the
    // Translation query and formats them into the FileVersion query it accepts.
    WORD translation[2];
    // The version text, cut to 127 characters by snprintf.
    char fileVersion[128];
    // VerQueryValueA answers the FileVersion query only when this is set.
    bool hasVersion;
};

// A shell link object kept in memory: the setters fill link_, Save copies link_ onto a file entry
// and Load copies it back from one, so a saved link can be read in a later object.
class SimShellLink : public IShellLinkA, public IPersistFile {
  public:
    // The IID bytes are compared directly; on success the caller gets a new reference through
    // AddRef, and an unknown IID gives E_NOINTERFACE with *object set to null.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (std::memcmp(&iid, &IID_IPersistFile, sizeof(GUID)) == 0) {
            *object = static_cast<IPersistFile*>(this);
        } else if (std::memcmp(&iid, &IID_IShellLinkA, sizeof(GUID)) == 0) {
            *object = static_cast<IShellLinkA*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // refs_ starts at 1, the reference held by whoever called new.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is read into a local before the delete, so the return value never touches the
        // freed object.
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT SetPath(LPCSTR path) override {
        link_.target = path;
        return S_OK;
    }
    HRESULT SetWorkingDirectory(LPCSTR folder) override {
        link_.workingDirectory = folder;
        return S_OK;
    }
    HRESULT SetShowCmd(int show) override {
        link_.showCmd = show;
        return S_OK;
    }
    HRESULT SetIconLocation(LPCSTR path, int index) override {
        link_.iconPath = path;
        link_.iconIndex = index;
        return S_OK;
    }
    HRESULT Save(LPCWSTR path, BOOL) override;
    HRESULT Load(LPCWSTR path, DWORD) override;
    // The find data and flags are ignored; only the stored target text is copied out.
    HRESULT GetPath(LPSTR path, int size, WIN32_FIND_DATAA*, DWORD) override {
        return Copy(link_.target, path, size);
    }
    HRESULT GetWorkingDirectory(LPSTR folder, int size) override {
        return Copy(link_.workingDirectory, folder, size);
    }
    HRESULT GetIconLocation(LPSTR path, int size, int* index) override {
        *index = link_.iconIndex;
        return Copy(link_.iconPath, path, size);
    }

  private:
    // Copies at most size - 1 characters and always ends them with a terminator, returning S_OK
    // even when the text is cut: "C:\app.exe" into a buffer of 5 gives "C:\a". A size of zero or
    // less writes nothing and returns E_INVALIDARG.
    static HRESULT Copy(const std::string& text, LPSTR out, int size) {
        if (size <= 0)
            return E_INVALIDARG;
        const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(out, text.data(), length);
        out[length] = '\0';
        return S_OK;
    }
    ULONG refs_ = 1;
    // The settings that Save stores on the file entry and Load replaces as a whole.
    ShellLinkRecord link_;
};

// Converts between the machine's ANSI code page (by its language) and wide text.
const char* AnsiCodePage(LANGID lang) {
    // Only the language ids listed here map to GBK or BIG5; every other language gets CP1252. The
    // names returned are iconv encoding names.
    switch (lang) {
        case 0x0804:
        case 0x1004:
            return "GBK";
        case 0x0404:
        case 0x0C04:
        case 0x1404:
            return "BIG5";
        default:
            return "CP1252";
    }
}

std::string Narrow(const std::wstring& wide) {
    Machine& m = Current();
    // The code page follows the current machine's language, so the same wide text can narrow to
    // different bytes on different simulated machines.
    iconv_t cd = iconv_open(AnsiCodePage(m.langId), "WCHAR_T");
    // Four bytes for each wide character, plus slack, leaves room for any single character in the
    // three code pages this file names.
    std::string out(wide.size() * 4 + 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wide.data()));
    size_t inLeft = wide.size() * sizeof(wchar_t);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // outLeft is what iconv did not use, so the string is cut to the bytes actually written.
    out.resize(out.size() - outLeft);
    return out;
}

// The path is narrowed but not passed through Physical, so a link is stored under the name given,
// with no redirection and no link following.
HRESULT SimShellLink::Save(LPCWSTR path, BOOL) {
    Machine& m = Current();
    std::string narrow = Narrow(path);
    // A test hook can refuse the save; any result other than S_OK is returned as it is and nothing
    // is written.
    if (m.onLinkSave) {
        const HRESULT allowed = m.onLinkSave(narrow);
        if (allowed != S_OK)
            return allowed;
    }
    if (!ParentExists(m, narrow))
        return E_FAIL;
    // AddFile makes the entry or reuses the one at that key, replacing its content and attributes,
    // so saving over an existing file or link replaces its link record too.
    FileEntry& entry = m.AddFile(narrow, "shell link");
    entry.link = link_;
    return S_OK;
}

HRESULT SimShellLink::Load(LPCWSTR path, DWORD) {
    Machine& m = Current();
    const FileEntry* entry = m.File(Narrow(path));
    // A missing file gives the Win32 file-not-found error as an HRESULT, while a plain file with
    // no link record gives E_FAIL.
    if (!entry)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!entry->link)
        return E_FAIL;
    link_ = *entry->link;
    return S_OK;
}

}  // namespace

// Byte 0 is the revision, byte 1 the count of sub-authorities, bytes 2-7 the authority read most
// significant first, and then the sub-authorities as 32-bit values in host order. Revision 1,
// authority bytes 0,0,0,0,0,5 and subs 21 and 1000 give "S-1-5-21-1000".
std::string SidText(const void* sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    unsigned long long authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (int i = 0; i < bytes[1]; ++i) {
        DWORD sub;
        std::memcpy(&sub, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

// Takes the text to begin with "S-1-" and always writes revision 1; stoull reads the authority up
// to the next '-', and each later '-' starts one sub-authority. "S-1-5-32-544" gives authority 5,
// parts {32, 544} and a 16-byte SID.
std::vector<BYTE> SidBytes(const std::string& text) {
    std::vector<DWORD> parts;
    size_t pos = 4;  // after "S-1-"
    unsigned long long authority = std::stoull(text.substr(pos));
    pos = text.find('-', pos);
    while (pos != std::string::npos) {
        parts.push_back(static_cast<DWORD>(std::stoul(text.substr(pos + 1))));
        pos = text.find('-', pos + 1);
    }
    std::vector<BYTE> sid(8 + 4 * parts.size());
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(parts.size());
    // The 48-bit authority goes in most significant byte first, the reverse of the loop in
    // SidText.
    for (int i = 0; i < 6; ++i)
        sid[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
    // Sub-authorities are copied in host order, the same order SidText reads them back in.
    std::memcpy(sid.data() + 8, parts.data(), 4 * parts.size());
    return sid;
}

namespace {

// Turns an access mask into the share kinds another opener has to allow: reading rights need
// FILE_SHARE_READ, writing rights FILE_SHARE_WRITE, DELETE needs FILE_SHARE_DELETE and GENERIC_ALL
// needs all three. Rights outside these lists, such as attribute-only ones, need nothing and give
// 0.
DWORD SharedAccess(DWORD access) {
    DWORD kinds = 0;
    if (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | 0x20 /*EXECUTE*/))
        kinds |= FILE_SHARE_READ;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        kinds |= FILE_SHARE_WRITE;
    if (access & (DELETE | GENERIC_ALL))
        kinds |= FILE_SHARE_DELETE;
    return kinds;
}

}  // namespace

// CreateFileA uses this to let an opening that reads, writes or deletes nothing past a locked
// file.
bool TouchesData(DWORD access) {
    return SharedAccess(access) != 0;
}

bool SharingConflict(const Machine& m, const std::string& path, DWORD access, DWORD share,
                     bool below) {
    // The rule follows CreateFile sharing both ways: the new opener's rights must fit the held
    // handle's share mode, and the held handle's rights must fit the new share mode.
    const std::string trimmed = Trim(path);
    // The trailing separator keeps "C:\ab" from counting as being below "C:\a".
    const std::string belowPrefix = trimmed + "\\";
    const DWORD wanted = SharedAccess(access);
    for (const auto& [value, handle] : m.handles) {
        if (handle->kind != Machine::Handle::kFile)
            continue;
        const std::string held = Trim(handle->path);
        // Equal length plus a folded prefix match means the same path in any letter case.
        if (held.size() == trimmed.size() && StartsWithFolded(held, trimmed)) {
            const DWORD granted = SharedAccess(handle->access);
            // Example: a handle held with GENERIC_READ and share FILE_SHARE_READ conflicts with a
            // request for DELETE, because FILE_SHARE_DELETE is not in the held share.
            if ((wanted & ~handle->share) != 0 || (granted & ~share) != 0)
                return true;
        } else if (below && held.size() > trimmed.size() && StartsWithFolded(held, belowPrefix)) {
            // With `below` set, any open file handle under the folder conflicts whatever its share
            // mode, which is how a folder with open files inside is kept from being moved.
            return true;
        }
    }
    return false;
}

std::string NarrowText(const std::wstring& wide) {
    return Narrow(wide);
}

std::string PhysicalPath(const Machine& m, const std::string& path, bool followLast) {
    return Physical(m, path, followLast);
}

FileSecurity SecurityFrom(const SECURITY_DESCRIPTOR* descriptor) {
    return ReadDescriptor(descriptor);
}

bool FolderExists(const Machine& m, const std::string& path) {
    auto it = m.files.find(Trim(path));
    return it != m.files.end() && it->second.directory;
}

// Entries are first copied out and erased, then put back under the new key, so the inserts cannot
// disturb the walk over the map.
void MoveEntries(Machine& m, const std::string& from, const std::string& to) {
    // The entry and, for a folder, everything below it: one run of keys.
    std::vector<std::pair<std::string, FileEntry>> moved;
    for (auto it = m.files.begin(); it != m.files.end();) {
        const std::string& path = it->first;
        // The folded comparison covers the entry itself, and the prefix with a separator covers
        // its contents without taking in siblings such as "C:\ab" for "C:\a".
        const bool below = Fold(path) == Fold(from) || StartsWithFolded(path, from + "\\");
        if (below) {
            FileEntry entry = it->second;
            // The part after `from` is kept: moving "C:\a" to "D:\x" turns "C:\a\b\f" into
            // "D:\x\b\f".
            entry.path = to + path.substr(from.size());
            moved.emplace_back(entry.path, entry);
            it = m.files.erase(it);
        } else {
            ++it;
        }
    }
    // Assigning through operator[] overwrites any entry already at a destination key, which is how
    // a replaced target goes away.
    for (auto& [path, entry] : moved)
        m.files[path] = entry;
    // An open handle stays with its file, wherever the file goes.
    for (auto& [value, handle] : m.handles) {
        if (handle->kind != Machine::Handle::kFile)
            continue;
        const std::string held = Trim(handle->path);
        if (Fold(held) == Fold(from) || StartsWithFolded(held, from + "\\"))
            handle->path = to + held.substr(from.size());
    }
}

// The key order places the entry and its contents after lower_bound; the at and below tests skip
// siblings that only share the leading characters.
bool HeldAtOrBelow(const Machine& m, const std::string& path) {
    const std::string trimmed = Trim(path);
    for (auto it = m.files.lower_bound(trimmed);
         it != m.files.end() && StartsWithFolded(it->first, trimmed); ++it) {
        const bool at = it->first.size() == trimmed.size();
        const bool below = it->first.size() > trimmed.size() && it->first[trimmed.size()] == '\\';
        if ((at || below) && (it->second.inUse || it->second.locked))
            return true;
    }
    // With all three share kinds passed, a handle on the path itself conflicts only when its own
    // share mode lacks FILE_SHARE_DELETE, while any handle under the path conflicts.
    return SharingConflict(m, trimmed, DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true);
}

std::string TrimmedPath(const std::string& path) {
    return Trim(path);
}

const char* AnsiCodePageName(LANGID lang) {
    return AnsiCodePage(lang);
}

// ---- Machine file helpers ------------------------------------------------------

void Machine::AddFolder(const std::string& path) {
    // Trimming first means "C:\a\" and "C:\a" make the same key.
    std::string trimmed = Trim(path);
    if (trimmed.empty())
        return;
    std::string parent = ParentOf(trimmed);
    // Parents are made before the child, one level per call; the check against `trimmed` stops the
    // recursion once ParentOf returns the path itself, as at a root.
    if (!parent.empty() && parent != trimmed)
        AddFolder(parent);
    auto it = files.find(trimmed);
    // An entry that already exists at the key, file or folder, is left as it is.
    if (it != files.end())
        return;
    FileEntry entry;
    entry.path = trimmed;
    entry.directory = true;
    entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
    // Each new entry takes the next id, and GetFileInformationByHandle reports that id as the file
    // index.
    entry.id = nextFileId++;
    files.emplace(trimmed, entry);
}

FileEntry& Machine::AddFile(const std::string& path, const std::string& content) {
    // Missing parent folders are made first, so adding "C:\a\b\f.txt" to an empty machine also
    // makes "C:\a" and "C:\a\b".
    std::string parent = ParentOf(path);
    if (!parent.empty())
        AddFolder(parent);
    FileEntry& entry = files[path];
    // An existing entry keeps its id, so overwriting content keeps the file's identity.
    if (entry.id == 0)
        entry.id = nextFileId++;
    // The path is not trimmed here; it replaces the stored spelling and the type, attributes and
    // data, while other fields of a reused entry stay.
    entry.path = path;
    entry.directory = false;
    entry.attributes = FILE_ATTRIBUTE_ARCHIVE;
    entry.data.assign(content.begin(), content.end());
    return entry;
}

FileEntry* Machine::File(const std::string& path) {
    // Returns null for a missing path; callers test that before using any field.
    auto it = files.find(Trim(path));
    return it == files.end() ? nullptr : &it->second;
}

bool Machine::Exists(const std::string& path) const {
    return files.count(Trim(path)) > 0;
}

std::string Machine::Read(const std::string& path) const {
    auto it = files.find(Trim(path));
    // A missing file and an empty file both read as "".
    if (it == files.end())
        return "";
    return std::string(it->second.data.begin(), it->second.data.end());
}

std::vector<std::string> Machine::List(const std::string& folder) const {
    std::vector<std::string> names;
    std::string prefix = Trim(folder);
    // The prefix ends in exactly one separator, so a root such as "C:\" is not given a second one.
    if (prefix.empty() || prefix.back() != '\\')
        prefix += '\\';
    // The map keeps its keys in folded order: the folder's entries and
    // everything below it are one run of keys that begin with the prefix.
    for (auto it = files.lower_bound(prefix);
         it != files.end() && StartsWithFolded(it->first, prefix); ++it) {
        const std::string& path = it->first;
        // Only direct children are kept: anything with a further separator after the prefix is
        // deeper down.
        if (path.size() > prefix.size() && path.find('\\', prefix.size()) == std::string::npos)
            names.push_back(BaseName(path));
    }
    // The names come back sorted by plain byte comparison, so upper and lower case can order
    // differently from the folded key order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Machine::Resolve(const std::string& path) const {
    // The last component is followed too, giving the path that reading the file would reach.
    return Physical(*this, path, true);
}

}  // namespace sim

// ===========================================================================
const CLSID CLSID_ShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// QueryInterface and CoCreateInstance compare against these values byte for byte.
const IID IID_IShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace sim_os {
using sim::Current;
using sim::FileEntry;
using sim::Machine;

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    Machine& m = Current();
    // The last component is not followed, so creating a folder over an existing link reports that
    // it already exists.
    std::string p = sim::Trim(sim::Physical(m, path));
    if (m.Exists(p)) {
        sim::Fail(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!sim::ParentExists(m, p)) {
        sim::Fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (sim::DeniesChanges(m, sim::ParentOf(p))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // AddFolder could make missing parents, but ParentExists has already refused that case, so
    // exactly one folder is added.
    m.AddFolder(p);
    // A descriptor passed in replaces the new folder's security; without one the entry keeps the
    // defaults it was made with.
    if (security && security->lpSecurityDescriptor) {
        m.File(p)->security =
            sim::ReadDescriptor(static_cast<SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor));
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
    Machine& m = Current();
    // The last component is not followed, so a junction is looked up as its own entry.
    std::string p = sim::Trim(sim::Physical(m, path));
    FileEntry* entry = m.File(p);
    if (!entry) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // A file at the path gives ERROR_DIRECTORY and is left alone.
    if (!entry->directory) {
        sim::Fail(ERROR_DIRECTORY);
        return FALSE;
    }
    if (entry->deniesChanges) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A junction goes as a link: what it points to stays.
    if (!entry->reparsePoint && !m.List(p).empty()) {
        sim::Fail(ERROR_DIR_NOT_EMPTY);
        return FALSE;
    }
    // The current directory, an entry marked in use, or any handle on it that does not share
    // deletion all give a sharing violation.
    if (sim::IsCurrentDirectory(m, p) || entry->inUse ||
        sim::SharingConflict(m, p, DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        sim::Fail(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // Only the folder's own key is erased.
    m.files.erase(p);
    return TRUE;
}

BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    Machine& m = Current();
    // Both ends follow links, so copying onto a link writes into its target.
    std::string from = sim::Physical(m, source, true);
    std::string to = sim::Physical(m, target, true);
    FileEntry* src = m.File(from);
    if (!src || src->directory) {
        // A folder as source gives access denied, a missing source gives file not found.
        sim::Fail(src ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The source must be readable beside its holders: a handle that does not share reading, or one
    // that itself writes or deletes, blocks the copy.
    if (src->locked || sim::SharingConflict(m, from, GENERIC_READ, FILE_SHARE_READ)) {
        sim::Fail(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (!sim::ParentExists(m, to)) {
        sim::Fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (FileEntry* dst = m.File(to)) {
        if (failIfExists) {
            sim::Fail(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (dst->directory || dst->deniesChanges || (dst->attributes & FILE_ATTRIBUTE_READONLY)) {
            sim::Fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // With share 0, any handle on the target that holds data rights blocks the overwrite, as
        // does a handle that does not share writing.
        if (dst->inUse || dst->locked || sim::SharingConflict(m, to, GENERIC_WRITE, 0)) {
            sim::Fail(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    } else if (sim::DeniesChanges(m, sim::ParentOf(to))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The full source size is charged even when a file is overwritten; nothing is given back for
    // the data it replaces.
    if (!sim::TakeDiskSpace(m, src->data.size())) {
        sim::Fail(ERROR_DISK_FULL);
        return FALSE;
    }
    // A copy over a file that is there writes into that file, as opening it
    // to overwrite does: it keeps its owner, access list and other names. A
    // new file takes what its folder hands down.
    FileEntry copy = *src;
    copy.path = to;
    copy.inUse = false;
    copy.locked = false;
    copy.reparsePoint = false;
    copy.reparseTarget.clear();
    copy.deniesChanges = false;
    copy.deletePending = false;
    copy.links = 1;
    copy.security = sim::FileSecurity{};
    copy.id = m.nextFileId++;
    // An existing target keeps its stored path spelling, security, link count and id, so only its
    // contents and attributes change.
    if (const FileEntry* dst = m.File(to)) {
        copy.path = dst->path;
        copy.security = dst->security;
        copy.links = dst->links;
        copy.id = dst->id;
    }
    m.files[to] = copy;
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    Machine& m = Current();
    // The last component is not followed, so deleting a link removes the link and leaves the
    // target.
    std::string p = sim::Physical(m, path);
    FileEntry* entry = m.File(p);
    if (!entry) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (entry->directory || entry->deniesChanges || (entry->attributes & FILE_ATTRIBUTE_READONLY)) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // An entry in use or locked, or any handle on it that does not share deletion, blocks the
    // delete.
    if (entry->inUse || entry->locked ||
        sim::SharingConflict(m, p, DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        sim::Fail(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    m.files.erase(sim::Trim(p));
    return TRUE;
}

BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    Machine& m = Current();
    // The last component is not followed, so moving a link moves the link itself.
    std::string from = sim::Trim(sim::Physical(m, source));
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Only an administrator may queue a restart operation.
        if (!m.isAdmin) {
            sim::Fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The restart list keeps the paths as the caller named them: the
        // restart carries them out without the redirection of 32-bit
        // programs, so a system-directory path reaches the real one.
        m.AddPendingOperation(sim::Trim(source), target ? sim::Trim(target) : "",
                              (flags & MOVEFILE_REPLACE_EXISTING) != 0);
        return TRUE;
    }
    // An immediate move needs a target; only the restart branch above accepts null.
    if (!target) {
        sim::Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string to = sim::Trim(sim::Physical(m, target));
    FileEntry* src = m.File(from);
    if (!src) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Both the source and the destination's parent must allow changes.
    if (src->deniesChanges || sim::DeniesChanges(m, sim::ParentOf(to))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // With `below` set, an open file anywhere inside a folder being moved also blocks the move.
    if (src->locked ||
        sim::SharingConflict(m, from, DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true)) {
        sim::Fail(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // The drive is the first two characters, folded, so "c:\a" to "C:\b" counts as one device; a
    // move to another letter needs MOVEFILE_COPY_ALLOWED.
    if (!from.empty() && !to.empty() &&
        sim::Fold(from.substr(0, 2)) != sim::Fold(to.substr(0, 2)) &&
        !(flags & MOVEFILE_COPY_ALLOWED)) {
        sim::Fail(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (!sim::ParentExists(m, to)) {
        sim::Fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // An existing target is replaced only with MOVEFILE_REPLACE_EXISTING, never when either side
    // is a folder; every refusal here reports access denied rather than a sharing violation.
    if (FileEntry* dst = m.File(to)) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            sim::Fail(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (dst->directory || src->directory || dst->inUse || dst->locked || dst->deniesChanges ||
            (dst->attributes & FILE_ATTRIBUTE_READONLY) ||
            sim::SharingConflict(m, to, DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
            sim::Fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The source, its contents and any open handles on them all take the new path.
    sim::MoveEntries(m, from, to);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    Machine& m = Current();
    // The last component is not followed, so attributes land on a link rather than on its target.
    FileEntry* entry = m.File(sim::Physical(m, path));
    if (!entry) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (entry->deniesChanges) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The folder and reparse bits always come from the entry, never from the caller: passing
    // FILE_ATTRIBUTE_HIDDEN for a folder stores HIDDEN | DIRECTORY.
    const DWORD kept = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    entry->attributes = (attributes & ~kept) | (entry->attributes & kept);
    // On a folder, FILE_ATTRIBUTE_NORMAL clears everything except the kept bits; on a file the
    // value is stored as it was given.
    if (entry->directory && attributes == FILE_ATTRIBUTE_NORMAL) {
        entry->attributes = entry->attributes & kept;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
    Machine& m = Current();
    FileEntry* entry = m.File(sim::Physical(m, path));
    if (!entry) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The reparse bit is reported from the entry's flag even if it is not among the stored
    // attributes.
    return entry->attributes | (entry->reparsePoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    Machine& m = Current();
    // The pattern is split into the folder and the mask after redirection; the mask's own
    // component is not followed as a link.
    std::string p = sim::Physical(m, pattern);
    std::string folder = sim::ParentOf(p);
    std::string mask = sim::BaseName(p);
    FileEntry* dir = m.File(folder);
    if (!dir || !dir->directory) {
        // A missing folder gives path not found and a file where the folder should be gives
        // ERROR_DIRECTORY.
        sim::Fail(dir ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kFind;
    // Dot entries pass a null entry and are reported as folders of size 0; names longer than
    // MAX_PATH - 1 are cut by snprintf.
    auto add = [&](const std::string& name, const FileEntry* entry) {
        WIN32_FIND_DATAA item{};
        item.dwFileAttributes =
            entry ? entry->attributes | (entry->reparsePoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0)
                  : FILE_ATTRIBUTE_DIRECTORY;
        if (entry)
            item.nFileSizeLow = static_cast<DWORD>(entry->data.size());
        std::snprintf(item.cFileName, MAX_PATH, "%s", name.c_str());
        handle->listing.push_back(item);
    };
    // "*" and "*.*" list every name, with or without a dot; any other mask goes through
    // MatchesMask.
    bool all = mask == "*" || mask == "*.*";
    // "C:\" is three characters, so a drive root lists no "." or ".." entries.
    if (all && folder.size() > 3) {
        add(".", nullptr);
        add("..", nullptr);
    }
    // The listing is a snapshot taken now; files made or removed later do not show up in
    // FindNextFileA.
    for (const std::string& name : m.List(folder)) {
        if (!all && !sim::MatchesMask(name, mask))
            continue;
        add(name, m.File(folder + "\\" + name));
    }
    // When nothing matches, no handle is made and the caller gets file not found.
    if (handle->listing.empty()) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle->listing[0];
    // The first item is already returned here, so FindNextFileA starts at index 1.
    handle->next = 1;
    return reinterpret_cast<HANDLE>(sim::NewHandle(handle));
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(find), Machine::Handle::kFind);
    if (!handle) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Once the snapshot is used up every further call gives ERROR_NO_MORE_FILES.
    if (handle->next >= handle->listing.size()) {
        sim::Fail(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = handle->listing[handle->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // Success is reported whatever DropHandle does with the value.
    sim::DropHandle(reinterpret_cast<uintptr_t>(find));
    return TRUE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE) {
    Machine& m = Current();
    // Links are followed unless FILE_FLAG_OPEN_REPARSE_POINT asks for the link itself.
    std::string p = sim::Physical(m, path, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
    FileEntry* entry = m.File(p);
    const bool writes =
        (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, no write rights and OPEN_EXISTING;
    // anything else gives access denied.
    if (entry && entry->directory &&
        (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || writes || disposition != OPEN_EXISTING)) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A read-only file refuses write rights; a restricted entry also refuses DELETE and WRITE_DAC.
    if (entry && ((writes && (entry->attributes & FILE_ATTRIBUTE_READONLY)) ||
                  (entry->deniesChanges && (writes || (access & (DELETE | WRITE_DAC)))))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Marked for deletion: nothing opens it any more.
    if (entry && entry->deletePending) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Held: nothing that writes it gets in; held without sharing, not even
    // an opening for renaming or deleting it.
    if (entry && ((entry->inUse && writes) || (entry->locked && sim::TouchesData(access)) ||
                  sim::SharingConflict(m, p, access, share))) {
        sim::Fail(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // New files are made only for CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS, and only inside an
    // existing folder that allows changes.
    if (!entry) {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            sim::Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (!sim::ParentExists(m, p)) {
            sim::Fail(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (sim::DeniesChanges(m, sim::ParentOf(p))) {
            sim::Fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        entry = &m.AddFile(p);
        if (security && security->lpSecurityDescriptor) {
            entry->security = sim::ReadDescriptor(
                static_cast<SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor));
        }
    } else if (disposition == CREATE_NEW) {
        sim::Fail(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    } else if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        entry->data.clear();
        entry->fileVersion.reset();
        os::SetLastError(ERROR_ALREADY_EXISTS);
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kFile;
    // The handle keeps the entry's stored path rather than the spelling given, and MoveEntries
    // updates it if the file moves.
    handle->path = entry->path;
    handle->access = access;
    handle->share = share;
    return reinterpret_cast<HANDLE>(sim::NewHandle(handle));
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    if (!handle) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Machine& m = Current();
    // The entry is found again by path on each call, so a handle whose file was deleted gives
    // ERROR_INVALID_HANDLE.
    FileEntry* entry = m.File(handle->path);
    if (!entry) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Write rights are checked on the handle, as they were granted at open time.
    if (!(handle->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // What fits on the disk is written; the rest fails as a full disk does.
    DWORD fits = size;
    // Example: with 10 bytes left and 25 asked, 10 bytes are appended, *written is 10, and the
    // call fails with ERROR_DISK_FULL.
    if (m.diskSpaceLeft && *m.diskSpaceLeft < size)
        fits = static_cast<DWORD>(*m.diskSpaceLeft);
    // `fits` never exceeds the space left, so this charge always succeeds.
    sim::TakeDiskSpace(m, fits);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // Data is always appended at the end; the handle's position is neither used nor moved by
    // writing.
    entry->data.insert(entry->data.end(), bytes, bytes + fits);
    if (written)
        *written = fits;
    if (fits < size) {
        sim::Fail(ERROR_DISK_FULL);
        return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    FileEntry* entry = handle ? Current().File(handle->path) : nullptr;
    if (!entry || entry->directory) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(handle->access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const uint64_t length = entry->data.size();
    // Reading starts at the handle's position, clamped to the file length: a 5-byte file at
    // position 3 with size 10 returns 2 bytes and leaves the position at 5.
    const uint64_t start = std::min<uint64_t>(handle->position, length);
    const DWORD count = static_cast<DWORD>(std::min<uint64_t>(size, length - start));
    std::memcpy(data, entry->data.data() + start, count);
    handle->position = start + count;
    if (read)
        *read = count;
    // At end of file the count is 0 and the call still returns TRUE.
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    // Only FILE_BEGIN with a non-negative 32-bit distance is accepted; a position past the end is
    // allowed, and ReadFile clamps it.
    if (!handle || method != FILE_BEGIN || distance < 0 || (distanceHigh && *distanceHigh != 0)) {
        sim::Fail(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    handle->position = static_cast<uint64_t>(distance);
    // The last error is cleared so a caller that checks GetLastError after the call sees success.
    os::SetLastError(NO_ERROR);
    return static_cast<DWORD>(distance);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    // The entry is looked up by the handle's current path, so a file moved after opening is still
    // found.
    FileEntry* entry = handle ? Current().File(handle->path) : nullptr;
    if (!entry) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes =
        entry->attributes | (entry->reparsePoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    info->nFileSizeLow = static_cast<DWORD>(entry->data.size());
    // The size is split into low and high halves, and the 64-bit id into the two file index
    // fields.
    info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(entry->data.size()) >> 32);
    info->nNumberOfLinks = entry->links;
    // Every file reports the same volume serial number.
    info->dwVolumeSerialNumber = 0x5EED;
    info->nFileIndexHigh = static_cast<DWORD>(entry->id >> 32);
    info->nFileIndexLow = static_cast<DWORD>(entry->id);
    return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    const std::string& path = Current().tempPath;
    // Standard buffer rule: if the buffer is too small, the size needed with the terminator comes
    // back and nothing is written; otherwise the length without it. "C:\Temp\" with size 8 returns
    // 9.
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

DWORD GetTempPath2A(DWORD size, LPSTR buffer) {
    const Machine& m = Current();
    // An unset tempPath2 plays a system without this function: ERROR_PROC_NOT_FOUND and 0.
    if (!m.tempPath2) {
        sim::Fail(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    const std::string& path = *m.tempPath2;
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

UINT GetDriveTypeA(LPCSTR root) {
    const Machine& m = Current();
    const std::string text = root ? root : "";
    // Only the exact form "X:\" names a drive; a null root is read as empty, and every other form
    // gives DRIVE_NO_ROOT_DIR.
    if (text.size() != 3 || text[1] != ':' || text[2] != '\\')
        return DRIVE_NO_ROOT_DIR;
    const char letter =
        static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 32 : text[0]);
    auto found = m.drives.find(letter);
    return found == m.drives.end() ? DRIVE_NO_ROOT_DIR : found->second;
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT, LPSTR result) {
    Machine& m = Current();
    // The folder is followed as a link and must be an existing folder that allows changes.
    std::string dir = sim::Trim(sim::Physical(m, folder, true));
    FileEntry* entry = m.File(dir);
    if (!entry || !entry->directory) {
        sim::Fail(ERROR_DIRECTORY);
        return 0;
    }
    if (entry->deniesChanges) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    // After Trim only a root keeps its trailing separator, so the base ends with exactly one.
    std::string base = dir.back() == '\\' ? dir : dir + "\\";
    // At most three characters of the prefix are used.
    std::string pre = std::string(prefix).substr(0, 3);
    // Names are tried with hex numbers from 1 to 0xFFFE; the first free one is made as an empty
    // file and its number returned. With prefix "setup" and "set1.tmp" present, "set2.tmp" is made
    // and 2 returned.
    for (UINT unique = 1; unique < 0xFFFF; ++unique) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%X.tmp", pre.c_str(), unique);
        std::string path = base + name;
        if (m.Exists(path))
            continue;
        m.AddFile(path);
        std::snprintf(result, MAX_PATH, "%s", path.c_str());
        return unique;
    }
    // Every name taken gives ERROR_FILE_EXISTS and 0.
    sim::Fail(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    const std::string& path = Current().windowsDir;
    // Same buffer rule as GetTempPathA: too small returns the size needed with the terminator and
    // writes nothing.
    if (path.size() + 1 > size)
        return static_cast<UINT>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<UINT>(path.size());
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    // The result is always the system32 path; redirection, if any, applies when the path is later
    // used through these functions.
    std::string path = Current().windowsDir + "\\system32";
    if (path.size() + 1 > size)
        return static_cast<UINT>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<UINT>(path.size());
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    Machine& m = Current();
    FileEntry* entry = m.File(sim::Physical(m, path));
    if (!entry || !entry->directory) {
        sim::Fail(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The entry's stored path is kept, so the current directory holds the path reached after
    // redirection.
    m.currentDirectory = sim::Trim(entry->path);
    return TRUE;
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int folder, BOOL) {
    Machine& m = Current();
    auto it = m.shellFolders.find(folder);
    // An unknown folder id gives FALSE with no last error set; the create flag is ignored.
    if (it == m.shellFolders.end())
        return FALSE;
    std::snprintf(path, MAX_PATH, "%s", it->second.c_str());
    return TRUE;
}

BOOL PathFileExistsA(LPCSTR path) {
    Machine& m = Current();
    // The last component is followed, so a link whose target is missing reports FALSE.
    return m.Exists(sim::Physical(m, path, true)) ? TRUE : FALSE;
}

BOOL PathQuoteSpacesA(LPSTR path) {
    size_t length = std::strlen(path);
    // Text without a space, or text already wrapped in quotes, is left alone and FALSE returned.
    if (!std::strchr(path, ' ') || (length >= 2 && path[0] == '"' && path[length - 1] == '"')) {
        return FALSE;
    }
    // Room is needed for two quotes and the terminator within MAX_PATH.
    if (length + 3 > MAX_PATH)
        return FALSE;
    // memmove handles the overlap of shifting the text one place right: "C:\My App" (9 chars)
    // becomes "\"C:\My App\"" (11 chars).
    std::memmove(path + 1, path, length);
    path[0] = '"';
    path[length + 1] = '"';
    path[length + 2] = '\0';
    return TRUE;
}

void PathUnquoteSpacesA(LPSTR path) {
    size_t length = std::strlen(path);
    // Only one pair is stripped, and only when both ends are quotes: "\"a b\"" becomes "a b",
    // while "\"a b" stays as it is.
    if (length >= 2 && path[0] == '"' && path[length - 1] == '"') {
        std::memmove(path, path + 1, length - 2);
        path[length - 2] = '\0';
    }
}

void SHChangeNotify(LONG, UINT, LPCVOID, LPCVOID) {
    // Only the number of calls is kept; the event and items are ignored.
    Current().shellNotifications++;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    Machine& m = Current();
    // Only the version numbers and platform are filled: 4.10 on the win9x profile, 6.1 otherwise.
    info->dwMajorVersion = m.win9x ? 4 : 6;
    info->dwMinorVersion = m.win9x ? 10 : 1;
    info->dwPlatformId = m.win9x ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    return TRUE;
}

// ---- resources and version blocks ----------------------------------------------

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
    Machine& m = Current();
    // Only integer names with the integer type 256 are served; string names or any other type give
    // file not found.
    if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type) ||
        reinterpret_cast<uintptr_t>(type) != 256) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    if (!m.resources.count(id)) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kResource;
    // The handle remembers only the id; the data is looked up in m.resources on each later call.
    handle->resourceId = id;
    return reinterpret_cast<HRSRC>(sim::NewHandle(handle));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(resource), Machine::Handle::kResource);
    if (!handle)
        return nullptr;
    // operator[] adds an empty entry for an id that has none.
    std::vector<BYTE>& data = Current().resources[handle->resourceId];
    static BYTE empty = 0;
    // Empty data gets the address of a static byte, so the call still returns a non-null pointer.
    return data.empty() ? static_cast<HGLOBAL>(&empty) : static_cast<HGLOBAL>(data.data());
}

LPVOID LockResource(HGLOBAL data) {
    // Resources are plain memory, so the handle itself is the data pointer.
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(resource), Machine::Handle::kResource);
    if (!handle)
        return 0;
    // A stale or wrong-kind handle gives 0, and so does an empty resource.
    return static_cast<DWORD>(Current().resources[handle->resourceId].size());
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    Machine& m = Current();
    // The handle output is always zeroed, as callers pass it on unused.
    if (handle)
        *handle = 0;
    FileEntry* entry = m.File(sim::Physical(m, path));
    if (!entry || !entry->fileVersion) {
        // A file with no version data gives the resource-type error named beside the number; a
        // missing file gives file not found.
        sim::Fail(entry ? 1813 /*ERROR_RESOURCE_TYPE_NOT_FOUND*/ : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // The size is always that of the private block, whatever the version text.
    return sizeof(sim::VersionBlock);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
    Machine& m = Current();
    FileEntry* entry = m.File(sim::Physical(m, path));
    // A buffer smaller than the block, a missing file or a file without version data all give file
    // not found.
    if (!entry || !entry->fileVersion || size < sizeof(sim::VersionBlock)) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The block is zero-filled first, so unused bytes of the text field are zeros.
    sim::VersionBlock block{};
    std::memcpy(block.magic, "SIMVER", 7);
    block.translation[0] = entry->versionLanguage;
    block.translation[1] = entry->versionCodePage;
    std::snprintf(block.fileVersion, sizeof block.fileVersion, "%s", entry->fileVersion->c_str());
    block.hasVersion = true;
    std::memcpy(data, &block, sizeof block);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID data, LPCSTR subBlock, LPVOID* buffer, PUINT size) {
    auto* block = static_cast<sim::VersionBlock*>(const_cast<void*>(data));
    std::string query = subBlock;
    // The Translation query is accepted with or without the leading separator and points into the
    // caller's block, 4 bytes long.
    if (query == "\\VarFileInfo\\Translation" || query == "VarFileInfo\\Translation") {
        *buffer = block->translation;
        *size = 4;
        return TRUE;
    }
    char expected[64];
    // The only string query answered names the block's own translation as eight lowercase hex
    // digits, compared after Fold: language 0x0409 with code page 0x04B0 expects
    // "\StringFileInfo\040904b0\FileVersion".
    std::snprintf(expected, sizeof expected, "\\StringFileInfo\\%04x%04x\\FileVersion",
                  block->translation[0], block->translation[1]);
    if (sim::Fold(query) == sim::Fold(expected) && block->hasVersion) {
        *buffer = block->fileVersion;
        *size = static_cast<UINT>(std::strlen(block->fileVersion) + 1);
        return TRUE;
    }
    // Every other query gives FALSE without setting a last error.
    return FALSE;
}

// ---- access lists ---------------------------------------------------------------------

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    *sd = SECURITY_DESCRIPTOR{};
    sd->Revision = static_cast<BYTE>(revision);
    // The revision is stored even when it is wrong; only the result shows the mismatch.
    return revision == SECURITY_DESCRIPTOR_REVISION;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
    // Between one and eight sub-authorities, as the fixed parameters allow.
    if (count == 0 || count > 8)
        return FALSE;
    // The SID comes from new[] and FreeSid releases it with delete[], so the two must be paired.
    BYTE* bytes = new BYTE[8 + 4 * count];
    bytes[0] = 1;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    // Only the first `count` sub-authorities are copied, in host order, matching what SidText
    // reads.
    std::memcpy(bytes + 8, subs, 4 * count);
    *sid = bytes;
    return TRUE;
}

DWORD GetLengthSid(PSID sid) {
    // 8 header bytes plus 4 per sub-authority: two sub-authorities give 16.
    return 8 + 4 * static_cast<BYTE*>(sid)[1];
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
    if (size < sizeof(ACL))
        return FALSE;
    // Only the header is cleared; AceCount starts at zero and AclSize caps the entries added
    // later.
    std::memset(acl, 0, sizeof(ACL));
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->AclSize = static_cast<WORD>(size);
    return TRUE;
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD, DWORD flags, DWORD mask, PSID sid) {
    BYTE* bytes = reinterpret_cast<BYTE*>(acl);
    size_t offset = sizeof(ACL);
    // The end of the list is found by stepping over each entry's stored size.
    for (int i = 0; i < acl->AceCount; ++i) {
        WORD size;
        std::memcpy(&size, bytes + offset + 2, 2);
        offset += size;
    }
    DWORD sidLength = GetLengthSid(sid);
    WORD aceSize = static_cast<WORD>(8 + sidLength);
    // Example: an ACL of 64 bytes with SIDs of 16 bytes holds entries of 24 bytes at offsets 8 and
    // 32; a third would end at 80 and is refused.
    if (offset + aceSize > acl->AclSize) {
        sim::Fail(1344 /*ERROR_ALLOTTED_SPACE_EXCEEDED*/);
        return FALSE;
    }
    // The type byte is always the allowed type, and the flags land in byte 1, where ReadDescriptor
    // reads them.
    bytes[offset] = 0;  // ACCESS_ALLOWED_ACE_TYPE
    bytes[offset + 1] = static_cast<BYTE>(flags);
    std::memcpy(bytes + offset + 2, &aceSize, 2);
    std::memcpy(bytes + offset + 4, &mask, 4);
    std::memcpy(bytes + offset + 8, sid, sidLength);
    acl->AceCount++;
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
    // Flags are passed as 0, so these entries carry no inheritance flags.
    return AddAccessAllowedAceEx(acl, revision, 0, mask, sid);
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // When the DACL is not present the pointer is stored as null, which ReadDescriptor records as
    // a null DACL.
    sd->Dacl = present ? acl : nullptr;
    sd->Control |= present ? 0x0004 /*SE_DACL_PRESENT*/ : 0;
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL) {
    // The owner SID is kept by pointer, so it must stay valid while the descriptor is used.
    static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Owner = owner;
    return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                  SECURITY_DESCRIPTOR_CONTROL bits) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // Only bits inside the mask change; ReadDescriptor reads SE_DACL_PROTECTED from this field.
    sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>((sd->Control & ~mask) | (bits & mask));
    return TRUE;
}

BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    Machine& m = Current();
    FileEntry* entry = m.File(sim::Physical(m, path));
    if (!entry) {
        sim::Fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Only an administrator may change security, and never on a restricted entry.
    if (!m.isAdmin || entry->deniesChanges) {
        sim::Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    sim::FileSecurity read = sim::ReadDescriptor(static_cast<SECURITY_DESCRIPTOR*>(descriptor));
    // The owner is set first, so when both parts are asked for, the DACL branch keeps the new
    // owner.
    if (what & OWNER_SECURITY_INFORMATION)
        entry->security.owner = read.owner;
    if (what & DACL_SECURITY_INFORMATION) {
        std::string owner = entry->security.owner;
        // The whole security record is replaced by what the descriptor gives, apart from the
        // owner.
        entry->security = read;
        entry->security.owner = owner;
        // Protection comes from the PROTECTED_DACL flag in `what`, not from the descriptor's
        // control bits.
        entry->security.protectedDacl = (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
    }
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    // Pairs with the new[] in AllocateAndInitializeSid.
    delete[] static_cast<BYTE*>(sid);
    return nullptr;
}

// ---- shell links --------------------------------------------------------------------

HRESULT CoInitializeEx(LPVOID, DWORD) {
    // The comFails switch lets a test make COM start-up fail.
    return Current().comFails ? E_FAIL : S_OK;
}

void CoUninitialize() {}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN, DWORD, REFIID iid, LPVOID* object) {
    *object = nullptr;
    // With comFails set, or for any class but the shell link, the call reports the class as not
    // registered and *object stays null.
    if (Current().comFails || std::memcmp(&clsid, &CLSID_ShellLink, sizeof(GUID)) != 0) {
        return REGDB_E_CLASSNOTREG;
    }
    auto* link = new sim::SimShellLink();
    // The object starts with one reference, a successful QueryInterface adds one, and Release
    // drops the creator's, so the caller ends up with the only reference, and a failed query frees
    // the object.
    HRESULT result = link->QueryInterface(iid, object);
    link->Release();
    return result;
}

BOOL IsDBCSLeadByte(BYTE byte) {
    std::string codePage = sim::AnsiCodePage(Current().langId);
    // CP1252 has no lead bytes; in GBK and BIG5 any byte from 0x81 to 0xFE counts as one.
    return codePage != "CP1252" && byte >= 0x81 && byte <= 0xFE;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideSize, LPSTR text, int size,
                        LPCSTR, LPBOOL) {
    Machine& m = Current();
    // A negative size means text ending in a null; the terminator is converted and counted with
    // it, so L"ab" with -1 gives 3 bytes.
    std::wstring in = wideSize < 0 ? std::wstring(wide) + L'\0' : std::wstring(wide, wideSize);
    // The code page argument only picks UTF-8 or the machine's ANSI page; every other value uses
    // the ANSI page.
    iconv_t cd = iconv_open(codePage == CP_UTF8 ? "UTF-8" : sim::AnsiCodePage(m.langId), "WCHAR_T");
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = reinterpret_cast<char*>(in.data());
    size_t inLeft = in.size() * sizeof(wchar_t);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    size_t count = out.size() - outLeft;
    // A size of 0 asks for the length needed and writes nothing.
    if (size == 0)
        return static_cast<int>(count);
    // A buffer too small gives ERROR_INSUFFICIENT_BUFFER and 0, with nothing copied.
    if (static_cast<int>(count) > size) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(text, out.data(), count);
    return static_cast<int>(count);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int size, LPWSTR wide, int wideSize) {
    Machine& m = Current();
    std::string narrow = size < 0 ? std::string(text) + '\0' : std::string(text, size);
    // The code page argument is ignored: input is always read in the machine's ANSI page.
    iconv_t cd = iconv_open("WCHAR_T", sim::AnsiCodePage(m.langId));
    // One wide character per input byte, plus one, bounds the output, since each character takes
    // at least one byte.
    std::wstring out(narrow.size() + 1, L'\0');
    char* in = narrow.data();
    size_t inLeft = narrow.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * sizeof(wchar_t);
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // The count is in wide characters: unused bytes over the character size, taken from the buffer
    // length.
    size_t count = out.size() - outLeft / sizeof(wchar_t);
    // As with WideCharToMultiByte, a size of 0 returns the length needed and a buffer too small
    // gives ERROR_INSUFFICIENT_BUFFER.
    if (wideSize == 0)
        return static_cast<int>(count);
    if (static_cast<int>(count) > wideSize) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(wide, out.data(), count);
    return static_cast<int>(count);
}

}  // namespace sim_os
