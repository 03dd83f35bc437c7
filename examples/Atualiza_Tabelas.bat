#!/bin/sh
# Atualiza_Tabelas.bat for Linux and other POSIX systems. Vormeta runs it as
#   VORMETA_PASSWORD=PASSWORD /bin/sh Atualiza_Tabelas.bat SERVER DATABASE ''
# from its current directory: the password of sa comes in the environment,
# which other users cannot read, never as an argument, which ps shows to
# everyone; the third argument stays, empty, for the batch's signature (it
# is read as the password only when VORMETA_PASSWORD is not set, as an older
# Vormeta passed it). It applies the update script of the last comparison
# ($VORMETA_HOME/scripts/script_atualiza.sql, Windows-1252 text; without
# VORMETA_HOME, the user's own folder $XDG_DATA_HOME/vormeta, by default
# ~/.local/share/vormeta) to DATABASE with FreeTDS's tsql (package
# freetds-bin), login sa, and leaves what the server answered in resultado.txt
# in the current directory, as Windows-1252 text, where Vormeta shows it.
# Characters that Windows-1252 lacks become a look-alike or "?".
#
# SERVER is a section of the FreeTDS configuration, a host name or address,
# host\instance, or host,port. SERVER, DATABASE and the password are UTF-8 and
# may hold any character. The password reaches tsql on its standard input,
# never on a command line that ps would show, and no program this batch
# starts inherits VORMETA_PASSWORD. resultado.txt is replaced whole, never
# written through a link left in its place.
#
# Progress: once the server has answered each statement, a line
# "Instruções executadas: N" goes to the standard output, where Vormeta reads
# how far the update has got (a statement that returns rows, or a procedure
# that returns a status, counts once per answer; the rows are not written).
# Stopped by a signal (HUP, INT, TERM, sent to its process group), it keeps
# in resultado.txt what the server answered so far and says that the rest of the script was not executed (exit status 1).
#
# Waits: VORMETA_LOGIN_TIMEOUT (seconds, default 15) bounds the connection and
# the login, VORMETA_QUERY_TIMEOUT (seconds, default 120, 0 for no limit) each
# wait for an answer; a timeout that the FreeTDS configuration sets for the
# server, or in its [global] section, takes precedence. tsql speaks TDS 7.4
# (SQL Server answers with the version it knows) unless TDSVER says otherwise:
# with "tds version = auto" FreeTDS 1.3 never gives up on a silent server.
#
# Exit status:
#   0  the script ran and the server reported no error;
#   1  the server reported an error (severity 11 or more), or the connection
#      failed, timed out or was lost: resultado.txt says which;
#   2  nothing was sent: wrong arguments, tsql missing, or the script missing
#      or not Windows-1252 text.
set -u

result=resultado.txt

# Vormeta reads resultado.txt as Windows-1252. TRANSLIT is glibc's and GNU
# libiconv's; elsewhere what does not fit is only dropped.
cp1252=CP1252//TRANSLIT
iconv -f UTF-8 -t "$cp1252" < /dev/null > /dev/null 2>&1 || cp1252=CP1252
to_cp1252() {
  iconv -c -f UTF-8 -t "$cp1252"
}

# The password, out of the environment before anything is started.
if [ "${VORMETA_PASSWORD+set}" = set ]; then
  password=$VORMETA_PASSWORD
else
  password=${3-}
fi
unset VORMETA_PASSWORD

# write_result < TEXT: resultado.txt replaced by a new file made here (a link
# in its place is replaced, not followed).
new_result=
write_result() {
  new_result=$(mktemp ./resultado.XXXXXX) || exit 2
  to_cp1252 > "$new_result"
  mv -f "$new_result" "$result"
  new_result=
}

# fail MESSAGE STATUS: the message alone in resultado.txt, then exit.
fail() {
  printf '%s\n' "$1" | write_result
  exit "$2"
}

# seconds VALUE DEFAULT: VALUE when it is a whole number of sane size.
seconds() {
  case $1 in
    '' | *[!0-9]* | ?????????*) printf '%s\n' "$2" ;;
    *) printf '%s\n' "$1" ;;
  esac
}

if [ "$#" -ne 3 ] || [ -z "$1" ] || [ -z "$2" ]; then
  fail "Uso: Atualiza_Tabelas.bat servidor banco senha" 2
fi

