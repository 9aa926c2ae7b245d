#!/usr/bin/env bash
# Checks a manual page the way lintian does: man renders it with groff's warnings on, and any
# warning fails. A page that renders to nothing, or cut short, renders without a warning too,
# so the rendered text must also contain TEXT (an option the page describes, say).
#
# Usage: scripts/check-manual-page.sh PAGE TEXT
#   PAGE  a manual page file, gzipped or not
set -euo pipefail

if (($# != 2)); then
  echo "usage: check-manual-page.sh PAGE TEXT" >&2
  exit 2
fi
page=$1
expected=$2
fail() {
  echo "check-manual-page: $page: $*" >&2
  exit 1
}
[[ -f "$page" ]] || fail "no such file"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man cannot render it: $warnings"
[[ -z "$warnings" ]] || fail "the page has faults: $warnings"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
grep -qF -- "$expected" <<<"$rendered" || fail "the rendered page lacks '$expected'"
