// The planned files' overlay: where a path lands, what the plan holds for
// it, whether another program holds it, what a folder lists; the entries
// the plan adds to the restart list; and the outcome.
#include "platform/plan/planned_files.h"

#include <cstring>

#include "platform/rules/redirection.h"
#include "platform/rules/restart_format.h"

namespace plan {

PlannedFiles::PlannedFiles(os::Binding& next, Recorder& record, HandleNumbers& handles,
                           PlannedRegistry& registry, const PlannedProcesses& processes,
                           bool is64BitWindows)
    : next_(next),
      record_(record),
      handles_(handles),
      registry_(registry),
      processes_(processes),
      is64BitWindows_(is64BitWindows) {
    char windows[MAX_PATH + 1] = {0};
    next_.GetWindowsDirectoryA(windows, MAX_PATH);
    windowsFolder_ = TrimSlash(windows);
}

PlannedFiles::~PlannedFiles() = default;

void PlannedFiles::NoteRedirection(bool off) {
    // Switched off and back in nested pairs: the state a revert restores is
    // the one before its own switch, which may still be off.
    if (off) {
        ++redirectionOff_;
    } else if (redirectionOff_ > 0) {
        --redirectionOff_;
    }
}

std::string PlannedFiles::Physical(const std::string& path) const {
    const std::string trimmed = TrimSlash(path);
    if (!is64BitWindows_ || redirectionOff_)
        return trimmed;
    return rules::RedirectedPath(trimmed, windowsFolder_, [this](unsigned char byte) {
        return next_.IsDBCSLeadByte(byte) != FALSE;
    });
}

PlannedFiles::PlannedFile& PlannedFiles::Touch(const std::string& logicalPath) {
    const std::string physical = Physical(logicalPath);
    const std::string key = Fold(physical);
    auto found = files_.find(key);
    if (found != files_.end())
        return *found->second;
    auto file = std::make_unique<PlannedFile>();
    file->path = physical;
    const std::string trimmed = TrimSlash(logicalPath);
    const DWORD attributes = next_.GetFileAttributesA(trimmed.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        file->existedBefore = file->exists = true;
        file->wasDirectory = file->directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        file->attributes = attributes;
        if (!file->directory) {
            WIN32_FIND_DATAA found;
            HANDLE find = next_.FindFirstFileA(trimmed.c_str(), &found);
            if (find != INVALID_HANDLE_VALUE) {
                file->size = file->sizeBefore =
                    (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
                next_.FindClose(find);
            }
            file->copyOf = trimmed;
        }
    }
    PlannedFile& result = *file;
    files_.emplace(key, std::move(file));
    return result;
}

bool PlannedFiles::Exists(const std::string& logicalPath) {
    return Touch(logicalPath).exists;
}

bool PlannedFiles::ParentExists(const std::string& logicalPath) {
    const std::string parent = ParentOf(logicalPath);
    if (parent.empty() || parent.size() <= 3)
        return true;
    PlannedFile& folder = Touch(parent);
    return folder.exists && folder.directory;
}

// Whether a file of the machine is held so that it cannot be written or
// deleted (or, for a rename, cannot even be moved): opening it for that
// with every sharing mode tells, and changes nothing.
bool PlannedFiles::InUse(const std::string& logicalPath, bool forRename) {
    PlannedFile& file = Touch(logicalPath);
    if (!file.existedBefore || file.directory || !file.copyOf.size() ||
        Fold(Physical(file.copyOf)) != Fold(file.path)) {
        return false;  // only files that are still the machine's own can be held
    }
    // A program the plan ended holds its image no more: the run ends
    // every process of that name before it meets the file.
    if (processes_.EndedImage(NameOf(file.path)))
        return false;
    const DWORD access = forRename ? DELETE : (GENERIC_WRITE | DELETE);
    HANDLE probe = next_.CreateFileA(TrimSlash(logicalPath).c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return next_.GetLastError() == ERROR_SHARING_VIOLATION;
    next_.CloseHandle(probe);
    return false;
}

std::vector<std::string> PlannedFiles::Listing(const std::string& logicalFolder) {
    const std::string folder = TrimSlash(logicalFolder);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const std::string pattern = folder + "\\*";
    PlannedFile& planned = Touch(folder);
    HANDLE find = planned.existedBefore && planned.wasDirectory
                      ? next_.FindFirstFileA(pattern.c_str(), &found)
                      : INVALID_HANDLE_VALUE;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name(found.cFileName, strnlen(found.cFileName, sizeof found.cFileName));
            if (name != "." && name != "..")
                names.push_back(name);
        } while (next_.FindNextFileA(find, &found));
        next_.FindClose(find);
    }
    std::vector<std::string> listing;
    for (const std::string& name : names) {
        if (Exists(folder + "\\" + name))
            listing.push_back(name);
    }
    const std::string parentKey = Fold(Physical(folder));
    for (const auto& [key, file] : files_) {
        if (!file->exists || Fold(ParentOf(file->path)) != parentKey)
            continue;
        const std::string name = NameOf(file->path);
        const std::string folded = Fold(name);
        bool listed = false;
        for (const std::string& existing : listing)
            listed = listed || Fold(existing) == folded;
        if (!listed)
            listing.push_back(name);
    }
    return listing;
}

// The restart list is a registry value: an entry scheduled now is one more
// pair in it, as MoveFileEx would write it, so that the run reads it back.
void PlannedFiles::AddRestartEntry(const std::string& source, const std::string& target,
                                   bool replace) {
    auto wide = [&](const std::string& text) {
        std::u16string units;
        const int count = next_.MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
        if (count <= 0)
            return units;
        std::vector<WCHAR> buffer(static_cast<size_t>(count));
        next_.MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), count);
        for (int i = 0; i < count - 1; ++i)
            units += static_cast<char16_t>(buffer[static_cast<size_t>(i)]);
        return units;
    };
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    const std::string name = "PendingFileRenameOperations";
    const std::vector<BYTE> stored = registry_.PlannedData(key, name);
    const rules::RestartPair added{
        rules::RestartSource(wide(source)),
        target.empty() ? std::u16string() : rules::RestartTarget(wide(target), replace)};
    // The pair goes after the list's pairs, before its closing empty text, as
    // MoveFileEx adds it; a value that is no list keeps its bytes, the pair
    // and a closing text follow them.
    std::vector<rules::RestartPair> pairs;
    rules::Bytes tail;
    rules::Bytes value;
    if (rules::ParseRestartList(rules::Bytes(stored.begin(), stored.end()), &pairs, &tail)) {
        pairs.push_back(added);
        value = rules::EncodeRestartList(pairs, tail.empty() ? rules::Bytes{0, 0} : tail);
    } else {
        value.assign(stored.begin(), stored.end());
        const rules::Bytes more = rules::EncodeRestartList({added}, rules::Bytes{0, 0});
        value.insert(value.end(), more.begin(), more.end());
    }
    registry_.PlaceValue(key, name, REG_MULTI_SZ, std::vector<BYTE>(value.begin(), value.end()));
    if (target.empty()) {
        record_.Add(ChangeKind::DeleteAtRestart, Physical(source));
    } else {
        record_.Add(ChangeKind::MoveAtRestart, Physical(source), "onto " + Physical(target));
    }
}

std::vector<FileOutcome> PlannedFiles::Outcomes() const {
    std::vector<FileOutcome> outcomes;
    for (const auto& [key, file] : files_) {
        if (file->existedBefore == file->exists && !file->changed &&
            file->wasDirectory == file->directory) {
            continue;
        }
        if (!file->existedBefore && !file->exists)
            continue;
        FileOutcome outcome;
        outcome.path = file->path;
        outcome.existedBefore = file->existedBefore;
        outcome.exists = file->exists;
        outcome.directory = file->exists ? file->directory : file->wasDirectory;
        outcome.size = file->exists ? file->size : 0;
        outcome.changed = file->changed && file->exists;
        outcomes.push_back(outcome);
    }
    return outcomes;
}

}  // namespace plan
