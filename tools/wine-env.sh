# Sourced with the build folder as its argument: the Wine environment of that build.
# The prefix is the build's own, so nothing outside the build folder is touched.
kiv_build=$(cd "${1:?build folder}" && pwd)
export WINEPREFIX="$kiv_build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko download prompts when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's own fonts (Debian's fonts-wine). Wine looks for them under its data folder by a
# path that Debian's build of it does not resolve, and then draws without them: the title bar's
# close box, which is the Marlett font's letter "r", shows as that letter in another font.
kiv_wine_fonts=/usr/share/wine/fonts

# kiv_wine_prefix: make the prefix when it is missing, and start one persistent server.
kiv_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    # Without a window manager (Xvfb), let Wine draw title bars and frames itself, so that
    # screenshots show a prompt as a user sees it.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  # The fonts go where Windows keeps its own, which Wine reads at every start.
  local font
  for font in "$kiv_wine_fonts"/*; do
    [ -e "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}" ] || ln -s "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  wineserver -p
  # The first program started brings up Wine's background services, which stay for the
  # server's life. Started here with their output going nowhere, they do not hold a test
  # runner's output pipes open after its tests have ended.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# kiv_wine_session [--person]: everything a command that runs Wine programs needs, ended when
# the command exits: a private X server (unless --person: the person's own display), the
# prefix and one persistent Wine server. A command with clean-up of its own puts it in the
# function kiv_after_session, which runs after the server and the display have ended.
kiv_wine_session() {
  if [ "${1:-}" != "--person" ]; then kiv_xvfb; fi
  trap kiv_wine_session_end EXIT
  kiv_wine_prefix
}
kiv_wine_session_end() {
  wineserver -k 2>/dev/null || true
  kiv_xvfb_stop
  if declare -F kiv_after_session >/dev/null; then kiv_after_session; fi
}

# kiv_xvfb: start a private X server and export its DISPLAY; kiv_xvfb_stop ends it. The server
# picks a free display number itself and says which once it accepts connections, so two runs
# on one machine never share a display and nothing is started before the display is ready.
kiv_xvfb() {
  local ready n
  ready=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  kiv_xvfb_pid=$!
  for _ in $(seq 300); do
    n=$(tr -dc 0-9 <"$ready")
    [ -n "$n" ] && break
    kill -0 "$kiv_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
}
kiv_xvfb_stop() {
  [ -n "${kiv_xvfb_pid:-}" ] && kill "$kiv_xvfb_pid" 2>/dev/null || true
}
