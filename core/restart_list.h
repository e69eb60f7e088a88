// The restart list: what Windows does to files at its next start, before any
// program can hold them. It is the registry value PendingFileRenameOperations
// of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, a list of pairs:
// a source path and a target path ("\??\C:\..."); an empty target deletes the
// source, a target with "!" in front replaces a file that exists there.
// Every program shares the list, so an entry this setup did not make is kept
// byte for byte, in its pair and its place.
#pragma once

#include <string>

namespace restart_list {

enum class Match {
    // Every operation that would change what lies at the path: its deletion,
    // a move of it elsewhere, a move of another file onto it. Taken out
    // before a file is placed there, so that the restart keeps the new copy.
    AnythingAtPath,
    // Only moves of another file onto the path. Taken out before the file is
    // removed, so that the restart does not put a copy back.
    MovesOntoPath,
};

// Takes out of the list every pair that matches the path (compared without
// regard to case); keeps every other pair as it was. A move onto the path
// whose source is a copy this setup left beside it (an "_@" file of the
// same folder) also loses that copy. The log names each pair taken out.
// Answers how many pairs were taken out.
int TakeOut(const std::string& path, Match match);

// Puts the file `staged` onto `target` at the next restart, replacing what is
// there, and names the pair in the log. Answers whether the list took it.
bool MoveOntoAtRestart(const std::string& staged, const std::string& target);

// Lists `path` for deletion at the next restart. Windows reads the list,
// adds the entry and writes the list back; another program that adds its
// own entry in between (a kit's uninstaller marking the copy of itself that
// still runs) makes the call fail with ERROR_INSUFFICIENT_BUFFER or
// ERROR_MORE_DATA while nothing changed: then it is tried again, a few
// times. Answers whether the path is listed (the last error set when not).
bool ListForDeletion(const std::string& path);

}  // namespace restart_list
