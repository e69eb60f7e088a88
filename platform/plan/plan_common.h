// What the parts of a plan share: names compared as Windows compares them,
// paths as Windows reads them, texts of the record, a call that fails as the
// machine's would, and the numbers of the handles the plan hands out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/binding.h"

namespace plan {

// A name as Windows compares it: ASCII letters in upper case, the bytes of
// a double-byte character of the machine's ANSI code page as they are.
std::string Fold(os::Binding& machine, const std::string& text);
char FoldChar(char c);
bool StartsWithFolded(const std::string& text, const std::string& prefix);

// A path as Windows reads it: repeated backslashes count as one (a network
// path keeps its two in front), and none closes it but a drive's root.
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
