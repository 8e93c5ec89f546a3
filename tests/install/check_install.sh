#!/usr/bin/env bash
# Checks what `cmake --install` gives a desktop. Usage: check_install.sh CHECK BUILD_DIR TREE
#   install        installs BUILD_DIR into the fresh folder TREE (the other checks read TREE)
#   tree           every file in its place and nothing else; the desktop entry names the
#                  installed program and icon; the programs run from there
#   desktop-entry  desktop-file-validate passes without a remark
#   metainfo       appstreamcli validate --no-net passes (and validate-tree on the whole tree)
#   man-pages      each page renders without warnings and documents every option --help lists
#   systemd-unit   the unit starts the installed program (its path as configured, found in
#                  TREE) and systemd-analyze verify passes it
#   systemd-user-units  the warm engine's socket and service start the installed engine
#                  program and systemd-analyze verify --user passes them
# Exits 77 (skipped) when a check's tool is not installed.
set -euo pipefail
check=$1 build=$2 tree=$3
app_id=org.quenlar.Ormelin

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "$1 is not installed: skipped"; exit 77; }; }

case "$check" in
install)
  rm -rf "$tree"
  cmake --install "$build" --prefix "$tree"
  ;;

tree)
  expected="bin/ormelin
bin/ormelin-snap
lib/systemd/system/ormelin-snap.service
lib/systemd/system/ormelin-snap.socket
lib/systemd/user/ormelin-snap-engine.service
lib/systemd/user/ormelin-snap-engine.socket
libexec/ormelin/ormelin-snap-engine
share/applications/$app_id.desktop
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/48x48/apps/$app_id.png
share/icons/hicolor/scalable/apps/$app_id.svg
share/man/man1/ormelin-snap.1.gz
share/man/man1/ormelin.1.gz
share/metainfo/$app_id.metainfo.xml"
  actual=$(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  [ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
  for program in ormelin ormelin-snap; do
    [ -x "$tree/bin/$program" ] || fail "bin/$program is not executable"
  done
  # The PNGs have the size their folder names.
  for size in 48 128; do
    read -r width height < <(python3 -c 'import struct,sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print(*struct.unpack(">II", data[16:24]))' "$tree/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [ "$width x $height" = "$size x $size" ] || fail "the ${size}x${size} icon is $width x $height"
  done
  desktop=$tree/share/applications/$app_id.desktop
  grep -qx "Exec=ormelin %u" "$desktop" || fail "the desktop entry does not start ormelin with %u"
  grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry does not name the installed icon"
  for type in text/html application/xhtml+xml x-scheme-handler/http x-scheme-handler/https; do
    grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not take $type"
  done
  # The installed programs run from their new place.
  version=$("$tree/bin/ormelin" --version) || fail "installed ormelin --version failed"
  [[ "$version" == "Ormelin "[0-9]* ]] || fail "installed ormelin --version said: $version"
  # Read whole, not through grep -q: a help longer than a pipe's first write would end
  # with SIGPIPE once grep has found its line.
  help=$("$tree/bin/ormelin-snap" --help) || fail "installed ormelin-snap --help failed"
  [[ "$help" == "Usage: ormelin-snap"* ]] || fail "installed ormelin-snap --help said: ${help%%$'\n'*}"
  # The command does without the engine's libraries (loading them was a good part of a short
  # run's time); its engine program has them.
  needed=$(LC_ALL=C readelf -d "$tree/bin/ormelin-snap" | grep NEEDED || true)
  for library in libwebkitgtk libjavascriptcoregtk libgtk-4; do
    grep -q "$library" <<<"$needed" && fail "bin/ormelin-snap loads $library"
  done
  LC_ALL=C readelf -d "$tree/libexec/ormelin/ormelin-snap-engine" | grep -q "NEEDED.*libwebkitgtk" \
    || fail "the engine program does not load the engine"
  # The command finds its engine program where it was installed.
  shot=$(mktemp -d)
  echo '<body style="margin:0;background:#00f">' >"$shot/page.html"
  "$tree/bin/ormelin-snap" --width 200 --height 100 "$shot/page.html" "$shot/page.png" \
    || { rm -rf "$shot"; fail "installed ormelin-snap did not capture a page"; }
  [ -s "$shot/page.png" ] || { rm -rf "$shot"; fail "installed ormelin-snap wrote no picture"; }
  rm -rf "$shot"
  ;;

desktop-entry)
  need desktop-file-validate
  remarks=$(desktop-file-validate "$tree/share/applications/$app_id.desktop" 2>&1) \
    || fail "desktop-file-validate: $remarks"
  [ -z "$remarks" ] || fail "desktop-file-validate: $remarks"
  ;;

metainfo)
  need appstreamcli
  appstreamcli validate --no-net "$tree/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
  appstreamcli validate-tree --no-net "$tree" || fail "appstreamcli validate-tree"
  ;;

man-pages)
  need man
  for program in ormelin ormelin-snap; do
    page=$tree/share/man/man1/$program.1.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1 renders with warnings: $warnings"
    text=$(LC_ALL=C MANWIDTH=200 man -l "$page")
    grep -q "^NAME" <<<"$text" || fail "$program.1 has no NAME section"
    grep -q "@[A-Z_]*@" <<<"$text" && fail "$program.1 holds an unreplaced @VARIABLE@"
    grep -q "^EXIT STATUS" <<<"$text" || fail "$program.1 does not give the exit status"
    grep -q "^EXAMPLES" <<<"$text" || fail "$program.1 has no examples"
    for option in $("$tree/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" <<<"$text" || fail "$program.1 does not document $option"
    done
  done
  ;;

systemd-unit)
  need systemd-analyze
  unit=$tree/lib/systemd/system/ormelin-snap.service
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  program=$(sed -n 's/^ExecStart=\([^ ]*\) serve .*/\1/p' "$unit")
  [ "$program" = "$prefix/bin/ormelin-snap" ] || fail "the unit starts '$program', not $prefix/bin/ormelin-snap"
  [ -x "$tree/bin/ormelin-snap" ] || fail "the unit's program is not installed"
  # Verified where the tree has the program (verify checks that it is there).
  checked=$(mktemp -d)
  sed "s#^ExecStart=$program #ExecStart=$tree/bin/ormelin-snap #" "$unit" >"$checked/ormelin-snap.service"
  cp "$tree/lib/systemd/system/ormelin-snap.socket" "$checked/"
  remarks=$(systemd-analyze verify --man=no "$checked/ormelin-snap.socket" "$checked/ormelin-snap.service" 2>&1) || {
    rm -rf "$checked"
    fail "systemd-analyze verify: $remarks"
  }
  rm -rf "$checked"
  [ -z "$remarks" ] || fail "systemd-analyze verify: $remarks"
  ;;

