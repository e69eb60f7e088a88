"""Real faults around a running setup, under Wine, each case in a Wine prefix of its own.

- A library in the system directory that nobody can replace, move or delete (`chattr +i` on its
  Linux file): an installation over it ends 1603 and records 1603; it asks no restart that could
  not place the library either. With the fault lifted, the next installation ends 0.
- A full disk under the program folder (a small tmpfs over `Program Files`, seeded with the
  installed tree): the installation ends 1603 and records it, and no placed file is left cut
  off: each is the payload's, the one that stood there before, or absent. With room again, the
  next installation ends 0.
- The setup killed (SIGKILL, as a deployment tool ends a process it gave up on) at known points
  of a full-silent installation and of a removal: the killed run leaves no record that claims
  success, and running it again ends 0 (or 3010 and a restart).

After every case the machine must equal what one clean run leaves in a fresh prefix: its files
with their hashes, the registry in both views, the shortcuts as the shell reads them, the
services and the restart list. The clean installation and the clean removal are taken once for
the whole module.

`chattr` and mounting need root (and `chattr` an ext2/3/4 file system under the prefixes);
without them those cases are skipped, saying why.
"""

import contextlib
import fnmatch
import os
import re
import signal
import shutil
import subprocess
import time
import unittest
from pathlib import Path, PureWindowsPath
from typing import NamedTuple, Optional

from snapshots import differences, show, snapshot
from wine_harness import (
    JOURNAL_PATH,
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    REPO_ROOT,
    SETUP,
    SETUP_LOG,
    TEMP,
    UNINSTALLER,
    Prefix,
    can_make_immutable,
    can_mount,
    finish_with_exit_code,
    helper_program,
    immutable,
    payload_blob,
    pending_file_operations,
    product_program,
    run_with_exit_code,
    running_programs,
    setup_log_runs,
    sha256_of,
    start_with_exit_code,
    wait_until,
)

SYSTEM32 = r"C:\windows\system32"
PROGRAM_FILES = r"C:\Program Files"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\DUDiReza_V4"
RECORD = ("LastRunExitCode", "LastRunTime", "LastRunLog", "LastRunReason")
EXIT_FAILURES = 1603
EXIT_RESTART_REQUIRED = 3010
MANIFEST = REPO_ROOT / "product" / "payload_manifest.def"

# What an installation leaves running on its own, each started once per installation: the two
# tools and the daemon service the GDCA kit installs.
INSTALLATION_PROGRAMS = {"VLReg_pvbc.exe", "TLKUsbKeyTools.exe", "gdca_tlk_daemon.exe"}


def payload_files(set_name):
    """The file names of one set of the payload manifest, in the order the setup places them."""
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*\d+,\s*"([^"]+)"')
    return [match.group(2) for match in map(pattern.match, MANIFEST.read_text().splitlines())
            if match and match.group(1) == set_name]


# --------------------------------------------------------------------------------------------
# The machine as one clean run leaves it

# Left out of the comparison, because two machines that the same runs left differ there anyway:
# - the setup log and the stand-ins' journal: records of every run and program start made, which
#   a case makes more of than one clean run (what the runs placed is compared everywhere else);
RECORD_FILES = [SETUP_LOG, JOURNAL_PATH]
# - LastRunTime, the time the last run ended, and InstallDate, the day the installation ran (a
#   run after midnight gives the next day);
PER_RUN_VALUES = {"LastRunTime", "InstallDate"}
# - a shell link's bytes: the link keeps the file times of its target, which each placement sets
#   anew; what it holds (target, arguments, folder, icon, show command) is compared instead, as
#   linkinfo.exe reads it back;
# - after a removal and the restart, the copies the stand-in kit uninstallers leave in the
#   temporary folder to delete their own files: each marks its copy for deletion at the restart,
#   but two of them at once may lose a mark, since Wine does not update the restart list
#   atomically. They are the stand-ins' own, not the setup's.
STANDIN_COPIES = TEMP + r"\sic*.tmp"


