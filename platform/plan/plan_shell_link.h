// The shell links of a plan: a shell link the run asks COM for is one whose
// Save places the shortcut among the planned files instead of on the disk;
// every other class comes from the machine.
#pragma once

#include "platform/binding.h"
#include "platform/plan/planned_files.h"

namespace plan {

class PlanShellLinks {
  public:
    PlanShellLinks(os::Binding& next, PlannedFiles& files);

    HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                             LPVOID* object);

  private:
    os::Binding& next_;
    PlannedFiles& files_;
};

}  // namespace plan
