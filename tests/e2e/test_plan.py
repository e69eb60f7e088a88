"""Plans ("/Plan") of the real setup program under Wine: a plan run changes nothing on the machine
(its registry as both views show it, every file of drive C:, the restart list), starts and ends
no program, and says what the run would change; the same run made for real then changes exactly
that, apart from what the programs it starts do themselves.

Three machines: a clean one; one with three former editions (their tools running) and the
companion kits recorded; and one where the product is installed, for the plan of its removal.
A plan of an installation that a higher version refuses says so and plans nothing else.
"""

import fnmatch
import json
import re
import unittest
from pathlib import PureWindowsPath

from snapshots import SESSION_MANAGER, differences, show, snapshot
from test_startup_editions import FormerEditionsTest, reg_text
from wine_harness import (
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    SETUP_LOG,
    TEMP,
    UNINSTALLER,
    product_program,
    run_with_exit_code,
    running_programs,
    setup_log_runs,
    wait_until,
)

DEFAULT_PLAN = TEMP + r"\DUDiReza_Plan.txt"
PLAN_JSON = r"C:\plans\plan.json"
EXIT_REFUSED = 1638

# Wine's own traces, keys without values: user32 keeps its window metrics under "Temporary
# System Parameters", and crypt32 makes the empty "MY" stores of both users' views the first time a program
# opens one, as the removal step of every installation does; a plan opens it only where it is.
WINE_KEY_PATTERNS = [r"hkcu\software\wine\temporary system parameters*",
                     r"*\microsoft\systemcertificates", r"*\microsoft\systemcertificates\my*"]
# What the programs the run starts do themselves: the stand-ins' journal, the companion kits'
# folders, uninstall entries and service, the copies the kits' stand-in uninstallers leave to
# delete themselves (in the temporary folder of its own each kit's program gets, which then
# waits for the restart with them), and the COM servers' own registration (regsvr32 runs their
# DllRegisterServer). The plan says it leaves these out.
KITS = r"c:\program files (x86)"
UNINSTALL = r"hklm\software\microsoft\windows\currentversion\uninstall"
STARTED_PROGRAM_FILES = [r"c:\programdata\dudirezastandins*", TEMP.lower() + r"\sic*.tmp",
                         TEMP.lower() + r"\dudirezakit_*", KITS + r"\cfca*",
                         KITS + r"\gdcadudireza*"]
STARTED_PROGRAM_KEYS = [r"hklm\software\classes\clsid\*", r"hklm\software\classes\wow6432node*",
                        r"hklm\software\wow6432node\classes\clsid\*", UNINSTALL + r"\cfca*",
                        UNINSTALL + r"\cryptokit.tlk", UNINSTALL + r"\npcryptokit.tlk.*",
                        r"hklm\system\currentcontrolset\services\gdcatlkdaemon*"]
INSTALLATION_PROGRAMS = {"VLReg_pvbc.exe", "TLKUsbKeyTools.exe", "gdca_tlk_daemon.exe"}
# The run's records: its log and the plans.
RECORDS = {SETUP_LOG.lower(), PLAN_JSON.lower(), DEFAULT_PLAN.lower()}
# The outcome's values that hold the moment of their run.
TIME_VALUES = {(PRODUCT_KEY.lower(), "lastruntime")}


def plan_of(prefix, winpath):
    return json.loads(prefix.unix_path(winpath).read_text(encoding="utf-8"))


def matches(text, patterns):
    return any(fnmatch.fnmatchcase(text.lower(), pattern) for pattern in patterns)


ASIDE = re.compile(r"_@[0-9a-f]+\.tmp$", re.IGNORECASE)
# The folders a run makes for itself (its work folder, the self-delete helper's, the folder a
# file in use moves aside into, a kit program's TEMP) are named by 16 random hexadecimal digits,
# a plan's as much as a run's: compared as "#".
RANDOM_NAME = re.compile(r"(dudireza(?:removal|aside|kit)?_)[0-9a-f]{16}", re.IGNORECASE)


def without_random_names(text):
    return RANDOM_NAME.sub(r"\1#", text)
RESTART_LIST = (SESSION_MANAGER.lower(), "pendingfilerenameoperations")


