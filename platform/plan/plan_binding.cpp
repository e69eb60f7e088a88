// The plan's life: its parts made over the machine as start-up finds it, the
// run's steps by which its changes are grouped; and the calls that more than
// one part hears of (the redirection switches the planned files follow, a
// handle closed by the part that handed it out) or that only the record
// hears of (the questions).
#include "platform/plan/plan_binding.h"

#include <cstdio>

#include "platform/message_answers.h"

namespace plan {

namespace {

// 64-bit Windows as start-up finds it: WOW64, and the redirection pair.
bool Is64BitWindows(os::Binding& machine) {
    BOOL answer = FALSE;
    PVOID previous = nullptr;
    return machine.IsWow64Process(machine.GetCurrentProcess(), &answer) && answer &&
           machine.Wow64DisableWow64FsRedirection(&previous) &&
           machine.Wow64RevertWow64FsRedirection(previous);
}

}  // namespace

PlanBinding::PlanBinding(os::Binding& next)
    : ForwardingBinding(next),
      is64BitWindows_(Is64BitWindows(next)),
      processes_(next, record_, handles_),
      registry_(next, record_, handles_, is64BitWindows_),
      files_(next, record_, handles_, registry_, processes_, is64BitWindows_),
      certificates_(next, record_),
      shellLinks_(next, files_) {}

PlanBinding::~PlanBinding() = default;

void PlanBinding::NoteRunStep(LPCSTR name, BOOL starting) {
    record_.NoteRunStep(name, starting);
    next_.NoteRunStep(name, starting);
}

BOOL PlanBinding::Wow64DisableWow64FsRedirection(PVOID* previous) {
    // Still switched: the plan's reads must reach the right folder; and the
    // plan learns the thread's state.
    const BOOL ok = next_.Wow64DisableWow64FsRedirection(previous);
    if (ok)
        files_.NoteRedirection(true);
    return ok;
}

BOOL PlanBinding::Wow64RevertWow64FsRedirection(PVOID previous) {
    const BOOL ok = next_.Wow64RevertWow64FsRedirection(previous);
    if (ok)
        files_.NoteRedirection(false);
    return ok;
}

BOOL PlanBinding::CloseHandle(HANDLE handle) {
    if (files_.CloseFile(handle))
        return TRUE;
    return processes_.CloseHandle(handle);
}

int PlanBinding::ShowMessage(HWND, const char* text, const char* caption, UINT style) {
    const int answer = DefaultMessageAnswer(style);
    static const char* const kAnswers[] = {"",      "OK",     "Cancel", "Abort",
                                           "Retry", "Ignore", "Yes",    "No"};
    const char* name = answer >= 1 && answer <= 7 ? kAnswers[answer] : "?";
    (void)caption;
    char detail[96];
    std::snprintf(detail, sizeof detail, "(box 0x%X): answered %s, its default button", style,
                  name);
    record_.Add(ChangeKind::Ask, Quote(text ? text : ""), detail);
    return answer;
}

int PlanBinding::ShowMessageDefault(const char* text, UINT style) {
    return ShowMessage(nullptr, text, "", style);
}

}  // namespace plan
