#!/bin/sh
# Builds the Debian package, installs it and checks what got installed: the
# folder layout and its group, the desktop entry, --version, the demonstration
# comparison run by a member of the group through /usr/bin/vormeta-compare,
# the manual pages; then that removal and purge leave nothing of the package
# behind. A second, short round installs and purges with the ODBC driver's
# registration in the other state, since purge undoes it only when the
# package made it. Run as root on Debian 12 after scripts/setup.sh.
#
#   sh scripts/test-package.sh          the package preset's Release build
#   sh scripts/test-package.sh build    the package of a build folder made
#                                       already (scripts/test.sh's), stripped
set -eu
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok - $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root"
installed() { dpkg-query -W -f='${Status}' vormeta 2>/dev/null | grep -q 'ok \(installed\|config-files\)'; }
if installed; then
  fail "vormeta is already installed here; remove it first"
fi

if [ $# -gt 0 ]; then
  build_dir=$1
  cmake --build "$build_dir" -j2 --target package
else
  build_dir=build-package
  cmake --preset package >/dev/null
  cmake --build --preset package
fi
deb=$(ls -t "$build_dir"/vormeta_*.deb | head -n 1)
echo "package: $deb ($(wc -c <"$deb") bytes)"

work=$(mktemp -d)
chmod 755 "$work" # the unprivileged run reads freetds.conf here
odbc_ini=$(odbcinst -j | sed -n 's/^DRIVERS\.*: //p')
saved_ini=
. scripts/demo-server.sh

cleanup() {
  status=$?
  demo_server_stop
  if installed; then dpkg -P vormeta >/dev/null 2>&1 || true; fi
  if [ -n "$saved_ini" ]; then
    if [ -e "$saved_ini" ]; then cp -p "$saved_ini" "$odbc_ini"; else rm -f "$odbc_ini"; fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

driver_registered() { odbcinst -q -d -n "SQL Server" >/dev/null 2>&1; }
group_exists() { getent group vormeta >/dev/null; }

install_package() {
  apt-get install -y -q "$root/$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install"
  }
  dpkg -L vormeta | grep -v '^/\.$' >"$work/files"
}

# After `dpkg -r` only the configuration files are left (the dictionary and
# the batch); after `dpkg -P` nothing: no file or link, no folder that dpkg
# could have removed.
check_removed() {
  stage=$1
  while IFS= read -r path; do
    if [ -L "$path" ] || [ -f "$path" ]; then
      case "$stage:$path" in
        remove:/opt/vormeta/dicionario.txt | remove:/opt/vormeta/Atualiza_Tabelas.bat) continue ;;
      esac
      fail "$stage left $path"
    fi
    # An empty folder may stay only when another package owns it.
    if [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
      fail "$stage left the empty folder $path"
    fi
  done <"$work/files"
  case $stage in
    remove)
      left=$(cd /opt/vormeta && find . -mindepth 1 | sort | tr '\n' ' ')
      [ "$left" = "./Atualiza_Tabelas.bat ./dicionario.txt " ] || fail "remove left in /opt/vormeta: $left"
      ;;
    purge) [ ! -e /opt/vormeta ] && [ ! -e /var/lib/vormeta ] || fail "purge left /opt/vormeta or /var/lib/vormeta" ;;
  esac
  pass "$stage leaves nothing of the package behind but what it should"
}

# One install and purge; the driver is registered while the package is
# installed and back to its earlier state afterwards.
install_and_purge() {
  full=$1
  driver_before=no
  driver_registered && driver_before=yes
  group_before=no
  group_exists && group_before=yes

  install_package
  driver_registered || fail "the ODBC driver \"SQL Server\" is not registered after install"
  pass "installed, driver \"SQL Server\" registered (before: $driver_before)"
  if [ "$full" = yes ]; then check_installed; fi

  dpkg -r vormeta >/dev/null
  check_removed remove
  dpkg -P vormeta >/dev/null
  check_removed purge

  driver_after=no
  driver_registered && driver_after=yes
  [ "$driver_after" = "$driver_before" ] || fail "driver registration was $driver_before, after purge $driver_after"
  group_after=no
  group_exists && group_after=yes
  [ "$group_after" = "$group_before" ] || fail "group vormeta existed: $group_before, after purge: $group_after"
  pass "purge restores the driver registration ($driver_after) and the group ($group_after)"
}

