#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program (as root; a no-op when present).
set -euo pipefail
packages=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libasio-dev libjpeg62-turbo-dev libgtest-dev
  python3-pyftpdlib xvfb xauth imagemagick fonts-dejavu-core fonts-dejavu-extra
  libssl-dev openssl python3-openssl vsftpd util-linux
  # The vsftpd test server's user: useradd and pam_userdb with a list from python3's dbm (Berkeley DB), or, in a
  # mount namespace, unshare and mount.
  passwd libpam-modules python3 mount
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # The tests run vsftpd as a child process of their own; the system service must not start on installation.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
