#!/usr/bin/env bash
# Fails when a C++ file of the repository is not formatted as .clang-format says. To format
# them: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
else
  mapfile -t files < <(find src capture tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
fi
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted as .clang-format says"
