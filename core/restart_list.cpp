/*
 * Edits the shared restart list in the Session Manager key. TakeOut reads the value as UTF-16
 * bytes and parses it into pairs plus an unparsed tail. It drops the pairs that match a path, then
 * writes the rest back, or deletes the value when none remain. Only after that does it delete this
 * setup's copies that a dropped pair was to move. MoveOntoAtRestart and ListForDeletion add
 * entries through MoveFileExA instead. Every path is first put in its restart form with
 * PathForRestart.
 */
#include "core/restart_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/system_paths.h"
#include "platform/scoped.h"
#include "platform/rules/restart_format.h"
#include "platform/os.h"
#include "platform/setup_log.h"

namespace restart_list {
namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kListValue[] = "PendingFileRenameOperations";

// UTF-16 texts, as the value stores them (WCHAR is wider off Windows).
typedef std::u16string Units;

std::basic_string<WCHAR> AsWide(const Units& units) {
    return std::basic_string<WCHAR>(units.begin(), units.end());
}

bool SamePath(const Units& a, const Units& b) {
    return os::lstrcmpiW(AsWide(a).c_str(), AsWide(b).c_str()) == 0;
}

Units UnitsOf(const std::string& path) {
    // The first call only sizes the buffer; with -1 the count includes the terminating zero, and a
    // failed conversion gives empty units.
    int count = os::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (count <= 0)
        return {};
    std::vector<WCHAR> wide(static_cast<size_t>(count) + 1, 0);
    os::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), count);
    Units units;
    for (int i = 0; i < count && wide[i] != 0; ++i)
        units.push_back(static_cast<char16_t>(wide[i]));
    return units;
}

// Text of a path for the log: ASCII as it is, anything else as '?'.
std::string LogText(const Units& units) {
    std::string text;
    for (uint16_t unit : units)
        text += (unit >= 0x20 && unit < 0x7F) ? static_cast<char>(unit) : '?';
    return text;
}

std::string Describe(const rules::RestartPair& pair) {
    if (pair.target.empty())
        return "delete " + LogText(pair.source);
    return "move " + LogText(pair.source) + " -> " + LogText(pair.target);
}

// The narrow path of a copy this setup left beside `path` ("_@....tmp" in the
// same folder) that `source` names; empty when it names anything else.
std::string OwnCopyBeside(const std::string& path, const Units& source) {
    const size_t cut = path.rfind('\\');
    // A path without a backslash, or whose only backslash is its first character, has no folder to
    // look beside.
    if (cut == std::string::npos || cut == 0)
        return "";
    const std::string folder = path.substr(0, cut);
    const Units folderUnits = UnitsOf(folder + "\\");
    if (source.size() <= folderUnits.size() ||
        !SamePath(Units(source.begin(), source.begin() + folderUnits.size()), folderUnits)) {
        return "";
    }
    std::string name;
    for (size_t i = folderUnits.size(); i < source.size(); ++i) {
        // The rest must be one plain-ASCII name with no further backslash, so a file in a
        // subfolder, or a name outside ASCII, gives nothing.
        if (source[i] == '\\' || source[i] >= 0x7F || source[i] < 0x20)
            return "";
        name += static_cast<char>(source[i]);
    }
    if (name.rfind("_@", 0) != 0)
        return "";
    return folder + "\\" + name;
}

bool Matches(const rules::RestartPair& pair, const Units& path, Match match) {
    // Only a move has a target, so a deletion is never onto the path; with AnythingAtPath a pair
    // whose source is the path matches too.
    const bool ontoPath = !pair.target.empty() && SamePath(rules::RestartPath(pair.target), path);
    if (match == Match::MovesOntoPath)
        return ontoPath;
    return ontoPath || SamePath(rules::RestartPath(pair.source), path);
}

}  // namespace

