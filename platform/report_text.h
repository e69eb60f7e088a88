// Texts of the reports the setup writes for people and tools (a plan, a
// verification): UTF-8 whatever the machine's code page, JSON strings, the
// names of registry types, bytes in hex.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

namespace report_text {

// Text of the ANSI code page as UTF-8 (plain ASCII as it is).
std::string Utf8(const std::string& text);
// The text as a JSON string, quotes included, in UTF-8.
std::string JsonText(const std::string& text);
// "REG_SZ", "REG_DWORD", ...; "REG_NONE" for a type the setup never writes.
const char* TypeName(DWORD type);
std::string Hex(const std::vector<BYTE>& data);

}  // namespace report_text
