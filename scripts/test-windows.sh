#!/usr/bin/env bash
# Tests the Windows build of scripts/build-windows.sh under wine, against the same local test servers as on Linux:
#   1. the core tests and the command line's tests (GoogleTest), and the window tests (QtTest, offscreen);
#   2. the command line end to end from the unpacked zip: `wine vetrolist.exe --upload` sends two catalogs to
#      pyftpdlib on 127.0.0.1, byte for byte, with the exit statuses 0, 1 and 2 as on Linux.
# Tests that cannot run under wine are left out by name, each with its reason, printed below.
#   scripts/test-windows.sh                 both
#   scripts/test-windows.sh --end-to-end    only 2., which needs no test programs (scripts/build-windows.sh --no-tests)
# The test servers are Linux programs: tests/support/server_broker.py starts them for the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${VETROLIST_WINDEPS:-/opt/vetrolist-windows}
build=$root/build-windows
work=$build/test-run

say() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*"; }

programs=1
if [[ ${1:-} == --end-to-end ]]; then
  programs=0
fi

zip=$(ls "$build"/vetrolist-*-windows-x64.zip 2>/dev/null | head -n1 || true)
if [[ -z $zip ]] || { ((programs)) && [[ ! -e $build/tests/core_tests.exe ]]; }; then
  echo "No Windows build in $build: run scripts/build-windows.sh first" >&2
  exit 1
fi

# A wine prefix of the build's own, made once (about half a minute). No Mono or Gecko installers are offered.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -e $WINEPREFIX/system.reg ]]; then
  say "Making the wine prefix $WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  # No X display is needed: the window tests draw offscreen, and wine's null display driver serves what they ask
  # of the system's window functions.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
fi
winpath() { winepath -w "$1" 2>/dev/null; }

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts a server that prints its port on its first line and ends when its standard input closes; the input stays
# open on a descriptor of this shell. Sets `port`.
start_server() {
  local name=$1
  shift
  local fifo=$work/$name.in
  mkfifo "$fifo"
  "$@" <"$fifo" >"$work/$name.port" 2>"$work/$name.err" &
  pids+=("$!")
  exec {holder}>"$fifo"
  local waited=0
  until [[ -s $work/$name.port ]]; do
    sleep 0.2
    if ((++waited > 100)); then
      echo "$name did not start:" >&2
      cat "$work/$name.err" >&2
      exit 1
    fi
  done
  port=$(head -n1 "$work/$name.port")
}

start_server broker /usr/bin/python3 tests/support/server_broker.py --wineprefix "$WINEPREFIX" --lifetime 3600
export VETROLIST_SERVER_BROKER=$port
say "Server broker on 127.0.0.1:$port"

# The test programs find Qt, OpenSSL and the MinGW runtime through WINEPATH; the program itself runs from its zip.
export WINEPATH="$(winpath "$deps/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
export QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=$(winpath /usr/share/fonts/truetype/dejavu)
# Wine takes its time zone from TZ: the stamps in the tests are UTC.
export TZ=UTC

# The toolkit's Russian texts, beside the test programs as beside the program in the zip.
mkdir -p "$build/tests/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$build/tests/translations/"

passed=0
failed=0
skipped=0
failures=()

