#!/bin/sh
# Vormeta for Windows, tested without Windows: builds the command line and the
# tests with MinGW-w64 (preset windows-cross, static runtime) and runs them
# under Wine, headless, in a Wine prefix of its own:
#
#  - the tests that need no server: engine, risk grading, process runner
#    (under Wine's cmd.exe), server list and failed logins, the command
#    line's options;
#  - vormeta-compare.exe against the SQL Server stand-in on 127.0.0.1, through
#    Wine's odbc32, which hands every ODBC call to this machine's unixODBC and
#    FreeTDS. Its script, log and risk analysis must be byte for byte those
#    that the Linux build (build/app/compare/vormeta-compare) writes for the
#    same dictionary and server, Ação (tests/windows) included; where the two
#    programs are meant to differ (paths, server names, Ctrl+C), each has its
#    own expectation.
#
# KEEP_WORK=1 keeps the temporary folder (the programs' files and output).
#
# Installs what it needs from Debian (as root or with sudo); the stand-in and
# FreeTDS stay on the Linux side. Wine's odbc32 loads libodbc.so.2 and reads
# the ODBC and FreeTDS configuration from the environment Wine starts with.
set -eu
cd "$(dirname "$0")/.."

packages="g++-mingw-w64-x86-64-posix wine wine64 libodbc2 googletest
  cmake ninja-build python3 unixodbc tdsodbc"

. scripts/debian-packages.sh
# shellcheck disable=SC2086
install_missing_packages $packages

# Only what runs here; the Linux program is the one to compare with.
cmake --preset windows-cross >/dev/null
cmake --build build-windows -j2 --target vormeta-compare engine_tests analysis_tests batch_runner_tests \
  argument_dump server_admin_tests compare_cli_tests
# The static runtime: the programs import system DLLs only, none of MinGW's own.
for exe in build-windows/app/compare/vormeta-compare.exe build-windows/tests/engine/engine_tests.exe; do
  if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: *(libstdc|libgcc|libwinpthread)'; then
    echo "$exe needs MinGW's runtime DLLs" >&2
    exit 1
  fi
done
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build build -j2 --target vormeta-compare

work=$(mktemp -d "${TMPDIR:-/tmp}/vormeta-windows-XXXXXX")
standin_pids=""
failures=0

# True while the process runs; one that ended and was not waited for yet counts as ended.
alive() {
  state=Z
  [ -r "/proc/$1/stat" ] && read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null
  [ "$state" != Z ] && [ "$state" != X ]
}

# Waits at most 30 s for the process to end; false when it still runs.
await_end() {
  tries=0
  while alive "$1" && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  ! alive "$1"
}

# The stand-ins stop at end of file on their stdin (descriptors 3 and 4 here:
# every child is started with 3>&- 4>&-), else by their PID.
cleanup() {
  status=$?
  exec 3>&- 4>&-
  for pid in $standin_pids; do
    await_end "$pid" || kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The Wine server of this prefix, and whatever still runs in it.
  if [ -d "$work/wine" ]; then wineserver -k 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  printf 'FALHOU: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# Wine without a display: no Mono or Gecko installer, and the null graphics
# driver, so that the consoles the update batch gets (CREATE_NEW_CONSOLE)
# open their windows nowhere. The driver is chosen when Wine's desktop
# starts: the server that made the prefix is ended first.
export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >"$work/wine-setup.log" 2>&1 3>&- 4>&- ||
  { cat "$work/wine-setup.log" >&2; exit 1; }
wineserver -k
wineserver -w
# One Wine server for the whole run (it would stop and start again between
# programs), ended by cleanup; it holds none of this script's descriptors.
wineserver -p </dev/null >>"$work/wine-setup.log" 2>&1 3>&- 4>&-

# A private ODBC and FreeTDS configuration, as the tests' StandinServer writes.
[ -n "$(find /usr/lib /lib -name libodbc.so.2 2>/dev/null | head -n 1)" ] ||
  { echo "libodbc.so.2 (unixODBC), which Wine's odbc32 loads, not found" >&2; exit 1; }
driver=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -n 1)
[ -n "$driver" ] || { echo "libtdsodbc.so not found" >&2; exit 1; }
mkdir "$work/odbc"
printf '[SQL Server]\nDescription = FreeTDS ODBC driver\nDriver = %s\n' "$driver" >"$work/odbc/odbcinst.ini"
: >"$work/odbc/odbc.ini"
export ODBCSYSINI="$work/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$work/odbc/odbc.ini" \
  FREETDSCONF="$work/odbc/freetds.conf"

