# Sourced by the scripts that install what they need (POSIX sh).
#
#   sudo_if_needed COMMAND...        runs it as root: directly, or through sudo
#   install_missing_packages NAMES   installs those of the Debian packages not installed yet

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing_packages() {
  _missing=""
  for _p in "$@"; do
    dpkg-query -W -f='${Status}' "$_p" 2>/dev/null | grep -q "install ok installed" || _missing="$_missing $_p"
  done
  [ -n "$_missing" ] || return 0
  export DEBIAN_FRONTEND=noninteractive
  sudo_if_needed apt-get -o DPkg::Lock::Timeout=300 update
  # shellcheck disable=SC2086
  sudo_if_needed apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends $_missing
}
