# What preinst, postinst and prerm know of /opt/vormeta, pasted into each
# where @LAYOUT@ stands. Up to now the folder was writable by the members of
# the group vormeta: whatever one of them may have left there is looked at
# with lstat (stat without -L), never followed, and changed only when it is
# what it should be.

home=/opt/vormeta
# What runs wrote there while the folder was shared.
shared_outputs="scripts/script_atualiza.sql log_dicionario.txt analise_riscos.txt resultado.txt vormeta.lock"

say() { printf 'vormeta: %s\n' "$*" >&2; }

# present PATH: anything has that name, a link to nothing included.
present() { [ -e "$1" ] || [ -L "$1" ]; }

# The folder made root's and writable by root alone before anything in it is
# looked at: from then on no one else can add, rename or replace what it
# holds. Its own folder, /opt, is root's alone.
lock_home() {
  present "$home" || return 0
  if [ -L "$home" ] || [ ! -d "$home" ]; then
    say "$home não é uma pasta (é um link ou outro arquivo): nada foi alterado; remova-o e instale de novo."
    exit 1
  fi
  chown -h root:root "$home"
  # Five digits: a folder keeps its setgid bit through a four-digit mode.
  chmod 00755 "$home"
}

# require_root PATH folder|file: PATH, when present, must be a folder or a
# file of root's, not a link, a file with no other name; otherwise nothing is
# installed, and the reason is said.
require_root() {
  present "$1" || return 0
  problem=
  if [ -L "$1" ]; then
    problem="é um link (para $(readlink -- "$1"))"
  elif [ "$2" = folder ] && [ ! -d "$1" ]; then
    problem="não é uma pasta"
  elif [ "$2" = file ] && [ ! -f "$1" ]; then
    problem="não é um arquivo comum"
  elif [ "$(stat -c %u -- "$1")" != 0 ]; then
    problem="pertence a $(stat -c '%U (uid %u)' -- "$1"), não a root"
  elif [ "$2" = file ] && [ "$(stat -c %h -- "$1")" != 1 ]; then
    problem="tem outros nomes (links físicos)"
  fi
  [ -n "$problem" ] || return 0
  say "$1 $problem: outro usuário pode tê-lo posto aí. Nada foi instalado; confira-o, remova-o e instale de novo."
  exit 1
}

# What dpkg writes over or reads in /opt/vormeta, checked once the folder is
# root's alone: dpkg would follow a link it found there.
check_layout() {
  lock_home
  require_root "$home/bin" folder
  require_root "$home/dicionario.txt" file
  require_root "$home/Atualiza_Tabelas.bat" file
}

# remove_entry PATH WHY: a link or a file removed (rm never follows the last
# name), and said.
remove_entry() {
  if [ -L "$1" ]; then
    say "removido $1, um link para $(readlink -- "$1") $2"
  else
    say "removido $1 $2"
  fi
  rm -f -- "$1"
}
