#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: Linux natively, the
# Windows build under Wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

status=0
run() { echo "== $*"; "$@" || status=1; }

run cmake --workflow --preset linux
run cmake --workflow --preset linux-asan
# The developer build: only the program and its one end-to-end test (a sample page bundled from the
# page API's package prints through it): about 2.3 CPU-minutes of building (56 s on 3 cores) and 15 s of test.
run cmake --workflow --preset linux-dev
# Every libFuzzer target: its corpus replayed and a few seconds of fuzzing (long runs: scripts/fuzz.sh).
run cmake --workflow --preset linux-fuzz

# One persistent wineserver for all the Windows tests: each Wine start then costs milliseconds.
cmake --preset windows >/dev/null && cmake --build --preset windows || status=1
export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
run scripts/wine-prefix
wineserver -p >/dev/null 2>&1 </dev/null || true   # already running is fine
# The first program in a new prefix finishes setting it up; let that happen outside the tests' limits.
timeout 180 scripts/wine-run cmd /c exit >/dev/null 2>&1 || true
run ctest --preset windows
wineserver -k >/dev/null 2>&1 || true

if [ $status = 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
