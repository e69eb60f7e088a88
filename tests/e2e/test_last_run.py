"""The last run's outcome where deployment tools look, under Wine: every installation run writes
LastRunExitCode, LastRunTime, LastRunLog and LastRunReason beside TLKVersion in the product key; a run refused
at start-up writes nothing (the key may belong to another edition). The 0 and 3010 cases and the
removal's are shown with the restart tests (test_restart.py).
"""

import unittest

from wine_harness import (
    PRODUCT_KEY,
    Prefix,
    SETUP,
    SETUP_LOG,
    finish_with_exit_code,
    press_dialog_button,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    start_with_exit_code,
)

TITLE = "RUZadevo Dur Azavozo Rozu - ES(VL)"


class LastRunTest(unittest.TestCase):
    def test_installation_with_a_file_it_cannot_place_records_1603(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            # A folder of a system library's name takes no copy, now or at a restart.
            prefix.unix_path(r"C:\windows\system32\VLCSP_pvbc.dll").mkdir()
            code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
            log = setup_log_runs(prefix)[-1]
            self.assertEqual(code, 1603, log)
            self.assertEqual(prefix.reg_query(PRODUCT_KEY, "LastRunExitCode").data, 1603)
            self.assertEqual(prefix.reg_query(PRODUCT_KEY, "LastRunLog").data.lower(),
                             SETUP_LOG.lower())
            self.assertRegex(prefix.reg_query(PRODUCT_KEY, "LastRunTime").data,
                             r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
            self.assertEqual(prefix.reg_query(PRODUCT_KEY, "LastRunReason").data,
                             "the run completed with failures (see above)")

    def test_a_refused_run_leaves_the_key_as_it_was(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            # A higher version's key, with a record of its own.
            prefix.reg_add(PRODUCT_KEY, "TLKVersion", 5601, type="REG_DWORD")
            prefix.reg_add(PRODUCT_KEY, "LastRunExitCode", 0, type="REG_DWORD")
            before = prefix.reg_export(PRODUCT_KEY)
            process = start_with_exit_code(prefix, SETUP, ["/FullSilent"])
            try:
                # The higher version's notice waits for OK even in full-silent mode.
                press_dialog_button(prefix, TITLE)
            finally:
                code = finish_with_exit_code(prefix, process, timeout=60)
            self.assertEqual(code, 1638, setup_log_runs(prefix)[-1])
            self.assertEqual(prefix.reg_export(PRODUCT_KEY), before)


if __name__ == "__main__":
    unittest.main()
