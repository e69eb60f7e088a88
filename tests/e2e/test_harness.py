"""The Wine harness and the helper programs do what the other end-to-end tests rely on: the
registry read back in both views and all value types, paths found as Windows finds them, file
snapshots, the stand-ins' journal, and each helper's documented behaviour under Wine."""

import os
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from wine_harness import (
    Prefix,
    parse_reg_export,
    helper_program,
)

RUN_TIMEOUT = 30


class RegExportParsingTest(unittest.TestCase):
    """Text as `reg export` writes it (UTF-16 decoded), parsed without Wine."""

    EXPORT = (
        "\ufeffWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\DUDireza]\r\n"
        '@="default text"\r\n'
        '"Quoted"="C:\\\\Program Files\\\\DUDireza\\\\ \\"x\\""\r\n'
        '"Count"=dword:0000002a\r\n'
        '"Blob"=hex:00,ff,10\r\n'
        '"Expand"=hex(2):25,00,41,00,25,00,00,00\r\n'
        '"Multi"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n'
        '"Big"=hex(b):01,00,00,00,00,00,00,80\r\n'
        '"Long"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n'
        "  17,18,19\r\n"
        '"Unterminated"=hex(1):41,00,42,00\r\n'
        '"Zh"="澜川银行"\r\n'
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\DUDireza\\Empty]\r\n"
    )

    def test_every_value_type_reads_back(self):
        tree = parse_reg_export(self.EXPORT)
        values = tree["HKLM\\Software\\DUDireza"]
        cases = [
            ("", ("REG_SZ", "default text")),
            ("Quoted", ("REG_SZ", 'C:\\Program Files\\DUDireza\\ "x"')),
            ("Count", ("REG_DWORD", 42)),
            ("Blob", ("REG_BINARY", b"\x00\xff\x10")),
            ("Expand", ("REG_EXPAND_SZ", "%A%")),
            ("Multi", ("REG_MULTI_SZ", ["a", "bc"])),
            ("Big", ("REG_QWORD", 0x8000000000000001)),
            ("Long", ("REG_BINARY", bytes(range(26)))),
            ("Unterminated", ("REG_SZ", "AB")),
            ("Zh", ("REG_SZ", "澜川银行")),
        ]
        for name, expected in cases:
            with self.subTest(value=name):
                self.assertEqual(values[name], expected)
        # The exported bytes stay visible.
        self.assertEqual(values["Zh"].raw, "澜川银行\0".encode("utf-16-le"))
        self.assertEqual(values["Unterminated"].raw, "AB".encode("utf-16-le"))

    def test_names_are_found_without_regard_to_case(self):
        tree = parse_reg_export(self.EXPORT)
        self.assertIn("hklm\\SOFTWARE\\dudireza\\empty", tree)
        self.assertEqual(tree["HKLM\\Software\\DUDireza\\Empty"], {})
        self.assertEqual(tree["HKLM\\software\\dudireza"]["count"], ("REG_DWORD", 42))
        self.assertNotIn("HKLM\\Software\\DUDireza\\Other", tree)


class PrefixTestCase(unittest.TestCase):
    LANG = "en_US.UTF-8"

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(cls.LANG)
        cls.prefix.__enter__()
        cls.addClassCleanup(cls.prefix.close)