def without_aside_names(changes):
    """The changes with the names of the copies moved aside (each run picks its own unique
    names) as "_@N.tmp", numbered in order."""
    renamed, count = {}, 0
    for item in sorted(changes, key=str):
        if item[0] == "file" and ASIDE.search(item[1]):
            count += 1
            renamed[("file", ASIDE.sub(f"_@{count}.tmp", item[1]))] = changes[item]
        elif item[0] == "file":
            renamed[("file", without_random_names(item[1]))] = changes[item]
        else:
            renamed[item] = changes[item]
    return renamed


def restart_entries(texts):
    """The restart list's (path, new path) pairs, the stand-ins' own entries left out and the
    names of copies moved aside as "_@.tmp"."""
    texts = list(texts) + [""] * (len(texts) % 2)
    pairs = []
    for source, target in zip(texts[0::2], texts[1::2]):
        if not source or matches(source.replace("\\??\\", ""), STARTED_PROGRAM_FILES):
            continue
        pairs.append((without_random_names(ASIDE.sub("_@.tmp", source.lower())),
                      without_random_names(ASIDE.sub("_@.tmp", target.lower()))))
    return tuple(pairs)


def planned_changes(plan):
    """The plan's outcome in the terms of a snapshot difference: {("file", path): exists after,
    ("key", key): exists after, ("value", key, name): (type, data) or None}, names in lower case.
    Files changed in place are kept apart: {path: size}."""
    changes, rewritten = {}, {}
    for file in plan["outcome"]["files"]:
        path = file["path"].lower()
        if file["before"] and file["after"] and not file["folder"]:
            rewritten[path] = file.get("size")
        else:
            changes[("file", path)] = file["after"]
    for key in plan["outcome"]["keys"]:
        changes[("key", key["key"].lower())] = key["after"]
    for value in plan["outcome"]["values"]:
        data = (value["type"], value["data"]) if value["after"] else None
        if (value["key"].lower(), value["name"].lower()) == RESTART_LIST and data:
            data = restart_entries(bytes.fromhex(data[1]).decode("utf-16-le").split("\0"))
        changes[("value", value["key"].lower(), value["name"].lower())] = data
    return changes, rewritten


def plan_data(value):
    """A snapshot's value as the plan's JSON gives it: a number, a text, or hex bytes."""
    type_name, data = value
    if type_name == "REG_DWORD":
        return (type_name, data)
    if type_name in ("REG_SZ", "REG_EXPAND_SZ"):
        return (type_name, data)
    return (type_name, data.hex() if isinstance(data, bytes) else data)


def real_changes(diff):
    """A snapshot difference in the same terms, the programs' own effects and Wine's left out.
    The 64-bit view's keys are the registry's own names (the 32-bit view's are the same keys
    under Wow6432Node)."""
    changes, rewritten = {}, {}
    for item, (old, new) in diff.items():
        if item[0] == "file":
            path = item[1].lower()
            if matches(path, STARTED_PROGRAM_FILES) or path in RECORDS:
                continue
            if old != "<none>" and new != "<none>" and new is not None:
                rewritten[path] = new.size
            else:
                changes[("file", path)] = new != "<none>"
            continue
        view, key = item[1], item[2].lower()
        if view == 32 or matches(key, STARTED_PROGRAM_KEYS):
            continue
        if item[0] == "key":
            if not matches(key, WINE_KEY_PATTERNS):
                changes[("key", key)] = new != "<none>"
        elif (key, item[3].lower()) == RESTART_LIST and new != "<none>":
            changes[("value", key, item[3].lower())] = restart_entries(new[1])
        else:
            changes[("value", key, item[3].lower())] = None if new == "<none>" else new
    return changes, rewritten


