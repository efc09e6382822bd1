#!/bin/sh
# cmake/toolchains/wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program of the build under
# Wine, for test discovery and for CTest. The Wine prefix is PREFIX (the build folder's own)
# unless WINEPREFIX is set; it is made on first use. A wine server that outlives each program a
# little keeps the next one from starting a server of its own and waiting out its idle exit.
prefix=$1
shift
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i' >/dev/null 2>&1
fi
wineserver -p60 >/dev/null 2>&1
exec wine "$@"
