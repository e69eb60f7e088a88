// What the parts of a plan share: names compared as Windows compares them,
// paths as Windows reads them, texts of the record, a call that fails as the
// machine's would, and the numbers of the handles the plan hands out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/binding.h"

namespace plan {

// A name as Windows compares it (rules::FoldName) in the machine's ANSI code
// page.
std::string Fold(os::Binding& machine, const std::string& text);
// Whether an ASCII text begins with an ASCII prefix, case aside.
bool StartsWithFolded(const std::string& text, const std::string& prefix);

// A path as Windows reads it (rules::WithoutExtraBackslashes).
std::string TrimSlash(const std::string& path);
std::string ParentOf(const std::string& path);
std::string NameOf(const std::string& path);

std::string Quote(const std::string& text);
std::string Bytes(uint64_t size);

// Sets the machine's last error and answers false, as a failed call does.
bool Fail(os::Binding& machine, DWORD error);

// The handles the plan hands out for what it holds itself (keys, files,
// searches, the programs it "starts"): one sequence for all, so that no
// two are alike whichever part handed them out.
class HandleNumbers {
  public:
    uintptr_t Next() { return next_++; }

  private:
    uintptr_t next_ = 0x7E000000;
};

}  // namespace plan
