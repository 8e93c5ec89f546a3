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
  adwaita-icon-theme fonts-dejavu-core xvfb xauth
  dbus-x11 at-spi2-core   # a session bus and the accessibility bus under Xvfb, as on a desktop
  googletest libgtest-dev libjpeg-turbo-progs python3
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"

with_display() {
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then "$@"
  else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

if [ "$mode" = run ]; then
  exec build/ormelin
fi
with_display ctest --test-dir build --output-on-failure --parallel 2
