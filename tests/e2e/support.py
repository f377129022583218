"""Small helpers the end-to-end drivers share: reporting checks, running a command, waiting."""
import os
import subprocess
import tempfile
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


def private_home(prefix, **extra):
    """A fresh home folder for one run of the program, with its own data, cache and runtime folders,
    and the environment that points the program at it (plus `extra` variables)."""
    home = tempfile.mkdtemp(prefix=prefix)
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime, **extra)
    return home, env
