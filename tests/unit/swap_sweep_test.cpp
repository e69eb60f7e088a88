// A folder swapped under the run at every step: before the k-th call that
// names a path at or below the folder (a work folder of the run's, one a
// stopped run left), its entries are moved away and the folder becomes a
// junction to the system directory, as a standard user with the means would
// do it between two of the run's steps. For every k each file of the system
// directory holds what stood there before or what the run without the swap
// leaves there (absent included), and so after the restart that follows.
// Each name the run uses below the folder stands in the system directory
// too, as Windows' own file would, so that a path call that wrote or
// deleted through the junction would change it. (A call that only reads or
// starts a file through the junction meets Windows' own file: the run then
// fails, or copies that file where it copies; the folders swept are held
// and protected, so only the sweep's user can swap them.)
//
// The figures per scenario are printed. A folder of fixed name (the INI
// folder) is swept by adding a row that names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/security.h"
#include "platform/binding.h"
#include "tests/machine/swap_binding.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/setup_fixture.h"

namespace {

const char kSetup[] = "C:\\Downloads\\setup.exe";
const char kSystemTemp[] = "C:\\Windows\\SystemTemp";
const char kSystemDirectory[] = "C:\\Windows\\system32";
const char kLeftFolder[] = "C:\\Windows\\SystemTemp\\DUDiReza_A5A5A5A5A5A5A5A5";
const char kUninstaller[] = "C:\\Program Files\\DUDireza\\Uninstall.exe";

struct Scenario {
    const char* name;
    bool removal;
    // A stopped installation's work folder is there before the run.
    bool leftFolder;
    // The folder swapped under the run.
    const char* folder;
};

const Scenario kScenarios[] = {
    {"installation, its work folder", false, false,
     "C:\\Windows\\SystemTemp\\DUDiReza_0101010101010101"},
    {"installation, a left work folder", false, true, kLeftFolder},
    {"removal, a left work folder", true, true, kLeftFolder},
};

// The system directory's files: path -> bytes ("<folder>" for a folder).
using Files = std::map<std::string, std::string>;

Files SystemDirectory(const sim::Machine& machine) {
    Files files;
    const std::string prefix = sim::Fold(std::string(kSystemDirectory) + "\\");
    for (const auto& [path, entry] : machine.files) {
        if (sim::Fold(path).rfind(prefix, 0) == 0)
            files[sim::Fold(path)] =
                entry.directory ? "<folder>" : std::string(entry.data.begin(), entry.data.end());
    }
    return files;
}

// What differs between `found` and every one of the allowed states, file by
// file: each file must hold what one of them holds (absent included).
std::string Unexpected(const Files& found, const std::vector<const Files*>& allowed) {
    std::map<std::string, bool> paths;
    for (const auto& [path, data] : found)
        paths[path] = true;
    for (const Files* files : allowed) {
        for (const auto& [path, data] : *files)
            paths[path] = true;
    }
    std::string problem;
    for (const auto& [path, unused] : paths) {
        (void)unused;
        auto at = found.find(path);
        bool matches = false;
        for (const Files* files : allowed) {
            auto there = files->find(path);
            const bool same =
                (at == found.end() && there == files->end()) ||
                (at != found.end() && there != files->end() && at->second == there->second);
            matches = matches || same;
        }
        if (!matches)
            problem += " " + path + (at == found.end() ? " (gone)" : " (" + at->second + ")");
    }
    return problem;
}

class SwapSweepTest : public setup_test::SetupTest {
  protected:
    // SYSTEM under a deployment tool, on Windows with GetTempPath2: its work
    // folders go to C:\Windows\SystemTemp.
    void Prepare(const Scenario& scenario, const std::vector<std::string>& sentinels) {
        NewMachine();
        machine.userSid = "S-1-5-18";
        machine.tempPath = "C:\\Windows\\TEMP\\";
        machine.tempPath2 = std::string(kSystemTemp) + "\\";
        machine.AddFolder(kSystemTemp);
        if (scenario.removal) {
            NewProcess();
            const int installed = RunSilent(kSetup, L"setup.exe /FullSilent");
            ASSERT_EQ(installed, 0) << scenario.name;
        }
        if (scenario.leftFolder) {
            // As a run stopped after staging leaves it: its list, some files.
            machine.AddFolder(kLeftFolder);
            sim::FileSecurity& security = machine.File(kLeftFolder)->security;
            security.explicitDacl = true;
            security.protectedDacl = true;
            security.owner = "S-1-5-32-544";
            const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
            security.aces = {{"S-1-5-32-544", FILE_ALL_ACCESS, inherit},
                             {"S-1-5-18", FILE_ALL_ACCESS, inherit}};
            for (const char* name : {"CryptoKit.TLK.exe", "TLKUp.exe", "VLTokenAPI_pvbc.dll"})
                machine.AddFile(std::string(kLeftFolder) + "\\" + name, "staged");
        }
        // Windows' own files of the names the run uses below the folder.
        for (const std::string& name : sentinels) {
            const std::string path = std::string(kSystemDirectory) + "\\" + name;
            if (!machine.Exists(path))
                machine.AddFile(path, "Windows' own " + name);
        }
        NewProcess();
    }

