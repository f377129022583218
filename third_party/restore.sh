#!/usr/bin/env bash
# Restores the pinned NuGet packages of the Windows build, each into the packages folder beside its
# project file: the WebView2 SDK (header and loader DLL) libsodium (its x64 DLL) and SQLite
# (its x64 e_sqlite3.dll). A no-op once
# every package is present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# project file, then the file that shows its package is present
wanted=(
  "webview2/restore.csproj" "microsoft.web.webview2/VERSION/build/native/include/WebView2.h"
  "libsodium/restore.csproj" "libsodium/VERSION/runtimes/win-x64/native/libsodium.dll"
  "sqlite/restore.csproj" "sqlite/VERSION/runtimes/win-x64/native/e_sqlite3.dll"
)
for ((i = 0; i < ${#wanted[@]}; i += 2)); do
  project="$here/${wanted[i]}"
  version=$(sed -n 's/.*PackageDownload Include="[^"]*" Version="\[\(.*\)\]".*/\1/p' "$project")
  marker="$(dirname "$project")/packages/${wanted[i + 1]/VERSION/$version}"
  [ -f "$marker" ] && continue
  echo "setup: restoring $(dirname "${wanted[i]}") $version from NuGet"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$project" --nologo -v quiet >/dev/null
  test -f "$marker"
done
