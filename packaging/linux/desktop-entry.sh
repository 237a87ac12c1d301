#!/bin/sh
# Writes vetrolist.desktop beside this script, for the folder the program lies in now. A desktop entry needs
# full paths, so run it again after moving the folder or unpacking the archive.
#   ./desktop-entry.sh                make or re-make the entry in this folder
#   ./desktop-entry.sh --menu         also put a copy into the applications menu (~/.local/share/applications)
#   ./desktop-entry.sh --folder DIR   write the entry for the program in DIR (the installation does this)
set -eu
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
folder=$here
menu=no
while [ $# -gt 0 ]; do
  case $1 in
    --menu) menu=yes ;;
    --folder) [ $# -ge 2 ] || { echo "desktop-entry.sh: --folder needs a folder" >&2; exit 2; }; folder=$2; shift ;;
    *) echo "usage: desktop-entry.sh [--menu] [--folder DIR]" >&2; exit 2 ;;
  esac
  shift
done
case $folder in
  /*) ;;
  *) echo "desktop-entry.sh: the folder must be a full path: $folder" >&2; exit 2 ;;
esac
case $folder in
  *'
'*) echo "desktop-entry.sh: a folder name with a line break cannot go into a desktop entry" >&2; exit 2 ;;
esac
folder=${folder%/}

# Icon is a plain string value (only the backslash is escaped); Exec is quoted as a command line inside a
# string value: \ " ` $ get a backslash each, then every backslash is doubled, and % is doubled.
icon=$(printf '%s' "$folder" | sed 's/\\/\\\\/g')
exec_path=$(printf '%s' "$folder" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')

entry=$here/vetrolist.desktop
cat >"$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Выгрузка каталогов подписки
Comment=Выгрузка каталогов подписки на FTP сервер
Exec="$exec_path/vetrolist"
Icon=$icon/vetrolist.png
Terminal=false
Categories=Network;FileTransfer;
ENTRY
chmod 755 "$entry"
echo "$entry"

if [ "$menu" = yes ]; then
  menu_dir=${XDG_DATA_HOME:-$HOME/.local/share}/applications
  mkdir -p "$menu_dir"
  cp "$entry" "$menu_dir/vetrolist.desktop"
  echo "$menu_dir/vetrolist.desktop"
fi