    int RunUnderTest(const Scenario& scenario, os::Binding* layer) {
        NewProcess();
        machine.modulePath = scenario.removal ? kUninstaller : kSetup;
        machine.commandLine = L"setup.exe /FullSilent";
        if (!scenario.removal)
            HoldOwnImage();
        os::Activate(layer);
        run_test::NoWizard wizard("a full-silent run made the wizard");
        const int code = InitInstance(wizard);
        side_work::Finish();
        os::Activate(nullptr);
        return code;
    }

    // Runs every k of one scenario; answers the points and their breaches.
    size_t Sweep(const Scenario& scenario, std::vector<std::string>* breaches) {
        // The names the run uses below the folder, from a run without a
        // swap; the clean run again with them in the system directory.
        Prepare(scenario, {});
        sim::SwapBinding learn(os::DefaultBinding(), scenario.folder, kSystemDirectory);
        RunUnderTest(scenario, &learn);
        const std::vector<std::string> names = learn.Names();

        Prepare(scenario, names);
        const Files before = SystemDirectory(machine);
        sim::SwapBinding counter(os::DefaultBinding(), scenario.folder, kSystemDirectory);
        RunUnderTest(scenario, &counter);
        const size_t points = counter.Calls().size();
        const Files clean = SystemDirectory(machine);
        machine.Restart();
        const Files cleanRestarted = SystemDirectory(machine);
        if (points == 0)
            breaches->push_back(std::string(scenario.name) + ": no path call below the folder");

        for (size_t k = 1; k <= points; ++k) {
            const std::string point = std::string(scenario.name) + ", k=" + std::to_string(k) +
                                      " " + counter.Calls()[k - 1];
            Prepare(scenario, names);
            sim::SwapBinding layer(os::DefaultBinding(), scenario.folder, kSystemDirectory);
            layer.Arm(k);
            const int code = RunUnderTest(scenario, &layer);
            if (!layer.Struck()) {
                breaches->push_back(point + ": the swap was never made");
                continue;
            }
            std::string problem = Unexpected(SystemDirectory(machine), {&before, &clean});
            machine.Restart();
            problem += Unexpected(SystemDirectory(machine), {&before, &clean, &cleanRestarted});
            if (!problem.empty())
                breaches->push_back(point + " (ended " + std::to_string(code) + "):" + problem);
        }
        return points;
    }
};

TEST_F(SwapSweepTest, AFolderSwappedForAJunctionBeforeAnyPathCallNeverChangesTheSystemDirectory) {
    std::vector<std::string> breaches;
    std::printf("%-48s %8s %8s\n", "folder swapped before the k-th path call", "points", "held");
    for (const Scenario& scenario : kScenarios) {
        const size_t before = breaches.size();
        const size_t points = Sweep(scenario, &breaches);
        std::printf("%-48s %8zu %8zu\n", scenario.name, points,
                    points - (breaches.size() - before));
    }
    std::fflush(stdout);
    std::string shown;
    for (size_t i = 0; i < breaches.size() && i < 20; ++i)
        shown += breaches[i] + "\n";
    EXPECT_TRUE(breaches.empty()) << breaches.size() << " swaps reached the system directory:\n"
                                  << shown;
}

}  // namespace
