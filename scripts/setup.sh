#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program (as root; a no-op when present).
set -euo pipefail
packages=(
  cmake g++ ninja-build pkg-config clang-format
  qt6-base-dev qt6-translations-l10n libasio-dev libjpeg62-turbo-dev libgtest-dev
  python3-pyftpdlib xvfb xauth imagemagick fonts-dejavu-core fonts-dejavu-extra
  libssl-dev openssl python3-openssl vsftpd util-linux
  # The vsftpd test server's user: useradd and pam_userdb with a list from python3's dbm (Berkeley DB), or, in a
  # mount namespace, unshare and mount.
  passwd libpam-modules python3 mount
  libsodium23 libcap2 libpam0g libcrypt1 # what the unpacked pure-ftpd below links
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

# pure-ftpd conflicts with vsftpd as a package (both provide ftp-server): the tests run its binaries unpacked here,
# so installing it neither removes vsftpd nor registers or starts a service.
pure=/usr/local/lib/vetrolist-tests/pure-ftpd
if [[ ! -x $pure/usr/sbin/pure-ftpd ]]; then
  echo "Unpacking pure-ftpd into $pure"
  download=$(mktemp -d)
  fetch() { (cd "$download" && apt-get download -q -o APT::Sandbox::User=root pure-ftpd); }
  fetch || { apt-get update -q && fetch; }
  mkdir -p "$pure"
  dpkg-deb -x "$download"/pure-ftpd_*.deb "$pure"
  rm -rf "$download"
fi
