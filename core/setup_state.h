// The process-wide setup state, settled once at start-up and only read after.
#pragma once

#include <string>

#include "platform/os.h"

enum class RunMode { Interactive = 0, Silent = 1, FullSilent = 2 };

enum class UiLanguage { SimplifiedChinese = 0, English = 1, TraditionalChinese = 2 };

struct SetupState {
    RunMode runMode = RunMode::Interactive;
    // The 32-bit process runs under WOW64 and the redirection pair is there;
    // every 64-bit step relies on the pair when this is set.
    bool is64BitWindows = false;
    UiLanguage language = UiLanguage::English;
    bool uninstallMode = false;
    // Where the setup log goes ("/LOG=path"); empty: the temporary folder.
    std::string logPath;
};

// The settled facts of this run, for every step: read only. Start-up (and a
// test) settles them through State() before any window or thread exists;
// nothing else writes them.
const SetupState& Facts();
SetupState& State();

// Switches file-system redirection off for the calling thread for the
// lifetime of the object, when 64-bit Windows was detected, and back to the
// state it had before.
class RedirectionOff {
  public:
    RedirectionOff();
    // Only `when` it is asked for: redirection stays as it is otherwise.
    explicit RedirectionOff(bool when);
    ~RedirectionOff();
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

    // Whether redirection is off for the calling thread (an object of this
    // class switched it off).
    static bool IsOff();

  private:
    bool active_ = false;
    PVOID previous_ = nullptr;
};
