#!/usr/bin/env bash
# The program installed into a temporary prefix: its files, and the ROI sets it finds when it is
# started from a folder with no ROIs/ (as a desktop menu starts it, in the home folder).
# Usage: installed_program.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
window=
cleanup() {
  [ -z "$window" ] || kill "$window" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
for file in bin/falvane bin/falvane-export bin/falvane-demo \
            "share/falvane/ROIs/Falvane CR et DR(18x24).csv" "share/falvane/ROIs/Falvane CR et DR(24x30).csv" \
            share/applications/falvane.desktop share/man/man1/falvane-export.1.gz \
            bin/falvane-report bin/falvane-node lib/systemd/user/falvane-node.service share/man/man1/falvane-node.1.gz share/icons/hicolor/48x48/apps/falvane.png share/icons/hicolor/128x128/apps/falvane.png \
            share/icons/hicolor/256x256/apps/falvane.png share/doc/falvane/README.md share/doc/falvane/LICENSE; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
# The user unit starts the program from this prefix.
grep -qxF "ExecStart=$prefix/bin/falvane-node" "$prefix/lib/systemd/user/falvane-node.service" ||
  fail "the unit does not start $prefix/bin/falvane-node: $(grep ExecStart "$prefix/lib/systemd/user/falvane-node.service")"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$prefix/share/applications/falvane.desktop" || fail "the launcher is not valid"
fi
if command -v man > /dev/null; then
  page=$(MANWIDTH=100 man -l "$prefix/share/man/man1/falvane-export.1.gz" 2> "$work/man-warnings")
  for section in SYNOPSIS OPTIONS "DOSSIER DES ROIS" "CODE DE RETOUR" EXEMPLES; do
    grep -q "^$section" <<< "$page" || fail "the manual page has no $section section"
  done
  [ ! -s "$work/man-warnings" ] || fail "the manual page has warnings: $(cat "$work/man-warnings")"
fi

# Nothing of the machine's user may be found: a home and a data folder of the test's own.
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_DATA_HOME" "$work/empty"
"$prefix/bin/falvane-demo" "$work/images" > /dev/null
# What the repository's program writes from the repository, with the repository's ROIs/.
(cd "$source" && "$build/export/falvane-export" -o "$work/repository.csv" "$work/images" 2> /dev/null)

export_from() {  # export_from FOLDER OUTPUT [OPTIONS...]: the installed command run in FOLDER
  local folder=$1 output=$2
  shift 2
  (cd "$folder" && "$prefix/bin/falvane-export" "$@" -o "$output" "$work/images" 2> "$output.report") ||
    fail "falvane-export failed in $folder: $(cat "$output.report")"
}

# 1. No ROIs/ and no sets of the user's: the installed sets, and the repository's file.
export_from "$work/empty" "$work/installed.csv"
cmp "$work/installed.csv" "$work/repository.csv" || fail "the installed sets give another file"

# 2. The user's own sets, which differ from the installed ones.
write_sets() {  # write_sets FOLDER X: one ROI per size, x cm from the centre line
  mkdir -p "$1"
  printf 'ROI,x,y,radius\n1,%s,3,1\n' "$2" > "$1/site CR et DR(18x24).csv"
  printf 'ROI,x,y,radius\n1,%s,3,1\n' "$2" > "$1/site CR et DR(24x30).csv"
}
write_sets "$XDG_DATA_HOME/falvane/ROIs" 2
export_from "$work/empty" "$work/user.csv"
export_from "$work/empty" "$work/user-named.csv" --rois "$XDG_DATA_HOME/falvane/ROIs"
cmp "$work/user.csv" "$work/user-named.csv" || fail "the user's sets are not the ones used"
cmp -s "$work/user.csv" "$work/installed.csv" && fail "the user's sets changed nothing"

# 3. ROIs/ of the working folder still comes first.
write_sets "$work/working/ROIs" -3
export_from "$work/working" "$work/working.csv"
export_from "$work/empty" "$work/working-named.csv" --rois "$work/working/ROIs"
cmp "$work/working.csv" "$work/working-named.csv" || fail "ROIs/ of the working folder is not the one used"
cmp -s "$work/working.csv" "$work/user.csv" && fail "ROIs/ of the working folder changed nothing"

# The installed command finds the installed report writer beside it.
(cd "$work/empty" && "$prefix/bin/falvane-export" --history="$work/h.sqlite" --report "$work/r.pdf" -o "$work/h.csv" \
  "$work/images" 2> "$work/report.err") || fail "the report was not written: $(cat "$work/report.err")"
[ -s "$work/r.pdf" ] || fail "the report is empty"

# 4. The window, started from an empty folder with --verbose, lists the sets it found on standard
# error, and writes nothing on standard output.
window_lists() {  # window_lists NAME: the installed window shows, then lists NAME within a minute
  [ -n "${DISPLAY:-}" ] || fail "the window needs a display (the tests run under xvfb-run)"
  (cd "$work/empty" && exec "$prefix/bin/falvane" --verbose > "$work/window.out" 2> "$work/window.err") &
  window=$!
  for _ in $(seq 600); do
    grep -qxF "$1" "$work/window.err" 2> /dev/null && break
    kill -0 "$window" 2> /dev/null || fail "the window stopped: $(cat "$work/window.err")"
    sleep 0.1
  done
  kill "$window" 2> /dev/null || true
  wait "$window" 2> /dev/null || true
  window=
  grep -qxF "$1" "$work/window.err" || fail "the window did not find $1 (it listed: $(cat "$work/window.err"))"
  [ ! -s "$work/window.out" ] || fail "the window wrote on standard output: $(cat "$work/window.out")"
}
window_lists "site CR et DR(18x24).csv"
rm -r "$XDG_DATA_HOME/falvane"
window_lists "Falvane CR et DR(24x30).csv"
echo "installed program: files, ROI folder search and window all right"