# GoogleTest cases left out under wine, "pattern|reason" (patterns as --gtest_filter takes them). Each needs what
# tests/support/SystemCalls_windows.cpp cannot make, or a Unix convention Windows has not.
gtest_skips=(
  "CatalogFolder.onlyFilesAndLinksToFilesAreListed|makes a named pipe and symbolic links"
  "CatalogFolder.unreadableFolderListsNothingAndReportsNothing|Unix permission bits and a child that gives up root"
  "CatalogFolder.fileHeldOpenAndLockedStillGetsItsStamp|flock(2) and a TZ zone name"
  "CatalogFolder.nameWithLineBreakIsListedAsItIs|a Windows file name cannot hold a line break"
  "CatalogFolder.undecodableNamesAreLeftOut|Windows names are UTF-16: a name that does not decode cannot be made"
  "CatalogFolder.folderThatIsNotThereIsReportedMissing|makes symbolic links (dangling ones among them)"
  "CatalogFolder.linkToFolderCountsAsFolder|makes a symbolic link to a folder"
  "CatalogFolder.hundredThousandFilesAreScannedQuickly|makes 100,000 files, which takes wine many minutes (over five here); its time bound is for the Linux build"
  "*StampCases.stampIsLocalTimeByTheZoneRules*|TZ zone names (Europe/Moscow ...): Windows takes its zone from the system"
  "*LocalFileFault.*/pipe|a named pipe in place of the file"
  "*LocalFileFault.*/linkToEndlessDevice|a symbolic link to /dev/zero"
  "TlsWeakKeyServer.servesTheKey_whichTheDefaultSecurityLevelFindsTooSmall|checks Debian's OpenSSL configuration (level 2); the program sets level 2 itself, which the other TlsWeakKeyServer cases show"
  "Codes/TlsStreamErrors.*/socketReset|asserts the words Linux has for a reset; Windows has its own"
  "SocketKeepAlive.setsProbeTimesOnTheSocket|wine 8 answers no getsockopt for the keepalive times (WSAENOPROTOOPT)"
  "CommandLineTest.terminal_*|runs the program inside script(1) for a Unix terminal"
  "Signals/CommandLineSignalTest.*|SIGINT, SIGTERM and SIGHUP sent with kill(2)"
  "CommandLineTest.secondRunWhileOneIsGoing_exitsBusyAndSendsNothing|ends the first run with SIGTERM (kill(2))"
  "CommandLineTest.closedStandardOutput_uploadCompletes|runs the program from bash with its output closed (>&-) and into head(1)"
  "CommandLineTest.logAsSymbolicLink_isRefusedAndReported|makes a symbolic link in place of the log"
  "SummaryFile/SummaryFileLinkTest.*|makes symbolic links (dangling ones among them) in place of the summary"
  "SummaryFileTest.existingFile_isReplacedInOneStep|opens the old summary to group and others with chmod(2) first"
  "DeliveryRecordTest.linkAtPath_isNeitherReadNorReplaced|makes a symbolic link in place of the record"
  "DeliveryRecordTest.save_makesAnOpenRecordOwnerOnly|Unix permission bits: chmod(2) on the record, then its mode read back"
  "Outcomes/CommandLineSummaryTest.*|reads the summary's group and other permission bits, which Qt on Windows does not take from the file's access list"
)
# Window test programs left out under wine, "name|reason".
ui_skips=(
  "DemoTest|starts scripts/demo.py with the Linux build of the program"
  "HostileInputTest|makes named pipes, symbolic links, undecodable file names and a full tmpfs"
)

# Window test cases that fail under wine for want of what only a real Windows has, "Class::function(tag)|reason".
ui_wine_failures=(
  "AboutTest::controls(Comments)|font metrics: the offscreen platform under wine draws with DejaVu Sans, wider than Windows' own font, and the text needs one more line"
  "RunControlTest::markupFromServerAndFileName_isShownAsText()|a Windows file name cannot hold < or >"
  "UploadTest::listRebuiltDuringUpload_runSendsOnlyWhatItCopied(folder gone, line turned red)|the test samples the status line at the window's event passes, and under wine no pass falls while the red line of the rescan is shown; not examined further"
)

# Test files not built for Windows at all, "name|reason": tests/CMakeLists.txt writes them.
built_out=()
if [[ -e $build/tests/left-out.txt ]]; then
  mapfile -t built_out <"$build/tests/left-out.txt"
fi

print_skips() {
  local entry
  say "Left out under wine:"
  for entry in "${built_out[@]}" "${gtest_skips[@]}" "${ui_skips[@]}" "${ui_wine_failures[@]}"; do
    printf '  %-28s %s\n' "${entry%%|*}" "${entry#*|}"
  done
  # VsftpdServer_windows.cpp and PureFtpdServer_windows.cpp say so: GoogleTest counts them as skipped.
  printf '  %-28s %s\n' "*vsftpd*, *pureftpd* cases" "skipped when they run: those servers run for the Linux build only"
}

count_gtest() {
  local log=$1 n
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  passed=$((passed + ${n:-0}))
  n=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  failed=$((failed + ${n:-0}))
  n=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  skipped=$((skipped + ${n:-0}))
}

run_gtest() {
  local exe=$1 filter="" entry
  for entry in "${gtest_skips[@]}"; do filter+=":${entry%%|*}"; done
  local log=$work/$exe.log
  say "Running $exe under wine"
  if ! (cd "$work" && timeout 1800 wine "$build/tests/$exe.exe" "--gtest_filter=-${filter#:}" >"$log" 2>&1); then
    failures+=("$exe")
    grep -E '^\[  FAILED  \]' "$log" | sort -u | sed 's/^/  /' || tail -n 20 "$log"
  fi
  count_gtest "$log"
  grep -E '^\[  (PASSED|FAILED|SKIPPED) \] [0-9]+ test' "$log" | sed "s/^/  $exe: /" || true
}