def machine(prefix):
    """The prefix's state for comparison with a clean run's, with what differs per run left out
    (above)."""
    kept = {}
    for item, value in snapshot(prefix).items():
        if item[0] == "file":
            path = item[1]
            if path in RECORD_FILES or fnmatch.fnmatch(path.lower(), STANDIN_COPIES.lower()):
                continue
            if path.lower().endswith(".lnk") and value is not None:
                value = prefix.run(helper_program("linkinfo.exe"), [path]).stdout
        elif item[0] == "value" and item[3] in PER_RUN_VALUES:
            continue
        kept[item] = value
    return kept


def settle_installation(prefix, journal_before):
    """Waits for what an installation leaves to run on its own: the tools and the daemon it
    starts (each writes the stand-ins' journal), and the COM registrations it starts without
    waiting (regsvr32 has ended)."""
    wait_until(lambda: INSTALLATION_PROGRAMS <=
               {entry.name for entry in prefix.journal()[journal_before:]},
               timeout=30, what="the installation's programs")
    wait_until(lambda: "regsvr32.exe" not in running_programs(prefix), timeout=30,
               what="the end of the COM registrations")


def install(prefix, expected=0):
    """A full-silent installation that must end `expected`; returns once it has settled."""
    journal_before = len(prefix.journal())
    code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
    assert code == expected, f"the installation ended {code}:\n{last_run(prefix)}"
    if code in (0, EXIT_RESTART_REQUIRED):
        settle_installation(prefix, journal_before)


def removed_and_restarted(prefix):
    """Waits for the removal's programs to end (its self-delete helper, the kits' uninstallers),
    restarts, and returns the machine: what stays for good. (A removal leaves files of names
    drawn at random to the restart, the uninstaller moved aside and the self-delete helper's
    folder: after the restart, two removals compare whatever names they drew.)"""
    assert prefix.wait_idle(90), (f"programs of the removal still run: "
                                  f"{running_programs(prefix)}\n{last_run(prefix)}")
    prefix.restart()
    return machine(prefix)


def last_run(prefix):
    runs = setup_log_runs(prefix)
    return runs[-1] if runs else "(no run in the setup log)"


def crash_reports(prefix):
    """What tells of a program that crashed in the prefix: the setup log's own line, and Wine's
    report of an unhandled exception in the error output of the programs the test started (the
    programs they start inherit it). A crash also leaves Wine's debugger key, WINEDBG_KEY."""
    lines = [line for run in setup_log_runs(prefix) for line in run.splitlines()
             if "setup crashed" in line]
    for path in sorted((prefix.root / "io").glob("*.err"), key=lambda p: int(p.stem)):
        lines += [f"{path.name}: {line}" for line in path.read_text(errors="replace").splitlines()
                  if "Unhandled" in line or "starting debugger" in line]
    return lines


WINEDBG_KEY = ("key", None, r"HKCU\Software\Wine\WineDbg")

# The clean machines, or why they could not be taken.
_CLEAN = {}


def clean_machines():
    """The machine after one clean full-silent installation in a fresh prefix, and after the
    removal by its uninstaller and the restart that follows. Taken once: a failure to take them
    fails every case that compares with them, the same way."""
    if not _CLEAN:
        try:
            _CLEAN["machines"] = _take_clean_machines()
        except Exception as error:
            _CLEAN["failure"] = f"{type(error).__name__}: {error}"
    if "failure" in _CLEAN:
        raise AssertionError(f"no clean machines to compare with: {_CLEAN['failure']}")
    return _CLEAN["machines"]


def _take_clean_machines():
    with Prefix("en_US.UTF-8") as prefix:
        prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        install(prefix)
        installed = machine(prefix)
        code = run_with_exit_code(prefix, UNINSTALLER, ["/FullSilent"], timeout=180)
        assert code == 0, f"the clean removal ended {code}:\n{last_run(prefix)}"
        removed = removed_and_restarted(prefix)
        crashes = crash_reports(prefix)
        assert WINEDBG_KEY not in removed and not crashes, \
            "a program crashed in the clean runs:\n" + "\n".join(crashes)
        return installed, removed


