// The simulated machine's whole state that a run can change, as a value: two
// machines compare equal when a run could not tell them apart. Used to prove
// that a plan changes nothing, that it foretells a run, and that a run after
// a fault ends where one clean run ends.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/machine/machine.h"

namespace setup_test {

struct MachineState {
    std::map<std::string, std::tuple<bool, std::string>> files;  // folded path -> (folder, data)
    // Folded path -> what the shell link holds: target, folder, show, icon.
    std::map<std::string, std::string> links;
    std::map<std::string, std::tuple<DWORD, std::vector<BYTE>>> values;  // "key\nname"
    std::vector<std::string> keys;
    std::vector<std::string> running;
    std::map<std::string, DWORD> services;  // folded name -> state
    size_t launches = 0;
    size_t prompts = 0;
    bool operator==(const MachineState& other) const {
        return files == other.files && links == other.links && values == other.values &&
               keys == other.keys && running == other.running && services == other.services &&
               launches == other.launches && prompts == other.prompts;
    }
    bool operator!=(const MachineState& other) const { return !(*this == other); }
};

inline void Walk(const sim::RegKey& key, const std::string& path, MachineState* state) {
    state->keys.push_back(sim::Fold(path));
    for (const auto& [name, value] : key.values)
        state->values[sim::Fold(path) + "\n" + sim::Fold(name)] = {value.type, value.data};
    for (const auto& [name, child] : key.subkeys)
        Walk(*child, path + "\\" + name, state);
}

inline MachineState StateOf(sim::Machine& machine) {
    MachineState state;
    for (const auto& [path, entry] : machine.files) {
        state.files[sim::Fold(path)] = {entry.directory,
                                        std::string(entry.data.begin(), entry.data.end())};
        if (entry.link) {
            const sim::ShellLinkRecord& link = *entry.link;
            state.links[sim::Fold(path)] = link.target + "|" + link.workingDirectory + "|" +
                                           std::to_string(link.showCmd) + "|" + link.iconPath +
                                           "," + std::to_string(link.iconIndex);
        }
    }
    // Both registry views: the 32-bit view of 64-bit Windows is stored under
    // HKLM\SOFTWARE\Wow6432Node.
    Walk(machine.hklm, "HKLM", &state);
    Walk(machine.hkcu, "HKCU", &state);
    Walk(machine.hkcr, "HKCR", &state);
    for (const sim::Process& process : machine.processes) {
        if (process.running)
            state.running.push_back(process.exeFile);
    }
    std::sort(state.running.begin(), state.running.end());
    for (const auto& [name, service] : machine.services)
        state.services[sim::Fold(name)] = service.state;
    state.launches = machine.launches.size();
    state.prompts = machine.prompts.size();
    return state;
}

// What changed from one state to the other: "+path" made, "-path" gone,
// "~path" changed; for values "key\nname".
inline std::vector<std::string> Diff(const MachineState& before, const MachineState& after) {
    std::vector<std::string> changes;
    for (const auto& [path, file] : after.files) {
        auto old = before.files.find(path);
        if (old == before.files.end()) {
            changes.push_back("+" + path);
        } else if (old->second != file) {
            changes.push_back("~" + path);
        }
    }
    for (const auto& [path, file] : before.files) {
        if (!after.files.count(path))
            changes.push_back("-" + path);
    }
    for (const std::string& key : after.keys) {
        if (std::find(before.keys.begin(), before.keys.end(), key) == before.keys.end())
            changes.push_back("+" + key);
    }
    for (const std::string& key : before.keys) {
        if (std::find(after.keys.begin(), after.keys.end(), key) == after.keys.end())
            changes.push_back("-" + key);
    }
    for (const auto& [name, value] : after.values) {
        auto old = before.values.find(name);
        if (old == before.values.end()) {
            changes.push_back("+" + name);
        } else if (old->second != value) {
            changes.push_back("~" + name);
        }
    }
    for (const auto& [name, value] : before.values) {
        if (!after.values.count(name))
            changes.push_back("-" + name);
    }
    std::sort(changes.begin(), changes.end());
    return changes;
}

// A folded path with the names a run draws for itself made alike: the 16
// random digits of its own folders, and the number of a temporary file.
inline std::string WithoutDrawnNames(std::string text) {
    for (const char* prefix : {"DUDIREZA_", "DUDIREZAREMOVAL_"}) {
        for (size_t at = text.find(prefix); at != std::string::npos;
             at = text.find(prefix, at + 1)) {
            const size_t digits = at + std::strlen(prefix);
            if (text.size() >= digits + 16)
                text.replace(digits, 16, "#");
        }
    }
    for (size_t at = text.find("\\_@"); at != std::string::npos; at = text.find("\\_@", at + 1)) {
        const size_t end = text.find(".TMP", at);
        if (end != std::string::npos)
            text.replace(at + 3, end - at - 3, "#");
    }
    return text;
}

}  // namespace setup_test
