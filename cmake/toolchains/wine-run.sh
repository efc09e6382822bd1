#!/bin/sh
# cmake/toolchains/wine-run.sh PREFIX ARCH PROGRAM [ARGS...]: runs a Windows program of the build
# under Wine, for test discovery and for CTest. The Wine prefix is PREFIX (the build folder's own)
# unless WINEPREFIX is set; it is made on first use for ARCH (win32 or win64), unless WINEARCH is
# set. Wine's one `wine` command runs programs of both word sizes.
prefix=$1
arch=$2
shift 2
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEARCH="${WINEARCH:-$arch}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
# One caller at a time sets the prefix and the session up. A wine server that outlives each
# program a little keeps the next one from starting a server of its own and waiting out its idle
# exit. Wine's own background processes (services, devices) are started here, detached from the
# caller's output: started by the first program of a session they would inherit its output, and
# whoever reads that (CMake's test discovery) would wait for them to end.
# The lock's descriptor is closed for them, as they outlive this script.
(
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