class FaultTestCase(unittest.TestCase):
    def fresh_prefix(self):
        prefix = Prefix("en_US.UTF-8").__enter__()
        self.addCleanup(prefix.close)
        prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        return prefix

    def assert_machine(self, prefix, clean, what, state=None):
        diff = differences(clean, machine(prefix) if state is None else state)
        crashes = "".join(f"\n  {line}" for line in crash_reports(prefix))
        if diff:
            self.fail(f"{what} differs from a clean run's (before: the clean run; after: this "
                      f"case):\n{show(diff)}\ncrash reports:{crashes or ' none'}\n"
                      f"the last run:\n{last_run(prefix)}")

    def record(self, prefix):
        values = prefix.reg_export(PRODUCT_KEY).get(PRODUCT_KEY)
        if values is None:
            return None
        return {name: tuple(values[name]) for name in RECORD if name in values}

    def assert_record(self, prefix, code, reason):
        record = self.record(prefix)
        self.assertIsNotNone(record, last_run(prefix))
        self.assertEqual(record.get("LastRunExitCode"), ("REG_DWORD", code), last_run(prefix))
        self.assertEqual(record.get("LastRunReason"), ("REG_SZ", reason), last_run(prefix))
        self.assertRegex(record["LastRunTime"][1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")


# --------------------------------------------------------------------------------------------
# A library nobody can replace


class UnreplaceableLibrary(NamedTuple):
    # The bytes at the library's place when it is made immutable: None keeps the installed ones.
    earlier: Optional[bytes]


@unittest.skipIf(can_make_immutable(), can_make_immutable())
class UnreplaceableLibraryTest(FaultTestCase):
    LIBRARY = SYSTEM32 + r"\VLCSP_pvbc.dll"

    def check(self, case):
        prefix = self.fresh_prefix()
        install(prefix)
        library = prefix.unix_path(self.LIBRARY)
        if case.earlier is not None:
            library.write_bytes(case.earlier)
        standing = sha256_of(library)
        immutable(library, True)
        self.addCleanup(immutable, library, False)

        journal_before = len(prefix.journal())
        code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
        log = last_run(prefix)
        # The library cannot be placed, now or at a restart: the run says so, and asks for no
        # restart that could not place it either.
        self.assertEqual(code, EXIT_FAILURES, log)
        self.assertIn(f"could not place: {self.LIBRARY}", log)
        self.assert_record(prefix, EXIT_FAILURES, "the run completed with failures (see above)")
        self.assertEqual(pending_file_operations(prefix), [], log)
        self.assertEqual(sorted(p.name for p in prefix.unix_path(SYSTEM32).glob("_@*")), [], log)
        settle_installation(prefix, journal_before)
        prefix.restart()
        self.assertEqual(sha256_of(library), standing)

        immutable(library, False)
        install(prefix)
        self.assertEqual(sha256_of(library), sha256_of(payload_blob("VLCSP_pvbc.dll")))
        self.assert_machine(prefix, clean_machines()[0], "the installation after the fault")

    def test_the_installed_library(self):
        self.check(UnreplaceableLibrary(earlier=None))

    def test_an_earlier_library(self):
        self.check(UnreplaceableLibrary(earlier=b"MZ an earlier VLCSP_pvbc.dll"))


# --------------------------------------------------------------------------------------------
# A full disk under the program folder

@unittest.skipIf(can_mount(), can_mount())
class FullProgramFilesDiskTest(FaultTestCase):
    """An installation over an earlier one whose tools and uninstaller were smaller, on a disk
    with 1 MB left: the new CryptoKit.TLK.exe and Uninstall.exe do not fit."""

    ROOM = 1 << 20
    # Earlier, smaller versions of two files of the program folder.
    EARLIER = {"CryptoKit.TLK.exe": b"MZ an earlier CryptoKit.TLK.exe\n" * 2048,
               "Uninstall.exe": b"MZ an earlier uninstaller\n" * 2048}

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        prefix = cls.prefix
        prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        install(prefix)
        # Nothing of the prefix may hold a file under the folder while it is mounted over.
        prefix.kill()
        journal_before = len(prefix.journal())
        folder = prefix.unix_path(PROGRAM_FILES)
        seed = prefix.root / "program-files"
        subprocess.run(["cp", "-a", str(folder), str(seed)], check=True)
        for name, data in cls.EARLIER.items():
            (seed / "DUDireza" / name).write_bytes(data)
        cls.before = cls.program_folder(seed)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(folder)],
                       check=True)
        cls.addClassCleanup(cls.unmount, prefix, folder)
        subprocess.run(["cp", "-a", f"{seed}/.", str(folder)], check=True)
        usage = os.statvfs(folder)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        subprocess.run(["mount", "-o", f"remount,size={used + cls.ROOM}", str(folder)],
                       check=True)

        cls.code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
        cls.log = last_run(prefix)
        settle_installation(prefix, journal_before)
        cls.after = cls.program_folder(folder)
        cls.record_after = {name: prefix.reg_query(PRODUCT_KEY, name) for name in RECORD}
        cls.entry = prefix.reg_query(UNINSTALL_KEY, "QuietUninstallString")

        # What the run left on the small disk is what the machine holds: it goes back to the
        # real folder before the disk goes.
        prefix.kill()
        shutil.rmtree(seed)
        subprocess.run(["cp", "-a", str(folder), str(seed)], check=True)
        cls.unmount(prefix, folder)
        shutil.rmtree(folder)
        os.rename(seed, folder)

        cls.journal_before_second = len(prefix.journal())
        cls.second_code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)

    @staticmethod
    def unmount(prefix, folder):
        if os.path.ismount(folder):
            prefix.kill()
            subprocess.run(["umount", str(folder)], check=True)

    @staticmethod
    def program_folder(root):
        """{file name: (size, SHA-256)} of the program folder under a copy of Program Files."""
        folder = Path(root) / "DUDireza"
        return {path.name: (path.stat().st_size, sha256_of(path))
                for path in folder.iterdir() if path.is_file()}

    def test_the_run_ends_1603_and_records_it(self):
        self.assertEqual(self.code, EXIT_FAILURES, self.log)
        self.assertIn(f"could not place: {PROGRAM_FOLDER}\\CryptoKit.TLK.exe", self.log)
        self.assertEqual(self.record_after["LastRunExitCode"].data, EXIT_FAILURES)
        self.assertEqual(self.record_after["LastRunReason"].data,
                         "the run completed with failures (see above)")

    def test_no_placed_file_is_left_cut_off(self):
        whole = {name: sha256_of(payload_blob(name)) for name in payload_files("ProgramTools")}
        whole["Uninstall.exe"] = sha256_of(product_program("DUDiRezaSetup.exe"))
        for name in sorted(set(whole) | set(self.after)):
            with self.subTest(file=name):
                found = self.after.get(name)
                # Whole: the payload's, or the one that stood there; or absent.
                if found is not None and found != self.before.get(name):
                    self.assertEqual(found[1], whole.get(name),
                                     f"{name} is neither the payload's nor the one that stood "
                                     f"there: {found[0]} bytes where "
                                     f"{self.before.get(name, (None,))[0]} stood\n{self.log}")

    def test_the_uninstall_entry_names_an_uninstaller_that_is_there(self):
        # Else the product can no longer be removed: neither the program list nor a deployment
        # tool finds the program the entry names.
        self.assertEqual(self.entry, ("REG_SZ", f'"{UNINSTALLER}" /FullSilent'))
        self.assertIn("Uninstall.exe", self.after, f"the uninstaller that stood there is gone; "
                      f"before: {self.before.get('Uninstall.exe')}\n{self.log}")

    def test_with_room_again_the_next_run_leaves_the_clean_machine(self):
        self.assertEqual(self.second_code, 0, last_run(self.prefix))
        settle_installation(self.prefix, self.journal_before_second)
        self.assert_machine(self.prefix, clean_machines()[0], "the installation after the fault")


