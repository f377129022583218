#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages and the
# machine's configured NuGet source. Quick and quiet when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build, both targets
  cmake ninja-build g++ pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libcups2-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsodium-dev libsqlite3-dev zlib1g-dev googletest
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  libpng-dev libturbojpeg0-dev  # pictures a page sends for raster receipts (Windows reads them with WIC)
  libudev-dev  # serial ports: device facts and their USB identity (Linux)
  # running and testing
  wine wine64 cups cups-client cups-daemon minisign nsis openssl python3 nodejs
  xvfb xauth xdotool openbox trayer x11-utils dbus dbus-x11 icoutils imagemagick
  at-spi2-core python3-gi gir1.2-atspi-2.0  # the tray menu's labels, read as a screen reader does
  iproute2  # end-to-end tests side by side, each in a network namespace of its own
  socat  # serial tests: linked pseudo-terminal pairs stand in for devices
  time  # /usr/bin/time, for the update benchmarks' memory figures
  tesseract-ocr tesseract-ocr-eng  # the tray tooltip read from the screen; receipts drawn from HTML read back
  zbar-tools qrencode  # receipts drawn from HTML: the QR code decoded; the test's QR codes
  clang-19 libclang-rt-19-dev  # libFuzzer targets (fuzz/)
  # packaging and releasing
  dpkg-dev lintian desktop-file-utils osslsigncode
  wixl msitools  # the MSI package and reading its tables back
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# npm (the page API's tools, the serial test's Web Serial library): a Node.js from elsewhere brings
# its own, which Debian's npm package would conflict with.
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# The WebView2 SDK, libsodium's and SQLite's Windows DLLs come from NuGet; restoring them is a no-op once present.
"$here/third_party/restore.sh"

# The page API's npm package: its build and test tools (TypeScript, esbuild), exactly as its lockfile pins them.
if [ ! -d "$here/page-api/node_modules" ] || [ "$here/page-api/package-lock.json" -nt "$here/page-api/node_modules/.package-lock.json" ]; then
  (cd "$here/page-api" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The Web Serial library the serial end-to-end test runs unchanged, from the npm registry at the
# version and integrity its lock file pins (the test itself runs without a network).
serial_library=$here/tests/e2e/serial/library
if [ ! -f "$serial_library/node_modules/@point-of-sale/webserial-receipt-printer/package.json" ]; then
  echo "setup: fetching the serial test's Web Serial library from npm"
  npm ci --prefix "$serial_library" --ignore-scripts --no-audit --no-fund >/dev/null
fi