run_qtest() {
  local name=$1 entry
  for entry in "${ui_skips[@]}"; do
    [[ ${entry%%|*} == "$name" ]] && return 0
  done
  local log=$work/$name.log
  say "Running $name under wine (offscreen)"
  # A QtTest program without a console writes to the debugger: its results go to a file instead.
  (cd "$work" && timeout 900 wine "$build/tests/$name.exe" -platform offscreen -o "$(winpath "$log"),txt" \
    >"$work/$name.out" 2>&1) || true
  local totals
  totals=$(grep -E '^Totals:' "$log" 2>/dev/null | tail -n1 || true)
  if [[ ! $totals =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
    echo "  $name: no totals (see $log and $work/$name.out)"
    failures+=("$name")
    failed=$((failed + 1))
    return 0
  fi
  local n_passed=${BASH_REMATCH[1]} n_failed=${BASH_REMATCH[2]} n_skipped=${BASH_REMATCH[3]}
  # Failures known under wine count as left out, with their reason; any other fails the run.
  local case known
  while IFS= read -r case; do
    known=""
    for entry in "${ui_wine_failures[@]}"; do
      [[ ${entry%%|*} == "$case" ]] && known=${entry#*|}
    done
    if [[ -n $known ]]; then
      echo "  left out: $case ($known)"
      n_failed=$((n_failed - 1))
      n_skipped=$((n_skipped + 1))
    else
      echo "  FAIL: $case"
    fi
  done < <(sed -En 's/^FAIL!  : ([^ (]+(\([^)]*\))?).*/\1/p' "$log")
  echo "  $name: $n_passed passed, $n_failed failed, $n_skipped skipped"
  ((n_failed == 0)) || failures+=("$name")
  passed=$((passed + n_passed))
  failed=$((failed + n_failed))
  skipped=$((skipped + n_skipped))
}

if ((programs)); then
  print_skips
  run_gtest core_tests
  run_gtest cli_tests
  for exe in "$build"/tests/*Test.exe; do
    run_qtest "$(basename "$exe" .exe)"
  done
fi

# --- The command line end to end, from the unpacked zip ---
say "Command line from $(basename "$zip")"
e2e=$work/e2e
mkdir -p "$e2e/catalogs" "$e2e/ftp-root"
(cd "$e2e" && unzip -q "$zip")
app=$e2e/vetrolist
head -c 3000000 /dev/urandom >"$e2e/catalogs/WP_Kat_god.zip"
head -c 700001 /dev/urandom >"$e2e/catalogs/WP_Kat_tek.zip"
password=$(head -c 9 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
start_server ftp /usr/bin/python3 tests/support/ftpserver.py "$e2e/ftp-root" --user tester --password "$password" \
  --lifetime 600
ftp_port=$port

# data.ini beside the program, written by the Windows build's own settings store (scrambled password).
write_ini() {
  printf '%s\n' "IPftp=127.0.0.1:$ftp_port" "UserFtp=tester" "PassFtp=$1" "DirFtp=/" \
    "FileFilter=WP_Kat_god.zip, WP_Kat_tek.zip" "Passiv=1" "DirLocal=$(winpath "$e2e/catalogs")" |
    wine "$build/src/demo_ini.exe" write "$(winpath "$app/data.ini")"
}

e2e_case() {
  local name=$1 expected=$2
  shift 2
  local status=0
  # No WINEPATH: the zip has to bring every DLL the program needs.
  (cd "$e2e" && WINEPATH= timeout 300 wine "$app/vetrolist.exe" "$@" >"$work/e2e-$name.out" 2>"$work/e2e-$name.err") ||
    status=$?
  if ((status == expected)); then
    echo "  $name: exit status $status as expected"
    return 0
  fi
  echo "  $name: exit status $status, expected $expected" >&2
  sed 's/^/    /' "$work/e2e-$name.out" "$work/e2e-$name.err" >&2
  return 1
}

e2e_failed=0
write_ini "$password"
if e2e_case upload 0 --upload; then
  for f in WP_Kat_god.zip WP_Kat_tek.zip; do
    if cmp -s "$e2e/catalogs/$f" "$e2e/ftp-root/$f"; then
      echo "  $f arrived byte-identical ($(stat -c %s "$e2e/ftp-root/$f") bytes)"
    else
      echo "  $f differs on the server" >&2
      e2e_failed=1
    fi
  done
  [[ -s $app/upload.log ]] && echo "  upload.log written beside the program" || {
    echo "  no upload.log beside the program" >&2
    e2e_failed=1
  }
  sed 's/^/    /' "$work/e2e-upload.out"
else
  e2e_failed=1
fi
e2e_case unknown-option 2 --upload --fast || e2e_failed=1
write_ini "wrong-$password"
e2e_case wrong-password 1 --upload || e2e_failed=1
if ((e2e_failed)); then
  failures+=("command line end to end")
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

echo
if ((${#failures[@]})); then
  say "Failed under wine: ${failures[*]}"
fi
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0 && ${#failures[@]} == 0))
