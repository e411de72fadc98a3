# Debian packages the project needs, and a way to install the missing ones. Sourced by the other
# scripts; `need_packages PKG...` installs what is missing (apt-get as root) or names it and stops.

build_packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev libxcb-shm0-dev libxcb-icccm4-dev libxcb-keysyms1-dev libpng-dev zlib1g-dev libgif-dev libchafa-dev libcli11-dev libx11-dev libxxhash-dev dpkg-dev"
# The web page: emscripten builds the module, ImageMagick scales the previews, python3 serves it.
site_packages="emscripten imagemagick python3"
# The browser tests drive Debian's chromium from node; node and npm count as present when their
# commands are (a machine may have them from elsewhere than Debian's packages).
browser_packages="chromium $(command -v node >/dev/null || echo nodejs) $(command -v npm >/dev/null || echo npm)"
# The Windows build: the cross compiler, zlib built for it, wine to run the tests, NSIS for the
# installer; dpkg-dev unpacks the sources of libpng and giflib that the build cross-compiles.
windows_packages="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine nsis dpkg-dev"
# The Debian package's test: CPack finds the binaries whose libraries it asks dpkg-shlibdeps about
# with `file`, then lintian checks the package.
test_packages="xvfb xauth imagemagick x11-utils xdotool tmux screen clang clang-format libclang-rt-14-dev
  file lintian libxml2-dev xscreensaver man-db bash-completion strace $site_packages $browser_packages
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
