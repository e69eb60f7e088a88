"""One boot per test module: the module names its scenarios, the first test class to ask boots
the machine, and every class reads the same results (a failed boot fails them all with the same
message, without booting again)."""

import os
from pathlib import Path

from vm_machine import REPO_ROOT, run_scenarios

# The boots' results (guest log, serial console, snapshots, screenshots) stay here.
RESULTS_ROOT = Path(os.environ.get("DUDI_VM_RESULTS", REPO_ROOT / "build" / "native" / "vm"))


class Boot:
    def __init__(self, name, scenarios, timeout):
        self.name = name
        self.scenarios = scenarios
        self.timeout = timeout
        self._results = None
        self._failure = None

    def results(self) -> Path:
        if self._failure is not None:
            raise self._failure
        reuse = RESULTS_ROOT / self.name / "out"
        if self._results is None and os.environ.get("DUDI_VM_REUSE") == "1" and \
                (reuse / "guest.log").is_file():
            # Checking the checks: the last boot's results, without booting again.
            self._results = reuse
        if self._results is None:
            try:
                self._results = run_scenarios(self.scenarios, RESULTS_ROOT / self.name,
                                              timeout=self.timeout, name=self.name)
            except Exception as failure:  # noqa: BLE001 -- kept for the other classes
                self._failure = failure
                raise
        return self._results
