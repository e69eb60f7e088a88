"""Snapshots of a Wine prefix's state, to compare before and after a run: the registry as 32-bit
and 64-bit programs see it, the services, the restart list and every file of drive C:."""

import codecs

from wine_harness import parse_reg_export

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"

# What is compared: the registry as 32-bit and 64-bit programs see it, the services, the
# pending operations, and drive C:.
SNAPSHOT_KEYS = [
    (r"HKLM\Software", 32),
    (r"HKLM\Software", 64),
    (r"HKCU\Software", None),
    (r"HKLM\System\CurrentControlSet\Services", None),
    (SESSION_MANAGER, None),
]


def snapshot(prefix):
    """{("key", view, key): None, ("value", view, key, name): (type, data), ("file", path):
    FileInfo or None for a folder} of the whole compared state. The exports run side by side
    while the files are read: most of a snapshot's time is Wine's reg writing them."""
    exports = []
    for index, (root, view) in enumerate(SNAPSHOT_KEYS):
        target = prefix.root / f"snapshot-{index}.reg"
        switch = [f"/reg:{view}"] if view else []
        exports.append((view, target, prefix.start(
            "reg", ["export", root, "Z:" + str(target).replace("/", "\\"), "/y", *switch])))
    state = {("file", path): info for path, info in prefix.file_tree("C:\\").items()}
    for view, target, process in exports:
        result = prefix.finish(process, timeout=120)
        if result.returncode != 0:
            raise AssertionError(f"{process.description} failed: {result}")
        with codecs.open(target, "r", encoding="utf-16") as stream:
            exported = parse_reg_export(stream.read())
        target.unlink()
        for key, values in exported.items():
            state[("key", view, key)] = None
            for name, value in values.items():
                state[("value", view, key, name)] = tuple(value)
    return state


def differences(before, after):
    return {item: (before.get(item, "<none>"), after.get(item, "<none>"))
            for item in set(before) | set(after)
            if before.get(item, "<none>") != after.get(item, "<none>")}


def show(diff):
    return "\n".join(f"  {item}\n      before: {old}\n      after:  {new}"
                     for item, (old, new) in sorted(diff.items(), key=str))
