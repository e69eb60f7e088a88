"""Runs around a restart, under Wine: `wineboot -r` carries out the restart list
(PendingFileRenameOperations) as Windows does at its next start.

A removal that meets a product library held open without sharing leaves the library's deletion
for the restart (3010). An installation before that restart must keep what it places: the
deletion is taken out of the list, and a library that is still held gets its new copy beside it,
moved onto it at the restart (3010 again). A removal before the restart that an installation
asked for leaves nothing of the product once the restart is over. Entries of other programs stay
in the list byte for byte through all of it.

The product key records each run's outcome (LastRunExitCode, LastRunTime, LastRunLog).
"""

import fnmatch
import re
import unittest

from wine_harness import (
    Holder,
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    SETUP_LOG,
    UNINSTALLER,
    payload_blob,
    pending_file_operations,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    sha256_of,
)

SYSTEM32 = r"C:\windows\system32"
LIBRARY = SYSTEM32 + r"\VLCSP_pvbc.dll"
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
# Another program's entries: a deletion of a file whose name is outside every ANSI code page
# the tests use, and a move that replaces a file.
OTHER_ENTRIES = ["\\??\\C:\\Other\\\u8bc1\u4e66\u2603.tmp", "",
                 "\\??\\C:\\Other\\new.dll", "!\\??\\C:\\Other\\lib.dll"]

EXIT_RESTART_REQUIRED = 3010


def list_value(texts):
    """The restart list's bytes for these texts (UTF-16, each with its zero, and the list's)."""
    return b"".join(text.encode("utf-16-le") + b"\0\0" for text in texts) + b"\0\0"




