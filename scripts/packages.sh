# Debian packages the project needs, and a way to install the missing ones. Sourced by the other
# scripts; `need_packages PKG...` installs what is missing (apt-get as root) or names it and stops.

build_packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev libpng-dev libgif-dev libchafa-dev libcli11-dev"
test_packages="xvfb xauth imagemagick x11-utils xdotool tmux clang libclang-rt-14-dev strace"

need_packages() {
  local missing=""
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $package"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
  else
    echo "These Debian packages are missing; install them and run this again:" >&2
    echo "  sudo apt-get install$missing" >&2
    exit 1
  fi
}
