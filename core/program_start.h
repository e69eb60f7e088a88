// Starting other programs. Each start names the program by its full path
// (never looked up along the search path), gives it a current folder that
// only administrators can write (never the folder the setup was started from,
// nor the shared temporary folder), and passes none of the setup's handles.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/scoped.h"

namespace program_start {

// The program shows its first window as it decides itself.
const int kProgramDecides = -1;

// Starts `program` with `arguments` (after the quoted program path and a
// blank, as the shell joins them) in `folder`, with the setup's own token,
// and its environment, or the UTF-16 block `environment` when given. Answers
// the process, or no handle (the binding logs why).
os::UniqueHandle Start(const std::string& program, const std::string& arguments,
                       const std::string& folder, int show,
                       const std::vector<WCHAR>* environment = nullptr);
// Starts it and waits for its end (without a time limit); false when it
// could not be started.
bool StartAndWait(const std::string& program, const std::string& arguments,
                  const std::string& folder, int show);

// Starts a program that runs on in the user's session (the tools) as the
// user of the desktop, never with the setup's own (elevated) token: for an
// administrator's run the user whose shell runs the desktop; for a run as
// SYSTEM (a deployment tool) the user logged on at the console. Where there
// is no such user it starts nothing and logs so (the program's log-on entry
// starts it at the next log-on). Answers whether it started.
bool StartAsLoggedOnUser(const std::string& program, const std::string& arguments,
                         const std::string& folder);

}  // namespace program_start
