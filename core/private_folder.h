// A folder an elevated run works in where others may make files too (the
// temporary folder of SYSTEM is C:\Windows\Temp, where every user may make
// folders): made new by this run under a name no one can guess, with the
// protected access list in the same call; proven a real folder (no link to
// elsewhere) owned as made; and held open while the run uses it, so that it
// can be neither renamed nor removed nor swapped for a link. A folder that
// was already there is never taken over: another name is tried.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/scoped.h"

class PrivateFolder {
  public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // A place to make the folder in: a folder ending with a backslash, and
    // whether it is made along its whole path when it is missing.
    struct Place {
        std::string folder;
        bool makeWhenMissing;
    };

    // Makes the folder in the first place where that works, named `prefix`
    // and 16 random hexadecimal digits. False (and the log says why) when it
    // could be made nowhere.
    bool Create(const std::vector<Place>& places, const char* prefix);

    // The folder's path, ending with a backslash; empty until made.
    const std::string& Path() const { return path_; }
    bool Held() const { return held_.Valid(); }
    // The held folder, for entries opened relative to it.
    HANDLE Handle() const { return held_.Get(); }

    // Removes the held folder through handles: each entry opened relative
    // to it (a link as the link) and deleted by disposition, then the folder
    // itself, opened again relative to its place and proven the same folder
    // by its number. The entries are the `known` names (what the run put
    // there) and what its path lists. What is in use waits for the restart
    // (the folder only administrators write), the folder after it. The
    // folder is let go. False when something stays without waiting for the
    // restart.
    bool Remove(const std::vector<std::string>& known = {});

    // Lets the folder go (it stays where it is).
    void Close();

  private:
    bool MakeIn(const Place& place, const char* prefix, LPSECURITY_ATTRIBUTES security);
    bool Prove(const std::string& folder);

    std::string path_;
    std::string place_;  // its place, without a closing backslash
    std::string name_;
    os::FileHandle held_;
};

// The folders a run may use for its own files, in order: the temporary folder
// (for SYSTEM the one only SYSTEM and administrators reach, where Windows has
// it), the Windows folder's TEMP, the common application data folder; the
// last two are made when missing.
std::vector<PrivateFolder::Place> PrivateFolderPlaces();

// Removes the folders named `prefix` and 16 hexadecimal digits that an
// earlier run made in the places and left behind (it was stopped before its
// end: a power cut, a deployment tool that ended it). Only a real folder
// owned as this setup makes its folders is removed, through handles as
// PrivateFolder::Remove does, never following a link; its access list let
// no one else write in it. What cannot go now waits for the restart.
// With `emptyOnly`, a folder that still holds something stays as it is
// (the folders files in use were moved into: listed for deletion at the
// restart with their file).
void RemoveLeftFolders(const std::vector<PrivateFolder::Place>& places, const char* prefix,
                       bool emptyOnly = false);

// The places on the volume of `path` (its drive) where a folder of the run
// may be made, in the order of PrivateFolderPlaces; the volume's root where
// none lies on it.
std::vector<PrivateFolder::Place> PlacesOnVolumeOf(const std::string& path);