class RegistryTest(PrefixTestCase):
    KEY = r"HKLM\Software\DUDiE2E"

    def test_values_round_trip_in_each_view(self):
        cases = [
            ("Text", "REG_SZ", "RUZadevo Dur Azavozo Rozu - ES(VL)"),
            ("Chinese", "REG_SZ", "澜川银行Key符管理工具"),
            ("Path", "REG_EXPAND_SZ", r"%ProgramFiles%\DUDireza"),
            ("Number", "REG_DWORD", 0x11223344),
            ("Bytes", "REG_BINARY", b"\x01\x00\xfe"),
            ("List", "REG_MULTI_SZ", ["one", "two"]),
            ("", "REG_SZ", "the default value"),
        ]
        for view in (32, 64):
            for name, type_name, data in cases:
                self.prefix.reg_add(self.KEY, name, data, type=type_name, view=view)
            values = self.prefix.reg_export(self.KEY, view=view)[self.KEY]
            for name, type_name, data in cases:
                with self.subTest(view=view, value=name):
                    self.assertEqual(values.get(name), (type_name, data))

    def test_the_32_bit_view_is_the_wow6432node_of_the_64_bit_one(self):
        key = r"HKLM\Software\DUDiE2EViews"
        self.prefix.reg_add(key, "Only32", "a", view=32)
        self.prefix.reg_add(key, "Only64", "b", view=64)
        self.assertIsNone(self.prefix.reg_query(key, "Only64", view=32))
        self.assertIsNone(self.prefix.reg_query(key, "Only32", view=64))
        self.assertEqual(
            self.prefix.reg_query(r"HKLM\Software\Wow6432Node\DUDiE2EViews", "Only32"),
            ("REG_SZ", "a"),
        )
        self.assertEqual(self.prefix.reg_query(key, "Only64"), ("REG_SZ", "b"))

    def test_missing_keys_and_values_and_deletion(self):
        key = r"HKLM\Software\DUDiE2EGone"
        self.assertFalse(self.prefix.reg_key_exists(key, view=32))
        self.assertEqual(self.prefix.reg_export(key, view=32), {})
        self.prefix.reg_import(
            "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\DUDiE2EGone\\Sub]\n"
            '"A"="1"\n"B"=dword:00000002\n'
        )
        self.assertEqual(
            set(self.prefix.reg_export(key, view=32)),
            {"HKLM\\Software\\DUDiE2EGone", "HKLM\\Software\\DUDiE2EGone\\Sub"},
        )
        self.assertIsNone(self.prefix.reg_query(key + r"\Sub", "C", view=32))
        self.assertTrue(self.prefix.reg_delete(key + r"\Sub", "A", view=32))
        self.assertIsNone(self.prefix.reg_query(key + r"\Sub", "A", view=32))
        self.assertEqual(self.prefix.reg_query(key + r"\Sub", "B", view=32), ("REG_DWORD", 2))
        self.assertTrue(self.prefix.reg_delete(key, view=32))
        self.assertFalse(self.prefix.reg_key_exists(key, view=32))
        self.assertFalse(self.prefix.reg_delete(key, view=32))


class FilesTest(PrefixTestCase):
    def test_windows_paths_are_found_without_regard_to_case(self):
        drive_c = self.prefix.path / "drive_c"
        cases = [
            (r"C:\WINDOWS\System32\KERNEL32.DLL", drive_c / "windows/system32/kernel32.dll"),
            (r"c:\users\public", drive_c / "users/Public"),
            (r"C:\Program Files\New Folder\x.txt", drive_c / "Program Files/New Folder/x.txt"),
        ]
        for winpath, expected in cases:
            with self.subTest(path=winpath):
                self.assertEqual(self.prefix.unix_path(winpath), expected.resolve())

    def test_snapshots_show_added_changed_and_removed_files(self):
        root = r"C:\snapshot"
        self.prefix.unix_path(root).mkdir()
        for name, text in (("keep.txt", "same"), ("change.txt", "old"), ("remove.txt", "x")):
            self.prefix.unix_path(rf"{root}\{name}").write_text(text)
        before = self.prefix.file_tree(root)
        self.prefix.unix_path(rf"{root}\change.txt").write_text("new")
        self.prefix.unix_path(rf"{root}\remove.txt").unlink()
        self.prefix.unix_path(rf"{root}\sub").mkdir()
        self.prefix.unix_path(rf"{root}\sub\added.txt").write_text("added")
        after = self.prefix.file_tree(root)
        self.assertEqual(set(after) - set(before), {rf"{root}\sub", rf"{root}\sub\added.txt"})
        self.assertEqual(set(before) - set(after), {rf"{root}\remove.txt"})
        changed = {path for path in set(before) & set(after) if before[path] != after[path]}
        self.assertEqual(changed, {rf"{root}\change.txt"})

    def test_journal_lines_split_into_name_pid_and_command_line(self):
        journal = self.prefix.unix_path(r"C:\ProgramData\DUDiRezaStandIns\journal.log")
        self.assertEqual(self.prefix.journal(), [])
        journal.parent.mkdir(parents=True)
        journal.write_bytes(
            b"regsvr32.exe|120|regsvr32 /s \"C:\\windows\\system32\\a.dll\"\r\n"
            b"tool.exe|7|tool.exe -x|y\r\n"
        )
        self.assertEqual(
            [tuple(entry) for entry in self.prefix.journal()],
            [
                ("regsvr32.exe", 120, 'regsvr32 /s "C:\\windows\\system32\\a.dll"'),
                ("tool.exe", 7, "tool.exe -x|y"),
            ],
        )