class PlanTestCase(unittest.TestCase):
    def context(self, prefix):
        runs = setup_log_runs(prefix)
        return "\n--- setup log ---\n" + (runs[-1] if runs else "")

    def assert_plan_changes_nothing(self, prefix, program, switches, expected_code):
        """Runs a plan (JSON) and a plan (text); asserts the machine is as it was, that no
        program was started or ended, and returns the JSON plan."""
        prefix.unix_path(PLAN_JSON).parent.mkdir(parents=True, exist_ok=True)
        before = snapshot(prefix)
        running = sorted(running_programs(prefix))
        journal = prefix.journal()
        plans = []
        for plan_switch, plan_path in (("/Plan=" + PLAN_JSON, PLAN_JSON), ("/plan", DEFAULT_PLAN)):
            code = run_with_exit_code(prefix, program, [plan_switch, *switches], timeout=120)
            self.assertEqual(code, expected_code, self.context(prefix))
            plans.append(prefix.unix_path(plan_path).read_text(encoding="utf-8"))
        after = snapshot(prefix)
        left = {item: change for item, change in differences(before, after).items()
                if not (item[0] == "file" and item[1].lower() in RECORDS)
                and not (item[0] == "key" and matches(item[2], WINE_KEY_PATTERNS))}
        self.assertEqual(left, {}, "the plan changed the machine:\n" + show(left))
        self.assertEqual(prefix.journal(), journal, "the plan started a program")
        self.assertEqual(sorted(running_programs(prefix)), running,
                         "the plan started or ended a program")
        plan = json.loads(plans[0])
        self.assertEqual(plan["exit code"], expected_code)
        self.assert_text_says_the_same(plans[1], plan)
        return before, plan

    def assert_text_says_the_same(self, text, plan):
        lines = [without_random_names(line) for line in text.splitlines()]
        self.assertTrue(lines[0].startswith("Plan of "), lines[:3])
        self.assertIn("Nothing was changed", text)
        self.assertIn("Programs the run starts are not run", text)
        for change in plan["changes"]:
            if change["target"].lower().endswith("\\lastruntime"):
                continue  # each plan has its own moment
            line = f"  {change['change']} {change['target']}"
            if change["detail"]:
                line += " " + change["detail"]
            self.assertIn(without_random_names(line), lines)
        self.assertRegex(lines[-2], r"^Summary: \d+ files placed or changed, ")
        self.assertEqual(lines[-1], f"Exit code: {plan['exit code']} ({plan['reason']})")

    def assert_plan_is_what_the_run_does(self, prefix, before, plan, program, switches,
                                         expected_code):
        code = run_with_exit_code(prefix, program, switches, timeout=120)
        self.assertEqual(code, expected_code, self.context(prefix))
        if program == UNINSTALLER:
            self.assertTrue(prefix.wait_idle(90), "programs of the removal still run")
        else:
            # The tools and the daemon start without the setup waiting for them.
            wait_until(lambda: INSTALLATION_PROGRAMS <= {entry.name for entry in
                                                         prefix.journal()},
                       timeout=20, what="the installation's programs")
        after = snapshot(prefix)
        real, real_rewritten = real_changes(differences(before, after))
        planned, planned_rewritten = planned_changes(plan)
        for item in list(real) + list(planned):
            if item[0] == "value" and item[1:] in TIME_VALUES:
                real.pop(item, None)
                planned.pop(item, None)
        # The values as the plan's JSON writes them.
        real = without_aside_names(
            {item: (plan_data(value) if item[0] == "value" and value and
                    item[1:] != RESTART_LIST else value) for item, value in real.items()})
        planned = without_aside_names(planned)
        planned = {item: (tuple(value) if isinstance(value, list) else value)
                   for item, value in planned.items()}
        missing = {item: real[item] for item in real if item not in planned}
        extra = {item: planned[item] for item in planned if item not in real}
        differing = {item: (planned[item], real[item]) for item in real
                     if item in planned and planned[item] != real[item]}
        report = ("\nmade but not planned:\n" + "\n".join(f"  {i}: {v}" for i, v in
                                                          sorted(missing.items(), key=str))
                  + "\nplanned but not made:\n" + "\n".join(f"  {i}: {v}" for i, v in
                                                            sorted(extra.items(), key=str))
                  + "\nplanned otherwise:\n" + "\n".join(f"  {i}: {v}" for i, v in
                                                         sorted(differing.items(), key=str)))
        self.assertEqual((missing, extra, differing), ({}, {}, {}), report)
        # Every file the run rewrote in place, the plan rewrites, with the same size.
        for path, size in real_rewritten.items():
            self.assertEqual(planned_rewritten.get(path), size, path)
        return after


