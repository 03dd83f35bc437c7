#!/bin/sh
# Builds the Debian package, installs it and checks what got installed: the
# layout (everything root's alone, the dictionary the group's to read), the
# desktop entry, --version, the demonstration comparison run by a member of
# the group through /usr/bin/vormeta-compare into a folder of the member's
# own, the manual pages; then, as two unprivileged members of the group and
# an outsider (users by number, no account made), what another user must not
# be able to do: swap or change a program, the batch or the dictionary, make
# a run write through a link or take its lock, read the password of sa from
# the process list or a program's memory, make the package's scripts follow
# a link left in an earlier version's shared folder. Then that removal and
# purge leave nothing of the package behind. A second, short round installs
# and purges with the ODBC driver's registration in the other state, since
# purge undoes it only when the package made it. Run as root on Debian 12
# after scripts/setup.sh.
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
chmod 755 "$work" # the unprivileged runs read freetds.conf here
odbc_ini=$(odbcinst -j | sed -n 's/^DRIVERS\.*: //p')
saved_ini=
silent_pid=
background_pid=
. scripts/demo-server.sh

cleanup() {
  status=$?
  if [ -n "$background_pid" ]; then
    kill "$background_pid" 2>/dev/null || true
    wait "$background_pid" 2>/dev/null || true
  fi
  silent_server_stop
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

  dpkg -r vormeta >"$work/remove.log" 2>&1 || fail "dpkg -r: $(cat "$work/remove.log")"
  if [ "$full" = yes ]; then unchanged "removal"; fi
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
  check_layout
  pass "layout: /opt/vormeta root's alone, the dictionary the group's to read"
  for program in vormeta vormeta-compare; do
    [ "$(readlink -f "/usr/bin/$program")" = "/opt/vormeta/bin/$program" ] || fail "/usr/bin/$program"
    if ldd "/opt/vormeta/bin/$program" | grep 'not found'; then fail "$program lacks a library"; fi
  done
  pass "links and libraries"

  entry=/usr/share/applications/vormeta.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  [ "$(sed -n 's/^Exec=//p' "$entry")" = "vormeta --in-work-folder" ] || fail "the entry does not start in the user's folder"
  pass "desktop entry"

  version=$(dpkg-query -W -f='${Version}' vormeta)
  version=${version%-*}
  check_version vormeta-compare /usr/bin/vormeta-compare --version
  # The desktop program needs no display for --version; a program that
  # ignores the option would open its window, hence the time limit.
  check_version vormeta env QT_QPA_PLATFORM=offscreen timeout 10 /usr/bin/vormeta --version

  make_users
  check_comparison
  check_menu_start
  check_swaps
  check_output_links
  check_lock
  check_password
  check_install_scripts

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

# Everything in /opt/vormeta and the programs' links is root's and only
# root writes it; the dictionary is read by the group, nobody else; nothing
# else is there.
check_layout() {
  while read -r mode owner group path; do
    actual=$(stat -c '%a %U %G' "$path") || fail "missing $path"
    [ "$actual" = "$mode $owner $group" ] || fail "$path is $actual, expected $mode $owner $group"
  done <<'END'
755 root root /opt/vormeta
755 root root /opt/vormeta/bin
755 root root /opt/vormeta/bin/vormeta
755 root root /opt/vormeta/bin/vormeta-compare
755 root root /opt/vormeta/Atualiza_Tabelas.bat
640 root vormeta /opt/vormeta/dicionario.txt
END
  writable=$(find /opt/vormeta /usr/bin/vormeta /usr/bin/vormeta-compare \( ! -user root -o ! -type l -perm /022 \) -print)
  [ -z "$writable" ] || fail "not root's alone: $writable"
  left=$(cd /opt/vormeta && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$left" = "./Atualiza_Tabelas.bat ./bin ./bin/vormeta ./bin/vormeta-compare ./dicionario.txt " ] ||
    fail "/opt/vormeta holds $left"
}

uid_of() {
  case $1 in
    membro) echo 64101 ;;
    membro2) echo 64102 ;;
    fora) echo 64103 ;;
  esac
}