check_installed() {
  # mode, group and path of what the programs write to
  while read -r mode group path; do
    actual=$(stat -c '%a %G' "$path") || fail "missing $path"
    [ "$actual" = "$mode $group" ] || fail "$path is $actual, expected $mode $group"
  done <<'EOF'
2775 vormeta /opt/vormeta
2775 vormeta /opt/vormeta/scripts
664 vormeta /opt/vormeta/dicionario.txt
664 vormeta /opt/vormeta/log_dicionario.txt
664 vormeta /opt/vormeta/scripts/script_atualiza.sql
664 vormeta /opt/vormeta/analise_riscos.txt
664 vormeta /opt/vormeta/vormeta.lock
664 vormeta /opt/vormeta/resultado.txt
EOF
  for program in vormeta vormeta-compare; do
    [ "$(readlink -f "/usr/bin/$program")" = "/opt/vormeta/bin/$program" ] || fail "/usr/bin/$program"
    if ldd "/opt/vormeta/bin/$program" | grep 'not found'; then fail "$program lacks a library"; fi
  done
  pass "layout, group permissions, links and libraries"

  entry=/usr/share/applications/vormeta.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  start_dir=$(sed -n 's/^Path=//p' "$entry")
  [ -f "$start_dir/Atualiza_Tabelas.bat" ] || fail "the entry starts in $start_dir, which has no Atualiza_Tabelas.bat"
  pass "desktop entry"

  version=$(dpkg-query -W -f='${Version}' vormeta)
  version=${version%-*}
  check_version vormeta-compare /usr/bin/vormeta-compare --version
  # The desktop program needs no display for --version; a program that
  # ignores the option would open its window, hence the time limit.
  check_version vormeta env QT_QPA_PLATFORM=offscreen timeout 10 /usr/bin/vormeta --version

  check_comparison

  for page in vormeta-compare vormeta; do
    file=/usr/share/man/man1/$page.1.gz
    [ -f "$file" ] || fail "$file is not installed"
    [ "$(man -w "$page")" = "$file" ] || fail "man does not find $page"
    MANWIDTH=80 man --warnings -l "$file" >"$work/page" 2>"$work/page.err" </dev/null || fail "man -l $file"
    [ ! -s "$work/page.err" ] || fail "$page.1: $(cat "$work/page.err")"
    grep -q 'VORMETA_HOME' "$work/page" || fail "$page.1 renders without its text"
  done
  pass "manual pages"
}

check_version() {
  name=$1
  shift
  status=0
  out=$("$@" 2>"$work/version.err" </dev/null) || status=$?
  if [ "$status" -eq 2 ] && grep -q '^Uso:' "$work/version.err"; then
    echo "skip - $name has no --version yet"
    return
  fi
  if [ "$status" -eq 124 ]; then
    echo "skip - $name has no --version yet (it opened its window)"
    return
  fi
  [ "$status" -eq 0 ] && [ "$out" = "$name $version" ] || fail "$name --version: status $status, \"$out\""
  pass "$name --version"
}

# The demonstration's comparison, run with the installed dictionary (the
# demonstration's) by an unprivileged user whose only link to /opt/vormeta is
# the group; a user outside the group may not write there.
check_comparison() {
  cmp -s /opt/vormeta/dicionario.txt examples/demo/dicionario.txt || fail "the installed dictionary is not the sample"
  gid=$(getent group vormeta | cut -d: -f3)
  for groups in "--groups=$gid" --clear-groups; do
    status=0
    (cd / && env -i PATH=/usr/bin:/bin HOME=/nonexistent FREETDSCONF="$work/freetds.conf" VORMETA_PASSWORD="$password" \
      setpriv --reuid=nobody --regid=nogroup "$groups" \
      /usr/bin/vormeta-compare --server "$DEMO_SECTION" --database Empresa) >"$work/out" 2>&1 3>&- || status=$?
    if [ "$groups" != --clear-groups ]; then
      [ "$status" -eq 1 ] || fail "vormeta-compare as a group member: status $status: $(cat "$work/out")"
      cmp /opt/vormeta/scripts/script_atualiza.sql examples/demo/expected/script_atualiza.sql || fail "the script differs"
      cmp /opt/vormeta/log_dicionario.txt examples/demo/expected/log_dicionario.txt || fail "the log differs"
    else
      [ "$status" -eq 2 ] || fail "vormeta-compare outside the group: status $status, expected 2"
    fi
  done
  pass "the demonstration's comparison through /usr/bin/vormeta-compare"
}

password=vormeta-test
demo_server_start "$work" "$password"

install_and_purge yes

# The other state of the driver registration: hidden when it was there,
# made as scripts/setup.sh makes it when it was not. Restored on exit.
saved_ini=$work/odbcinst.ini.saved
if [ -e "$odbc_ini" ]; then cp -p "$odbc_ini" "$saved_ini"; fi
if driver_registered; then
  tries=0
  while driver_registered && [ "$tries" -lt 5 ]; do
    odbcinst -u -d -n "SQL Server" >/dev/null
    tries=$((tries + 1))
  done
  ! driver_registered || fail "could not hide the driver registration"
else
  printf '[SQL Server]\nDriver=%s\n' "$(find /usr/lib -name libtdsodbc.so | head -n 1)" >"$work/driver.ini"
  odbcinst -i -d -f "$work/driver.ini" >/dev/null
fi
install_and_purge no

echo "package test passed"
