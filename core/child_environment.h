// What a program of another firm gets when the setup starts it with its own
// (elevated) token: a companion kit's setup or uninstaller. Such setups (NSIS,
// Inno Setup) unpack their own code into TEMP and run it from there, and
// load libraries along PATH; as SYSTEM, TEMP is C:\Windows\Temp, where every
// user may make files first. So each gets a temporary folder of the run's
// own (PrivateFolder: made new under a random name, protected, held while the
// program runs), named by TEMP and TMP, and a PATH of the system's folders
// only; everything else of the setup's environment goes along. The folder
// is removed once the program has ended; what is still in use there (a part
// of the program that runs on) is deleted at the next restart, which nothing
// waits for.
#pragma once

#include <string>
#include <vector>

#include "core/private_folder.h"
#include "platform/os.h"

class HeldProgram;

namespace child_environment {

// The name the temporary folders of started programs begin with (16
// random hexadecimal digits follow).
extern const char kFolderPrefix[];

// The search path of the system's folders: the system directory, the
// Windows folder, and the system directory's Wbem and Windows PowerShell
// folders (Windows' own PATH), given the first two without a closing
// backslash.
std::string SystemSearchPath(const std::string& systemDirectory, const std::string& windowsFolder);

// The environment block a started program gets: the entries of `inherited`
// (a block as GetEnvironmentStringsW gives it) but TEMP, TMP and PATH (in any
// case of their names), then TEMP and TMP naming `temporaryFolder` and Path
// naming `searchPath`, sorted by name without regard to case as Windows keeps
// a block; closed by its second zero.
std::vector<WCHAR> Block(const WCHAR* inherited, const std::wstring& temporaryFolder,
                         const std::wstring& searchPath);

// Starts `program` (full path) with `arguments` in `folder` (one only
// administrators write) with the setup's own token, its own temporary folder
// made in the first of `places` that takes it and the system's search path,
// and waits for its end without a time limit; then removes that folder. A
// `held` program (checked where it stands) is let go once it has started.
// False when it was not started: no folder of its own could be made, the
// setup's environment could not be read, or Windows refused to start it (the
// log says which).
bool StartAndWait(const std::string& program, const std::string& arguments,
                  const std::string& folder, int show,
                  const std::vector<PrivateFolder::Place>& places, HeldProgram* held);

// Removes the temporary folders that started programs left in the places
// (their run was stopped, or a part of a program ran on from there): only a
// real folder of the drawn name, owned as the setup makes its folders, never
// following a link. What is in use waits for the restart as above.
void RemoveLeftFolders(const std::vector<PrivateFolder::Place>& places);

}  // namespace child_environment