# --------------------------------------------------------------------------------------------
# The setup killed at known points


class KillPoint(NamedTuple):
    """Where a run is killed: as soon as its log shows `trigger`. The kill must land before the
    run writes `not_reached` into its log; `entry_left` is whether the uninstall entry stands
    then (an installation writes it, a removal deletes it, neither says so in the log). Else the
    kill did not land in the window the case means, and the case fails saying so: a case that
    waits for another line is needed, not another try."""

    trigger: str
    not_reached: str
    entry_left: bool
    # Whether the machine restarts between the kill and the next run.
    restart: bool = False


def kill_run_at(prefix, program, trigger, timeout=120):
    """Runs `program` full-silent and kills it (SIGKILL) as soon as the setup log shows
    `trigger` among this run's lines. Returns the killed run's log.

    The log is written line by line as the run goes; what the kill can miss is the work the run
    does between writing the line and the kill. So the watcher polls every half millisecond at a
    real-time priority, on the one processor that the setup's threads are bound to as soon as
    the setup is found: while the watcher looks, the setup does not run, and between two looks
    it gets half a millisecond. (Without the rights for either, the watcher looks as it can.)
    Each case checks from the log and the registry where the kill landed."""
    log = prefix.unix_path(SETUP_LOG)
    offset = log.stat().st_size if log.exists() else 0
    process = start_with_exit_code(prefix, program, ["/FullSilent"])
    name = PureWindowsPath(program).name
    needle = trigger.encode("cp1252")
    deadline = time.monotonic() + timeout
    pid = None
    text = b""
    with watching_first() as processor:
        while True:
            if log.exists():
                with open(log, "rb") as stream:
                    stream.seek(offset)
                    text = stream.read()
            if needle in text:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                finish_with_exit_code(prefix, process)
                raise AssertionError(f"the run never wrote {trigger!r}:\n{last_run(prefix)}")
            if pid is None:
                found = prefix.programs_named(name)
                pid = found[0] if found else None
                if pid is not None:
                    bind_to(pid, processor)
            time.sleep(0.0005 if pid is not None else 0.005)
        if pid is None:
            found = prefix.programs_named(name)
            assert found, f"{name} wrote {trigger!r}, but no program of that name runs"
            pid = found[0]
        os.kill(pid, signal.SIGKILL)
    finish_with_exit_code(prefix, process)
    # A program that the setup was starting when it was killed waits under Wine for ever for
    # its start to complete (on Windows it would run): the COM registrations, which a side
    # thread starts without waiting, while the program folder is placed. A registration ends
    # within a second; one still there then never started, and is ended (the next run
    # registers again).
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: not prefix.programs_named("regsvr32.exe"), timeout=2)
    prefix.end_programs_named("regsvr32.exe")
    return last_run(prefix)


