// The plan as a change board reads it: UTF-8 text in English, one change a
// line, grouped by the run's steps, then the summary and the exit code; or
// the same as JSON, with the outcome (what would be there afterwards) for
// tools that compare it with a machine.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/plan/plan_binding.h"
#include "platform/report_text.h"

namespace plan {
namespace {

using report_text::Hex;
using report_text::JsonText;
using report_text::TypeName;
using report_text::Utf8;

// A value's data as JSON: a number, a text, or hex bytes.
std::string JsonData(DWORD type, const std::vector<BYTE>& data) {
    // REG_DWORD data is read little-endian from its first four bytes: bytes 10 27 00 00 give
    // 10000. Data shorter than four bytes falls through to hex.
    if (type == REG_DWORD && data.size() >= 4) {
        const unsigned long number = data[0] | (data[1] << 8) | (data[2] << 16) |
                                     (static_cast<unsigned long>(data[3]) << 24);
        return std::to_string(number);
    }
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty()) {
        std::string text(reinterpret_cast<const char*>(data.data()), data.size());
        // Text stops at the first NUL, so the terminator and anything after it are dropped:
        // "abc\0" gives "abc".
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        return JsonText(text);
    }
    // Every other type, and empty string data, is written as a quoted hex string.
    return "\"" + Hex(data) + "\"";
}

// Totals for the closing summary. File, folder, key and value counts come from the outcomes; the
// rest come from the change record.
struct Summary {
    int filesPlaced = 0;
    int filesRemoved = 0;
    int foldersMade = 0;
    int foldersRemoved = 0;
    int keysMade = 0;
    int keysDeleted = 0;
    int valuesSet = 0;
    int valuesDeleted = 0;
    int programsStarted = 0;
    int processesEnded = 0;
    int servicesStopped = 0;
    int certificatesDeleted = 0;
    int restartEntries = 0;
    int questions = 0;
};

Summary Summarise(const PlanBinding& plan) {
    Summary summary;
    for (const FileOutcome& file : plan.FileOutcomes()) {
        // A folder counts only when its existence flips across the run. A file outcome counts as
        // placed whenever it exists afterwards, and as removed whenever it does not.
        if (file.directory) {
            summary.foldersMade += file.exists && !file.existedBefore;
            summary.foldersRemoved += !file.exists && file.existedBefore;
        } else {
            summary.filesPlaced += file.exists;
            summary.filesRemoved += !file.exists;
        }
    }
    // Each key outcome and each value outcome counts once: as made or set if it exists after the
    // run, otherwise as deleted.
    for (const KeyOutcome& key : plan.KeyOutcomes()) {
        summary.keysMade += key.exists;
        summary.keysDeleted += !key.exists;
    }
    for (const ValueOutcome& value : plan.ValueOutcomes()) {
        summary.valuesSet += value.exists;
        summary.valuesDeleted += !value.exists;
    }
    // These counts tally records, not distinct targets, so the same program started twice counts
    // twice.
    for (const Change& change : plan.Changes()) {
        switch (change.kind) {
            case ChangeKind::StartProgram:
                ++summary.programsStarted;
                break;
            case ChangeKind::EndProcess:
                ++summary.processesEnded;
                break;
            case ChangeKind::StopService:
                ++summary.servicesStopped;
                break;
            case ChangeKind::DeleteCertificate:
                ++summary.certificatesDeleted;
                break;
            case ChangeKind::DeleteAtRestart:
            case ChangeKind::MoveAtRestart:
                ++summary.restartEntries;
                break;
            case ChangeKind::Ask:
                ++summary.questions;
                break;
            // Counted from the outcome above, or not counted.
            case ChangeKind::CreateFolder:
            case ChangeKind::RemoveFolder:
            case ChangeKind::CreateFile:
            case ChangeKind::WriteFile:
            case ChangeKind::CopyFile:
            case ChangeKind::MoveFile:
            case ChangeKind::DeleteFile:
            case ChangeKind::SetFileSecurity:
            case ChangeKind::CreateShortcut:
            case ChangeKind::CreateKey:
            case ChangeKind::DeleteKey:
            case ChangeKind::SetValue:
            case ChangeKind::DeleteValue:
            case ChangeKind::StartService:
            case ChangeKind::Send:
                break;
        }
    }
    return summary;
}

// Shown in both the text and the JSON, so readers know the plan covers only the run's own calls.
const char kNotRun[] =
    "Programs the run starts are not run: what they would do themselves (the companion kits' own "
    "files and keys, the registration servers, the tools) is not in this plan.";

}  // namespace

