#!/usr/bin/env bash
# Cross-builds the Windows release on Debian 12 (as root): build-windows/vetrolist-VERSION-windows-x64.zip.
#
# The libraries built for Windows go to a folder outside the checkout that later runs and other clones reuse:
#   ${VETROLIST_WINDEPS:-/opt/vetrolist-windows}
# Each library there has an install stamp; a stamped one is not built again (the first run takes hours on 2 shared
# cores, mostly Qt: README "Windows"; later runs only build the program). The sources come from Debian with
# `apt-get source`, so an entry of type deb-src is added for the archive if there is none.
#
#   scripts/build-windows.sh               dependencies (when not stamped), program, tests, zip
#   scripts/build-windows.sh --deps-only   only the dependencies
#   scripts/build-windows.sh --no-tests    dependencies (when not stamped), program, zip: no test programs
#   scripts/build-windows.sh --deps-ready  exit status 0 when every dependency is stamped (builds nothing)
# Extra arguments after the options go to the CMake configure step of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

deps=${VETROLIST_WINDEPS:-/opt/vetrolist-windows}
all_deps=(asio openssl jpeg gtest qt)

deps_only=0
tests=1
case ${1:-} in
--deps-only)
  deps_only=1
  shift
  ;;
--no-tests)
  tests=0
  shift
  ;;
--deps-ready)
  for d in "${all_deps[@]}"; do [[ -e $deps/stamps/$d ]] || exit 1; done
  # A Qt built before the program posted notifications has no network module: it is built again.
  [[ -e $deps/bin/Qt6Network.dll ]] || exit 1
  exit 0
  ;;
esac

export VETROLIST_WINDEPS=$deps
toolchain=$root/packaging/windows/mingw-w64.cmake
build=$root/build-windows
# The dependencies build at low priority: they are long and the machine is shared.
low="nice -n 19"
jobs=${VETROLIST_JOBS:-2}
# An interrupted build goes on where it stopped (CMake and Ninja keep their build folders under $deps/build);
# ccache, where installed, also keeps what a removed build folder had compiled.
launcher=
if command -v ccache >/dev/null; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

say() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*"; }
stamp() { echo "$deps/stamps/$1"; }
have() { [[ -e $(stamp "$1") ]] && { [[ $1 != qt ]] || [[ -e $deps/bin/Qt6Network.dll ]]; }; }
mark() {
  mkdir -p "$deps/stamps"
  printf '%s\n' "$2" >"$(stamp "$1")"
}

install_packages() {
  # fonts-wine and fonts-liberation (only recommended by wine) give the window under wine its fonts, Cyrillic
  # included; xvfb runs it without a display.
  local packages=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine fonts-liberation qt6-base-dev-tools qt6-base-dev
    qt6-translations-l10n nasm dpkg-dev zip unzip libasio-dev libgtest-dev python3-pyftpdlib xvfb xauth)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# apt-get source needs a deb-src entry; Debian 12's image has only the binary one in debian.sources.
add_source_entry() {
  local list=/etc/apt/sources.list.d/debian.sources
  local src=/etc/apt/sources.list.d/vetrolist-deb-src.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return
  fi
  say "Adding $src: a copy of the archive entries in $list with 'Types: deb-src' (for apt-get source)"
  sed 's/^Types:.*/Types: deb-src/' "$list" >"$src"
  apt-get update -q
}

# Downloads and unpacks a Debian source package into $deps/src once; prints the unpacked folder.
fetch_source() {
  local package=$1 pattern=$2
  mkdir -p "$deps/src"
  local dir
  dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pattern" | head -n1)
  if [[ -z $dir ]]; then
    say "Fetching the source of $package" >&2
    # The newest version first; the archive may list one whose files it no longer serves (a security update
    # replaced since), then the next older one is taken.
    local version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
      (cd "$deps/src" && apt-get source -q "$package=$version" >&2) && break
      say "The source of $package $version could not be had; trying an older one" >&2
    done
    dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pattern" | head -n1)
  fi
  [[ -n $dir ]] || { echo "No source folder $pattern for $package" >&2; exit 1; }
  echo "$dir"
}

timed() {
  local name=$1
  shift
  local start=$SECONDS
  say "Building $name"
  "$@"
  mark "$name" "built in $((SECONDS - start)) s on $(date -u +%F)"
  say "$name done in $((SECONDS - start)) s"
}

build_openssl() {
  local src
  src=$(fetch_source openssl 'openssl-3*')
  local shared_only="providers/libcommon.a providers/libdefault.a"
  mkdir -p "$deps/build/openssl"
  # The program speaks TLS through libssl only: no engines, no loadable modules, no legacy ciphers.
  # An interrupted build goes on where it stopped: Configure runs once.
  (cd "$deps/build/openssl" &&
    if [[ ! -e Makefile ]]; then
      $low perl "$src/Configure" mingw64 shared no-tests no-engine no-module no-legacy \
      --prefix="$deps" --libdir=lib \
      CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
      RC=x86_64-w64-mingw32-windres &&
        # OpenSSL reads its configuration from OPENSSLDIR (and modules from MODULESDIR) on the Windows machine: a
        # folder of this build machine's prefix would be one that any user there can create and fill, so they
        # name the folder only administrators may write (Configure takes no Windows path for them on Linux).
        sed -i -e 's|^OPENSSLDIR=.*|OPENSSLDIR=C:/Program Files/Common Files/SSL|' \
          -e 's|^ENGINESDIR=.*|ENGINESDIR=C:/Program Files/Common Files/SSL/engines-3|' \
          -e 's|^MODULESDIR=.*|MODULESDIR=C:/Program Files/Common Files/SSL/ossl-modules|' Makefile
    fi &&
    # Only the DLLs and their import libraries: the static libraries would double the compiling (OpenSSL builds
    # every object twice for them), and nothing here links them.
    $low make -j"$jobs" build_libs LIBS="$shared_only" &&
    make install_dev LIBS="$shared_only" INSTALL_LIBS=)
}

