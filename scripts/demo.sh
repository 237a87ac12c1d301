#!/usr/bin/env bash
# Opens the program against an FTP server on this machine with sample catalogs (README, "Demo").
# Needs a build in build/ (scripts/run.sh --demo builds first); arguments go to scripts/demo.py.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 scripts/demo.py --build build "$@"