@contextlib.contextmanager
def watching_first():
    """Runs the block on one processor at a real-time priority (SCHED_FIFO) where the machine
    allows it; yields that processor. Programs started meanwhile would inherit both."""
    affinity = os.sched_getaffinity(0)
    processor = min(affinity)
    os.sched_setaffinity(0, {processor})
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
        raised = True
    except OSError:
        raised = False
    try:
        yield processor
    finally:
        if raised:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
        os.sched_setaffinity(0, affinity)


def bind_to(pid, processor):
    """Binds every thread of a Linux process to one processor (threads it makes later inherit
    it). A thread that ended meanwhile is passed over."""
    with contextlib.suppress(OSError):
        for task in Path(f"/proc/{pid}/task").iterdir():
            with contextlib.suppress(OSError):
                os.sched_setaffinity(int(task.name), {processor})


class KilledRunTestCase(FaultTestCase):
    def kill(self, prefix, program, point):
        """Kills a run at the point and checks that the kill landed in its window; returns the
        killed run's log."""
        log = kill_run_at(prefix, program, point.trigger)
        self.assertIn(point.trigger, log)
        self.assertNotIn(point.not_reached, log,
                         f"the kill came too late: the run reached {point.not_reached!r}; wait "
                         f"for an earlier line than {point.trigger!r}\n{log}")
        self.assertEqual(prefix.reg_key_exists(UNINSTALL_KEY), point.entry_left,
                         f"the kill did not land where the case means: the uninstall entry "
                         f"{'is gone' if point.entry_left else 'stands'}; wait for another line "
                         f"than {point.trigger!r}\n{log}")
        self.assertNotIn("exit code", log)
        return log