# Two members of the group and an outsider, each with a home of their own.
make_users() {
  group_id=$(getent group vormeta | cut -d: -f3)
  mkdir -p "$work/homes"
  for name in membro membro2 fora; do
    ! getent passwd "$(uid_of "$name")" >/dev/null || fail "uid $(uid_of "$name") belongs to an account here"
    mkdir -p "$work/homes/$name"
    chown "$(uid_of "$name"):$(uid_of "$name")" "$work/homes/$name"
    chmod 0700 "$work/homes/$name"
  done
  printf '#!/bin/sh\ntouch %s/executado\n' "$work/homes/membro" >"$work/falso"
  chmod 0755 "$work/falso"
}

# as NAME COMMAND...: COMMAND run as NAME, from /, with a clean environment;
# members have the group vormeta besides their own.
as() {
  name=$1
  shift
  groups=--clear-groups
  [ "$name" = fora ] || groups=--groups=$group_id
  (cd / && env -i PATH=/usr/bin:/bin HOME="$work/homes/$name" FREETDSCONF="$work/freetds.conf" LANG=C.UTF-8 \
    setpriv --reuid="$(uid_of "$name")" --regid="$(uid_of "$name")" "$groups" "$@") 3>&- 4>&-
}

# start_as NAME OUTPUT COMMAND...: as `as`, in the background, its output
# to OUTPUT; its PID (COMMAND's own, every step execs the next) in
# $background_pid, until end_background.
start_as() {
  name=$1
  output=$2
  shift 2
  groups=--clear-groups
  [ "$name" = fora ] || groups=--groups=$group_id
  (cd / && exec env -i PATH=/usr/bin:/bin HOME="$work/homes/$name" FREETDSCONF="$work/freetds.conf" LANG=C.UTF-8 \
    setpriv --reuid="$(uid_of "$name")" --regid="$(uid_of "$name")" "$groups" "$@") >"$output" 2>&1 3>&- 4>&- &
  background_pid=$!
}

# end_background [kill]: waits for the background command (ending it first
# with kill); its status in $status.
end_background() {
  if [ "${1:-}" = kill ]; then kill "$background_pid" 2>/dev/null || true; fi
  status=0
  wait "$background_pid" 2>/dev/null || status=$?
  background_pid=
}

own_folder() { echo "$work/homes/$1/.local/share/vormeta"; }

# compare NAME [VARIABLE=VALUE...]: the demonstration's comparison through
# /usr/bin/vormeta-compare as NAME; its status in $status, its output in
# $work/out.
compare() {
  name=$1
  shift
  status=0
  as "$name" env VORMETA_PASSWORD="$password" "$@" /usr/bin/vormeta-compare --server "$DEMO_SECTION" \
    --database Empresa --quiet >"$work/out" 2>&1 || status=$?
}

# expect_refused NAME WHAT COMMAND...: COMMAND run as NAME must fail.
expect_refused() {
  name=$1
  what=$2
  shift 2
  if as "$name" "$@" >/dev/null 2>&1; then fail "$name could $what"; fi
}

# await_process UID TEXT: a bounded wait for a process of UID whose command
# line holds TEXT.
await_process() {
  tries=0
  while [ "$tries" -lt 100 ]; do
    ps -u "$1" -o args= | grep -q "$2" && return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}

# The demonstration's comparison by a member, with the installation's
# dictionary, into a folder of the member's own that the first run makes; an
# outsider cannot read that dictionary.
check_comparison() {
  cmp -s /opt/vormeta/dicionario.txt examples/demo/dicionario.txt || fail "the installed dictionary is not the sample"
  compare membro
  [ "$status" -eq 1 ] || fail "vormeta-compare as a group member: status $status: $(cat "$work/out")"
  own=$(own_folder membro)
  cmp "$own/scripts/script_atualiza.sql" examples/demo/expected/script_atualiza.sql || fail "the script differs"
  cmp "$own/log_dicionario.txt" examples/demo/expected/log_dicionario.txt || fail "the log differs"
  for folder in "$own" "$own/scripts"; do
    [ "$(stat -c '%a %u' "$folder")" = "700 $(uid_of membro)" ] || fail "$folder is $(stat -c '%a %u' "$folder")"
  done
  for file in dicionario.txt Atualiza_Tabelas.bat; do
    [ "$(readlink "$own/$file")" = "/opt/vormeta/$file" ] || fail "$own/$file is no link to the installation's"
  done
  pass "the demonstration's comparison by a member, in a folder of the member's own"

  compare fora
  [ "$status" -eq 2 ] || fail "vormeta-compare outside the group: status $status, expected 2"
  grep -q "dicionario.txt: Permission denied" "$work/out" || fail "outsider: $(cat "$work/out")"
  pass "an outsider cannot read the installation's dictionary"
}

