// Every change a run makes, failed in turn: the k-th changing operation of a
// run meets the error Windows gives there (access denied, a full disk that
// cuts a write or copy short, a file held by another program), or the run
// stops dead at it (a power cut, a deployment tool ending the process). For
// every k and fault:
//  (a) the run ends by itself;
//  (b) its exit code and its last-run record claim no success for work that
//      is not done: 0 only where the machine is what one clean run leaves,
//      3010 only where the restart makes it so;
//  (c) no file where a whole one stood (or is to stand) holds bytes that are
//      neither the old ones nor the new ones;
//  (d) the next run, the fault gone, ends 0 (or 3010 and the restart) with
//      the machine of one clean run; after a power cut, with and without a
//      restart in between, and its log says nothing misleading.
// The figures per scenario are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "install/payload.h"
#include "platform/binding.h"
#include "tests/machine/fault_binding.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/machine_state.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::MachineState;
using setup_test::StateOf;
using setup_test::WithoutDrawnNames;
using sim::Fault;

const char kSetup[] = "C:\\Downloads\\setup.exe";
const char kRecordKey[] = "Software\\DUDireza";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DUDiReza_V4";
const char* const kRecordValues[] = {"LastRunExitCode", "LastRunTime", "LastRunLog",
                                     "LastRunReason"};

// What stands on the machine before the run under test.
enum class Before {
    Nothing,
    SameVersion,       // a complete installation of this version
    OlderVersion,      // a complete installation of an older version
    FormerEdition,     // a former edition of the middleware, running
    Installed,         // for a removal
    InstalledPending,  // for a removal: installed over a held library, no restart since
    Drifted,           // for a repair: installed, then files, values and shortcuts changed
};

struct Scenario {
    const char* name;
    bool sixtyFourBit;
    Before before;
    bool removal;
    // The run's switches (the product's own program); a full-silent run when
    // none are given.
    const wchar_t* commandLine = nullptr;
};

const Scenario kScenarios[] = {
    {"clean installation, 32-bit Windows", false, Before::Nothing, false},
    {"clean installation, 64-bit Windows", true, Before::Nothing, false},
    {"installation over the same version", false, Before::SameVersion, false},
    {"installation over an older version", true, Before::OlderVersion, false},
    {"installation over a former edition", false, Before::FormerEdition, false},
    {"removal", true, Before::Installed, true},
    {"removal after a restart-pending installation", false, Before::InstalledPending, true},
    {"repair of a drifted installation", true, Before::Drifted, false, L"setup.exe /Repair"},
};

// The record's values as they stand (empty for a missing value).
std::vector<std::string> Record(sim::Machine& machine) {
    std::vector<std::string> record;
    for (const char* name : kRecordValues) {
        const sim::RegValue* value =
            machine.FindValue(HKEY_LOCAL_MACHINE, kRecordKey, name, sim::View::k32);
        record.push_back(!value                     ? ""
                         : value->type == REG_DWORD ? std::to_string(value->Dword())
                                                    : value->Text());
    }
    return record;
}