class KilledInstallationTest(KilledRunTestCase):
    """A first installation killed, then run again."""

    def check(self, point):
        prefix = self.fresh_prefix()
        log = self.kill(prefix, SETUP, point)
        # No run before: no record may stand, above all none of the killed run saying 0.
        self.assertEqual(self.record(prefix) or {}, {}, log)
        if point.restart:
            prefix.restart()
        journal_before = len(prefix.journal())
        code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
        self.assertIn(code, (0, EXIT_RESTART_REQUIRED), last_run(prefix))
        settle_installation(prefix, journal_before)
        if code == EXIT_RESTART_REQUIRED:
            prefix.restart()
        self.assert_machine(prefix, clean_machines()[0], "the installation after the kill")

    def test_killed_after_staging(self):
        # The companion kits being set up from the work folder.
        self.check(KillPoint(trigger="step StageWorkFolder: end",
                             not_reached="step InstallProduct: start", entry_left=False))

    def test_killed_placing_the_system_libraries_then_restarted(self):
        # A first installation logs each library before it copies it, as one that was not there.
        self.check(KillPoint(trigger=rf'SetFileAttributesA("{SYSTEM32}\VLCSP_pvbc.dll")',
                             not_reached=PROGRAM_FOLDER, entry_left=False, restart=True))

    def test_killed_before_the_uninstall_entry(self):
        # The uninstaller, the last file of the program folder, being written.
        self.check(KillPoint(trigger=rf'SetFileAttributesA("{UNINSTALLER}")',
                             not_reached="step InstallProduct: end", entry_left=False))


class KilledRemovalTest(KilledRunTestCase):
    """A removal by the installed uninstaller killed; then the removal that the uninstall entry
    names (what a deployment tool runs) is run again, if the entry is still there."""

    def check(self, point):
        prefix = self.fresh_prefix()
        install(prefix)
        earlier = self.record(prefix)
        log = self.kill(prefix, UNINSTALLER, point)
        # The installation's record, or none once the product key is gone.
        self.assertIn(self.record(prefix), (earlier, None), log)
        if point.restart:
            prefix.restart()
        command = prefix.reg_query(UNINSTALL_KEY, "QuietUninstallString")
        if command is None:
            what = ("the machine after the killed removal (its uninstall entry gone, nothing "
                    "names a removal to run again)")
        else:
            self.assertEqual(command.data, f'"{UNINSTALLER}" /FullSilent')
            self.assertTrue(prefix.unix_path(UNINSTALLER).is_file(),
                            f"the uninstall entry names {UNINSTALLER}, which the killed removal "
                            f"did not leave: the removal cannot be run again\n{log}")
            code = run_with_exit_code(prefix, UNINSTALLER, ["/FullSilent"], timeout=180)
            self.assertIn(code, (0, EXIT_RESTART_REQUIRED), last_run(prefix))
            what = "the machine after the removal run again"
        self.assert_machine(prefix, clean_machines()[1], what, removed_and_restarted(prefix))

    def test_killed_ending_the_products_programs(self):
        # The product's own part just begun: everything still there.
        self.check(KillPoint(trigger="step UninstallProduct: start",
                             not_reached="step UninstallProduct: end", entry_left=True))

    def test_killed_running_the_kits_uninstallers(self):
        # The product's files and keys gone, the companion kits' turn: the uninstall entry and
        # its uninstaller stay until the last step, so the removal can be run again.
        self.check(KillPoint(trigger="step RunCompanionUninstallers(false): start",
                             not_reached="step RemoveUninstaller: start", entry_left=True))

    def test_killed_after_moving_the_uninstaller_aside_then_restarted(self):
        # The last step: the entry gone, the uninstaller the program folder's last file to go.
        self.check(KillPoint(trigger=rf"moved aside for deletion at restart: {UNINSTALLER}",
                             not_reached="step RemoveUninstaller: end", entry_left=False,
                             restart=True))


if __name__ == "__main__":
    unittest.main()
