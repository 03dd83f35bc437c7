#!/bin/sh
# Installs everything that building, running and testing need, and registers
# FreeTDS's ODBC driver as "SQL Server". Safe to run again and again.
set -eu

packages="build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  unixodbc unixodbc-dev odbcinst tdsodbc freetds-bin
  libgtest-dev libgmock-dev googletest
  python3 sqlite3
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick fonts-liberation
  desktop-file-utils man-db python3-jsonschema"

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get -o DPkg::Lock::Timeout=300 update
  # shellcheck disable=SC2086
  sudo_if_needed apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends $missing
fi

# Register FreeTDS's driver under the name the connection string uses.
driver=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -n 1)
[ -n "$driver" ] || { echo "libtdsodbc.so not found" >&2; exit 1; }
if ! odbcinst -q -d -n "SQL Server" >/dev/null 2>&1; then
  template=$(mktemp)
  printf '[SQL Server]\nDescription=FreeTDS ODBC driver\nDriver=%s\nUsageCount=1\n' "$driver" > "$template"
  sudo_if_needed odbcinst -i -d -f "$template"
  rm -f "$template"
fi
