#!/usr/bin/env bash
# Restores the pinned WebView2 SDK NuGet package into third_party/webview2/packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/.*Microsoft.Web.WebView2" Version="\[\(.*\)\]".*/\1/p' "$here/restore.csproj")
pkg="$here/packages/microsoft.web.webview2/$version"
if [ -f "$pkg/build/native/include/WebView2.h" ]; then
  exit 0
fi
echo "setup: restoring the WebView2 SDK $version"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$here/restore.csproj" --nologo -v quiet >/dev/null
test -f "$pkg/build/native/include/WebView2.h"
