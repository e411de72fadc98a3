# Debian packages the project needs, and a way to install the missing ones. Sourced by the other
# scripts; `need_packages PKG...` installs what is missing (apt-get as root) or names it and stops.
# Each list names every package its commands use directly, never one that only another package's
# dependencies happen to bring: scripts/check-packages proves it in the test command.

# Everything the build's configure step asks for (the tests are always configured, so their
# libxml2 too). libchafa-dev's chafa.pc requires glib-2.0, whose development package Debian's
# libchafa-dev does not depend on.
build_packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev libxcb-shm0-dev libxcb-icccm4-dev libxcb-keysyms1-dev libpng-dev zlib1g-dev libgif-dev libchafa-dev libglib2.0-dev libcli11-dev libx11-dev libxxhash-dev libxml2-dev dpkg-dev"
# The web page: emscripten builds the module, ImageMagick scales the previews, python3 serves it.
site_packages="emscripten imagemagick python3 node-terser"
# The browser tests drive Debian's chromium from node; node and npm count as present when their
# commands are (a machine may have them from elsewhere than Debian's packages).
browser_packages="chromium $(command -v node >/dev/null || echo nodejs) $(command -v npm >/dev/null || echo npm)"
# The Windows build: cmake, the cross compiler, zlib built for it, wine to run the tests, NSIS and
# zip for the installer and the zip; dpkg-dev unpacks the sources of libpng and giflib that the
# build cross-compiles, at the versions of the Linux build's libpng-dev and libgif-dev.
windows_packages="cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine nsis zip dpkg-dev libpng-dev libgif-dev"
# scripts/fresh-system: the minimal system, and git to clone the tree into it.
fresh_system_packages="debootstrap git"
# The Debian package's test: CPack finds the binaries whose libraries it asks dpkg-shlibdeps about
# with `file`, then lintian checks the package.
test_packages="xvfb xauth imagemagick x11-utils xdotool tmux screen clang clang-format libclang-rt-14-dev
  file lintian xscreensaver man-db bash-completion strace $site_packages $browser_packages
  $windows_packages"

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

# configure SOURCE BUILD CMAKE-OPTIONS...: cmake's configure step, quiet when it works; when it
# fails, everything it printed (where a missing module or package is named) is shown.
configure() {
  local output
  if ! output="$(cmake -S "$1" -B "$2" "${@:3}" 2>&1)"; then
    echo "$output" >&2
    echo "The configure step of $2 failed; what it printed is above." >&2
    return 1
  fi
}

# date_outputs_by_commit SOURCE: dates what the packages hold by the time of SOURCE's commit
# (SOURCE_DATE_EPOCH, unless already set), so two builds of one commit give the same .deb,
# executables, zip and installer. A tree that is no git clone (or without git) keeps the builds'
# own fixed dates.
date_outputs_by_commit() {
  local commit_time
  [ -n "${SOURCE_DATE_EPOCH:-}" ] && return 0
  commit_time="$(git -C "$1" log -1 --format=%ct 2>/dev/null)" || return 0
  [ -n "$commit_time" ] && export SOURCE_DATE_EPOCH="$commit_time"
  return 0
}
