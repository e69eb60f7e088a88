// Shared set-up of the installation tests: a simulated machine whose running
// program carries every payload blob (small, distinct contents), with the
// process-wide setup state reset before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/own_image.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/side_work.h"
#include "app/startup.h"
#include "install/payload.h"
#include "install/staging.h"
#include "tests/machine/machine.h"

namespace install_test {

const char kTemp[] = "C:\\Users\\Ann\\AppData\\Local\\Temp\\";
// The system directory as the 32-bit process names it, and where the
// machine keeps the 32-bit files of 64-bit Windows.
const char kSystem[] = "C:\\Windows\\system32\\";
const char kSysWow[] = "C:\\Windows\\SysWOW64\\";

const PayloadSet kAllSets[] = {PayloadSet::SystemLibs32, PayloadSet::SystemLibs64,
                               PayloadSet::ComServers32, PayloadSet::ComServers64,
                               PayloadSet::ProgramTools, PayloadSet::ProfileIni,
                               PayloadSet::FirefoxPref,  PayloadSet::Helpers};

// The work folder a run makes when staging asks the machine's random
// generator first (it answers 01 01 ... for the first name).
inline std::string FirstWorkFolder(const sim::Machine& machine) {
    return machine.tempPath + "DUDiReza_0101010101010101\\";
}

// What the test program embeds as blob `id`.
inline std::string BlobText(WORD id) {
    return "blob " + std::to_string(id);
}

inline void FillPayload(sim::Machine& machine) {
    for (PayloadSet set : kAllSets) {
        for (const PayloadEntry& row : Rows(set)) {
            std::string text = BlobText(row.resourceId);
            machine.resources[row.resourceId].assign(text.begin(), text.end());
        }
    }
}

inline std::vector<std::string> FileNames(PayloadSet set) {
    std::vector<std::string> names;
    for (const PayloadEntry& row : Rows(set))
        names.push_back(row.fileName);
    return names;
}

// Files of a folder whose names start with the deferred-deletion prefix.
inline std::vector<std::string> MovedAside(const sim::Machine& machine, const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : machine.List(folder)) {
        if (name.rfind("_@", 0) == 0)
            names.push_back(name);
    }
    return names;
}

inline bool PendingDeletion(const sim::Machine& machine, const std::string& path) {
    for (const sim::PendingOperation& op : machine.PendingOperations()) {
        if (sim::Fold(op.source) == sim::Fold(path) && op.target.empty())
            return true;
    }
    return false;
}

// The process-wide state of the setup as a new process has it.
inline void ResetProcessState() {
    own_image::Close();
    State() = SetupState{};
    ResetStaging();
    run_outcome::Reset();
    side_work::Finish();  // what a test's steps left to side threads
}

class InstallTest : public ::testing::Test {
  protected:
    InstallTest() {
        ResetProcessState();
        FillPayload(machine);
        State().language = FillCatalogue();
        // Start-up of an installation holds the running program's file.
        own_image::Open(machine.modulePath);
    }
    ~InstallTest() override { ResetProcessState(); }

    static void ResetProcessState() { install_test::ResetProcessState(); }

    // 64-bit Windows, as start-up finds it.
    void Use64BitWindows() {
        machine.Make64Bit();
        ASSERT_TRUE(Probe64BitWindows());
    }

    void UseLanguage(LANGID langId) {
        machine.langId = langId;
        State().language = FillCatalogue();
    }

    sim::Machine machine;
};

}  // namespace install_test
