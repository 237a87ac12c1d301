#!/usr/bin/env bash
# Installs the build into temporary folders and checks what the user gets: the program, its icon and a desktop
# entry whose paths point into the folder (for a folder name that needs quoting, after a move, under DESTDIR),
# and an archive that unpacks into the same folder less the entry.
# Usage: check-layout.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_entry() { # folder, the Exec line expected, the Icon line expected
  local entry=$1/vetrolist.desktop
  [[ -f $entry ]] || fail "no desktop entry in $1"
  grep -qx 'Type=Application' "$entry" || fail "$entry: not an application entry"
  grep -qx 'Name=Выгрузка каталогов подписки' "$entry" || fail "$entry: Name"
  grep -qx 'Comment=Выгрузка каталогов подписки на FTP сервер' "$entry" || fail "$entry: Comment"
  [[ $(grep '^Exec=' "$entry") == "$2" ]] || fail "$entry: $(grep '^Exec=' "$entry") is not $2"
  [[ $(grep '^Icon=' "$entry") == "$3" ]] || fail "$entry: $(grep '^Icon=' "$entry") is not $3"
}

expect_program_and_icon() {
  [[ -x $1/vetrolist && -f $1/vetrolist ]] || fail "no program in $1"
  [[ -x $1/desktop-entry.sh ]] || fail "no desktop-entry.sh in $1"
  # PNG signature, then the IHDR chunk with width and height 256 (big-endian).
  [[ $(od -An -tx1 -N20 "$1/vetrolist.png" | tr -d ' \n') == 89504e470d0a1a0a0000000d4948445200000100 ]] ||
    fail "$1/vetrolist.png is not a 256 pixels wide PNG"
  [[ $(od -An -tx1 -j20 -N4 "$1/vetrolist.png" | tr -d ' \n') == 00000100 ]] || fail "$1/vetrolist.png is not 256 high"
}

# 1. A folder whose name needs quoting in Exec: blank, double quote, dollar sign.
prefix="$tmp/my apps/vl\"\$x"
cmake --install "$build" --prefix "$prefix" >/dev/null
expect_program_and_icon "$prefix"
expect_entry "$prefix" "Exec=\"$tmp/my apps/vl\\\\\"\\\\\$x/vetrolist\"" "Icon=$prefix/vetrolist.png"
[[ $(ls -A "$prefix" | sort | tr '\n' ' ') == "desktop-entry.sh vetrolist vetrolist.desktop vetrolist.png " ]] ||
  fail "unexpected files in the folder: $(ls -A "$prefix")"

# 2. Moved folder: the entry is re-made for the new place.
mv "$tmp/my apps" "$tmp/moved"
"$tmp/moved/vl\"\$x/desktop-entry.sh" >/dev/null
expect_entry "$tmp/moved/vl\"\$x" "Exec=\"$tmp/moved/vl\\\\\"\\\\\$x/vetrolist\"" "Icon=$tmp/moved/vl\"\$x/vetrolist.png"

# 3. Staged installation: files under DESTDIR, paths in the entry without it.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/vetrolist >/dev/null
expect_entry "$tmp/stage/opt/vetrolist" 'Exec="/opt/vetrolist/vetrolist"' 'Icon=/opt/vetrolist/vetrolist.png'

# 4. The archive: one folder, no entry for the staging place; desktop-entry.sh makes it where it was unpacked.
cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/pack" >/dev/null
archives=("$tmp"/pack/vetrolist-*.tar.gz)
[[ -f ${archives[0]} ]] || fail "cpack made no archive"
mkdir "$tmp/unpacked"
tar -xzf "${archives[0]}" -C "$tmp/unpacked"
folder=$(echo "$tmp"/unpacked/vetrolist-*)
[[ ! -e $folder/vetrolist.desktop ]] || fail "the archive carries a desktop entry"
expect_program_and_icon "$folder"
HOME="$tmp/home" XDG_DATA_HOME='' "$folder/desktop-entry.sh" --menu >/dev/null
expect_entry "$folder" "Exec=\"$folder/vetrolist\"" "Icon=$folder/vetrolist.png"
cmp -s "$folder/vetrolist.desktop" "$tmp/home/.local/share/applications/vetrolist.desktop" ||
  fail "--menu did not copy the entry into the applications menu"
echo "install layout ok"