def processes_of(prefix_path):
    """The Linux processes (Wine's server among them) whose WINEPREFIX is prefix_path."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix_path}".encode() in environ:
            found.append(int(entry.name))
    return found


class ClosedPrefixTest(unittest.TestCase):
    def test_nothing_of_a_closed_prefix_runs_on(self):
        # A program still starting when the test ends its prefix: had the prefix's server
        # ended first, the program would have started a server of its own for the prefix
        # being deleted, one that no program ever reaches and that never ends.
        for _ in range(3):
            with Prefix() as prefix:
                prefix.start(helper_program("idle.exe"), ["30"])
                path = prefix.path
            self.assertEqual(processes_of(path), [])
            self.assertFalse(path.exists())


class AbandonedPrefixTest(unittest.TestCase):
    def test_prefixes_of_ended_test_processes_are_deleted_and_others_kept(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        with tempfile.TemporaryDirectory() as base:
            owners = {"dudi-wine-ended": str(ended.pid), "dudi-wine-running": str(os.getpid()),
                      "dudi-wine-kept": None}
            for name, owner in owners.items():
                (Path(base) / name / "prefix").mkdir(parents=True)
                if owner is not None:
                    (Path(base) / name / "owner.pid").write_text(owner)
            with mock.patch.dict(os.environ, {"DUDI_E2E_TMP": base}), Prefix() as prefix:
                remaining = {path.name for path in Path(base).iterdir()}
                self.assertEqual(
                    remaining, {"dudi-wine-running", "dudi-wine-kept", prefix.root.name}
                )


def shell_link(target, workdir, args, icon, icon_index, show_command, description):
    """The bytes of a .lnk file (the documented Shell Link binary format) with a local target
    path and the given strings, made independently of Wine's writer."""
    flags = 0x02 | 0x04 | 0x10 | 0x20 | 0x40 | 0x80  # link info, strings, Unicode
    clsid = bytes.fromhex("0114020000000000c000000000000046")
    header = struct.pack(
        "<I16sII24sIiIHHII", 0x4C, clsid, flags, 0x20, bytes(24), 0, icon_index, show_command,
        0, 0, 0, 0,
    )
    volume = struct.pack("<IIII", 0x11, 3, 0x1234ABCD, 0x10) + b"\0"
    base = target.encode("ascii") + b"\0"
    base_offset = 0x1C + len(volume)
    suffix_offset = base_offset + len(base)
    body = volume + base + b"\0"
    info = struct.pack("<IIIIIII", 0x1C + len(body), 0x1C, 1, 0x1C, base_offset, 0,
                       suffix_offset) + body
    strings = b"".join(
        struct.pack("<H", len(text)) + text.encode("utf-16-le")
        for text in (description, workdir, args, icon)
    )
    return header + info + strings + struct.pack("<I", 0)