// The state two runs are compared by. The last-run record is each run's own
// (checked on its own), and so are the counts of programs started and boxes
// shown, the names a run draws for itself, and the running setup itself.
// Designed leftovers are left out: what a run leaves in a temporary folder,
// and an empty folder, for deletion at the restart (the restart takes them,
// and the state after the restart is compared in full), and the removal's helper folder, which
// outlives the removal by design and goes at the restart when Windows lets
// it be listed for that (else the log says it stays). A program started by
// both runs counts once.
MachineState Comparable(sim::Machine& machine) {
    MachineState raw = StateOf(machine);
    MachineState state;
    const std::string temps[] = {sim::Fold(machine.tempPath),
                                 sim::Fold(machine.windowsDir + "\\TEMP\\")};
    std::vector<std::string> leftForRestart;
    std::string restartList;
    for (const sim::PendingOperation& op : machine.PendingOperations()) {
        const std::string source = sim::Fold(op.source);
        // A deletion of what is not there does nothing at the restart.
        if (op.target.empty() && !machine.Exists(op.source))
            continue;
        bool inTemp = false;
        for (const std::string& temp : temps)
            inTemp = inTemp || source.rfind(temp, 0) == 0;
        // An empty folder listed for deletion is gone at the restart too.
        const sim::FileEntry* entry = machine.File(op.source);
        const bool emptyFolder = entry && entry->directory && machine.List(op.source).empty();
        if (op.target.empty() && (inTemp || emptyFolder)) {
            leftForRestart.push_back(source);
            continue;
        }
        restartList += WithoutDrawnNames(source) + (op.replaceExisting ? " !-> " : " -> ") +
                       WithoutDrawnNames(sim::Fold(op.target)) + "\n";
    }
    auto left = [&](const std::string& path) {
        if (path.find("\\DUDIREZAREMOVAL_") != std::string::npos)
            return true;
        for (const std::string& pending : leftForRestart) {
            if (path == pending || path.rfind(pending + "\\", 0) == 0)
                return true;
        }
        return false;
    };
    for (const auto& [path, file] : raw.files) {
        if (!left(path))
            state.files[WithoutDrawnNames(path)] = file;
    }
    for (const auto& [path, link] : raw.links) {
        if (!left(path))
            state.links[WithoutDrawnNames(path)] = link;
    }
    for (const auto& [name, value] : raw.values) {
        if (name.find("\nLASTRUN") != std::string::npos ||
            name.find("\nPENDINGFILERENAMEOPERATIONS") != std::string::npos)
            continue;
        state.values[name] = value;
    }
    if (!restartList.empty()) {
        state.values["RESTART LIST\n"] = {
            REG_MULTI_SZ, std::vector<BYTE>(restartList.begin(), restartList.end())};
    }
    state.keys = raw.keys;
    state.running = raw.running;
    for (const sim::Process& process : machine.processes) {
        if (process.pid == machine.ownPid && process.running) {
            auto own = std::find(state.running.begin(), state.running.end(), process.exeFile);
            if (own != state.running.end())
                state.running.erase(own);
        }
    }
    state.running.erase(std::unique(state.running.begin(), state.running.end()),
                        state.running.end());
    state.services = raw.services;
    return state;
}

// The differences between two states, named, for a failure's message.
std::string Differences(const MachineState& expected, const MachineState& found) {
    std::ostringstream text;
    for (const std::string& change : setup_test::Diff(expected, found)) {
        std::string shown = change;
        for (char& c : shown) {
            if (c == '\n')
                c = '|';
        }
        text << " " << shown;
    }
    for (const MachineState* state : {&expected, &found}) {
        auto list = state->values.find("RESTART LIST\n");
        if (list != state->values.end() &&
            expected.values.count("RESTART LIST\n") != found.values.count("RESTART LIST\n")) {
            const std::vector<BYTE>& bytes = std::get<1>(list->second);
            text << " (" << (state == &expected ? "clean" : "rerun")
                 << " restart list: " << std::string(bytes.begin(), bytes.end()) << ")";
        }
    }
    if (expected.links != found.links)
        text << " (shortcuts differ)";
    if (expected.running != found.running) {
        text << " (running programs differ:";
        for (const std::string& name : expected.running)
            text << " " << name;
        text << " /";
        for (const std::string& name : found.running)
            text << " " << name;
        text << ")";
    }
    if (expected.services != found.services)
        text << " (services differ)";
    return text.str();
}

// A restart: the restart list is carried out, every program ends, and the
// desktop's shell comes back with the user's log-on.
void Restart(sim::Machine& machine) {
    machine.Restart();
    for (sim::Process& process : machine.processes) {
        if (sim::Fold(process.exeFile) == "EXPLORER.EXE")
            process.running = true;
    }
}

struct Tally {
    size_t points = 0;
    size_t held[4] = {0, 0, 0, 0};  // (a) to (d)
};

