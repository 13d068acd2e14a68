#!/usr/bin/env bash
# The window program's command line, with no display at all: help in French and version on
# standard output with status 0, a usage error on standard error in French typography, status 2.
# And falvane-report --version, which said nothing and ended with 2.
# Usage: window_command_line.sh FALVANE PROJECT_VERSION FALVANE_REPORT
set -euo pipefail
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAIL: $*" >&2; exit 1; }
nbsp=$'\u00a0'
help=$(LANG=fr_FR.UTF-8 "$1" --help) || fail "--help: status $?"
for said in "Affiche cette aide." "Affiche la version." "--verbose" "Contrôle qualité des détecteurs"; do
  [[ "$help" == *"$said"* ]] || fail "--help does not say '$said': $help"
done
[ "$("$1" --version)" = "falvane $2" ] || fail "--version printed: $("$1" --version)"
[ "$("$1" -v)" = "falvane $2" ] || fail "-v printed: $("$1" -v)"
status=0
errors=$("$1" --frob 2>&1 > /dev/null) || status=$?
[ "$status" -eq 2 ] || fail "--frob: status $status"
[[ "$errors" == "falvane${nbsp}: "* ]] || fail "--frob: standard error starts with: $errors"
[[ "$errors" == *"Utilisation${nbsp}: falvane"* ]] || fail "--frob: no usage: $errors"
report=$("$3" --version) || fail "falvane-report --version: status $?"
[ "$report" = "falvane-report $2" ] || fail "falvane-report --version printed: $report"
echo "falvane's command line: all checks passed"
