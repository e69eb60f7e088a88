// Start-up decisions on the simulated machine: run mode, 64-bit probe,
// rights, the single-instance mutex, uninstall mode and the watcher notice.
#include <gtest/gtest.h>

#include "app/catalogue.h"
#include "app/startup.h"
#include "tests/machine/machine.h"

namespace {

struct RunModeCase {
    const wchar_t* commandLine;
    RunMode expected;
};

class RunModeTest : public ::testing::TestWithParam<RunModeCase> {};

TEST_P(RunModeTest, ReadsTheSwitchesOfTheCommandLine) {
    sim::Machine machine;
    machine.commandLine = GetParam().commandLine;
    EXPECT_EQ(ParseRunMode(), GetParam().expected) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, RunModeTest,
    ::testing::Values(
        RunModeCase{L"setup.exe", RunMode::Interactive},
        RunModeCase{L"\"C:\\My Files\\setup.exe\"", RunMode::Interactive},
        RunModeCase{L"setup.exe /S", RunMode::Silent},
        RunModeCase{L"setup.exe /s", RunMode::Silent},
        RunModeCase{L"setup.exe -s", RunMode::Silent},
        RunModeCase{L"setup.exe -S", RunMode::Silent},
        RunModeCase{L"setup.exe /SILENT", RunMode::Silent},
        RunModeCase{L"setup.exe /Silent", RunMode::Silent},
        RunModeCase{L"setup.exe /silent", RunMode::Interactive},
        RunModeCase{L"setup.exe /sIlent", RunMode::Interactive},
        RunModeCase{L"setup.exe /FS", RunMode::FullSilent},
        RunModeCase{L"setup.exe /fs", RunMode::FullSilent},
        RunModeCase{L"setup.exe /FULLSILENT", RunMode::FullSilent},
        RunModeCase{L"setup.exe /FullSilent", RunMode::FullSilent},
        RunModeCase{L"setup.exe /Fullsilent", RunMode::Interactive},
        RunModeCase{L"setup.exe /fullsilent", RunMode::Interactive},
        RunModeCase{L"setup.exe /S /FullSilent", RunMode::FullSilent},
        RunModeCase{L"setup.exe /FS /S", RunMode::FullSilent},
        RunModeCase{L"setup.exe other /x -S", RunMode::Silent},
        RunModeCase{L"setup.exe \"/S\"", RunMode::Silent},
        RunModeCase{L"setup.exe /S/FS", RunMode::Interactive},
        // The program name itself never counts as a switch.
        RunModeCase{L"/S", RunMode::Interactive}));

TEST(RunMode, UnsplittableCommandLineIsInteractive) {
    sim::Machine machine;
    machine.commandLine = L"setup.exe /FullSilent";
    machine.commandLineSplitFails = true;
    EXPECT_EQ(ParseRunMode(), RunMode::Interactive);
}

}  // namespace