int TakeOut(const std::string& path, Match match) {
    os::RegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, kSessionManager, os::View::k32,
                  KEY_QUERY_VALUE | KEY_SET_VALUE) != ERROR_SUCCESS) {
        return 0;
    }
    const HKEY key = list.Get();
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> bytes;
    const WCHAR* name = L"PendingFileRenameOperations";
    {
        // No list at all is the usual state of a machine.
        const setup_log::Expected noList{ERROR_FILE_NOT_FOUND};
        // This query only asks for the size; a value under 2 bytes cannot hold one UTF-16 unit.
        if (os::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            size < 2) {
            return 0;
        }
    }
    bytes.resize(size);
    if (os::RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS ||
        size % 2 != 0) {
        return 0;
    }
    std::vector<rules::RestartPair> pairs;
    rules::Bytes tail;
    if (!rules::ParseRestartList(rules::Bytes(bytes.begin(), bytes.end()), &pairs, &tail)) {
        setup_log::Line("restart list not understood, left as it is (%s)", path.c_str());
        return 0;
    }
    // The list names files as the restart sees them.
    const std::string listed = PathForRestart(path);
    const Units wanted = UnitsOf(listed);
    std::vector<rules::RestartPair> kept;
    int takenOut = 0;
    std::vector<std::string> ownCopies;
    for (const rules::RestartPair& pair : pairs) {
        // A path that could not be converted matches nothing, so every pair is kept.
        if (wanted.empty() || !Matches(pair, wanted, match)) {
            kept.push_back(pair);
            continue;
        }
        ++takenOut;
        setup_log::Line("restart list: taken out \"%s\"", Describe(pair).c_str());
        if (!pair.target.empty()) {
            // Only a move can bring a staged copy onto the path, so only a move's source is
            // checked for being an "_@" file beside it.
            std::string copy = OwnCopyBeside(listed, rules::RestartPath(pair.source));
            if (!copy.empty())
                ownCopies.push_back(copy);
        }
    }
    if (takenOut > 0) {
        LONG written;
        // Taking out the last pairs deletes the value rather than writing an empty list; otherwise
        // the kept pairs, the tail and the original value type are written back.
        if (kept.empty()) {
            written = os::RegDeleteValueA(key, kListValue);
        } else {
            const rules::Bytes out = rules::EncodeRestartList(kept, tail);
            written =
                os::RegSetValueExW(key, name, 0, type, out.data(), static_cast<DWORD>(out.size()));
        }
        if (written != ERROR_SUCCESS) {
            setup_log::Line("restart list could not be written; it stays as it was");
            // When the write fails nothing counts as taken out and no copy is deleted, because the
            // list still names them.
            takenOut = 0;
            ownCopies.clear();
        }
    }
    list.Close();
    // A copy that was to be moved onto the path at the restart is not needed
    // any more.
    for (const std::string& copy : ownCopies) {
        if (os::DeleteFileA(copy.c_str()))
            setup_log::Line("deleted the copy that waited for the restart: %s", copy.c_str());
    }
    return takenOut;
}

bool MoveOntoAtRestart(const std::string& staged, const std::string& target) {
    const std::string from = PathForRestart(staged);
    const std::string onto = PathForRestart(target);
    // Both paths are in restart form; the staged file replaces whatever lies at the target when
    // Windows next starts.
    if (!os::MoveFileExA(from.c_str(), onto.c_str(),
                         MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
        return false;
    }
    setup_log::Line("restart list: added \"move %s -> %s\"", from.c_str(), onto.c_str());
    return true;
}

bool ListForDeletion(const std::string& path) {
    const std::string listed = PathForRestart(path);
    const int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        bool done = false;
        // The guard covers every try but the last, so only a final ERROR_INSUFFICIENT_BUFFER or
        // ERROR_MORE_DATA is logged as a failure; both branches make the same call.
        if (attempt < kTries) {
            // Logged as a failure only when the last try meets it too.
            const setup_log::Expected changedMeanwhile{ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA};
            done = os::MoveFileExA(listed.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
        } else {
            done = os::MoveFileExA(listed.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
        }
        if (done)
            return true;
        const DWORD error = os::GetLastError();
        // Any other error, or the fifth try, gives up; the error is set again so that the caller
        // reads it from GetLastError.
        if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || attempt == kTries) {
            os::SetLastError(error);
            return false;
        }
        setup_log::Line("the restart list changed while %s was added to it; trying again",
                        path.c_str());
    }
}

}  // namespace restart_list
