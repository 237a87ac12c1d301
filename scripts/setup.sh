#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program (as root; a no-op when present).
set -euo pipefail
packages=(
  cmake g++ ninja-build pkg-config clang-format
  qt6-base-dev qt6-translations-l10n libasio-dev libjpeg62-turbo-dev libgtest-dev
  python3-pyftpdlib xvfb xauth imagemagick fonts-dejavu-core fonts-dejavu-extra
  python3-jsonschema # checks the run summary against docs/run-summary.schema.json
  libssl-dev openssl python3-openssl vsftpd util-linux
  # The vsftpd test server's user: useradd and pam_userdb with a list from python3's dbm (Berkeley DB), or, in a
  # mount namespace, unshare and mount.
  passwd libpam-modules python3 mount
  libsodium23 libcap2 libpam0g libcrypt1 # what the unpacked pure-ftpd below links
  # What the unpacked proftpd below links, beyond the libraries above.
  libacl1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2 libncursesw6 libpcre2-8-0 libpcre2-posix3 libssl3
  libtinfo6 zlib1g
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

# pure-ftpd and proftpd conflict with vsftpd as packages (all provide ftp-server): the tests run their binaries
# unpacked here, so this neither removes vsftpd nor registers or starts a service.
unpack() { # package, folder, a program below it
  local package=$1 folder=$2 program=$3
  [[ -x $folder/$program ]] && return
  echo "Unpacking $package into $folder"
  local download
  download=$(mktemp -d)
  fetch() { (cd "$download" && apt-get download -q -o APT::Sandbox::User=root "$package"); }
  fetch || { apt-get update -q && fetch; }
  mkdir -p "$folder"
  dpkg-deb -x "$download/${package}"_*.deb "$folder"
  rm -rf "$download"
}
unpack pure-ftpd /usr/local/lib/vetrolist-tests/pure-ftpd usr/sbin/pure-ftpd
unpack proftpd-core /usr/local/lib/vetrolist-tests/proftpd usr/sbin/proftpd
