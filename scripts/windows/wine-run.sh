#!/usr/bin/env bash
# Runs one program of the Windows build under Wine, headless: the emulator through which
# CTest runs the Windows build's tests (see run-tests.sh, which sets up the prefix).
#   wine-run.sh PROGRAM.exe [ARGUMENT]...
# Needs WINEPREFIX and FDLINK_WIN_SYSROOT (the folder of the DLLs) in the environment.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX is not set: run the Windows tests with scripts/windows/run-tests.sh}"
: "${FDLINK_WIN_SYSROOT:?FDLINK_WIN_SYSROOT is not set}"

export WINEDEBUG=${WINEDEBUG:--all}
# WINEPATH becomes the program's PATH: where it finds its DLLs.
export WINEPATH="Z:${FDLINK_WIN_SYSROOT//\//\\}\\bin"
# Wine hands a Windows program the QT_ variables only under the name with WINE before it.
while IFS='=' read -r name _; do
    export "WINE$name=${!name}"
done < <(env | grep -E '^QT_[A-Za-z0-9_]*=' || true)
export WINEQT_PLUGIN_PATH="Z:${FDLINK_WIN_SYSROOT//\//\\}\\plugins"
# The offscreen platform draws text with the fonts of this folder.
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
# Qt's messages go to standard error instead of the debugger channel.
export WINEQT_FORCE_STDERR_LOGGING=1
# The locale Wine runs in: its ANSI code page and how it reads the host's texts.
exec env ${FDLINK_WINE_LOCALE:+LC_ALL=$FDLINK_WINE_LOCALE} \
    "${FDLINK_WINE:-/usr/lib/wine/wine64}" "$@"
