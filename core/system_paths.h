// Texts and paths read from the system, shared by installation and removal.
#pragma once

#include <cstddef>
#include <string>

// System text from a fixed buffer, whatever the buffer holds: the read stops
// at the buffer's end even where the text has no terminating zero.
std::string TextFromBuffer(const char* buffer, size_t capacity);

// Text of the ANSI code page as UTF-16, and back; empty when it does not
// convert.
std::wstring WideText(const std::string& text);
std::string AnsiText(const std::wstring& text);

// A shell folder's path (not created), or empty text when it cannot be
// found: a name joined to empty text would reach the current drive's root.
std::string ShellFolderPath(int folder);

// The system directory as this 32-bit process is told it, with a backslash.
// On 64-bit Windows the one text reaches the 32-bit system directory while
// file-system redirection is on and the native one while it is off.
std::string SystemDirectoryText();

// A path as the restart list must name it. The restart carries the list out
// without the redirection that 64-bit Windows applies to a 32-bit program,
// so while it applies (64-bit Windows, not switched off on this thread) a
// path in the system directory names the file in SysWOW64, where it is.
std::string PathForRestart(const std::string& path);

// Full path of the running program as staging recorded it; empty until
// staging ran (and in a removal run). The file primitives never move this
// file aside.
const std::string& OwnModulePath();
void SetOwnModulePath(const std::string& path);