class FaultSweepTest : public setup_test::SetupTest {
  protected:
    // A machine as the scenario has it before the run under test.
    void Prepare(const Scenario& scenario) {
        NewMachine();
        if (scenario.sixtyFourBit)
            machine.Make64Bit();
        if (scenario.before == Before::InstalledPending) {
            // A system library held by another program: the installation
            // leaves its copy to the restart.
            const std::string library =
                setup_test::kSystem + setup_test::FileNames(PayloadSet::SystemLibs32).front();
            machine.AddFile(library, "held library").inUse = true;
        }
        if (scenario.before == Before::FormerEdition) {
            // Its uninstall entry, log-on entries, programs (running), menu
            // folder and desktop shortcut, and the 4.0 program folder.
            const char uninstall[] =
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\VelmoraforPVBC_V3";
            const char run[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
            machine.SetString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", "3.0");
            machine.SetString(HKEY_LOCAL_MACHINE, run, "PVPkcsTools3_0.exe",
                              "C:\\Program Files\\VEDadivo3.0\\PVPkcsTools3_0.exe");
            machine.SetString(HKEY_LOCAL_MACHINE, run, "VLReg_pvbc(user)",
                              "C:\\Program Files\\VEDadivo3.0\\VLReg_pvbc.exe");
            machine.AddProcess("PVPkcsTools3_0.exe");
            machine.AddProcess("VLReg_pvbc.exe");
            machine.AddFile("C:\\Program Files\\VEDadivo3.0\\PVPkcsTools3_0.exe", "MZ 3.0");
            machine.AddFile("C:\\Program Files\\VEDadivo3.0\\VLReg_pvbc.exe", "MZ 3.0");
            machine.AddFile(
                "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\VEDadivo Key "
                "Manager Tool 3.0\\Velmura\\Tool.lnk",
                "link 3.0");
            machine.AddFile("C:\\Users\\Public\\Desktop\\VEDadivo Key Manager Tool 3.0.lnk",
                            "link 3.0");
            machine.AddFile("C:\\Program Files\\DUDireza4.0\\TLKUsbKeyTools4_0.exe", "MZ 4.0");
        }
        if (scenario.before == Before::Drifted)
            setup_test::SimulateRegistrationServers(machine);
        if (scenario.before != Before::Nothing && scenario.before != Before::FormerEdition) {
            const int installed = RunSilent(kSetup, L"setup.exe /FullSilent");
            ASSERT_TRUE(installed == 0 || installed == 3010) << scenario.name;
        }
        if (scenario.before == Before::OlderVersion) {
            // Every file this setup placed holds other bytes, and the
            // product key an older version.
            for (auto& [path, entry] : machine.files) {
                const std::string data(entry.data.begin(), entry.data.end());
                if (!entry.directory && data.rfind("blob ", 0) == 0)
                    entry.data.insert(entry.data.begin(), {'o', 'l', 'd', ' '});
            }
            machine.SetDword(HKEY_LOCAL_MACHINE, kRecordKey, "TLKVersion", 5000);
        }
        if (scenario.before == Before::Drifted)
            Drift();
        NewProcess();
        before_ = StateOf(machine);
        recordBefore_ = Record(machine);
    }

    // What a branch PC's installation goes through: a library deleted and
    // one overwritten (one of each system directory), a provider value
    // changed and a COM registration removed in the 64-bit view, a log-on
    // value deleted, an uninstall value changed, the INI file changed, the
    // uninstaller and the desktop shortcut deleted.
    void Drift() {
        const std::string system = setup_test::kSystem;
        machine.files.erase(system + "VLCSP_pvbc_64.dll");
        machine.AddFile(std::string(setup_test::kSysWow) + "PVCSP_V3.dll", "another library");
        machine.SetString(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\ZurivAvid "
                          "VudUzud CSP V1 For TLK",
                          "Image Path", "C:\\Vendor\\other.dll", sim::View::k64);
        machine
            .FindKey(HKEY_LOCAL_MACHINE, setup_test::ClassKey("KeyWarden_64.dll"), sim::View::k64)
            ->subkeys.erase("InprocServer32");
        machine.FindKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")
            ->values.erase("VLReg_pvbc(user)");
        machine.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion", "1,0,0,0");
        machine.AddFile("C:\\Users\\Public\\DUDiReza\\DUDiReza.ini", "[Bank]\r\n");
        machine.files.erase("C:\\Program Files (x86)\\DUDireza\\Uninstall.exe");
        machine.files.erase("C:\\Users\\Public\\Desktop\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk");
    }

    std::string ModulePath(const Scenario& scenario) const {
        if (!scenario.removal)
            return kSetup;
        return std::string(scenario.sixtyFourBit ? "C:\\Program Files (x86)"
                                                 : "C:\\Program Files") +
               "\\DUDireza\\Uninstall.exe";
    }

    // The run under test, through `layer` when one is given.
    int RunUnderTest(const Scenario& scenario, os::Binding* layer) {
        NewProcess();
        machine.modulePath = ModulePath(scenario);
        machine.commandLine =
            scenario.commandLine ? scenario.commandLine : L"setup.exe /FullSilent";
        if (!scenario.removal)
            HoldOwnImage();
        if (layer)
            os::Activate(layer);
        run_test::NoWizard wizard("a full-silent run made the wizard");
        const int code = InitInstance(wizard);
        // What the run left to side threads ends with the process.
        side_work::Finish();
        os::Activate(nullptr);
        return code;
    }

    // One clean run of the scenario: its code, the machine after it, and
    // the machine after a restart that follows it.
    void Baseline(const Scenario& scenario) {
        Prepare(scenario);
        sim::FaultBinding counter(os::DefaultBinding());
        cleanCode_ = RunUnderTest(scenario, &counter);
        changes_ = counter.Changes();
        cleanRecord_ = Record(machine);
        clean_ = Comparable(machine);
        Restart(machine);
        cleanAfterRestart_ = Comparable(machine);
    }

    // (c): every file that stood before, or that one clean run leaves, holds
    // its old bytes or its new ones, or is gone; the run's own work folders
    // and the files moved aside for deletion at the restart are no such
    // file.
    std::string DamagedFiles(const MachineState& found) const {
        std::string damaged;
        for (const auto& [path, file] : found.files) {
            if (std::get<0>(file))
                continue;
            auto old = before_.files.find(path);
            auto clean = clean_.files.find(path);
            auto restarted = cleanAfterRestart_.files.find(path);
            if (old == before_.files.end() && clean == clean_.files.end())
                continue;
            const std::string& data = std::get<1>(file);
            const bool whole =
                (old != before_.files.end() && std::get<1>(old->second) == data) ||
                (clean != clean_.files.end() && std::get<1>(clean->second) == data) ||
                (restarted != cleanAfterRestart_.files.end() &&
                 std::get<1>(restarted->second) == data);
            if (!whole)
                damaged += " " + path;
        }
        return damaged;
    }

    // (d): after the run that follows, with the fault gone, the machine is
    // that of one clean run. Answers what differs, empty when nothing does.
    // A removal is run again the way an administrator can: from the
    // uninstaller the uninstall entry names, or the one left in the program
    // folder. With neither there, nothing can be run again, and the machine
    // must be the clean one as it stands; an entry that names an uninstaller
    // that is gone can never be finished.
    std::string Converges(const Scenario& scenario) {
        const size_t logFrom = machine.logLines.size();
        std::string problem;
        int code = 0;
        const bool ran = !scenario.removal || machine.Exists(ModulePath(scenario));
        if (!ran) {
            if (machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, sim::View::k32))
                problem += " the uninstall entry names an uninstaller that is gone;";
        } else {
            code = RunUnderTest(scenario, nullptr);
        }
        for (size_t i = logFrom; i < machine.logLines.size(); ++i) {
            if (machine.logLines[i].find("FAILED") != std::string::npos)
                problem += " rerun logged: " + machine.logLines[i];
        }
        if (ran && !Record(machine)[0].empty() && Record(machine)[0] != std::to_string(code))
            problem += " rerun's record says " + Record(machine)[0];
        if (code == 0 && cleanCode_ == 0) {
            const MachineState found = Comparable(machine);
            if (found != clean_)
                problem +=
                    " rerun ended 0 but differs from a clean run:" + Differences(clean_, found);
            return problem;
        }
        if (code != 0 && code != 3010) {
            problem += " rerun ended " + std::to_string(code);
            if (std::getenv("DUDI_SWEEP_ALL")) {
                for (size_t i = logFrom; i < machine.logLines.size(); ++i)
                    problem += "\n    " + machine.logLines[i];
            }
            return problem;
        }
        Restart(machine);
        const MachineState found = Comparable(machine);
        if (found != cleanAfterRestart_) {
            problem += " rerun ended " + std::to_string(code) +
                       ", after the restart it differs from a clean run:" +
                       Differences(cleanAfterRestart_, found);
        }
        return problem;
    }

