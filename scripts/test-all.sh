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
# Every libFuzzer target: its corpus replayed and a few seconds of fuzzing (long runs: scripts/fuzz.sh).
run cmake --workflow --preset linux-fuzz

# One persistent wineserver for all the Windows tests: each Wine start then costs milliseconds.
cmake --preset windows >/dev/null && cmake --build --preset windows || status=1
export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
run scripts/wine-prefix
wineserver -p >/dev/null 2>&1 </dev/null || true   # already running is fine
# One display for the whole phase: the Wine desktop (and its notification area) of the persistent
# server lives on the display of the program that first needed it, so a display per test would
# leave it on one that has gone once that test ends. The first program starts the prefix's services
# and its desktop there, outside the tests' limits and pipes.
run scripts/with-display --tray --share sh -c \
  'timeout 180 scripts/wine-run cmd /c exit >/dev/null 2>&1 </dev/null; ctest --preset windows'
wineserver -k >/dev/null 2>&1 || true

if [ $status = 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
