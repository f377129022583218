#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: Linux natively, the
# Windows build under Wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

status=0
run() { echo "== $*"; "$@" || status=1; }

run cmake --preset linux
run cmake --build --preset linux

# The other trees are built while the Linux tests run: those mostly wait (on windows, servers,
# timers), so the builds take the idle processors at the lowest priority, two jobs at a time, and
# never the time the tests ask for. Each tree's tests run once its build is done.
#   linux-asan: the unit tests with AddressSanitizer and UBSan;
#   linux-dev: the developer build, only the program and its one end-to-end test (a sample page
#     bundled from the page API's package prints through it), about 2.3 CPU-minutes of building;
#   linux-fuzz: every libFuzzer target, its corpus replayed and a few seconds of fuzzing (long
#     runs: scripts/fuzz.sh);
#   windows: the MinGW-w64 cross build, tested under Wine.
trees=(linux-asan linux-dev linux-fuzz windows)
mkdir -p build
for tree in "${trees[@]}"; do rm -f "build/$tree.built"; done
(
  for tree in "${trees[@]}"; do
    code=0
    { nice -n 19 cmake --preset "$tree" && nice -n 19 cmake --build --preset "$tree" -j2; } \
      >"build/$tree.build.log" 2>&1 || code=$?
    echo $code >"build/$tree.built"
  done
) &
builder=$!

run ctest --preset linux

# Waits for the background build of `tree`, shows its output, and fails if it failed.
built() {
  local tree=$1
  while [ ! -f "build/$tree.built" ]; do
    kill -0 $builder 2>/dev/null || break
    sleep 2
  done
  echo "== build of $tree"
  cat "build/$tree.build.log"
  [ "$(cat "build/$tree.built" 2>/dev/null)" = 0 ]
}
for tree in linux-asan linux-dev linux-fuzz; do
  if built $tree; then run ctest --preset $tree; else status=1; fi
done

# One persistent wineserver for all the Windows tests: each Wine start then costs milliseconds.
built windows || status=1
export WINEPREFIX=$PWD/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
run scripts/wine-prefix
wineserver -p >/dev/null 2>&1 </dev/null || true   # already running is fine
# The first program in a new prefix finishes setting it up; let that happen outside the tests' limits.
timeout 180 scripts/wine-run cmd /c exit >/dev/null 2>&1 || true
run ctest --preset windows
wineserver -k >/dev/null 2>&1 || true
wait $builder || true

if [ $status = 0 ]; then echo "all tests passed"; else echo "some tests FAILED"; fi
exit $status
