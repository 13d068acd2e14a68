#!/usr/bin/env bash
# falvane-demo's command line: help and version on standard output, every other option refused
# with a usage error before anything is written, and the images written where asked.
# Usage: demo_command.sh FALVANE_DEMO PROJECT_VERSION
set -euo pipefail
demo=$(realpath "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8  # so that $'\u00a0' is written in UTF-8
nbsp=$'\u00a0'       # the no-break space of French typography

# Runs the demo in an empty folder of its own; leaves status, out, err and the folder's listing.
run() {
  local here="$work/run"
  rm -rf "$here"
  mkdir "$here"
  status=0
  (cd "$here" && "$demo" "$@" > "$work/out" 2> "$work/err") || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  listing=$(cd "$here" && find . -mindepth 1 | sort)
}

# Help and version: status 0, standard output only, nothing written.
for case in "--help|Utilisation : falvane-demo" "-h|Utilisation : falvane-demo" \
            "--version|falvane-demo $version" "-v|falvane-demo $version" \
            "dossier --help|Utilisation : falvane-demo" "--version dossier|falvane-demo $version"; do
  arguments=${case%%|*}
  expected=${case#*|}
  # shellcheck disable=SC2086  # the case's arguments are split on purpose
  run $arguments
  [ "$status" -eq 0 ] || fail "$arguments: status $status"
  [ -z "$err" ] || fail "$arguments: standard error carries: $err"
  [ -z "$listing" ] || fail "$arguments wrote: $listing"
  case "$expected" in
    Utilisation*)
      [ "${out%%$'\n'*}" = "Utilisation : falvane-demo [options] DOSSIER" ] ||
        fail "$arguments: help starts with: ${out%%$'\n'*}"
      for option in "-h, --help" "-v, --version" "--bench NOMBRE" "DOSSIER" "Code de sortie"; do
        [[ "$out" == *"$option"* ]] || fail "$arguments: the help does not name $option"
      done ;;
    *) [ "$out" = "$expected" ] || fail "$arguments: printed '$out', not '$expected'" ;;
  esac
done

# Usage errors: status 2, the reason and the usage on standard error, nothing on standard
# output, nothing written (not even the folder named with the bad option).
for case in "-x|option inconnue «~-x~»" "--aide|option inconnue «~--aide~»" "--help=oui|option inconnue «~--help=oui~»" \
            "-|option inconnue «~-~»" "dossier --frob|option inconnue «~--frob~»" \
            "--bench|--bench demande un nombre d'images" "--bench dix dossier|--bench demande un nombre d'images" \
            "--bench 0 dossier|--bench demande un nombre d'images" "--bench -3 dossier|--bench demande un nombre d'images" \
            "|dossier manquant" "un deux|un seul dossier"; do
  arguments=${case%%|*}
  reason=${case#*|}
  reason=${reason//\~/$nbsp}  # "~": the no-break space of French typography
  # shellcheck disable=SC2086
  run $arguments
  [ "$status" -eq 2 ] || fail "'$arguments': status $status, not 2"
  [ -z "$out" ] || fail "'$arguments': standard output carries: $out"
  [ "${err%%$'\n'*}" = "falvane-demo${nbsp}: $reason" ] ||
    fail "'$arguments': standard error starts with: ${err%%$'\n'*}"
  grep -qx "Utilisation${nbsp}: falvane-demo DOSSIER" <<< "$err" || fail "'$arguments': no usage on standard error"
  [ -z "$listing" ] || fail "'$arguments' wrote: $listing"
done

# The images: each path printed is a DICOM file in the folder asked for, and nothing else is written.
check_images() {
  local expected_count=$1
  [ "$status" -eq 0 ] || fail "$2: status $status: $err"
  [ "$(wc -l <<< "$out")" -eq "$expected_count" ] || fail "$2: printed $out"
  [ "$(grep -c '\.dcm$' <<< "$listing")" -eq "$expected_count" ] || fail "$2: wrote $listing"
  while IFS= read -r path; do
    [ "$(dd if="$work/run/$path" bs=1 skip=128 count=4 2> /dev/null)" = "DICM" ] || fail "$2: $path is not DICOM"
  done <<< "$out"
}
run images
check_images 3 "images"
[ "$(sort <<< "$out")" = "$(printf '%s\n' images/demo-cr-24x30-monochrome1.dcm images/demo-dr-18x24.dcm images/demo-dr-24x30.dcm)" ] ||
  fail "the demo images are: $out"
# Three units, told apart as the history keys them: manufacturer, model, serial number and plate
# or detector, each its own serial number and identifier; the DR images name a detector, the CR
# image a plate, and stays a MONOCHROME1 24 x 30 (2400 x 3000 pixels of 0.1 mm).
command -v dcmdump > /dev/null || fail "dcmdump (DCMTK) is needed to read the demo images' tags"
tag() { dcmdump -q +P "$2" "$work/run/$1" | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p; s/^([0-9a-f,]*) US \([0-9]*\).*$/\1/p'; }
units=
while IFS= read -r path; do
  plate=$(tag "$path" 0018,1004)
  detector=$(tag "$path" 0018,700a)
  { [ -n "$plate" ] && [ -z "$detector" ]; } || { [ -z "$plate" ] && [ -n "$detector" ]; } ||
    fail "$path names a plate '$plate' and a detector '$detector'"
  case "$path" in
    *cr*)
      [ -n "$plate" ] || fail "$path: a CR image names its plate"
      [ "$(tag "$path" 0028,0004)" = MONOCHROME1 ] || fail "$path is not MONOCHROME1"
      [ "$(tag "$path" 0028,0011) x $(tag "$path" 0028,0010) $(tag "$path" 0018,1164)" = '2400 x 3000 0.1\0.1' ] ||
        fail "$path is not 24 x 30" ;;
    *) [ -n "$detector" ] || fail "$path: a DR image names its detector" ;;
  esac
  units+="$(tag "$path" 0008,0070)|$(tag "$path" 0008,1090)|$(tag "$path" 0018,1000)|$plate$detector"$'\n'
done <<< "$out"
[ "$(sort -u <<< "${units%$'\n'}" | wc -l)" -eq 3 ] || fail "the demo images are not of three units: $units"
[ "$(cut -d'|' -f3 <<< "${units%$'\n'}" | sort -u | wc -l)" -eq 3 ] || fail "two demo units share a serial number: $units"
[ "$(cut -d'|' -f4 <<< "${units%$'\n'}" | sort -u | wc -l)" -eq 3 ] || fail "two demo units share a plate or detector: $units"
run --bench 2 bench
check_images 2 "--bench 2"
[ "$listing" = "$(printf '%s\n' ./bench ./bench/bench-1.dcm ./bench/bench-2.dcm)" ] || fail "--bench 2 wrote: $listing"
echo "falvane-demo's command line: all checks passed"