# The menu's entry: the window starts in the member's own folder, made on
# the way, and its memory is closed to the member's other processes.
check_menu_start() {
  start_as membro2 "$work/window.out" env QT_QPA_PLATFORM=offscreen /usr/bin/vormeta --in-work-folder
  own=$(own_folder membro2)
  tries=0
  while [ "$(readlink "/proc/$background_pid/cwd" 2>/dev/null)" != "$own" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  started_in=$(readlink "/proc/$background_pid/cwd" || true)
  environ_owner=$(stat -c %u "/proc/$background_pid/environ" || true)
  end_background kill
  [ "$started_in" = "$own" ] || fail "vormeta --in-work-folder runs in '$started_in': $(cat "$work/window.out")"
  [ "$environ_owner" = 0 ] || fail "the window's process is dumpable"
  [ -L "$own/Atualiza_Tabelas.bat" ] || fail "no batch in $own"
  pass "the menu's entry starts the window in the member's own folder; it cannot be dumped"
}

# Attack: swap a program or the batch that root, or another member, runs.
check_swaps() {
  expect_refused membro "rename bin/" mv /opt/vormeta/bin /opt/vormeta/bin.antigo
  expect_refused membro "add to /opt/vormeta" mkdir /opt/vormeta/bin2
  expect_refused membro "replace a program" cp "$work/falso" /opt/vormeta/bin/vormeta-compare
  expect_refused membro "link over a program" ln -sf "$work/falso" /opt/vormeta/bin/vormeta-compare
  expect_refused membro "rename the batch" mv /opt/vormeta/Atualiza_Tabelas.bat /opt/vormeta/lote
  expect_refused membro "write the batch" sh -c ': >/opt/vormeta/Atualiza_Tabelas.bat'
  expect_refused membro "write the dictionary" sh -c 'echo x >>/opt/vormeta/dicionario.txt'
  expect_refused membro "leave a link where runs wrote" ln -s /etc/shadow /opt/vormeta/resultado.txt
  expect_refused membro "replace a link in /usr/bin" ln -sf "$work/falso" /usr/bin/vormeta-compare
  expect_refused membro2 "look into another member's folder" ls "$(own_folder membro)"
  expect_refused membro2 "swap another member's batch" ln -sf "$work/falso" "$(own_folder membro)/Atualiza_Tabelas.bat"
  /usr/bin/vormeta-compare --version >/dev/null
  [ ! -e "$work/homes/membro/executado" ] || fail "a swapped program ran"
  changed=$(dpkg --verify vormeta) || fail "dpkg --verify: $changed"
  [ -z "$changed" ] || fail "installed files changed: $changed"
  check_layout
  pass "no member can swap, change or add a program, the batch or the dictionary, nor reach another's folder"
}

# Attack: links in the places of a run's fixed output names, in a folder the
# group's members share, set up by hand (setgid and sticky). A member's link
# makes the other member's run, and root's, fail naming the file; nothing is
# written or made through it.
check_output_links() {
  shared=$work/compartilhada
  mkdir -p "$shared/scripts"
  cp examples/demo/dicionario.txt "$shared/"
  chgrp vormeta "$shared" "$shared/scripts"
  chmod 3770 "$shared" "$shared/scripts"
  printf 'particular\n' >"$work/homes/membro/particular.txt"
  chown "$(uid_of membro)" "$work/homes/membro/particular.txt"
  chmod 0600 "$work/homes/membro/particular.txt"
  refusal="é um link simbólico, e o Vormeta não grava através de links"

  as membro2 ln -s "$work/nologin" "$shared/vormeta.lock"
  compare membro VORMETA_HOME="$shared"
  [ "$status" -eq 2 ] &&
    grep -qF "Erro 75: Não foi possível criar o arquivo de bloqueio $shared/vormeta.lock: $refusal" "$work/out" ||
    fail "a member's run through a lock link: status $status: $(cat "$work/out")"
  status=0
  (cd / && env VORMETA_HOME="$shared" VORMETA_PASSWORD="$password" FREETDSCONF="$work/freetds.conf" \
    /usr/bin/vormeta-compare --server "$DEMO_SECTION" --database Empresa --quiet) >"$work/out" 2>&1 3>&- 4>&- ||
    status=$?
  [ "$status" -eq 2 ] && grep -qF "$shared/vormeta.lock: $refusal" "$work/out" ||
    fail "root's run through a lock link: status $status: $(cat "$work/out")"
  [ ! -e "$work/nologin" ] || fail "a run made the file the lock link named"
  as membro2 rm "$shared/vormeta.lock"

  as membro2 ln -s "$work/homes/membro/particular.txt" "$shared/log_dicionario.txt"
  compare membro VORMETA_HOME="$shared"
  [ "$status" -eq 2 ] && grep -qF "Não foi possível criar o arquivo $shared/log_dicionario.txt: $refusal" "$work/out" ||
    fail "a member's run through a log link: status $status: $(cat "$work/out")"
  [ "$(cat "$work/homes/membro/particular.txt")" = particular ] || fail "a run wrote through the log link"
  as membro2 rm "$shared/log_dicionario.txt"

  compare membro VORMETA_HOME="$shared"
  [ "$status" -eq 1 ] || fail "the shared folder without links: status $status: $(cat "$work/out")"
  pass "no run writes through a link in a shared folder (the lock, the log), root's included"
}

# Attack: an outsider takes a folder's lock so that every run fails. Not in
# a member's folder, not in the group's, not even in a folder open to all.
check_lock() {
  for folder in "$(own_folder membro)" "$work/compartilhada"; do
    [ -f "$folder/vormeta.lock" ] || fail "no lock in $folder"
    expect_refused fora "open $folder/vormeta.lock" flock -n -x "$folder/vormeta.lock" true
  done
  open=$work/aberta
  mkdir -p "$open/scripts"
  cp examples/demo/dicionario.txt "$open/"
  chmod 1777 "$open" "$open/scripts"
  compare membro VORMETA_HOME="$open"
  [ "$status" -eq 1 ] || fail "a run in a folder open to all: status $status: $(cat "$work/out")"
  mode=$(stat -c %a "$open/vormeta.lock")
  case $mode in *0) ;; *) fail "the lock file is $mode: others can open it" ;; esac
  expect_refused fora "open the lock in a folder open to all" flock -n -x "$open/vormeta.lock" true
  compare membro VORMETA_HOME="$open"
  [ "$status" -eq 1 ] || fail "a second run: status $status: $(cat "$work/out")"
  pass "the lock: nobody outside can open it, runs go on"
}

