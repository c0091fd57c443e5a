#!/usr/bin/env bash
# The project's one C and C++ style (.clang-format at the root): the product, its tests, the tools
# and the encoder.
#
#   tools/format.sh           formats every tracked source file in place
#   tools/format.sh --check   changes nothing, and fails naming each file that it would change
#
# The files are those that git tracks (generated ones are never tracked); clang-format comes from
# Debian's package of that name, which tools/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  exec clang-format --dry-run --Werror "${files[@]}"
fi
[ $# -eq 0 ] || { sed -n '4,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
clang-format -i "${files[@]}"
