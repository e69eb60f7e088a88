// The record of a plan: every change the run would make, in its order, under
// the step of the run that makes it; and what each file, key and value would
// be after the run against before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"

namespace plan {

// What a change does. ToString gives the words the plan's text and JSON
// name it by.
enum class ChangeKind {
    // files and folders
    CreateFolder,
    RemoveFolder,
    CreateFile,
    WriteFile,
    CopyFile,
    MoveFile,
    DeleteFile,
    SetFileSecurity,
    CreateShortcut,
    // the restart list
    DeleteAtRestart,
    MoveAtRestart,
    // registry
    CreateKey,
    DeleteKey,
    SetValue,
    DeleteValue,
    // processes, services, windows
    StartProgram,
    EndProcess,
    StopService,
    StartService,
    Send,
    // certificates and questions
    DeleteCertificate,
    Ask,
};

const char* ToString(ChangeKind kind);

// One change the run would make, in its order.
struct Change {
    std::string group;  // the run's step, or "start-up" and "after the run"
    ChangeKind kind;
    std::string target;  // path, key, program, service, question
    std::string detail;  // size, data, command line, answer (may be empty)
};

// What a file, key or value would be after the run, against before it.
struct FileOutcome {
    std::string path;
    bool existedBefore = false;
    bool exists = false;
    bool directory = false;
    uint64_t size = 0;
    bool changed = false;  // written, copied or moved onto while it stays
};
struct KeyOutcome {
    std::string path;  // "HKLM\SOFTWARE\Wow6432Node\..." as the registry keeps it
    bool existedBefore = false;
    bool exists = false;
};
struct ValueOutcome {
    std::string key;
    std::string name;
    bool existedBefore = false;
    bool exists = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// The changes of a plan, grouped by the run's steps as they start and end.
class Recorder {
  public:
    // A step of the run starts or ends; steps nest.
    void NoteRunStep(const char* name, bool starting);
    // Records a change (and logs it) under the step that runs now: before
    // the first step "start-up", after the last "after the run". Answers
    // the change's place in the record.
    size_t Add(ChangeKind kind, const std::string& target, const std::string& detail = "");
    Change& At(size_t index) { return changes_[index]; }
    const std::vector<Change>& Changes() const { return changes_; }

  private:
    std::vector<Change> changes_;
    std::vector<std::string> steps_;
    bool runStarted_ = false;
};

}  // namespace plan
