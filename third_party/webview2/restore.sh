#!/usr/bin/env bash
# Restores the NuGet packages of the Windows build (the WebView2 SDK among them).
exec "$(cd "$(dirname "$0")/.." && pwd)/restore.sh" "$@"