class CleanMachinePlanTest(PlanTestCase):
    def test_the_plan_of_an_installation_is_what_the_installation_then_does(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            before, plan = self.assert_plan_changes_nothing(prefix, SETUP, [], 0)
            steps = [change["step"] for change in plan["changes"]]
            self.assertEqual(steps[0], "StageWorkFolder")
            self.assertIn("InstallProduct", steps)
            started = [change["target"] for change in plan["changes"]
                       if change["change"] == "start program"]
            self.assertIn(f'"{PROGRAM_FOLDER}\\TLKUsbKeyTools.exe"', started)
            self.assertGreater(plan["summary"]["files placed or changed"], 20)
            self.assert_plan_is_what_the_run_does(prefix, before, plan, SETUP, ["/FullSilent"],
                                                  0)


class FormerEditionsPlanTest(PlanTestCase):
    def test_the_plan_ends_the_former_tools_only_on_paper_and_removes_the_editions(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            FormerEditionsTest.seed(FormerEditionsTest, prefix)
            editions = FormerEditionsTest.EDITIONS
            tools = {tool.lower() for _, _, _, tool, *_ in editions}
            for _, _, folder, tool, *_ in editions:
                prefix.start(rf"C:\Program Files\{folder}\{tool}")
            wait_until(lambda: tools <= set(running_programs(prefix)), timeout=10,
                       what="the former editions' tools running")
            before, plan = self.assert_plan_changes_nothing(prefix, SETUP, ["/FullSilent"], 0)
            ended = {PureWindowsPath(change["target"].split(" ")[0]).name.lower()
                     for change in plan["changes"] if change["change"] == "end process"}
            self.assertTrue(tools <= ended, plan["changes"])
            started = " ".join(change["target"] for change in plan["changes"]
                               if change["change"] == "start program")
            self.assertIn(r"\toolkit_uninstaller.exe", started)
            self.assertIn(r"\certchain_uninstaller.exe", started)
            for key, *_ in editions:
                self.assertIn(("key", key.lower()), planned_changes(plan)[0])
            self.assert_plan_is_what_the_run_does(prefix, before, plan, SETUP, ["/FullSilent"],
                                                  0)
            self.assertEqual(tools & set(running_programs(prefix)), set())


class RemovalPlanTest(PlanTestCase):
    def test_the_plan_of_a_removal_is_what_the_removal_then_does(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            code = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=120)
            self.assertEqual(code, 0, self.context(prefix))
            wait_until(lambda: INSTALLATION_PROGRAMS <= {entry.name for entry in
                                                         prefix.journal()},
                       timeout=20, what="the installation's programs")
            # The tools the installation started run on; the removal ends them.
            before, plan = self.assert_plan_changes_nothing(prefix, UNINSTALLER, [], 0)
            self.assertIn("removal", plan["plan"])
            started = [change["target"] for change in plan["changes"]
                       if change["change"] == "start program"]
            self.assertTrue(any("rundll32" in target.lower() for target in started), started)
            self.assert_plan_is_what_the_run_does(prefix, before, plan, UNINSTALLER,
                                                  ["/FullSilent"], 0)


class RefusedPlanTest(PlanTestCase):
    def test_a_plan_refused_by_a_higher_version_plans_nothing_else(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            prefix.reg_import(reg_text(PRODUCT_KEY, [("TLKVersion", 5601)]))
            _, plan = self.assert_plan_changes_nothing(prefix, SETUP, ["/FullSilent"],
                                                       EXIT_REFUSED)
            self.assertEqual([change["change"] for change in plan["changes"]], ["ask"],
                             plan["changes"])
            self.assertIn("higher version", plan["changes"][0]["target"])
            self.assertEqual(plan["outcome"], {"files": [], "keys": [], "values": []})
            self.assertEqual(prefix.reg_query(PRODUCT_KEY, "TLKVersion").data, 5601)
            self.assertIsNone(prefix.reg_query(SESSION_MANAGER, "PendingFileRenameOperations"))


if __name__ == "__main__":
    unittest.main()
