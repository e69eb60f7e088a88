/*
 * Keeps log lines in memory until Begin picks the file, then sends each one through the binding's
 * SinkWrite. Begin tries the named path, then the default, then up to four new random names. It
 * then writes a blank line, the header, the refused paths and the buffered lines, in that order.
 * Expected objects form a per-thread chain through outer_, which Failure consults to mark a line
 * "expected" or "FAILED".
 */
#include "platform/setup_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace setup_log {
namespace {

// Start-up writes Begin before any second thread exists; after that lines
// come from the start-up thread and the run thread, and the sink serialises
// them.
bool g_started = false;
std::string g_path;
std::vector<std::string> g_buffered;

// Before Begin, lines are only kept. After it, they go to SinkWrite with the path Begin settled,
// which is empty when every open failed.
void Emit(const std::string& line) {
    if (!g_started) {
        g_buffered.push_back(line);
        return;
    }
    SinkWrite(g_path, line);
}

}  // namespace

void Begin(const std::string& named, const std::string& defaultFolder, const std::string& header,
           OwnerCheck trusted) {
    const std::string defaultPath = defaultFolder + "DUDiReza_Setup.log";
    std::vector<std::string> refused;
    g_path.clear();
    // An empty `named` is skipped, so the default path becomes the first candidate.
    for (const std::string& candidate : {named, defaultPath}) {
        if (candidate.empty())
            continue;
        if (SinkOpen(candidate, false, trusted)) {
            g_path = candidate;
            break;
        }
        refused.push_back(candidate);
    }
    // Neither is a plain file: a new one of a name of its own.
    for (int attempt = 0; g_path.empty() && attempt < 4; ++attempt) {
        BYTE random[4] = {0};
        // If RtlGenRandom fails, no new name is tried and g_path stays empty.
        if (!os::RtlGenRandom(random, sizeof random))
            break;
        char name[48];
        std::snprintf(name, sizeof name, "DUDiReza_Setup_%02X%02X%02X%02X.log", random[0],
                      random[1], random[2], random[3]);
        // createNew is set, so an existing file of that name fails and the next attempt draws new
        // bytes.
        if (SinkOpen(defaultFolder + name, true, trusted))
            g_path = defaultFolder + name;
    }
    g_started = true;
    SinkWrite(g_path, "");
    size_t start = 0;
    // Because the loop runs while start <= size, a header ending in a newline yields a last empty
    // line and an empty header yields one "==== " line. Only the first line gets the "==== " mark.
    while (start <= header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos)
            end = header.size();
        SinkWrite(g_path, (start == 0 ? "==== " : "     ") + header.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& path : refused) {
        SinkWrite(g_path, Stamp() + " the log does not go to " + path +
                              ": it is not a plain file of the run's own account, the "
                              "Administrators or SYSTEM (a device, a link, a file with other "
                              "names or another user's file) or cannot be written");
    }
    for (const std::string& line : g_buffered)
        SinkWrite(g_path, line);
    g_buffered.clear();
}

const std::string& Path() {
    return g_path;
}

void Reset() {
    g_started = false;
    g_path.clear();
    g_buffered.clear();
}

void Line(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text longer than 1023 characters is cut there.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Emit(Stamp() + " " + text);
}

namespace {

// The innermost Expected of each thread.
thread_local const Expected* t_expected = nullptr;

}  // namespace

Expected::Expected(std::initializer_list<DWORD> errors) : outer_(t_expected) {
    for (DWORD error : errors) {
        // Errors past the fourth are dropped.
        if (count_ < kMostErrors)
            errors_[count_++] = error;
    }
    t_expected = this;
}

Expected::~Expected() {
    // Restores the outer scope, which holds only because the objects end in the reverse order of
    // their creation.
    t_expected = outer_;
}

bool Expected::Covers(DWORD error) {
    // Walks from the innermost scope outward, so an error named by any enclosing Expected on this
    // thread counts.
    for (const Expected* scope = t_expected; scope; scope = scope->outer_) {
        for (int i = 0; i < scope->count_; ++i) {
            if (scope->errors_[i] == error)
                return true;
        }
    }
    return false;
}

void Failure(const char* operation, const std::string& arguments, DWORD error) {
    std::string meaning = ErrorText(error);
    char code[32];
    std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(error));
    std::string line = Stamp() + (Expected::Covers(error) ? " expected " : " FAILED ") + operation +
                       "(" + arguments + ") error " + code;
    if (!meaning.empty())
        line += ": " + meaning;
    Emit(line);
}

}  // namespace setup_log
