#!/bin/sh
# Installs everything that building, running and testing need, and registers
# FreeTDS's ODBC driver as "SQL Server". Safe to run again and again.
set -eu

packages="build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n
  unixodbc unixodbc-dev odbcinst tdsodbc freetds-bin
  libgtest-dev libgmock-dev googletest
  python3 sqlite3
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick fonts-liberation
  desktop-file-utils man-db python3-jsonschema"

. "$(dirname "$0")/debian-packages.sh"
# shellcheck disable=SC2086
install_missing_packages $packages

# Register FreeTDS's driver under the name the connection string uses.
driver=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -n 1)
[ -n "$driver" ] || { echo "libtdsodbc.so not found" >&2; exit 1; }
if ! odbcinst -q -d -n "SQL Server" >/dev/null 2>&1; then
  template=$(mktemp)
  printf '[SQL Server]\nDescription=FreeTDS ODBC driver\nDriver=%s\nUsageCount=1\n' "$driver" > "$template"
  sudo_if_needed odbcinst -i -d -f "$template"
  rm -f "$template"
fi