# (a) The tests that need no server, side by side; their results come at the end.
suites=""
run_tests() {  # name program [gtest arguments]
  name=$1
  shift
  timeout 300 wine "$@" --gtest_brief=1 >"$work/$name.txt" 2>&1 3>&- 4>&- &
  suites="$suites $name:$!"
}
run_tests engine build-windows/tests/engine/engine_tests.exe
run_tests analysis build-windows/tests/analysis/analysis_tests.exe
run_tests update build-windows/tests/update/batch_runner_tests.exe
run_tests server build-windows/tests/server/server_admin_tests.exe \
  '--gtest_filter=NameListTest.*:BrowserReplyTest.*:ServerListTest.*:LoginTest.ServerNotThere*:LoginTest.DisConnect*:LoginTest.Integrated*:LostServerTest.LoginLosing*'
run_tests cli build-windows/tests/cli/compare_cli_tests.exe '--gtest_filter=CompareCommand.BadOptions*'

# (b) The comparison run, on both sides, against the stand-in.
password='Senha#1;{x'
start_standin() {  # descriptor name fixtures [stand-in options]; sets port
  fd=$1 name=$2 fixtures=$3
  shift 3
  mkfifo "$work/$name.in"
  # Made now: the child opens it only once the fifo has a writer.
  : >"$work/$name.out"
  python3 tests/tds_standin/tds_standin.py --port 0 --password "$password" --fixtures "$fixtures" \
    --log "$work/$name.log" --lifetime 600 "$@" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" 3>&- 4>&- &
  standin_pids="$standin_pids $!"
  eval "exec $fd>\"\$work/\$name.in\""
  port=""
  tries=0
  while [ -z "$port" ] && [ "$tries" -lt 200 ]; do
    port=$(sed -n 's/^READY \([0-9][0-9]*\)$/\1/p' "$work/$name.out")
    [ -n "$port" ] || sleep 0.1
    tries=$((tries + 1))
  done
  [ -n "$port" ] || { cat "$work/$name.err" >&2; echo "the stand-in $name did not start" >&2; exit 1; }
}