    // (b): what the faulted run claims. Answers what is untrue.
    std::string Honest(int code, const MachineState& found) {
        std::string problem;
        const std::vector<std::string> record = Record(machine);
        // A record is either untouched, or gone with the product key, or
        // this run's own.
        if (record != recordBefore_ && !record[0].empty() && record[0] != std::to_string(code))
            problem +=
                " the record says " + record[0] + " for a run that ended " + std::to_string(code);
        if (code == 0 && found != clean_)
            problem += " ended 0 but differs from a clean run:" + Differences(clean_, found);
        return problem;
    }

    // (b) after a power cut: the record is the last run's, or has no code,
    // or the run had written its whole record before it stopped.
    std::string RecordAfterPowerCut() {
        const std::vector<std::string> record = Record(machine);
        if (record == recordBefore_ || record[0].empty() || record == cleanRecord_)
            return "";
        return " the record says " + record[0] + " for a run that was stopped";
    }

    void Sweep(const Scenario& scenario, bool powerCut, Tally* tally,
               std::vector<std::string>* violations) {
        Baseline(scenario);
        ASSERT_FALSE(changes_.empty()) << scenario.name;
        for (size_t k = 1; k <= changes_.size(); ++k) {
            const sim::Change& change = changes_[k - 1];
            std::vector<Fault> faults;
            if (powerCut) {
                faults = {Fault::PowerCut, Fault::PowerCut};  // without, then with a restart
            } else {
                for (Fault fault : change.faults) {
                    if (fault != Fault::PowerCut)
                        faults.push_back(fault);
                }
            }
            for (size_t variant = 0; variant < faults.size(); ++variant) {
                const Fault fault = faults[variant];
                const bool restartBetween = powerCut && variant == 1;
                std::ostringstream name;
                name << scenario.name << ", k=" << k << " " << change.call << "(" << change.target
                     << "): " << sim::ToString(fault)
                     << (restartBetween ? ", restart before the rerun" : "");
                Prepare(scenario);
                sim::FaultBinding layer(os::DefaultBinding());
                layer.Arm(k, fault);
                const int code = RunUnderTest(scenario, &layer);
                ++tally->points;
                // (a) It ended, and met the fault where the clean run had
                // the same change.
                if (!layer.Struck()) {
                    violations->push_back(name.str() + ": the fault was never met");
                    continue;
                }
                ++tally->held[0];
                const MachineState found = Comparable(machine);
                const std::string untrue = powerCut ? RecordAfterPowerCut() : Honest(code, found);
                if (untrue.empty()) {
                    ++tally->held[1];
                } else {
                    violations->push_back(name.str() + ": (b)" + untrue);
                }
                const std::string damaged = DamagedFiles(found);
                if (damaged.empty()) {
                    ++tally->held[2];
                } else {
                    violations->push_back(name.str() + ": (c) damaged:" + damaged);
                }
                if (restartBetween || (!powerCut && code == 3010))
                    Restart(machine);
                const std::string apart = Converges(scenario);
                if (apart.empty()) {
                    ++tally->held[3];
                } else {
                    violations->push_back(name.str() + ": (d)" + apart);
                }
            }
        }
    }

