"""The setup log of a real run under Wine: its header, the run's steps as they
start and end, failed Windows calls with their error text, and the exit code
as the last line; "/LOG=path" moves it, and a later run appends to the file it
finds (its own account's). A temporary folder every user may write in (under
Wine, one whose Unix mode lets others write reads back with Everyone allowed to
change it) gets no log: it goes to the Windows folder's Logs."""
import os
import re
import unittest

from wine_harness import Prefix, product_program

SETUP = "DUDiRezaSetup.exe"


def read_log(prefix, winpath):
    path = prefix.unix_path(winpath)
    return path.read_bytes().decode("gbk", errors="replace") if path.exists() else ""


class SetupLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("zh_CN.UTF-8").__enter__()
        cls.result = cls.prefix.run(product_program(SETUP), ["/FullSilent"], timeout=300)
        cls.log = read_log(cls.prefix, r"C:\users\root\Temp\DUDiReza_Setup.log")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def test_header_names_the_run(self):
        self.assertRegex(self.log, r"==== setup started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
        self.assertIn("/FullSilent", self.log)
        self.assertRegex(self.log, r"module: .*DUDiRezaSetup\.exe")
        self.assertIn("run mode: full-silent; language: Simplified Chinese; 64-bit Windows: no",
                      self.log)

    def test_each_step_starts_and_ends_in_order(self):
        steps = re.findall(r"step (\S+): (start|end)", self.log)
        names = [name for name, what in steps if what == "start"]
        self.assertEqual(names, ["StopDaemonService", "StageWorkFolder", "StopProductPrograms",
                                 "RunCompanionUninstallers(true)", "RunCompanionSetups",
                                 "RemoveProductCertificates", "InstallProduct",
                                 "RunGdcaKit(true)", "FinishSideWork"])
        for name in names:
            self.assertIn((name, "end"), steps)

    def test_side_threads_end_before_the_exit_code(self):
        # Without a wizard the wait for the side threads follows the removal of the work
        # folder; every program start and shortcut they made is logged before it ends.
        lines = self.log.splitlines()
        removing = next(i for i, line in enumerate(lines) if "removing the work folder" in line)
        waited = lines.index(next(line for line in lines
                                  if line.endswith("step FinishSideWork: end")))
        self.assertLess(removing, waited)
        started = [i for i, line in enumerate(lines) if "] started: " in line]
        self.assertEqual(len(started), 7, self.log)
        self.assertLess(max(started), waited)
        links = [path for folder in (r"C:\ProgramData\Microsoft\Windows\Start Menu",
                                     r"C:\users\Public\Desktop")
                 for path in self.prefix.unix_path(folder).rglob("*.lnk")]
        self.assertEqual(len(links), 3, links)

    def test_answers_the_run_expects_are_no_failures(self):
        # No daemon service exists on a fresh machine: its opening fails, as the run expects,
        # and the line carries the error and its meaning all the same.
        self.assertRegex(self.log,
                         r'expected OpenServiceA\("GdcaTLKDaemon"\) error 1060: \S.*')
        # Every probe of a clean machine (editions, kits, Firefox, the restart list, files
        # not there to delete) is answered so: a FAILED line is one to read.
        self.assertEqual([line for line in self.log.splitlines() if " FAILED " in line], [])

    def test_last_line_is_the_exit_code(self):
        lines = [line for line in self.log.splitlines() if line.strip()]
        self.assertRegex(lines[-1], r"exit code 0: the run completed$")
        self.assertEqual(self.result.returncode, 0)


class LogSwitchTest(unittest.TestCase):
    def test_log_switch_chooses_the_file_and_runs_append(self):
        with Prefix("en_US.UTF-8") as prefix:
            for _ in range(2):
                prefix.run(product_program(SETUP), ["/LOG=C:\\logs\\setup.log", "/x", "/FS"],
                           timeout=300)
            # The folder does not exist: a log that cannot be written never
            # stops the program, and the run still completes.
            self.assertFalse(prefix.unix_path(r"C:\logs\setup.log").exists())
            prefix.run("cmd", ["/c", "mkdir", "C:\\logs"], timeout=60)
            for _ in range(2):
                result = prefix.run(product_program(SETUP), ["/LOG=C:\\logs\\setup.log", "/FS"],
                                    timeout=300)
                self.assertEqual(result.returncode, 0)
            log = read_log(prefix, r"C:\logs\setup.log")
            self.assertEqual(log.count("==== setup started"), 2)
            self.assertEqual(len(re.findall(r"exit code 0", log)), 2)
            self.assertIn("language: English", log)


class SharedTemporaryFolderTest(unittest.TestCase):
    def test_a_temporary_folder_every_user_may_write_in_gets_no_log(self):
        with Prefix("en_US.UTF-8") as prefix:
            temp = prefix.unix_path(r"C:\users\root\Temp")
            os.chmod(temp, 0o777)
            try:
                result = prefix.run(product_program(SETUP), ["/FS"], timeout=300)
            finally:
                os.chmod(temp, 0o755)
            log = read_log(prefix, r"C:\windows\Logs\DUDiReza_Setup.log")
            self.assertEqual(result.returncode, 0, log)
            self.assertFalse((temp / "DUDiReza_Setup.log").exists())
            self.assertIn(r"others may make files in the temporary folder C:\users\root\Temp "
                          "(S-1-1-0): no log goes there", log)
            self.assertRegex(log, r"exit code 0: the run completed")


if __name__ == "__main__":
    unittest.main()