class HelperProgramsTest(PrefixTestCase):
    def stop(self, stopfile, process):
        self.prefix.unix_path(stopfile).touch()
        return self.prefix.finish(process, timeout=RUN_TIMEOUT)

    def test_holder_keeps_a_file_from_being_renamed_or_deleted(self):
        source = helper_program("idle.exe")
        cases = [
            # open: no sharing at all, so even a rename is refused.
            ("open", r"C:\held\data.txt", "ren", r"C:\held\data.txt data2.txt"),
            # load: a mapped image can be renamed but not deleted, as on Windows.
            ("load", r"C:\held\library.dll", "del", r"C:\held\library.dll"),
        ]
        for index, (mode, path, command, operand) in enumerate(cases):
            with self.subTest(mode=mode):
                self.prefix.copy_in(source, path)
                stopfile = rf"C:\held\stop-{index}"
                holder = self.prefix.start(helper_program("holder.exe"), [mode, path, stopfile])
                try:
                    ready = self.prefix.wait_for_file(stopfile + ".ready", process=holder)
                    self.assertEqual(ready.read_text(), "holding")
                    self.prefix.run("cmd", ["/c", f"{command} {operand}"], timeout=RUN_TIMEOUT)
                    self.assertTrue(self.prefix.unix_path(path).exists(), "changed while held")
                finally:
                    released = self.stop(stopfile, holder)
                self.assertEqual(released.returncode, 0)
                self.prefix.run("cmd", ["/c", f"{command} {operand}"], timeout=RUN_TIMEOUT)
                self.assertFalse(self.prefix.unix_path(path).exists(), "unchanged when free")

    def test_holder_reports_what_it_cannot_hold(self):
        result = self.prefix.run(
            helper_program("holder.exe"), ["open", r"C:\no\such.txt", r"C:\stop"],
            timeout=RUN_TIMEOUT,
        )
        self.assertEqual(result.returncode, 1)
        self.assertIn("error 3", result.stderr)

    def test_mutex_holders_of_one_name_see_each_other(self):
        holders = []
        states = []
        try:
            for index, name in enumerate(["DUDiE2E_Mutex", "DUDiE2E_Mutex", "DUDiE2E_Other"]):
                stopfile = rf"C:\mutex-stop-{index}"
                process = self.prefix.start(helper_program("mutex_holder.exe"), [name, stopfile])
                holders.append((stopfile, process))
                states.append(
                    self.prefix.wait_for_file(stopfile + ".ready", process=process).read_text()
                )
        finally:
            results = [self.stop(stopfile, process) for stopfile, process in holders]
        self.assertEqual([result.returncode for result in results], [0, 0, 0])
        self.assertEqual(states, ["created", "already-exists", "created"])

    def test_idle_runs_until_ended_and_wait_idle_sees_it(self):
        self.prefix.copy_in(helper_program("idle.exe"), r"C:\browsers\QQBrowser.exe")
        process = self.prefix.start(r"C:\browsers\QQBrowser.exe")
        self.assertFalse(self.prefix.wait_idle(timeout=1))
        self.assertIsNone(process.poll())
        process.kill()
        process.wait()
        self.assertTrue(self.prefix.wait_idle(timeout=10))
        self.assertEqual(self.prefix.run(helper_program("idle.exe"), ["1"]).returncode, 0)

    def test_certs_seeds_and_lists_the_key_provider_of_each_certificate(self):
        seeds = [
            (["Velmura CSP for PVBC v2.0", "1", "1", "CN=First"],
             "CN=First|Velmura CSP for PVBC v2.0|1|1"),
            (["-", "1", "2", "CN=No provider"], "CN=No provider|-|1|2"),
            (["velmura csp for pvbc v1.0", "24", "2", "CN=Other, O=澜川银行"],
             "CN=Other, O=澜川银行|velmura csp for pvbc v1.0|24|2"),
            (["Velmura CSP for PVBC v2.0", "1", "1", "CN=First"],
             "CN=First|Velmura CSP for PVBC v2.0|1|1"),
        ]
        certs = helper_program("certs.exe")
        for args, _ in seeds:
            result = self.prefix.run(certs, ["seed", *args], timeout=RUN_TIMEOUT)
            self.assertEqual(result.returncode, 0, result)
        listed = self.prefix.run(certs, ["list"], timeout=RUN_TIMEOUT)
        self.assertEqual(listed.returncode, 0, listed)
        # Two identical seeds are two certificates.
        self.assertEqual(sorted(listed.stdout.splitlines()), sorted(line for _, line in seeds))

    def test_linkinfo_reads_a_shell_link(self):
        link = r"C:\users\Public\Desktop\澜川银行.lnk"
        self.prefix.unix_path(link).write_bytes(
            shell_link(
                target=r"C:\Program Files\DUDireza\KeyTool.exe",
                workdir=r"C:\Program Files\DUDireza",
                args="/tray",
                icon=r"C:\Program Files\DUDireza\KeyTool.exe",
                icon_index=2,
                show_command=7,
                description="澜川银行Key符管理工具",
            )
        )
        result = self.prefix.run(helper_program("linkinfo.exe"), [link], timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(
            result.values(),
            {
                "target": r"C:\Program Files\DUDireza\KeyTool.exe",
                "args": "/tray",
                "workdir": r"C:\Program Files\DUDireza",
                "icon": r"C:\Program Files\DUDireza\KeyTool.exe,2",
                "showcmd": "7",
                "description": "澜川银行Key符管理工具",
            },
        )


if __name__ == "__main__":
    unittest.main()