    void SweepAll(bool powerCut) {
        std::vector<std::string> violations;
        std::string shown;
        std::printf("%-48s %8s %6s %6s %6s %6s\n",
                    powerCut ? "power cut at k" : "k-th change fails", "points", "(a)", "(b)",
                    "(c)", "(d)");
        for (const Scenario& scenario : kScenarios) {
            Tally tally;
            const size_t before = violations.size();
            Sweep(scenario, powerCut, &tally, &violations);
            // The first few of each scenario, for the failure's message.
            // (DUDI_SWEEP_ALL shows them all.)
            const size_t shownHere =
                std::getenv("DUDI_SWEEP_ALL") ? violations.size() : before + 12;
            for (size_t i = before; i < violations.size() && i < shownHere; ++i)
                shown += violations[i] + "\n";
            std::printf("%-48s %8zu %6zu %6zu %6zu %6zu\n", scenario.name, tally.points,
                        tally.held[0], tally.held[1], tally.held[2], tally.held[3]);
        }
        std::fflush(stdout);
        EXPECT_TRUE(violations.empty()) << violations.size() << " fault points broke a rule:\n"
                                        << shown;
    }

    MachineState before_;
    std::vector<std::string> recordBefore_;
    std::vector<std::string> cleanRecord_;
    int cleanCode_ = 0;
    std::vector<sim::Change> changes_;
    MachineState clean_;
    MachineState cleanAfterRestart_;
};

TEST_F(FaultSweepTest, EachChangeFailingInTurnLeavesAnHonestRunAndARerunThatConverges) {
    SweepAll(false);
}

TEST_F(FaultSweepTest, APowerCutAtEachChangeLeavesARerunThatConverges) {
    SweepAll(true);
}

}  // namespace
