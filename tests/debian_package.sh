#!/usr/bin/env bash
# The Debian package made by cpack from the build folder: it holds the programs, the ROI sets,
# the launcher, its icons, the manual page and the documentation, and declares what it needs.
# Usage: debian_package.sh BUILD_FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
package=$(ls "$work"/falvane_*.deb)
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/falvane ./usr/bin/falvane-export ./usr/bin/falvane-demo ./usr/bin/falvane-report ./usr/bin/falvane-node ./usr/lib/systemd/user/falvane-node.service \
            "./usr/share/falvane/ROIs/Falvane CR et DR(18x24).csv" "./usr/share/falvane/ROIs/Falvane CR et DR(24x30).csv" \
            ./usr/share/applications/falvane.desktop ./usr/share/man/man1/falvane-export.1.gz \
            ./usr/share/icons/hicolor/48x48/apps/falvane.png ./usr/share/icons/hicolor/128x128/apps/falvane.png \
            ./usr/share/icons/hicolor/256x256/apps/falvane.png ./usr/share/doc/falvane/README.md \
            ./usr/share/doc/falvane/LICENSE ./usr/share/doc/falvane/copyright; do
  grep -qF " $file" <<< "$contents" || fail "$file is not in the package"
done
# The user unit starts the program the package installs.
dpkg-deb -x "$package" "$work/root"
unit="$work/root/usr/lib/systemd/user/falvane-node.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = /usr/bin/falvane-node ] || fail "the unit starts '$exec_start', not /usr/bin/falvane-node"
[ -x "$work/root$exec_start" ] || fail "the unit's program $exec_start is not in the package"
if command -v systemd-analyze > /dev/null; then
  # The package is not installed here: its program, found in the package above, is the one thing
  # systemd cannot find; anything else it says about the unit is a fault.
  mkdir -m 700 "$work/runtime"
  findings=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no "$unit" 2>&1 |
             grep -vF "Command $exec_start is not executable" || true)
  [ -z "$findings" ] || fail "systemd-analyze finds the unit wrong: $findings"
fi
depends=$(dpkg-deb -f "$package" Depends)
for library in libqt5widgets5 libvtk9.1 libgdcm3.0 libqt5sql5-sqlite libqt5charts5; do
  grep -q "$library" <<< "$depends" || fail "the package does not depend on $library ($depends)"
done
[ "$(dpkg-deb -f "$package" Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "the package's version is not the project's"
if command -v lintian > /dev/null; then
  echo "lintian findings:"
  lintian "$package" 2>&1 | grep -v "running with root privileges" || echo "  none"
fi
echo "package $(basename "$package"): contents and dependencies all right"
