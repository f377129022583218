"""Small helpers the end-to-end drivers share: reporting checks, running a command, waiting."""
import subprocess
import time

# Every failed check, in order; a driver exits non-zero when any is here.
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def wait_for(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()
