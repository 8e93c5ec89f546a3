#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), builds Ormelin into build/, then either
# starts it (run) or runs every test (test). Safe to run again: it only does what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
case "$mode" in run|test) ;; *) echo "usage: $0 run|test" >&2; exit 2 ;; esac

packages=(
  build-essential cmake pkg-config
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libjpeg62-turbo-dev libpng-dev
  libgmime-3.0-dev libpoppler-glib-dev libgtksourceview-5-dev   # page saving, preview, source
  libjson-glib-dev        # reading what the page scripts answer
  adwaita-icon-theme fonts-dejavu-core xvfb xauth
  dbus-x11 at-spi2-core   # a session bus and the accessibility bus under Xvfb, as on a desktop
  python3-gi gir1.2-atspi-2.0   # a test reads the window's accessible tree over AT-SPI
  dbus-daemon             # the message bus of ormelin-snap's own and of each test process
  googletest libgtest-dev libjpeg-turbo-progs python3
  xdotool                 # tests type into the real window key by key
  nginx                   # a load balancer in front of two capture services (test)
  openssl                 # tests make a self-signed certificate for a local https server
  desktop-file-utils appstream man-db   # validating the desktop entry, metadata and man pages
  librsvg2-bin            # rsvg-convert renders the application icon's PNG sizes from its SVG
  dpkg-dev file           # cpack -G DEB works out the package's dependencies with them
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  elif sudo -n true 2>/dev/null; then
    sudo -n apt-get update -qq
    sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup.sh: cannot install packages without root; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# Configured every time: cmake is quick when nothing changed, and a configure that failed
# once is not skipped for ever after.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"

with_display() {
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then "$@"
  else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

if [ "$mode" = run ]; then
  exec build/ormelin
fi
with_display ctest --test-dir build --output-on-failure --parallel 2
