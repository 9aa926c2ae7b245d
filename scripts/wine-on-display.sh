#!/usr/bin/env bash
# Runs a Windows program under Wine on the tests' virtual display (the display fixture writes
# its name to VELMORA_DISPLAY_FILE). Every Wine program of the tests goes through here, console
# programs too: the first one to start Wine's desktop process gives it its display, and a
# desktop started without one cannot open the windows of the programs that come after it.
set -euo pipefail
if [[ -n "${VELMORA_DISPLAY_FILE:-}" && -s "$VELMORA_DISPLAY_FILE" ]]; then
  DISPLAY=$(<"$VELMORA_DISPLAY_FILE")
  export DISPLAY
fi
exec /usr/lib/wine/wine64 "$@"
