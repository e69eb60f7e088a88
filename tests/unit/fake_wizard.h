// Wizards for the run's tests: one that must never be shown, and one that
// records what the run did to it, whose window lives on the simulated machine
// so that the run's timer reaches OnProgressTimer as the simulated clock passes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "app/startup.h"
#include "tests/machine/machine.h"

namespace run_test {

// The wizard of runs that must never show one (the silent modes, plans): a
// run that asks for it fails the test with `why`.
class NoWizard : public WizardHost {
  public:
    explicit NoWizard(const char* why) : why_(why) {}
    int DoModal() override {
        ADD_FAILURE() << why_;
        return -1;
    }

  private:
    const char* why_;
};

// A wizard that records the looks the run gives it: which look, its texts,
// the bar's positions, what the buttons and the close box allow.
class FakeWizard : public WizardView {
  public:
    explicit FakeWizard(sim::Machine& machine) : run(*this) {
        sim::Window& window = machine.AddWindow("wizard");
        handle_ = window.handle;
        window.handler = [this](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message == WM_TIMER && wParam == kTimer)
                run.OnProgressTimer();
            return 0;
        };
    }
    void StartProgressTimer(UINT periodMs) override {
        os::SetTimer(handle_, kTimer, periodMs, nullptr);
    }
    void StopProgressTimer() override { os::KillTimer(handle_, kTimer); }
    void HoldForRun(bool hold) override {
        closeBoxLocked = hold;
        lockHistory.push_back(hold);
        actionEnabled = cancelEnabled = !hold;
    }
    void ShowRunning(const char* text, int position) override {
        look = "running";
        status = text;
        statusRaised = true;
        barShown = true;
        ShowProgress(position);
    }
    void ShowProgress(int position) override {
        if (positions.empty() || positions.back() != position)
            positions.push_back(position);
    }
    void ShowFinished(const char* text, const char* finish) override {
        look = "finished";
        status = text;
        actionCaption = finish;
        barShown = false;
    }
    void SettleFinished() override { statusRaised = false; }
    void GiveBackAction(bool closeBox) override {
        actionEnabled = true;
        finishedWhenActionEnabled = run.finished();
        lockedWhenActionEnabled = closeBoxLocked;
        if (closeBox) {
            closeBoxLocked = false;
            lockHistory.push_back(false);
        }
    }
    void EndWizard(int result) override { ended.push_back(result); }

    RunController run;
    std::string look = "confirm";
    std::string status;
    std::string actionCaption;
    bool statusRaised = false;
    bool barShown = false;
    bool actionEnabled = true;
    bool cancelEnabled = true;
    bool finishedWhenActionEnabled = false;
    bool lockedWhenActionEnabled = false;
    bool closeBoxLocked = false;
    std::vector<bool> lockHistory;
    std::vector<int> positions;  // consecutive repeats folded
    std::vector<int> ended;

  private:
    static const UINT_PTR kTimer = 1;
    HWND handle_;
};

}  // namespace run_test
