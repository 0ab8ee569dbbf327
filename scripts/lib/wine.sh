# Sourced by scripts/test --windows: a Wine prefix of the run's own, so tests start from the same
# state on every machine and never touch the user's ~/.wine.
#   ovu_wine_start <folder>   a fresh 64-bit prefix in <folder>, with a wineserver kept running
#                             for the run (each program then starts in about half a second
#                             instead of two and a half)
#   ovu_wine_stop             ends that wineserver and whatever still runs under it

ovu_wine_start() {
  local prefix=$1
  export WINEPREFIX="$prefix"
  export WINEARCH=win64
  # Wine's own traces would bury the tests' output; WINEDEBUG=... overrides.
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No offer to install Mono or Gecko: nothing here runs .NET or Wine's HTML engine.
  export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  if ! wineboot -i >"$prefix.log" 2>&1; then
    echo "wine.sh: wineboot failed; its output:" >&2
    cat "$prefix.log" >&2
    return 1
  fi
  # A program that crashes ends with its exception's status once Wine's crash debugger has
  # written its report, as on an unattended Windows machine, instead of waiting on a display
  # for someone to close the debugger's dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >>"$prefix.log" 2>&1
  # wineboot returns while the prefix's services still write the registry.
  wineserver -w
  wineserver -p
}

ovu_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