class RestartTestCase(unittest.TestCase):
    def setUp(self):
        self.prefix = Prefix("en_US.UTF-8").__enter__()
        self.addCleanup(self.prefix.close)
        self.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        self.prefix.reg_import(
            f"[{SESSION_MANAGER.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\n"
            f'"PendingFileRenameOperations"=hex(7):{list_value(OTHER_ENTRIES).hex(",")}\n')
        self.library_bytes = sha256_of(payload_blob("VLCSP_pvbc.dll"))
        self.assert_other_entries_kept()

    def run_setup(self, program, code):
        result = run_with_exit_code(self.prefix, program, ["/FullSilent"], timeout=180)
        self.assertEqual(result, code, self.last_log())

    def last_log(self):
        runs = setup_log_runs(self.prefix)
        return runs[-1] if runs else ""

    def list_bytes(self):
        value = self.prefix.reg_query(SESSION_MANAGER, "PendingFileRenameOperations")
        return value.raw if value is not None else b""

    def assert_other_entries_kept(self):
        """The other program's two pairs stand first in the list, byte for byte."""
        self.assertTrue(self.list_bytes().startswith(list_value(OTHER_ENTRIES)[:-2]),
                        self.list_bytes())

    def pending_for_library(self):
        """The list's entries that would delete the library or move something onto it."""
        return [(path, new) for path, new in pending_file_operations(self.prefix)
                if LIBRARY.lower() in (path.lower(), new.lower())]

    def copies_waiting(self):
        return sorted(path.name for path in self.prefix.unix_path(SYSTEM32).glob("_@*"))

    def library(self):
        path = self.prefix.unix_path(LIBRARY)
        return sha256_of(path) if path.exists() else None

    def assert_last_run(self, code):
        exported = self.prefix.reg_export(PRODUCT_KEY)
        values = exported.get(PRODUCT_KEY, {})
        for name in ("LastRunExitCode", "LastRunTime", "LastRunLog"):
            self.assertIn(name, values, f"{exported}\n{self.last_log()}")
        self.assertEqual(values["LastRunExitCode"].type, "REG_DWORD")
        self.assertEqual(values["LastRunExitCode"].data, code)
        self.assertRegex(values["LastRunTime"].data, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertEqual(values["LastRunLog"].data.lower(), SETUP_LOG.lower())

    def removal_leaves_the_held_library_for_the_restart(self):
        """Installs, then removes with the library held: the removal's 3010 and the library's
        deletion in the list. Answers the holder, still holding."""
        self.run_setup(SETUP, 0)
        self.assert_last_run(0)
        holder = Holder(self.prefix, LIBRARY)
        self.run_setup(UNINSTALLER, EXIT_RESTART_REQUIRED)
        self.assertIn((LIBRARY.lower(), ""), [(path.lower(), new) for path, new in
                                      pending_file_operations(self.prefix)])
        self.assert_other_entries_kept()
        return holder


class ReinstallBeforeRestartTest(RestartTestCase):
    def test_holder_ended_then_reinstalled_keeps_the_library_through_the_restart(self):
        holder = self.removal_leaves_the_held_library_for_the_restart()
        holder.release()

        self.run_setup(SETUP, 0)
        self.assertIn('restart list: taken out "delete \\??\\C:\\windows\\system32\\'
                      'VLCSP_pvbc.dll"', self.last_log())
        self.assertEqual(self.pending_for_library(), [])
        self.assert_other_entries_kept()
        self.assert_last_run(0)

        self.prefix.restart()
        self.assertEqual(self.library(), self.library_bytes)

    def test_still_held_at_the_reinstallation_the_new_copy_lands_at_the_restart(self):
        holder = self.removal_leaves_the_held_library_for_the_restart()
        holder.release()
        # An older library of the same name, held again.
        self.prefix.unix_path(LIBRARY).write_bytes(b"an older library")
        old = self.library()
        holder = Holder(self.prefix, LIBRARY)
        try:
            self.run_setup(SETUP, EXIT_RESTART_REQUIRED)
        finally:
            holder.release()
        log = self.last_log()
        self.assertEqual(self.library(), old, log)
        waiting = self.copies_waiting()
        self.assertEqual(len(waiting), 1, log)
        self.assertEqual(sha256_of(self.prefix.unix_path(SYSTEM32 + "\\" + waiting[0])),
                         self.library_bytes)
        pending = [(path.lower(), new.lower()) for path, new in
                   pending_file_operations(self.prefix)]
        self.assertIn(((SYSTEM32 + "\\" + waiting[0]).lower(), LIBRARY.lower()), pending)
        self.assertNotIn((LIBRARY.lower(), ""), pending)
        self.assert_other_entries_kept()
        self.assertRegex(log, re.escape(f"a restart is needed to finish: {LIBRARY}"))
        self.assert_last_run(EXIT_RESTART_REQUIRED)

        self.prefix.restart()
        self.assertEqual(self.library(), self.library_bytes)
        self.assertEqual(self.copies_waiting(), [])


class RemovalBeforeRestartTest(RestartTestCase):
    def assert_nothing_of_the_product_after_the_restart(self):
        self.prefix.restart()
        self.assertIsNone(self.library())
        self.assertEqual(self.copies_waiting(), [])
        self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists())
        self.assertFalse(self.prefix.reg_key_exists(PRODUCT_KEY))

    def test_removal_with_the_library_held_then_restart(self):
        holder = self.removal_leaves_the_held_library_for_the_restart()
        holder.release()
        self.assert_nothing_of_the_product_after_the_restart()

    def test_installation_with_the_library_held_then_removal_then_restart(self):
        self.prefix.unix_path(LIBRARY).write_bytes(b"an older library")
        holder = Holder(self.prefix, LIBRARY)
        try:
            self.run_setup(SETUP, EXIT_RESTART_REQUIRED)
        finally:
            holder.release()
        self.assertEqual(len(self.copies_waiting()), 1, self.last_log())

        # The holder has ended: the removal takes the library and the waiting copy now, and
        # the move of the copy onto the library out of the list.
        self.run_setup(UNINSTALLER, 0)
        log = self.last_log()
        self.assertTrue(any(fnmatch.fnmatch(line, '*restart list: taken out "move *_@* -> '
                                            '!*VLCSP_pvbc.dll"*') for line in log.splitlines()),
                        log)
        self.assertEqual(self.pending_for_library(), [])
        self.assert_other_entries_kept()
        self.assert_nothing_of_the_product_after_the_restart()


if __name__ == "__main__":
    unittest.main()