// Builds the readable report: the heading, two fixed notices, each change indented under a
// bracketed step header, then the summary and the exit line.
std::string PlanBinding::Text(const std::string& heading, int exitCode,
                              const std::string& reason) const {
    std::string out = Utf8(heading) + "\n";
    out += "Nothing was changed: each line below is a change the run would make, in its order.\n";
    out += std::string(kNotRun) + "\n";
    std::string group;
    for (const Change& change : Changes()) {
        // A header is printed whenever a change's step differs from the previous change's, so a
        // step seen again later gets a second header. An empty step name forces a header "[]"
        // before each of its changes.
        if (change.group != group || group.empty()) {
            group = change.group;
            out += "\n[" + group + "]\n";
        }
        out += "  " + std::string(ToString(change.kind)) + " " + Utf8(change.target);
        if (!change.detail.empty())
            out += " " + Utf8(change.detail);
        out += "\n";
    }
    // An empty record still gets a body line, so the summary never follows the notices directly.
    if (Changes().empty())
        out += "\n(no change)\n";
    const Summary s = Summarise(*this);
    // The fixed wording plus fourteen integers fits in 1024 bytes. snprintf would cut the text
    // rather than write past the buffer.
    char summary[1024];
    std::snprintf(summary, sizeof summary,
                  "\nSummary: %d files placed or changed, %d files removed, %d folders made, %d "
                  "folders removed; %d registry keys made, %d deleted; %d values set, %d deleted; "
                  "%d programs started, %d processes ended, %d services stopped, %d certificates "
                  "deleted; %d entries for the restart; %d questions answered by default.\n",
                  s.filesPlaced, s.filesRemoved, s.foldersMade, s.foldersRemoved, s.keysMade,
                  s.keysDeleted, s.valuesSet, s.valuesDeleted, s.programsStarted, s.processesEnded,
                  s.servicesStopped, s.certificatesDeleted, s.restartEntries, s.questions);
    out += summary;
    out += "Exit code: " + std::to_string(exitCode) + " (" + reason + ")\n";
    return out;
}

// Builds JSON by hand with a fixed key order: plan, note, exit code, reason, changes, outcome
// (files, keys, values) and summary. Every string goes through JsonText.
std::string PlanBinding::Json(const std::string& heading, int exitCode,
                              const std::string& reason) const {
    std::string out = "{\n  \"plan\": " + JsonText(heading) + ",\n";
    out += "  \"note\": " + JsonText(kNotRun) + ",\n";
    out += "  \"exit code\": " + std::to_string(exitCode) + ",\n";
    out += "  \"reason\": " + JsonText(reason) + ",\n";
    out += "  \"changes\": [";
    const std::vector<Change>& changes = Changes();
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        // A comma goes before every entry but the first, so the array has no trailing comma.
        // "detail" is always present, even when empty.
        out += std::string(i ? "," : "") + "\n    {\"step\": " + JsonText(change.group) +
               ", \"change\": " + JsonText(ToString(change.kind)) +
               ", \"target\": " + JsonText(change.target) +
               ", \"detail\": " + JsonText(change.detail) + "}";
    }
    out += "\n  ],\n  \"outcome\": {\n    \"files\": [";
    bool first = true;
    for (const FileOutcome& file : FileOutcomes()) {
        out += std::string(first ? "" : ",") + "\n      {\"path\": " + JsonText(file.path) +
               ", \"folder\": " + (file.directory ? "true" : "false") +
               ", \"before\": " + (file.existedBefore ? "true" : "false") +
               ", \"after\": " + (file.exists ? "true" : "false") +
               ", \"changed\": " + (file.changed ? "true" : "false") +
               (file.exists && !file.directory ? ", \"size\": " + std::to_string(file.size) : "") +
               "}";
        first = false;
    }
    out += "\n    ],\n    \"keys\": [";
    first = true;
    for (const KeyOutcome& key : KeyOutcomes()) {
        out += std::string(first ? "" : ",") + "\n      {\"key\": " + JsonText(key.path) +
               ", \"before\": " + (key.existedBefore ? "true" : "false") +
               ", \"after\": " + (key.exists ? "true" : "false") + "}";
        first = false;
    }
    out += "\n    ],\n    \"values\": [";
    first = true;
    for (const ValueOutcome& value : ValueOutcomes()) {
        out += std::string(first ? "" : ",") + "\n      {\"key\": " + JsonText(value.key) +
               ", \"name\": " + JsonText(value.name) +
               ", \"before\": " + (value.existedBefore ? "true" : "false") +
               ", \"after\": " + (value.exists ? "true" : "false");
        // Type and data are written only for values that exist after the run. Deleted values carry
        // only key, name and the two flags.
        if (value.exists) {
            out += ", \"type\": \"" + std::string(TypeName(value.type)) +
                   "\", \"data\": " + JsonData(value.type, value.data);
        }
        out += "}";
        first = false;
    }
    const Summary s = Summarise(*this);
    out += "\n    ]\n  },\n  \"summary\": {";
    // The same fourteen counts as the text summary, in the same order, written as one JSON object.
    const std::pair<const char*, int> counts[] = {
        {"files placed or changed", s.filesPlaced},
        {"files removed", s.filesRemoved},
        {"folders made", s.foldersMade},
        {"folders removed", s.foldersRemoved},
        {"keys made", s.keysMade},
        {"keys deleted", s.keysDeleted},
        {"values set", s.valuesSet},
        {"values deleted", s.valuesDeleted},
        {"programs started", s.programsStarted},
        {"processes ended", s.processesEnded},
        {"services stopped", s.servicesStopped},
        {"certificates deleted", s.certificatesDeleted},
        {"restart entries", s.restartEntries},
        {"questions", s.questions},
    };
    for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        out += std::string(i ? ", " : "") + "\"" + counts[i].first +
               "\": " + std::to_string(counts[i].second);
    }
    out += "}\n}\n";
    return out;
}

}  // namespace plan
