#!/usr/bin/env python3
"""A kept Wine prefix that no longer runs programs, as one whose set-up was cut short on a loaded
machine, is made again before a test uses it rather than failing that test on every later run, and
the check leaves nothing running in it.

    test_prefix.py --work DIR
"""
import os
import subprocess
import sys

import test_installer as setup_test
from support import check


def run_cases(work, log):
    # What a cut-short set-up leaves: the registry is there, the system's libraries are not.
    prefix = os.path.join(work, "prefix")
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    for name in ("kernel32.dll", "kernelbase.dll", "ntdll.dll"):
        if os.path.exists(os.path.join(system32, name)):
            os.remove(os.path.join(system32, name))
    subprocess.run(["wineserver", "-k"], env=setup_test.env)
    broken = setup_test.wine("cmd", "/c", "exit")
    check(broken.returncode != 0, "the damaged prefix fails a trivial program (got %d)" % broken.returncode)

    setup_test.make_prefix(work)
    # Nothing of the check may outlive it: a server left behind would keep the caller from starting
    # its persistent one (exit code 2), and calls that capture their output would then hang on it.
    server = setup_test.start_server()
    check(server == 0, "after make_prefix the caller's persistent server starts (got %d)" % server)
    again = setup_test.wine("cmd", "/c", "exit")
    check(again.returncode == 0, "after make_prefix a trivial program runs (got %d: %s)"
          % (again.returncode, again.stderr.strip()[-300:]))
    check(os.path.isfile(os.path.join(prefix, "system.reg")), "the prefix has its registry again")


def main():
    return setup_test.run_with_options(("work",), run_cases)


if __name__ == "__main__":
    sys.exit(main())