cmake_dep() {
  local name=$1 src=$2
  shift 2
  $low cmake -S "$src" -B "$deps/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" $launcher "$@"
  $low cmake --build "$deps/build/$name" -j"$jobs"
  cmake --install "$deps/build/$name"
}

build_jpeg() {
  local src
  src=$(fetch_source libjpeg-turbo 'libjpeg-turbo-*')
  cmake_dep jpeg "$src" -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
}

build_gtest() {
  # Debian ships GoogleTest as source in libgtest-dev; built static, as the tests link it.
  cmake_dep gtest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=ON
}

build_asio() {
  # Asio is headers only; a copy keeps the host's /usr/include out of the cross-build's search path.
  mkdir -p "$deps/include"
  cp -r /usr/include/asio /usr/include/asio.hpp "$deps/include/"
}

build_qt() {
  local src
  src=$(fetch_source qt6-base 'qt6-base-*')
  # Only what the program and its tests use: Core, Gui, Widgets, Network (a run's notification, over the OpenSSL
  # built above, loaded as Qt's TLS plugin), Test; the Windows platform plugin, and the
  # offscreen one for the window tests. Debian's source leaves out the Wintab headers, so no tablet events;
  # OpenGL stays on because the Windows platform plugin does not compile without it. Without Direct2D, Qt 6.4.2's
  # Gui leaves out the DirectWrite 3 font database that its Windows platform plugin still calls (qwindows.dll then
  # does not link), so DirectWrite 3 is off too: the plugin keeps its default GDI font database.
  $low cmake -S "$src" -B "$deps/build/qt" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $launcher \
    -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=ON -DFEATURE_openssl=ON -DOPENSSL_ROOT_DIR="$deps" \
    -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_freetype=ON
  $low cmake --build "$deps/build/qt" -j"$jobs"
  cmake --install "$deps/build/qt"
}

build_deps() {
  install_packages
  add_source_entry
  mkdir -p "$deps"
  local d
  for d in "${all_deps[@]}"; do
    have "$d" || timed "$d" "build_$d"
  done
  say "Dependencies in $deps:"
  for s in "$deps"/stamps/*; do printf '  %s: %s\n' "$(basename "$s")" "$(cat "$s")"; done
}

build_deps
((deps_only)) && exit 0

build_program() {
  say "Building the program in $build"
  nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    $launcher "$@" >/dev/null
  nice -n 10 cmake --build "$build" -j"$jobs" --target vetrolist demo_ini
}

# The zip does not wait for the test programs, which scripts/test-windows.sh needs.
build_tests() {
  say "Building the test programs in $build"
  nice -n 10 cmake --build "$build" -j"$jobs"
}

# The DLLs a Windows executable names that are found in the dependency folder or the MinGW runtime (the others
# are Windows' own), and theirs in turn.
dll_search=("$deps/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
needed_dlls() {
  local queue=("$@") seen=() file name dir
  while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
      [[ " ${seen[*]} " == *" $name "* ]] && continue
      for dir in "${dll_search[@]}"; do
        if [[ -e $dir/$name ]]; then
          seen+=("$name")
          queue+=("$dir/$name")
          echo "$dir/$name"
          break
        fi
      done
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
}

make_zip() {
  local version stage name
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  name=vetrolist-$version-windows-x64
  stage=$build/zip/vetrolist
  rm -rf "$build/zip" "$build/$name.zip"
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/tls"
  x86_64-w64-mingw32-strip -o "$stage/vetrolist.exe" "$build/src/vetrolist.exe"
  # The window runs on the Windows platform plugin with the Vista style, as Qt's Windows builds do by default.
  cp "$deps/plugins/platforms/qwindows.dll" "$stage/platforms/"
  if [[ -e $deps/plugins/styles/qwindowsvistastyle.dll ]]; then
    cp "$deps/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  fi
  # HTTPS for a run's notification: Qt's TLS plugin on the OpenSSL the zip brings.
  if [[ -e $deps/plugins/tls/qopensslbackend.dll ]]; then
    cp "$deps/plugins/tls/qopensslbackend.dll" "$stage/tls/"
  fi
  # The toolkit's own Russian texts (Да, Нет, Отмена of a question; the folder dialog), from Debian's translations
  # of the same Qt version: the program looks for them beside itself.
  cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
  local dll
  while read -r dll; do
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$dll")" "$dll"
  done < <(needed_dlls "$stage/vetrolist.exe" $(find "$stage/platforms" "$stage/styles" "$stage/tls" -name '*.dll') \
    | sort -u)
  (cd "$build/zip" && zip -q -r -9 "../$name.zip" vetrolist)
  say "Made $build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KiB):"
  (cd "$stage" && find . -type f | sort | sed 's|^\./|  |')
}

build_program "$@"
make_zip
if ((tests)); then
  build_tests
fi
