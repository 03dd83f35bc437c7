#!/bin/sh
# Atualiza_Tabelas.bat for Linux and other POSIX systems. Vormeta runs it as
#   /bin/sh Atualiza_Tabelas.bat SERVER DATABASE PASSWORD
# from its current directory. It applies the update script of the last
# comparison ($VORMETA_HOME/scripts/script_atualiza.sql, /opt/vormeta when
# VORMETA_HOME is not set) to DATABASE with FreeTDS's tsql (package
# freetds-bin), login sa, and leaves what the server answered in
# resultado.txt in the current directory, where Vormeta shows it.
#
# SERVER is a section of the FreeTDS configuration, a host name or address,
# host\instance, or host,port. The password reaches tsql on its standard
# input, never on a command line that ps would show.
set -u

result=resultado.txt
if [ "$#" -ne 3 ]; then
  echo "Uso: Atualiza_Tabelas.bat servidor banco senha" > "$result"
  exit 2
fi

server=$1
database=$2
script="${VORMETA_HOME:-/opt/vormeta}/scripts/script_atualiza.sql"

if ! command -v tsql > /dev/null 2>&1; then
  echo "tsql não encontrado: instale o pacote freetds-bin." > "$result"
  exit 1
fi
if [ ! -r "$script" ]; then
  echo "Script não encontrado: $script" > "$result"
  exit 1
fi

# FreeTDS writes the port after a colon, SQL Server's tools after a comma.
case $server in
  *,*) server="${server%,*}:${server##*,}" ;;
esac

# tsql takes the password from the first line of its standard input (not a
# terminal here), then the script's batches, each ended by GO. printf is the
# shell's own, so no process shows the password. The script is Windows-1252.
# The prompt that tsql writes before reading the password is left out.
{
  printf '%s\n' "$3"
  cat "$script"
  printf '\n'
} | tsql -S "$server" -U sa -D "$database" -J CP1252 -o q 2>&1 | sed '1s/^Password: //' > "$result"