server=$1
database=$2
home=${VORMETA_HOME:-}
if [ -z "$home" ]; then
  # The folder Vormeta writes into when VORMETA_HOME is not set.
  case ${XDG_DATA_HOME:-} in
    /*) home=$XDG_DATA_HOME/vormeta ;;
    *) home=${HOME:-}/.local/share/vormeta ;;
  esac
fi
script="$home/scripts/script_atualiza.sql"

if ! command -v tsql > /dev/null 2>&1; then
  fail "tsql não encontrado: instale o pacote freetds-bin." 2
fi
if [ ! -r "$script" ]; then
  fail "Script não encontrado: $script" 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vormeta-batch.XXXXXX") ||
  fail "Não foi possível criar uma pasta temporária." 2
trap 'rm -rf "$work" ${new_result:+"$new_result"}' EXIT
trap stopped HUP INT TERM

# Stopped (Vormeta's "Parar" ends the batch with everything it started):
# what the server answered so far stays in resultado.txt, and that the rest
# of the script was not sent.
stopped() {
  {
    cat "$work/saida.txt" 2> /dev/null
    printf 'Atualização interrompida: o restante do script não foi executado.\n'
  } | write_result
  exit 1
}

# tsql takes everything in one character set (-J): UTF-8, that of the
# arguments, so that names and the password of any alphabet reach the server
# as they are. The script is converted whole before anything is sent.
if ! iconv -f CP1252 -t UTF-8 "$script" > "$work/script.sql" 2> /dev/null; then
  fail "Script não é texto Windows-1252: $script" 2
fi

# The timeouts go in a configuration of their own, read before the user's
# (tsql -I), whose settings for the server still apply.
login_timeout=$(seconds "${VORMETA_LOGIN_TIMEOUT:-}" 15)
query_timeout=$(seconds "${VORMETA_QUERY_TIMEOUT:-}" 120)
{
  printf '[global]\n'
  if [ "$login_timeout" -gt 0 ]; then
    printf '\tconnect timeout = %s\n' "$login_timeout"
  fi
  if [ "$query_timeout" -gt 0 ]; then
    printf '\ttimeout = %s\n' "$query_timeout"
  fi
} > "$work/freetds.conf"
TDSVER=${TDSVER:-7.4}
export TDSVER

# FreeTDS writes the port after a colon, SQL Server's tools after a comma.
case $server in
  *,*) server="${server%,*}:${server##*,}" ;;
esac

# The password is the first line of tsql's input (-P -: its own prompt would
# read the terminal, when there is one); printf is the shell's own, so no
# process shows it. With -D a database that cannot be opened fails the login,
# and the script never runs elsewhere. Quiet (-o q), tsql bounds the login
# by the configuration's timeout; stdbuf keeps results and messages in the
# order they came.
#
# With -o t tsql writes a time line as each answer of the server ends (one
# for a statement that returns no rows, as the update script's statements;
# the rows of a SELECT are not written): each becomes "Instruções
# executadas: N" on the standard output, where Vormeta follows the update.
# The rest goes to resultado.txt.
line_buffered=
if command -v stdbuf > /dev/null 2>&1; then
  line_buffered="stdbuf -oL"
fi
{
  printf '%s\n' "$password"
  cat "$work/script.sql"
} | {
  $line_buffered tsql -I "$work/freetds.conf" -S "$server" -U sa -P - -D "$database" -J UTF-8 -o qt 2>&1
  echo "$?" > "$work/status"
} | {
  answers=0
  after_time=false
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      'Total time for processing '*' rows: '*' msecs')
        answers=$((answers + 1))
        printf 'Instruções executadas: %s\n' "$answers" >&3
        after_time=true
        continue
        ;;
    esac
    # The blank line that ends each time line.
    if $after_time && [ -z "$line" ]; then
      after_time=false
      continue
    fi
    after_time=false
    printf '%s\n' "$line"
  done
} 3>&1 > "$work/saida.txt"
status=$(cat "$work/status" 2> /dev/null) || status=1

write_result < "$work/saida.txt"

# tsql ends with 0 whatever the server said once it has logged in. Server
# messages of severity 11 or more are errors; FreeTDS's own from severity 5
# on (timeouts, lost connections) mean that the script did not run whole.
if [ "$status" -ne 0 ] ||
  grep -E -q -e '^Msg [0-9]+ \(severity (1[1-9]|[2-9][0-9]),' \
    -e '^Error [0-9]+ \(severity ([5-9]|[1-9][0-9])\)' "$work/saida.txt"; then
  exit 1
fi
exit 0
