#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of it (.clang-format at the root).
# `--list` prints the files it checks instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || {
  echo "check-format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
}
# Every *.cpp and *.h of the tree, found without git (a source tarball has no .git, a minimal system no git):
# what .gitignore leaves out (build folders, out/, .cache/, __pycache__/) and .git itself are skipped.
sources() {
  find . \( -type d \( -path ./.git -o -path './build*' -o -path ./out -o -path ./.cache -o -name __pycache__ \) \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z
}
if [[ ${1:-} == --list ]]; then
  sources | tr '\0' '\n' | sed 's|^\./||'
  exit 0
fi
sources | xargs -0 -r clang-format --dry-run --Werror
echo "clang-format: every C++ source is formatted"