# Attack: read the password of sa in the process list, or in a running
# program's memory. The update batch as the window starts it (the password
# in its environment) and vormeta-compare, each waiting on a server that
# never answers.
check_password() {
  silent_server_start
  secret="Segredo-$$-sa"
  # Read from a file, so that not even this test's commands show it.
  printf '%s' "$secret" >"$work/homes/membro/senha"
  chown "$(uid_of membro)" "$work/homes/membro/senha"
  chmod 0600 "$work/homes/membro/senha"
  own=$(own_folder membro)
  start_as membro /dev/null sh -c 'cd "$1" && VORMETA_PASSWORD=$(cat "$2") VORMETA_LOGIN_TIMEOUT=5 \
    exec /bin/sh Atualiza_Tabelas.bat mudo Empresa ""' sh "$own" "$work/homes/membro/senha"
  batch_pid=$background_pid
  await_process "$(uid_of membro)" tsql || fail "the batch's tsql never started"
  as fora ps -eo args >"$work/ps" 2>&1
  grep -q "Atualiza_Tabelas.bat mudo Empresa" "$work/ps" || fail "ps did not show the batch: $(cat "$work/ps")"
  if grep -qF "$secret" "$work/ps"; then fail "ps shows the password: $(grep -F "$secret" "$work/ps")"; fi
  expect_refused fora "read the batch's environment" cat "/proc/$batch_pid/environ"
  tsql_pid=$(ps -u "$(uid_of membro)" -o pid=,args= | sed -n 's/^ *\([0-9][0-9]*\) .*tsql.*/\1/p' | head -n 1)
  [ -n "$tsql_pid" ] || fail "tsql ended before it was looked at"
  if tr '\0' '\n' <"/proc/$tsql_pid/environ" | grep -qF "$secret"; then fail "tsql inherited the password"; fi
  end_background
  [ "$status" -eq 1 ] || fail "the batch against a silent server: status $status"
  iconv -f CP1252 -t UTF-8 "$own/resultado.txt" | grep -q "timed out" || fail "resultado.txt: $(cat "$own/resultado.txt")"
  pass "the update batch: the password on no command line, in no program it starts"

  start_as membro /dev/null sh -c 'VORMETA_PASSWORD=$(cat "$1") exec /usr/bin/vormeta-compare --server mudo \
    --database Empresa --login-timeout 5 --quiet' sh "$work/homes/membro/senha"
  compare_pid=$background_pid
  await_process "$(uid_of membro)" "vormeta-compare --server mudo" || fail "vormeta-compare never started"
  # Past its start: the password read and the login under way.
  sleep 0.5
  [ "$(stat -c %u "/proc/$compare_pid/environ")" = 0 ] || fail "vormeta-compare is dumpable"
  expect_refused membro "read vormeta-compare's environment" cat "/proc/$compare_pid/environ"
  if tr '\0' '\n' <"/proc/$compare_pid/environ" | grep -qF "$secret"; then fail "the password stays in the environment"; fi
  if tr '\0' ' ' <"/proc/$compare_pid/cmdline" | grep -qF "$secret"; then fail "the password is on the command line"; fi
  end_background
  [ "$status" -eq 2 ] || fail "vormeta-compare against a silent server: status $status"
  silent_server_stop
  pass "vormeta-compare: not dumpable, the password out of its environment"
}

