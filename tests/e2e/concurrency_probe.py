"""Wine prefixes at work side by side, as the Wine layer runs them two at a time: each worker makes
prefix after prefix from the template, as the tests do (Prefix), and starts programs in it; the
probe counts the starts that fail (CreateProcess refused inside Wine, a program ending before
its first line) and keeps Wine's own trace of each failed start.

    cd tests/e2e && python3 concurrency_probe.py [--workers 2] [--prefixes 10] [--starts 5]
                                                  [--setup] [--trace CHANNELS]

Each start is exit_code.exe starting cmd.exe inside the prefix (a program started from Linux,
which starts another inside Wine); with --setup each prefix also installs and removes the
product full-silent (the programs it starts: registration servers, tools, kits, the self-delete
helper). With --trace (default +process,+loaddll,+server when given without a value) every start
runs under that WINEDEBUG, its trace written beside the start's output in the prefix's folder; a
prefix where a start failed is kept with its traces and named in the report. Ends 1 when a start
failed. Measured figures are printed, never asserted: this is a tool, not a test.
"""

import argparse
import multiprocessing
import os
import subprocess
import sys
import time

from wine_harness import (SETUP, Prefix, ensure_template, helper_program, product_program,
                          run_with_exit_code)

PROGRAM = r"C:\windows\system32\cmd.exe"


def start_once(prefix: Prefix, trace: str):
    """One start; None when it went as it should, else what went wrong."""
    if trace:
        prefix.env["WINEDEBUG"] = trace
    try:
        result = prefix.run(helper_program("exit_code.exe"), [PROGRAM, "/c", "exit 3"],
                            timeout=120)
    finally:
        prefix.env["WINEDEBUG"] = "-all"
    if result.returncode == 0 and "exitcode=3" in result.stdout:
        return None
    return (f"exit {result.returncode}, stdout {result.stdout.strip()!r}, "
            f"stderr (last lines) {result.stderr.strip().splitlines()[-3:]!r}")


def worker(index: int, options, queue) -> None:
    failures = []
    starts = 0
    started = time.monotonic()
    for number in range(options.prefixes):
        server = None
        with Prefix(options.lang) as prefix:
            if options.trace:
                # The server's half of the trace (+server) goes to the server's own output: a
                # server in the foreground, its output in a file beside the starts'.
                prefix.kill()
                (prefix.root / "io").mkdir(exist_ok=True)
                with open(prefix.root / "io" / "server.err", "wb") as server_log:
                    server = subprocess.Popen(
                        ["wineserver", "-f", "-p60"], env=prefix.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=server_log)
            if options.setup:
                prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            failed_here = False
            for _ in range(options.starts):
                starts += 1
                failure = start_once(prefix, options.trace)
                if failure:
                    failed_here = True
                    failures.append(f"prefix {number}, start {starts}: {failure} "
                                    f"(trace in {prefix.root / 'io'})")
            if options.setup:
                for program in (SETUP, r"C:\Program Files\DUDireza\Uninstall.exe"):
                    starts += 1
                    code = run_with_exit_code(prefix, program, ["/FullSilent"], timeout=300)
                    if code not in (0, 3010):
                        failed_here = True
                        failures.append(f"prefix {number}: {program} ended {code}")
            if failed_here and options.trace:
                prefix.keep = True
        if server is not None:
            server.wait(timeout=60)
    queue.put((index, starts, failures, time.monotonic() - started))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--prefixes", type=int, default=10, help="prefixes per worker")
    parser.add_argument("--starts", type=int, default=5, help="starts per prefix")
    parser.add_argument("--setup", action="store_true",
                        help="also install and remove the product in each prefix")
    parser.add_argument("--trace", nargs="?", const="+process,+loaddll,+server", default="")
    parser.add_argument("--lang", default="en_US.UTF-8")
    options = parser.parse_args()
    ensure_template(options.lang)
    helper_program("exit_code.exe")
    if options.setup:
        product_program("DUDiRezaSetup.exe")
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=worker, args=(index, options, queue))
               for index in range(options.workers)]
    begun = time.monotonic()
    for process in workers:
        process.start()
    results = sorted(queue.get() for _ in workers)
    for process in workers:
        process.join()
    failed = 0
    for index, starts, failures, seconds in results:
        print(f"worker {index}: {len(failures)} of {starts} starts failed ({seconds:.0f} s)")
        for failure in failures:
            print(f"  {failure}")
        failed += len(failures)
    print(f"{options.workers} workers side by side: {time.monotonic() - begun:.0f} s, "
          f"load {os.getloadavg()[0]:.1f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
