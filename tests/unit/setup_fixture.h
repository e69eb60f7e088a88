// Shared set-up of the tests that run the setup's logic on the simulated
// machine, installation and removal alike: a machine whose running program
// carries every payload blob (small, distinct contents), the catalogue of
// its language, and the process-wide setup state as a new process has it,
// before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <new>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/own_image.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/side_work.h"
#include "app/startup.h"
#include "install/payload.h"
#include "install/places.h"
#include "install/staging.h"
#include "platform/binding.h"
#include "platform/setup_log.h"
#include "product/item_list.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"

namespace setup_test {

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

// UTF-8 text in a Windows ANSI code page (iconv's name of it: "GBK",
// "BIG5", "CP1252"), as the program's texts of that language are stored.
inline std::string Encode(const std::string& utf8, const char* charset) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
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

// Files a run moved aside into its own folders in a place (the temporary
// folder, a drive's root): "DUDiRezaAside_" and 16 digits, one file each;
// each as "folder\name" below the place.
inline std::vector<std::string> MovedIntoAsideFolders(const sim::Machine& machine,
                                                      const std::string& place) {
    std::vector<std::string> moved;
    for (const std::string& folder : machine.List(place)) {
        if (folder.rfind("DUDiRezaAside_", 0) != 0)
            continue;
        for (const std::string& name : machine.List(place + folder))
            moved.push_back(folder + "\\" + name);
    }
    return moved;
}

inline bool PendingDeletion(const sim::Machine& machine, const std::string& path) {
    for (const sim::PendingOperation& op : machine.PendingOperations()) {
        if (sim::Fold(op.source) == sim::Fold(path) && op.target.empty())
            return true;
    }
    return false;
}

// The list of the installation on this machine, as a run of these facts
// builds it from what the machine answers.
inline product::ItemList ListOf(const SetupState& facts) {
    return product::Describe(facts, ReadPlaces(facts));
}

// The key of the class a COM library of the payload registers
// ("SOFTWARE\Classes\CLSID\{...}"), by its file name; empty for another
// file.
inline std::string ClassKey(const std::string& library) {
    for (PayloadSet set : {PayloadSet::ComServers32, PayloadSet::ComServers64}) {
        for (const PayloadEntry& row : Rows(set)) {
            const char* classId = ComClassOf(row.resourceId);
            if (library == row.fileName && classId)
                return std::string("SOFTWARE\\Classes\\CLSID\\") + classId;
        }
    }
    return "";
}

// The registration servers of the machine's Windows as Windows' own do
// their work: each writes the class of the library it is given into its own
// registry view, under the path the library's own loader reports (a 32-bit
// library on 64-bit Windows names SysWOW64). Call after the machine is made
// 64-bit, if it is.
inline void SimulateRegistrationServers(sim::Machine& machine) {
    auto registers = [&machine](const std::string& server, sim::View view, bool redirected) {
        machine.programs[server].run = [&machine, view,
                                        redirected](const std::string& commandLine) {
            const size_t open = commandLine.find("/s \"");
            if (open == std::string::npos)
                return;
            std::string library = commandLine.substr(open + 4);
            library = library.substr(0, library.find('"'));
            const std::string name = library.substr(library.rfind('\\') + 1);
            if (redirected)
                library = std::string(kSysWow) + name;
            const std::string key = ClassKey(name);
            if (!key.empty())
                machine.SetString(HKEY_LOCAL_MACHINE, key + "\\InprocServer32", "", library, view);
        };
    };
    const bool sixtyFourBit = machine.Exists(std::string(kSysWow) + "regsvr32.exe");
    registers(std::string(kSystem) + "regsvr32.exe", sixtyFourBit ? sim::View::k64 : sim::View::k32,
              false);
    if (sixtyFourBit)
        registers(std::string(kSysWow) + "regsvr32.exe", sim::View::k32, true);
}

// The process-wide state of the setup as a new process has it. The machine
// the state refers to (held files, staged files, the log's sink) must still
// be there.
inline void ResetProcessState() {
    os::Activate(nullptr);  // a plan's layer may be gone with its test
    side_work::Finish();    // what a test's steps left to side threads
    own_image::Close();
    ResetStaging();
    State() = SetupState{};
    run_outcome::Reset();
    setup_log::Reset();
}

// Each test begins as a new process of the setup finds the machine: the
// payload in the program, the catalogue of the machine's language, and the
// program's own file held as start-up of an installation holds it.
class SetupTest : public ::testing::Test {
  protected:
    SetupTest() { Prepare(); }
    ~SetupTest() override { ResetProcessState(); }

    static void ResetProcessState() { setup_test::ResetProcessState(); }

    // Start-up of an installation holds the running program's own file.
    void HoldOwnImage() { own_image::Open(machine.modulePath); }

    // 64-bit Windows, as start-up finds it.
    void Use64BitWindows() {
        machine.Make64Bit();
        ASSERT_TRUE(Probe64BitWindows());
    }

    void UseLanguage(LANGID langId) {
        machine.langId = langId;
        State().language = FillCatalogue();
    }

    // A new process of the setup on the same machine: nothing of the last
    // one's state is left, and its instance mutex ended with it.
    void NewProcess() {
        ResetProcessState();
        machine.mutexes.clear();
    }

    // A run without the wizard (the silent modes, a plan) of the program at
    // `modulePath`, in a process of its own; answers the exit code. A run
    // that asks for the wizard fails the test with `why`.
    int RunSilent(const std::string& modulePath, const std::wstring& commandLine,
                  const char* why = "a silent run made the wizard") {
        NewProcess();
        machine.modulePath = modulePath;
        machine.commandLine = commandLine;
        run_test::NoWizard wizard(why);
        return InitInstance(wizard);
    }

    // For a test whose cases each need a machine of their own: the process
    // state of the last case is reset while its machine still stands, and a
    // new machine takes its place, set up as the fixture sets up its first.
    sim::Machine& NewMachine() {
        ResetProcessState();
        // One machine exists at a time: the last one goes before the next is
        // made, in the same place, so `machine` names the new one.
        machine.~Machine();
        new (&machine) sim::Machine();
        Prepare();
        return machine;
    }

    sim::Machine machine;

  private:
    void Prepare() {
        ResetProcessState();
        FillPayload(machine);
        State().language = FillCatalogue();
        HoldOwnImage();
    }
};

}  // namespace setup_test
