#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program; with --demo, starts the demo (scripts/demo.sh) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [[ "${1-}" == --demo ]]; then
  shift
  exec bash scripts/demo.sh "$@"
fi
exec ./build/src/vetrolist "$@"
