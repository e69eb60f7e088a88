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

class FakeWizard : public WizardView {
  public:
    explicit FakeWizard(sim::Machine& machine) : run(*this) {
        sim::Window& window = machine.AddWindow("wizard");
        handle_ = window.handle;
        window.handler = [this](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message == WM_TIMER)
                run.OnProgressTimer(wParam);
            return 0;
        };
    }
    void StartTimer(UINT_PTR id, UINT periodMs) override {
        os::SetTimer(handle_, id, periodMs, nullptr);
    }
    void StopTimer(UINT_PTR id) override { os::KillTimer(handle_, id); }
    void PlaceStatusText(bool remeasure, bool raised) override {
        statusRaised = raised;
        if (remeasure)
            remeasured++;
    }
    void SetCloseBoxLocked(bool locked) override {
        closeBoxLocked = locked;
        lockHistory.push_back(locked);
    }
    void ShowControl(int id, bool show) override { shown[id] = show; }
    void EnableControl(int id, bool enable) override {
        enabled[id] = enable;
        if (id == kActionButton && enable) {
            finishedWhenActionEnabled = run.finished();
            lockedWhenActionEnabled = closeBoxLocked;
        }
    }
    void SetControlText(int id, const char* text) override { texts[id] = text; }
    void SetProgressColours(COLORREF a, COLORREF b, COLORREF c, COLORREF d) override {
        colours = {a, b, c, d};
    }
    void SetProgressPos(int position) override {
        if (positions.empty() || positions.back() != position)
            positions.push_back(position);
    }
    void EndWizard(int result) override { ended.push_back(result); }

    RunController run;
    bool statusRaised = false;
    bool finishedWhenActionEnabled = false;
    bool lockedWhenActionEnabled = false;
    int remeasured = 0;
    bool closeBoxLocked = false;
    std::vector<bool> lockHistory;
    std::map<int, bool> shown;
    std::map<int, bool> enabled;
    std::map<int, std::string> texts;
    std::vector<COLORREF> colours;
    std::vector<int> positions;  // consecutive repeats folded
    std::vector<int> ended;

  private:
    HWND handle_;
};

}  // namespace run_test
