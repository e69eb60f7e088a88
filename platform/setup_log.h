// The setup log: what an administrator of a silent roll-out reads to learn
// what a run did and what failed. Every failed platform call is recorded by
// the Windows binding with its arguments and error; the run records each step
// as it starts and ends. Lines are buffered until start-up has settled the
// log's place (Begin), then appended to "DUDiReza_Setup.log" in the
// temporary folder or the file named by "/LOG=path". A log that cannot be
// written never stops the program. The log holds no secret: paths, names,
// registry keys and error codes only.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/os.h"

namespace setup_log {

// Whether a file the setup is to write its output to (opened at `path`, the
// handle reads its security) may be written: another user may have made it
// first, to read the run's record or forge lines in it. Given by the caller,
// who knows which owners a standard user cannot give a file; null: any.
typedef bool (*OwnerCheck)(HANDLE file, const std::string& path);

// Starts the log with a header of the given lines, then writes every line
// buffered so far. The log goes to `named` ("/LOG=path"; empty: none named),
// else to "DUDiReza_Setup.log" in `defaultFolder` (ending with a backslash).
// A file that is there already is written only if it is a plain file (no
// device, no link, no other name for the same file: another user may have
// made one to have the run write elsewhere) that `trusted` accepts; failing
// both, the log goes to a new file of a name of its own in `defaultFolder`.
// The log says so.
void Begin(const std::string& named, const std::string& defaultFolder, const std::string& header,
           OwnerCheck trusted = nullptr);

// Where the log is written (empty before Begin).
const std::string& Path();

// Forgets the log's place and every buffered line (a new process, in tests).
void Reset();

// One line of text (a time stamp and the thread id are added).
void Line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A failed platform call: operation, its arguments and the error with its
// meaning. A line "FAILED ..." is a failure an administrator must read; a
// failure the caller expects (see Expected) is a line "expected ...".
void Failure(const char* operation, const std::string& arguments, DWORD error);

// An answer the caller expects: while the object lives, a call on its
// thread that fails with one of `errors` is what the caller looks for (a key
// of an edition that may not be installed, a value that may not be set, a
// file that may be gone already), so the log does not call it a failure. The
// caller still acts on the answer. Objects nest; the inner adds its errors
// to the outer ones'. Other threads are not affected.
class Expected {
  public:
    Expected(std::initializer_list<DWORD> errors);
    ~Expected();
    Expected(const Expected&) = delete;
    Expected& operator=(const Expected&) = delete;

    // Whether the calling thread's callers expect `error` now.
    static bool Covers(DWORD error);

  private:
    static const int kMostErrors = 4;
    const Expected* outer_;
    DWORD errors_[kMostErrors] = {};
    int count_ = 0;
};

// ---- provided by each platform binding ----
// Opens the log's file for appending, made new when `createNew` is set (then
// an existing file fails); false when it cannot be opened, is not a plain
// file (a device, a link, a folder, a file with more than one name) or
// `trusted` (when given) refuses it. The lines written afterwards go there.
bool SinkOpen(const std::string& path, bool createNew, OwnerCheck trusted);
// Appends one complete line to the log's sink.
void SinkWrite(const std::string& path, const std::string& line);
// Writes a whole file of the setup's own output (the plan, a report),
// replacing it; a file there already is replaced only if it is a plain file
// that `trusted` accepts (as SinkOpen). Answers whether it was written.
bool SinkReplace(const std::string& path, const std::string& contents,
                 OwnerCheck trusted = nullptr);
// The system's text for an error code ("" when unknown).
std::string ErrorText(DWORD error);
// Milliseconds and thread id for the line prefix.
std::string Stamp();

}  // namespace setup_log
