"""Small helpers the end-to-end drivers share: reporting checks, running a command, waiting."""
import os
import socket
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


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


# An xdg-open that records each call (its arguments and the opened file's SHA-256) as a JSON line.
RECORDER = r"""#!/usr/bin/env python3
import hashlib, json, sys
call = {"args": sys.argv[1:]}
try:
    with open(sys.argv[1], "rb") as f:
        call["sha256"] = hashlib.sha256(f.read()).hexdigest()
except (IndexError, OSError) as e:
    call["error"] = str(e)
with open(%r, "a") as f:
    f.write(json.dumps(call) + "\n")
"""


def recording_opener(folder, record):
    """Puts the recording xdg-open into `folder` (made here), writing its calls to `record`."""
    os.makedirs(folder)
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write(RECORDER % record)
    os.chmod(opener, 0o755)
