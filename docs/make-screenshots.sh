#!/usr/bin/env bash
# Takes the pictures of the main window in docs/ from an existing build (it builds nothing):
#   mainform-window.png   the program itself as it opens, shot from a virtual X display;
#   mainform-general.png  the "General" page,
#   mainform-setup.png    the "Setup" page, both rendered by the screenshots test program.
# The program runs from a temporary copy with its own data.ini and a sample folder; no button is pressed,
# and the server address in that data.ini is 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
for binary in "$build/src/vetrolist" "$build/tests/ScreenshotsTest"; do
    [[ -x $binary ]] || { echo "missing $binary: build first (scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/catalog"
cp "$build/src/vetrolist" "$work/app/"
truncate -s 1843200 "$work/catalog/WP_Kat_god.zip"
truncate -s 286720 "$work/catalog/WP_Kat_tek.zip"
cat > "$work/app/data.ini" <<INI
[FTP]
IPftp=127.0.0.1:2121
UserFtp=User
PassFtp=
DirFtp=2
FileFilter=WP_Kat_god.zip, WP_Kat_tek.zip
Passiv=1
DirLocal=$work/catalog
INI

export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    "$1/app/vetrolist" & program=$!
    sleep 3
    import -window root "$1/root.png"
    kill "$program"
    wait "$program" || true
' shot "$work"
# The display is black around the window, so trimming leaves the window alone.
convert "$work/root.png" -trim +repage docs/mainform-window.png

SCREENSHOT_DIR="$PWD/docs" xvfb-run -a -s "-screen 0 1024x768x24" "$build/tests/ScreenshotsTest" >/dev/null
ls -l docs/mainform-*.png
