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

void Emit(const std::string& line) {
    if (!g_started) {
        g_buffered.push_back(line);
        return;
    }
    SinkWrite(g_path, line);
}

}  // namespace

void Begin(const std::string& path, const std::string& header) {
    if (path.empty()) {
        char temp[MAX_PATH + 1] = {0};
        DWORD length = os::GetTempPathA(MAX_PATH, temp);
        g_path = (length > 0 && length < MAX_PATH) ? std::string(temp) : std::string();
        g_path += "DUDiReza_Setup.log";
    } else {
        g_path = path;
    }
    g_started = true;
    SinkWrite(g_path, "");
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos)
            end = header.size();
        SinkWrite(g_path, (start == 0 ? "==== " : "     ") + header.substr(start, end - start));
        start = end + 1;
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
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Emit(Stamp() + " " + text);
}

void Failure(const char* operation, const std::string& arguments, DWORD error) {
    std::string meaning = ErrorText(error);
    char code[32];
    std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(error));
    std::string line = Stamp() + " FAILED " + operation + "(" + arguments + ") error " + code;
    if (!meaning.empty())
        line += ": " + meaning;
    Emit(line);
}

namespace {

StepObserver g_stepObserver = nullptr;

}  // namespace

void SetStepObserver(StepObserver observer) {
    g_stepObserver = observer;
}

Step::Step(const char* name) : name_(name) {
    Line("step %s: start", name_);
    if (g_stepObserver)
        g_stepObserver(name_, true);
}

Step::~Step() {
    if (g_stepObserver)
        g_stepObserver(name_, false);
    Line("step %s: end", name_);
}

}  // namespace setup_log
