// The log's failure lines: a failed call is FAILED unless its caller said it
// expects that answer; what a caller expects holds on its own thread, for
// the life of its scope, and only for the errors it named.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/setup_log.h"
#include "tests/machine/machine.h"

namespace {

class SetupLogTest : public ::testing::Test {
  protected:
    SetupLogTest() {
        machine.AddFolder("C:\\Logs");
        setup_log::Reset();
        setup_log::Begin("", "C:\\Logs\\", "test");
        machine.logLines.clear();
    }
    ~SetupLogTest() override { setup_log::Reset(); }

    // The word the log put before the call: "FAILED" or "expected".
    std::string LoggedAs(DWORD error) {
        machine.logLines.clear();
        setup_log::Failure("RegOpenKeyExA", "HKLM, \"Software\\X\"", error);
        if (machine.logLines.size() != 1)
            return "(" + std::to_string(machine.logLines.size()) + " lines)";
        const std::string& line = machine.logLines[0];
        const size_t word = line.find("] ") + 2;
        return line.substr(word, line.find(' ', word) - word);
    }

    sim::Machine machine;
};

TEST_F(SetupLogTest, AFailureIsExpectedOnlyWhereItsCallerSaidSo) {
    EXPECT_EQ(LoggedAs(ERROR_FILE_NOT_FOUND), "FAILED");
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        EXPECT_EQ(LoggedAs(ERROR_FILE_NOT_FOUND), "expected");
        EXPECT_EQ(LoggedAs(ERROR_PATH_NOT_FOUND), "expected");
        // Another answer is a failure all the same.
        EXPECT_EQ(LoggedAs(ERROR_ACCESS_DENIED), "FAILED");
        {
            const setup_log::Expected inUse{ERROR_SHARING_VIOLATION};
            EXPECT_EQ(LoggedAs(ERROR_SHARING_VIOLATION), "expected");
            EXPECT_EQ(LoggedAs(ERROR_FILE_NOT_FOUND), "expected");
        }
        EXPECT_EQ(LoggedAs(ERROR_SHARING_VIOLATION), "FAILED");
        // The side threads' calls are their callers' to judge.
        bool coveredElsewhere = true;
        std::thread other(
            [&] { coveredElsewhere = setup_log::Expected::Covers(ERROR_FILE_NOT_FOUND); });
        other.join();
        EXPECT_FALSE(coveredElsewhere);
    }
    EXPECT_EQ(LoggedAs(ERROR_FILE_NOT_FOUND), "FAILED");
}

TEST_F(SetupLogTest, AnExpectedAnswerStillCarriesTheCallAndItsError) {
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
    setup_log::Failure("RegOpenKeyExA", "HKLM, \"Software\\X\"", ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(machine.logLines.size(), 1u);
    EXPECT_NE(machine.logLines[0].find(
                  "expected RegOpenKeyExA(HKLM, \"Software\\X\") error 2: The system cannot find "
                  "the file specified."),
              std::string::npos)
        << machine.logLines[0];
}

}  // namespace
