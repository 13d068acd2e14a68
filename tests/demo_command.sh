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
for case in "-x|option inconnue « -x »" "--aide|option inconnue « --aide »" "--help=oui|option inconnue « --help=oui »" \
            "-|option inconnue « - »" "dossier --frob|option inconnue « --frob »" \
            "--bench|--bench demande un nombre d'images" "--bench dix dossier|--bench demande un nombre d'images" \
            "--bench 0 dossier|--bench demande un nombre d'images" "--bench -3 dossier|--bench demande un nombre d'images" \
            "|dossier manquant" "un deux|un seul dossier"; do
  arguments=${case%%|*}
  reason=${case#*|}
  # shellcheck disable=SC2086
  run $arguments
  [ "$status" -eq 2 ] || fail "'$arguments': status $status, not 2"
  [ -z "$out" ] || fail "'$arguments': standard output carries: $out"
  [ "${err%%$'\n'*}" = "falvane-demo : $reason" ] ||
    fail "'$arguments': standard error starts with: ${err%%$'\n'*}"
  grep -qx "Utilisation : falvane-demo DOSSIER" <<< "$err" || fail "'$arguments': no usage on standard error"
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
run --bench 2 bench
check_images 2 "--bench 2"
echo "falvane-demo's command line: all checks passed"
