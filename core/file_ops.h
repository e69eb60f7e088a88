// File and path primitives shared by installation and removal, built to
// succeed on a live system where the product's own libraries may be loaded:
// what is in use is moved aside to a temporary name on its own volume and
// deleted at the next restart. None shows a message; most callers ignore the
// results. Paths are narrow text of at most MAX_PATH characters.
#pragma once

#include <string>

#include "core/system_paths.h"

// The text before the last backslash, or empty text when the path holds
// fewer than two backslashes (so "C:\Tools" never yields the drive).
std::string ParentPath(const std::string& path);
// Creates every folder along the path; true when all exist afterwards.
bool CreateFolderPath(const std::string& path);
bool IsDirectory(const std::string& path);
// Deletes the file now, or moves it into a folder of the run's own on its
// volume (made new, protected: "DUDiRezaAside_" and 16 random hexadecimal
// digits, in the temporary folder where it lies on that volume) and
// schedules file and folder for deletion at the next restart. A move onto
// the path that waits in the restart list is taken out first.
bool DeleteOrDefer(const std::string& path);
// The folders files in use were moved into by runs before the restart: an
// empty one (a run stopped before its file moved in) goes now; one that
// still holds its file stays, listed for deletion at the restart with it.
void RemoveLeftAsideFolders();
// Deletes a folder's files and the folder; what cannot go now is deferred to
// the next restart. Sub-folders are not entered. Never moves the running
// program's own file (OwnModulePath) aside. The entry named `last`, if any,
// goes after all the others.
bool RemoveFolder(const std::string& path, const std::string& last = "");
// Places a copy of the source at the target (read-only or not): the copy is
// written beside the target ("_@" and its name, ".new") and then moved onto
// it, so that the file that stood there stays whole until the copy is whole.
// A target in use is moved aside first; a target that cannot even be moved
// aside (held open without sharing) gets the copy moved onto it at the next
// restart. Whatever the restart list would do to the target is taken out
// first. Never moves OwnModulePath aside. Answers whether the target holds
// the source's copy now or will after the restart (noted for 3010).
bool ReplaceCopy(const std::string& source, const std::string& target);
// ReplaceCopy with the running program's own file as the source, read
// through the handle start-up holds (own_image), never by its path.
bool ReplaceCopyOfOwnImage(const std::string& target);
// Deletes a shell folder's item (relative name beginning with a backslash)
// and up to two levels of its containing folders; what cannot go now waits
// for the restart. False when something stays (noted as the run's failure).
bool DeleteSpecialFolderItem(const std::string& relativeName, int shellFolder);
// The file's "FileVersion" with commas as dots and no blanks, or the default.
std::string FileVersionText(const std::string& path, const char* defaultText);
