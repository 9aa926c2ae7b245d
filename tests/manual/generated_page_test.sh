#!/usr/bin/env bash
# The manual page generator (cmake/markdown_manual_page.cmake) on a README-like section that uses
# each construct it knows, with the characters roff would otherwise take for requests and
# escapes: the page must render without a warning and read as tests/fixtures/manual/constructs.txt
# does, which is what a reader of the page sees.
#
# Usage: tests/manual/generated_page_test.sh CMAKE_COMMAND
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake_command=${1:?usage: generated_page_test.sh CMAKE_COMMAND}
fixtures=tests/fixtures/manual
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-manual.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cmake_command" -DMARKDOWN="$fixtures/constructs.md" "-DHEADING=velmora-sample(1)" "-DSOURCE=velmora 9.9" \
  "-DSEE_ALSO=velmora-sender(1);velmora-listen(1)" -DOUTPUT="$work/velmora-sample.1" \
  -P cmake/markdown_manual_page.cmake
scripts/check-manual-page.sh "$work/velmora-sample.1" --fixed-delay
env -u MANOPT -u MAN_KEEP_FORMATTING LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$work/velmora-sample.1" >"$work/rendered.txt"
diff -u "$fixtures/constructs.txt" "$work/rendered.txt"
