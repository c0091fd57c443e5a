# Sourced with the build folder as its argument: the Wine environment of that build.
# The prefix is the build's own, so nothing outside the build folder is touched.
kiv_build=$(cd "${1:?build folder}" && pwd)
export WINEPREFIX="$kiv_build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko download prompts when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# kiv_wine_prefix: make the prefix when it is missing, and start one persistent server.
kiv_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    # Without a window manager (Xvfb), let Wine draw title bars and frames itself, so that
    # screenshots show a prompt as a user sees it.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  # The first program started brings up Wine's background services, which stay for the
  # server's life. Started here with their output going nowhere, they do not hold a test
  # runner's output pipes open after its tests have ended.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# kiv_xvfb: start a private X server and export its DISPLAY; kiv_xvfb_stop ends it.
kiv_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    kiv_xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    return 0
  done
  echo "no free X display" >&2
  return 1
}
kiv_xvfb_stop() {
  [ -n "${kiv_xvfb_pid:-}" ] && kill "$kiv_xvfb_pid" 2>/dev/null || true
}
