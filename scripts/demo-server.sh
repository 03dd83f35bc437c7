# Sourced by scripts/demo.sh and scripts/test-package.sh (POSIX sh), from the
# repository's root. Starts the tests' SQL Server stand-in on 127.0.0.1 with
# the demonstration database and writes a FreeTDS configuration naming it.
#
#   demo_server_start DIR PASSWORD   sets DEMO_PORT, DEMO_PID, writes DIR/freetds.conf
#   demo_server_stop                 closes its stdin, then ends it by its PID
#
# The server stops when its stdin reaches end of file. This shell holds the
# only writer of that pipe on descriptor 3, so children must be started with
# 3>&- for the server to stop when the shell closes it or dies.

DEMO_PID=
DEMO_PORT=
DEMO_SECTION=demo

# True while the server runs; an exited child not yet waited for counts as ended.
_demo_alive() {
  _state=Z
  [ -r "/proc/$DEMO_PID/stat" ] && read -r _ _ _state _ <"/proc/$DEMO_PID/stat" 2>/dev/null
  [ "$_state" != Z ] && [ "$_state" != X ]
}

demo_server_start() {
  _dir=$1
  _password=$2
  mkfifo "$_dir/standin.in"
  # A long lifetime: a demonstration may stay open for hours.
  python3 tests/tds_standin/tds_standin.py --port 0 --password "$_password" \
    --fixtures examples/demo/fixtures --lifetime 86400 \
    <"$_dir/standin.in" >"$_dir/standin.out" 2>"$_dir/standin.err" &
  DEMO_PID=$!
  exec 3>"$_dir/standin.in"
  _tries=0
  while [ "$_tries" -lt 100 ]; do
    DEMO_PORT=$(sed -n 's/^READY \([0-9][0-9]*\)$/\1/p' "$_dir/standin.out")
    [ -n "$DEMO_PORT" ] && break
    _demo_alive || break
    sleep 0.1
    _tries=$((_tries + 1))
  done
  if [ -z "$DEMO_PORT" ]; then
    echo "O servidor de demonstração não iniciou:" >&2
    cat "$_dir/standin.err" >&2
    demo_server_stop
    return 1
  fi
  cat >"$_dir/freetds.conf" <<EOF
[$DEMO_SECTION]
	host = 127.0.0.1
	port = $DEMO_PORT
	tds version = 7.4
	client charset = UTF-8
EOF
}

demo_server_stop() {
  [ -n "$DEMO_PID" ] || return 0
  exec 3>&-
  _tries=0
  while _demo_alive && [ "$_tries" -lt 50 ]; do
    sleep 0.1
    _tries=$((_tries + 1))
  done
  kill "$DEMO_PID" 2>/dev/null || true
  wait "$DEMO_PID" 2>/dev/null || true
  DEMO_PID=
}
