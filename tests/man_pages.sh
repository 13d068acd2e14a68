#!/usr/bin/env bash
# The manual pages as man shows them from the build: the program's version on each, and French
# typography (no line starts with a colon, a semicolon, a question mark or a closing guillemet).
# Usage: man_pages.sh BUILD_PACKAGING_FOLDER PROJECT_VERSION
set -euo pipefail
export LC_ALL=C.UTF-8 MANWIDTH=60  # narrow: more lines, more places where one could break
fail() { echo "FAIL: $*" >&2; exit 1; }
count=0
for page in "$1"/*.1; do
  shown=$(man -l "$page" 2> /dev/null)
  grep -q "Falvane $2" <<< "$shown" || fail "$page does not show the version $2"
  ! grep -q "@PROJECT_VERSION@" "$page" || fail "$page keeps @PROJECT_VERSION@"
  # A settings example's comment ("; nom=FALVANE@poste3") is no sentence.
  if grep -nE '^\s*([:!?»]|;[^=]*$)' <<< "$shown"; then fail "$page: a line starts with French punctuation"; fi
  # And in the source: a breaking space before a colon, a "!", a "?" or a ";" ending a word, or
  # inside « », is a line that may start with it at another width.
  if grep -nE '(^|[^~]) [:!?;]( |$)|« | »' "$page" | grep -vE '^[0-9]+:[;.]'; then
    fail "$page: a breaking space before French punctuation"
  fi
  count=$((count + 1))
done
[ "$count" -eq 5 ] || fail "$count manual pages, not 5"
echo "manual pages: all checks passed"
