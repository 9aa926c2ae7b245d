#!/usr/bin/env bash
# Fails when a file includes a header from a layer above its own. The layers, lowest first:
#   core -> platform -> audio -> pairing -> status -> web -> listen -> gui -> app
# The capture helpers stand on core and the platform layer (the WASAPI capture client is shared
# with the Windows input device), plus two header-only sets of constants they share with the
# sender: the wire format (audio/pcm_format.hpp) and the capture fragment.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(core platform audio pairing status web listen gui app)
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    [[ "${layers[$i]}" == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

violations=0
report() {
  echo "layer violation: $1 includes \"$2\"" >&2
  violations=$((violations + 1))
}

while IFS= read -r -d '' file; do
  own=${file#src/}
  own=${own%%/*}
  own_rank=$(rank_of "$own")
  while IFS= read -r included; do
    target=${included%%/*}
    target_rank=$(rank_of "$target")
    ((target_rank < 0)) && continue
    ((target_rank > own_rank)) && report "$file" "$included"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)

while IFS= read -r -d '' file; do
  while IFS= read -r included; do
    case "$included" in
      capture/* | core/* | platform/* | audio/pcm_format.hpp | audio/capture_fragment.hpp) ;;
      *) [[ $(rank_of "${included%%/*}") -ge 0 ]] && report "$file" "$included" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find capture -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)

if ((violations > 0)); then
  echo "$violations include(s) reach a higher layer" >&2
  exit 1
fi
echo "layers: no file includes from a layer above its own"
