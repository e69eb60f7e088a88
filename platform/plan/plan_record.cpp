/*
 * Turns change kinds into the words the plan prints, and keeps the Recorder's stack of running
 * steps. Each change added is logged and stored under the innermost open step. NoteRunStep calls
 * bracket steps in start and end pairs, and Add reads only the top of that stack. Changes are only
 * ever appended, so the index Add returns stays valid for At.
 */
#include "platform/plan/plan_record.h"

#include "platform/setup_log.h"

namespace plan {

const char* ToString(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::CreateFolder:
            return "create folder";
        case ChangeKind::RemoveFolder:
            return "remove folder";
        case ChangeKind::CreateFile:
            return "create file";
        case ChangeKind::WriteFile:
            return "write file";
        case ChangeKind::CopyFile:
            return "copy file";
        case ChangeKind::MoveFile:
            return "move file";
        case ChangeKind::DeleteFile:
            return "delete file";
        case ChangeKind::SetFileSecurity:
            return "set owner and access list";
        case ChangeKind::CreateShortcut:
            return "create shortcut";
        case ChangeKind::DeleteAtRestart:
            return "delete at the restart";
        case ChangeKind::MoveAtRestart:
            return "move at the restart";
        case ChangeKind::CreateKey:
            return "create key";
        case ChangeKind::DeleteKey:
            return "delete key";
        case ChangeKind::SetValue:
            return "set value";
        case ChangeKind::DeleteValue:
            return "delete value";
        case ChangeKind::StartProgram:
            return "start program";
        case ChangeKind::EndProcess:
            return "end process";
        case ChangeKind::StopService:
            return "stop service";
        case ChangeKind::StartService:
            return "start service";
        case ChangeKind::Send:
            return "send";
        case ChangeKind::DeleteCertificate:
            return "delete certificate";
        case ChangeKind::Ask:
            return "ask";
    }
    // Reached only for a value outside the enum's named members.
    return "?";
}

void Recorder::NoteRunStep(const char* name, bool starting) {
    if (starting) {
        // A null name is kept as an empty step name. Once any step has begun, runStarted_ stays
        // true, so changes made outside every step later fall under "after the run".
        steps_.push_back(name ? name : "");
        runStarted_ = true;
    } else if (!steps_.empty()) {
        steps_.pop_back();
    }
}

size_t Recorder::Add(ChangeKind kind, const std::string& target, const std::string& detail) {
    // The innermost open step wins. With no step open, the choice depends on whether a step has
    // ever started.
    std::string group = !steps_.empty() ? steps_.back()
                        : runStarted_   ? "after the run"
                                        : "start-up";
    setup_log::Line("plan: %s %s%s%s", ToString(kind), target.c_str(), detail.empty() ? "" : " ",
                    detail.c_str());
    changes_.push_back({group, kind, target, detail});
    // The new change is last, so its place is the size less one: the first change recorded gets 0.
    return changes_.size() - 1;
}

}  // namespace plan