mkdir "$work/fixtures"
cp examples/demo/fixtures/*.sql tests/windows/fixtures/*.sql "$work/fixtures/"
start_standin 3 standin "$work/fixtures"
server="127.0.0.1,$port"
# A section named localhost: on Windows the name reaches the driver as a host.
printf '[localhost]\n\thost = 127.0.0.1\n\tport = %s\n\ttds version = 7.4\n\tclient charset = UTF-8\n' "$port" \
  >"$FREETDSCONF"

# The installation folders: one per platform and case, with the dictionary,
# in a folder whose name lies beyond ASCII.
homes="$work/Instalação"
make_home() {  # case dictionary
  for side in linux windows; do
    mkdir -p "$homes/$1.$side/scripts"
    cp "$2" "$homes/$1.$side/dicionario.txt"
  done
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# run side case [vormeta-compare arguments]: the password from VORMETA_PASSWORD,
# or from standard input when STDIN_PASSWORD is set; leaves case.side.{out,err,status}.
run() {
  side=$1 case=$2
  shift 2
  home="$homes/$case.$side"
  if [ "$side" = linux ]; then
    set -- build/app/compare/vormeta-compare "$@"
    eol='\n'
  else
    set -- wine build-windows/app/compare/vormeta-compare.exe "$@"
    eol='\r\n'
    home=$(windows_path "$home")
  fi
  status=0
  if [ -n "${STDIN_PASSWORD:-}" ]; then
    # shellcheck disable=SC2059
    printf "%s$eol" "$password" | VORMETA_HOME="$home" timeout 120 "$@" >"$work/$case.$side.out" \
      2>"$work/$case.$side.err" 3>&- 4>&- || status=$?
  else
    VORMETA_HOME="$home" VORMETA_PASSWORD="$password" timeout 120 "$@" </dev/null >"$work/$case.$side.out" \
      2>"$work/$case.$side.err" 3>&- 4>&- || status=$?
  fi
  echo "$status" >"$work/$case.$side.status"
}

expect_status() {  # case side status
  [ "$(cat "$work/$1.$2.status")" = "$3" ] ||
    fail "$1 ($2): saída $(cat "$work/$1.$2.status"), esperada $3: $(cat "$work/$1.$2.err")"
}
same_files() {  # case: the script, the log and the risk analysis, Linux against Windows
  for f in scripts/script_atualiza.sql log_dicionario.txt; do
    cmp "$homes/$1.linux/$f" "$homes/$1.windows/$f" || fail "$1: $f difere entre Linux e Windows"
  done
  # The analysis names the script by its path in its first line.
  f=analise_riscos.txt
  tail -n +2 "$homes/$1.windows/$f" >"$work/$1.analysis"
  tail -n +2 "$homes/$1.linux/$f" | cmp - "$work/$1.analysis" || fail "$1: $f difere entre Linux e Windows"
  for side in linux windows; do
    [ "$side" = linux ] && script="$homes/$1.linux/scripts/script_atualiza.sql" ||
      script="$(windows_path "$homes/$1.windows")\\scripts\\script_atualiza.sql"
    [ "$(head -n 1 "$homes/$1.$side/$f" | iconv -f WINDOWS-1252 -t UTF-8 | tr -d '\r')" = \
      "Análise de riscos do script $script" ] || fail "$1 ($side): $f não nomeia o script"
  done
}
expect_line() {  # file line-number text
  [ "$(sed -n "$2p" "$1")" = "$3" ] || fail "$(basename "$1"), linha $2: '$(sed -n "$2p" "$1")', esperada '$3'"
}
both() { run linux "$@" && run windows "$@"; }
# Windows's C runtime ends the lines of standard output and error with CR LF.
cr=$(printf '\r')

# Every kind of statement (the demonstration), then a name beyond ASCII with
# the password on standard input (CR LF on Windows, as a Windows file has it).
make_home empresa examples/demo/dicionario.txt
both empresa --server "$server" --database Empresa
make_home acao tests/windows/dicionario.txt
STDIN_PASSWORD=1
both acao --server "$server" --database 'Ação'
STDIN_PASSWORD=
for case in empresa acao; do
  expect_status "$case" linux 1
  expect_status "$case" windows 1
  same_files "$case"
  expect_line "$work/$case.linux.out" 1 "Script: $homes/$case.linux/scripts/script_atualiza.sql"
  expect_line "$work/$case.windows.out" 1 "Script: $(windows_path "$homes/$case.windows")\\scripts\\script_atualiza.sql$cr"
  expect_line "$work/$case.windows.out" 2 "Log: $(windows_path "$homes/$case.windows")\\log_dicionario.txt$cr"
  expect_line "$work/$case.windows.out" 3 "$(sed -n 3p "$work/$case.linux.out")$cr"
done
LC_ALL=C grep -qF "$(printf '"Comparando banco de dados A\347\343o no servidor ')" "$homes/acao.windows/log_dicionario.txt" ||
  fail "acao: o log não nomeia o banco Ação"

# An unknown database: the same failure on both, and the files of the last
# run left as they were.
cp -R "$homes/acao.linux" "$work/acao.before"
both acao --server "$server" --database 'Não existe'
for side in linux windows; do
  expect_status acao "$side" 2
  for f in scripts/script_atualiza.sql log_dicionario.txt; do
    cmp -s "$work/acao.before/$f" "$homes/acao.$side/$f" || fail "acao ($side): $f mudou numa execução que falhou"
  done
done
sed "s/\$/$cr/" "$work/acao.linux.err" | cmp - "$work/acao.windows.err" || fail "acao: a falha difere entre Linux e Windows"

# A FreeTDS section: Linux goes through it (Servername=); Windows's connection
# string has no such thing, so the name is a host, with nothing on its port 1433.
make_home section examples/demo/dicionario.txt
both section --server localhost --database Empresa --login-timeout 5
expect_status section linux 1
cmp "$homes/empresa.linux/scripts/script_atualiza.sql" "$homes/section.linux/scripts/script_atualiza.sql" ||
  fail "section (linux): o script difere do da execução por host e porta"
expect_status section windows 2
grep -q '^Erro 20009: \[FreeTDS\]\[SQL Server\]Unable to connect' "$work/section.windows.err" ||
  fail "section (windows): $(cat "$work/section.windows.err")"

# Stopping a run: SIGTERM on Linux; on Windows Ctrl+C, which Wine makes of a
# SIGINT. A slow server and more tables than one catalog request takes keep
# the run going until then: the stop comes once the first request is answered.
start_standin 4 slow "$work/fixtures" --delay-ms 1500
t=0
while [ "$t" -lt 1500 ]; do
  printf '"T%d"|"C"|1|"INT"|4|10|0|"NULL"|""\r\n' "$t"
  t=$((t + 1))
done >"$work/long.txt"
make_home stop "$work/long.txt"
stop() {  # side signal
  : >"$work/slow.log"
  if [ "$1" = linux ]; then
    VORMETA_HOME="$homes/stop.linux" VORMETA_PASSWORD="$password" build/app/compare/vormeta-compare \
      --server "127.0.0.1,$port" --database Empresa </dev/null >"$work/stop.linux.out" 2>"$work/stop.linux.err" 3>&- 4>&- &
  else
    VORMETA_HOME=$(windows_path "$homes/stop.windows") VORMETA_PASSWORD="$password" \
      wine build-windows/app/compare/vormeta-compare.exe --server "127.0.0.1,$port" --database Empresa \
      </dev/null >"$work/stop.windows.out" 2>"$work/stop.windows.err" 3>&- 4>&- &
  fi
  pid=$!
  tries=0
  until grep -q "'T3'" "$work/slow.log" || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  # The first request's tables are written within a fraction of the second one's delay.
  sleep 0.5
  kill "-$2" "$pid" || fail "stop ($1): terminou antes de $2"
  await_end "$pid" || { kill -KILL "$pid"; fail "stop ($1): não terminou depois de $2"; }
  status=0
  wait "$pid" || status=$?
  echo "$status" >"$work/stop.$1.status"
}
stop linux TERM
stop windows INT
for side in linux windows; do
  [ "$side" = linux ] && why="recebido o sinal SIGTERM" end="" || why="recebido Ctrl+C" end=$cr
  expect_status stop "$side" 2
  expect_line "$work/stop.$side.err" 1 "Erro -2147217842: Comparação cancelada: $why.$end"
  tail -c 200 "$homes/stop.$side/log_dicionario.txt" | iconv -f WINDOWS-1252 -t UTF-8 |
    grep -q "^\"Comparação interrompida. Erro -2147217842: Comparação cancelada: $why.\"" ||
    fail "stop ($side): o log não termina dizendo por quê"
  [ "$(tail -c 4 "$homes/stop.$side/scripts/script_atualiza.sql")" = "$(printf 'GO\r\n')" ] ||
    fail "stop ($side): o script não termina depois de uma instrução inteira"
done

# Each suite ends within its timeout of 300 s.
for entry in $suites; do
  wait "${entry#*:}" || { cat "$work/${entry%%:*}.txt" >&2; fail "testes ${entry%%:*} sob o Wine"; }
done

if [ "$failures" -gt 0 ]; then
  echo "Windows (Wine): $failures verificações falharam." >&2
  exit 1
fi
echo "Windows (Wine): testes sem servidor e comparação com o Linux sem diferenças."
