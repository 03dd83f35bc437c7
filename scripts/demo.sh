#!/bin/sh
# The demonstration: the tests' SQL Server stand-in (Python and SQLite, not
# SQL Server) serves a small company database on 127.0.0.1, a dictionary
# differs from it in every way the comparison knows, and the program opens
# at its login window with the server "demo" listed. Everything lives in a
# temporary folder removed at the end. Run through `sh scripts/start.sh --demo`,
# which builds first.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
password=${VORMETA_DEMO_PASSWORD:-demo}

if [ ! -x build/app/vormeta ]; then
  echo "Falta build/app/vormeta: rode sh scripts/start.sh --demo." >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vormeta-demo.XXXXXX")
. scripts/demo-server.sh
trap 'demo_server_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
demo_server_start "$work" "$password"

# The installation folder and the program's current directory in one, as in
# /opt/vormeta: dictionary, scripts/, log, the update batch and its result.
home=$work/home
mkdir -p "$home/scripts"
cp examples/demo/dicionario.txt examples/Atualiza_Tabelas.bat "$home/"
export FREETDSCONF="$work/freetds.conf" VORMETA_HOME="$home"

cat <<EOF

Demonstração do Vormeta
  O servidor "demo" não é um SQL Server: é o substituto escrito para os
  testes (Python e SQLite falando TDS), em 127.0.0.1:$DEMO_PORT.
  1. Na janela "SQL Server Login": SQL Server demo, usuário sa,
     senha: $password   (OK)
     Este servidor se apresenta como SQL Server 2019, que recusa o nível de
     compatibilidade 80: o programa avisa uma vez (Erro 15048) e segue.
  2. Escolha o banco Empresa e clique em "Comparar Bancos".
  3. Clique em "Iniciar comparação de bancos de dados": o log aparece.
  4. "Atualizar tabelas" roda o lote de exemplo contra o substituto, que
     não executa ALTER TABLE nem sp_bindefault: resultado.txt mostra os
     erros que ele devolve.
  Arquivos da demonstração: $home
  (apagados, e o servidor parado, quando o programa terminar)

EOF

cd "$home"
status=0
"$root/build/app/vormeta" 3>&- || status=$?
exit "$status"