systemd-user-units)
  need systemd-analyze
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  libexec=$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:PATH=//p' "$build/CMakeCache.txt")
  service=$tree/lib/systemd/user/ormelin-snap-engine.service
  program=$(sed -n 's/^ExecStart=\([^ ]*\) warm-engine .*/\1/p' "$service")
  [ "$program" = "$prefix/${libexec:-libexec}/ormelin/ormelin-snap-engine" ] ||
    fail "the engine's unit starts '$program', not $prefix/${libexec:-libexec}/ormelin/ormelin-snap-engine"
  [ -x "$tree/${libexec:-libexec}/ormelin/ormelin-snap-engine" ] || fail "the engine's unit's program is not installed"
  checked=$(mktemp -d)
  sed "s#^ExecStart=$program #ExecStart=$tree/${libexec:-libexec}/ormelin/ormelin-snap-engine #" "$service" \
    >"$checked/ormelin-snap-engine.service"
  cp "$tree/lib/systemd/user/ormelin-snap-engine.socket" "$checked/"
  # A user manager's specifiers (%t) need a runtime folder.
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$checked}
  remarks=$(cd "$checked" && systemd-analyze verify --user --man=no ormelin-snap-engine.socket \
    ormelin-snap-engine.service 2>&1) || {
    rm -rf "$checked"
    fail "systemd-analyze verify --user: $remarks"
  }
  rm -rf "$checked"
  [ -z "$remarks" ] || fail "systemd-analyze verify --user: $remarks"
  ;;

*) fail "unknown check $check" ;;
esac
