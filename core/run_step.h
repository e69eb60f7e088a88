// A step of the run, for as long as the object lives: the log's "step NAME:
// start" and "end" lines, and the active binding told (a plan groups what
// the run would change by its steps).
#pragma once

class RunStep {
  public:
    explicit RunStep(const char* name);
    ~RunStep();
    RunStep(const RunStep&) = delete;
    RunStep& operator=(const RunStep&) = delete;

  private:
    const char* name_;
};