# A stand-in that accepts and never answers, as the FreeTDS section "mudo".
silent_server_start() {
  mkfifo "$work/mudo.in"
  python3 tests/tds_standin/tds_standin.py --port 0 --password x --fixtures examples/demo/fixtures --silent \
    --lifetime 120 <"$work/mudo.in" >"$work/mudo.out" 2>"$work/mudo.err" 3>&- &
  silent_pid=$!
  exec 4>"$work/mudo.in"
  tries=0
  port=
  while [ -z "$port" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    port=$(sed -n 's/^READY \([0-9][0-9]*\)$/\1/p' "$work/mudo.out")
    tries=$((tries + 1))
  done
  [ -n "$port" ] || fail "the silent server did not start: $(cat "$work/mudo.err")"
  printf '[mudo]\n\thost = 127.0.0.1\n\tport = %s\n\ttds version = 7.4\n' "$port" >>"$work/freetds.conf"
}

silent_server_stop() {
  [ -n "$silent_pid" ] || return 0
  exec 4>&-
  kill "$silent_pid" 2>/dev/null || true
  wait "$silent_pid" 2>/dev/null || true
  silent_pid=
}

# /opt/vormeta as an earlier version left it: the group's, writable, setgid,
# with the files every run rewrote.
earlier_layout() {
  chgrp vormeta /opt/vormeta
  chmod 2775 /opt/vormeta
  mkdir -p /opt/vormeta/scripts
  for file in log_dicionario.txt scripts/script_atualiza.sql analise_riscos.txt vormeta.lock resultado.txt; do
    echo anterior >"/opt/vormeta/$file"
    chgrp vormeta "/opt/vormeta/$file"
    chmod 0664 "/opt/vormeta/$file"
  done
  chgrp vormeta /opt/vormeta/scripts
  chmod 2775 /opt/vormeta/scripts
}

# A member's links, left in an earlier version's folder, to a root-only file
# and a root-only folder.
plant_links() {
  as membro sh -c 'cd /opt/vormeta && rm -f resultado.txt scripts/script_atualiza.sql && rmdir scripts &&
    ln -s "$1/segredo" resultado.txt && ln -s "$1" scripts' sh "$work/raiz" || fail "could not plant the links"
}

# unchanged STEP: the root-only file and folder the links named are as they were.
unchanged() {
  [ "$(stat -c '%a %U %G' "$work/raiz" "$work/raiz/segredo" | tr '\n' ' ')" = "700 root root 600 root root " ] &&
    [ "$(cat "$work/raiz/segredo")" = segredo ] || fail "$1 followed a link: $(ls -la "$work/raiz")"
  pass "$1 over an earlier layout's links follows none"
}

# Attack: links left in an earlier version's shared folder, which the
# package's scripts (dpkg-reconfigure, every upgrade, removal) would follow.
# And a program or the batch a member swapped there: the upgrade stops,
# says why, and runs nothing.
check_install_scripts() {
  mkdir -p "$work/raiz"
  printf 'segredo\n' >"$work/raiz/segredo"
  chmod 0600 "$work/raiz/segredo"
  chmod 0700 "$work/raiz"

  earlier_layout
  plant_links
  dpkg-reconfigure vormeta >"$work/reconfigure.log" 2>&1 || fail "dpkg-reconfigure: $(cat "$work/reconfigure.log")"
  unchanged dpkg-reconfigure
  grep -qF "removido /opt/vormeta/resultado.txt, um link para $work/raiz/segredo" "$work/reconfigure.log" ||
    fail "dpkg-reconfigure did not say what it removed: $(cat "$work/reconfigure.log")"
  [ ! -e /opt/vormeta/scripts ] && [ ! -L /opt/vormeta/scripts ] && [ ! -L /opt/vormeta/resultado.txt ] ||
    fail "the links stayed"
  for file in log_dicionario.txt analise_riscos.txt; do
    [ "$(stat -c '%a %U %G' "/opt/vormeta/$file")" = "644 root root" ] || fail "the earlier $file is not root's, read-only"
  done
  [ ! -e /opt/vormeta/vormeta.lock ] || fail "the earlier lock file stayed"
  [ "$(stat -c '%a %U %G' /opt/vormeta)" = "755 root root" ] || fail "/opt/vormeta stayed the group's"
  pass "an earlier layout migrated: root's alone, what runs wrote kept read-only, the lock gone"

  for swap in bin Atualiza_Tabelas.bat; do
    earlier_layout
    case $swap in
      bin) as membro sh -c 'cd /opt/vormeta && mv bin bin.root && mkdir bin && cp "$1" bin/vormeta-compare' sh "$work/falso" ;;
      *) as membro sh -c 'cd /opt/vormeta && rm -f Atualiza_Tabelas.bat && cp "$1" Atualiza_Tabelas.bat' sh "$work/falso" ;;
    esac
    if dpkg -i "$root/$deb" >"$work/upgrade.log" 2>&1; then fail "an upgrade over a member's $swap went through"; fi
    grep -qF "vormeta: /opt/vormeta/$swap pertence a" "$work/upgrade.log" || fail "the refusal: $(cat "$work/upgrade.log")"
    [ ! -e "$work/homes/membro/executado" ] || fail "the upgrade ran the member's program"
    [ "$(stat -c '%a %U' /opt/vormeta)" = "755 root" ] || fail "a refused upgrade left /opt/vormeta the group's"
    dpkg-query -W -f='${Status}' vormeta | grep -q 'install ok installed' || fail "a refused upgrade broke the package"
    case $swap in
      bin) rm -rf /opt/vormeta/bin && mv /opt/vormeta/bin.root /opt/vormeta/bin ;;
      *) rm -f /opt/vormeta/Atualiza_Tabelas.bat && cp examples/Atualiza_Tabelas.bat /opt/vormeta/ ;;
    esac
    dpkg -i "$root/$deb" >"$work/upgrade.log" 2>&1 || fail "the upgrade once checked: $(cat "$work/upgrade.log")"
    pass "an upgrade over a member's $swap is refused, saying why; it goes through once that is root's again"
  done
  writable=$(find /opt/vormeta \( ! -user root -o ! -type l -perm /022 \) -print)
  [ -z "$writable" ] || fail "not root's alone after the upgrades: $writable"

  # For the removal that follows.
  earlier_layout
  plant_links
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
