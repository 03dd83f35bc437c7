#!/bin/sh
# Sets everything up, builds, and starts the program from the repository's
# folder, with the example update batch beside it. With --demo, starts it
# against a sample database instead (scripts/demo.sh).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j2
if [ "${1:-}" = --demo ]; then exec sh scripts/demo.sh; fi
# Without VORMETA_HOME the program makes a folder of the user's own
# (~/.local/share/vormeta); one named must hold its scripts folder.
if [ -n "${VORMETA_HOME:-}" ]; then
  mkdir -p "$VORMETA_HOME/scripts" 2>/dev/null || echo "Crie a pasta $VORMETA_HOME/scripts." >&2
fi
[ -e Atualiza_Tabelas.bat ] || cp examples/Atualiza_Tabelas.bat .
exec build/app/vormeta
