"""scripts/release.sh as the tests run it: configured for the stand-in hosts, the test certificate
authority and the test minisign key, with the test faults on."""
import os
import subprocess
import time

from support import check
from update_flow_e2e import APP_PORT, UPDATE_PORT

BASE_URL = "https://downloads.quorvane.test:%d/downloads/" % UPDATE_PORT
PKCS12_PASSWORD = "release password"


def release(source, fixtures, work, version, sumatra, extra=()):
    """Makes release `version` into work/<version>; its output goes to work/release-<version>.log."""
    out = os.path.join(work, version)
    cmd = [os.path.join(source, "scripts", "release.sh"), "--version", version,
           "--secret-key", os.path.join(fixtures, "minisign", "test.key"),
           "--public-key", os.path.join(fixtures, "minisign", "test.pub"),
           "--base-url", BASE_URL, "--sumatra", sumatra, "--out", out,
           "--notes", "Release %s." % version,
           "-D", "QUORVANE_VENDOR_DOMAIN=quorvane.test", "-D", "QUORVANE_APP_HOST=pos.quorvane.test",
           "-D", "QUORVANE_DOWNLOAD_HOST=downloads.quorvane.test", "-D", "QUORVANE_APP_PORT=%d" % APP_PORT,
           "-D", "QUORVANE_UPDATE_ENDPOINT=%slatest.json" % BASE_URL,
           "-D", "QUORVANE_TEST_CA_FILE=" + os.path.join(fixtures, "tls", "ca.pem"),
           # Test builds: a version can be made to fail at start on demand.
           "-D", "QUORVANE_TEST_FAULTS=ON"] + list(extra)
    started = time.monotonic()
    with open(os.path.join(work, "release-%s.log" % version), "w") as log:
        result = subprocess.run(cmd, stdout=log, stderr=subprocess.STDOUT,
                                env=dict(os.environ, QUORVANE_AUTHENTICODE_PASSWORD=PKCS12_PASSWORD))
    print("     release %s took %.0f s" % (version, time.monotonic() - started), flush=True)
    check(result.returncode == 0, "release.sh --version %s succeeds (see release-%s.log)" % (version, version))
    return out
