#!/bin/sh
# Signs one Windows executable in place with Authenticode:
#   authenticode-sign.sh PKCS12_FILE EXECUTABLE
# The PKCS#12 file's password, if it has one, comes from QUORVANE_AUTHENTICODE_PASSWORD.
set -eu
pkcs12=$1
file=$2
signed="$file.signed"
rm -f "$signed"
if [ -n "${QUORVANE_AUTHENTICODE_PASSWORD:-}" ]; then
  # Through a file, not the command line, so the password never shows in the process list.
  passfile=$(mktemp)
  trap 'rm -f "$passfile"' EXIT
  printf '%s' "$QUORVANE_AUTHENTICODE_PASSWORD" > "$passfile"
  osslsigncode sign -pkcs12 "$pkcs12" -readpass "$passfile" -h sha256 -n quorvane -in "$file" -out "$signed" >/dev/null
else
  osslsigncode sign -pkcs12 "$pkcs12" -h sha256 -n quorvane -in "$file" -out "$signed" >/dev/null
fi
mv -f "$signed" "$file"
