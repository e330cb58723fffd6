#!/usr/bin/env bash
# Runs a Windows program under Wine for the build's tests.
#
# Wine starts background processes (wineserver, services.exe, explorer.exe) that inherit the
# program's stdout and stderr. When those are ctest's pipes, ctest waits for them to close, which
# costs seconds per test or hangs until the test's time-out. So the program writes into
# temporary files that are copied to our own streams once it has ended.
set -u
build_dir=${TORMELI_WINE_BUILD_DIR:-$(pwd)}
export WINEPREFIX=${WINEPREFIX:-${TORMELI_WINEPREFIX:-$HOME/.cache/tormeli-wine/$(echo "$build_dir" | md5sum | cut -c1-12)}}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$WINEPREFIX")"
# The first use creates the prefix; parallel tests must not each try to.
if [ ! -f "$WINEPREFIX/.tormeli-ready" ]; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.tormeli-ready" ]; then
    wine wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w >/dev/null 2>&1 </dev/null
    touch "$WINEPREFIX/.tormeli-ready"
  fi
  flock -u 9
  exec 9>&-
fi

out=$(mktemp)
err=$(mktemp)
# Wine 8.0 itself now and then dies of SIGSEGV (status 139) in its signal handling while a thread
# of the process ends, mostly on a loaded machine: seen as a test program ends, after it has
# reported all its tests passed; the core shows the fault inside Wine's ntdll, not in the
# program. A fault of the Windows program itself does not give 139: an unhandled exception ends
# the process with its exception code (an access violation exits 5). So a test program that
# reported every test passed and then died that way is run once more, and says so; any other
# 139 stands.
all_passed() {
  grep -q '^\[  PASSED  \] [0-9]* tests\?\.' "$out" && ! grep -q '^\[  FAILED  \]' "$out"
}
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err" </dev/null
  rc=$?
  [ $rc -eq 139 ] && [ $attempt -eq 1 ] && all_passed || break
  echo "wine-run.sh: Wine died of SIGSEGV (status 139) after every test had passed;" \
       "running the program once more" >&2
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $rc
