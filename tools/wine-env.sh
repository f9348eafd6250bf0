# Sourced by the Wine tests and by tools/run.sh: a private Wine prefix set up like a Japanese
# Windows (ANSI code page 932, a Japanese font for "ＭＳ Ｐゴシック"), an X display, and a wineserver.
#
#   source tools/wine-env.sh
#   wine_env_start           # on Xvfb, on a free display (--keep-display: on $DISPLAY if set)
#   wine "$exe"              # runs under the prefix
#
# wine_env_start installs an EXIT trap that stops the wineserver and the Xvfb it started. The
# prefix is cached in build/wine/prefix (made anew when its recipe below changes), so only the
# first run is slow. Runs that share the prefix take turns.

wine_env_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The ANSI code page comes from the locale: only the Japanese one gives 932.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
# A 32-bit prefix: the program is a 32-bit exe, and Debian's wine32 alone makes no other kind.
# WINE_ENV_ARCH=win64 before sourcing gives a 64-bit one of its own instead, which runs 32- and
# 64-bit programs side by side with a registry view for each, as 64-bit Windows does.
if [ "${WINE_ENV_ARCH:-win32}" = win64 ]; then
  export WINEPREFIX="$wine_env_root/build/wine/prefix64" WINEARCH=win64
else
  export WINEPREFIX="$wine_env_root/build/wine/prefix" WINEARCH=win32
fi
export WINEDEBUG=-all
# No "install Mono/Gecko?" questions, and no menu entries or file associations on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

wine_env_log="$WINEPREFIX.log"  # one log for each prefix, as runs in two prefixes may overlap
wine_env_stamp="$WINEPREFIX/.rbmconv-prefix"
wine_env_xvfb_pid=

# The registry values and fonts the prefix needs; their text is the prefix's version stamp.
wine_env_prefix_recipe() {
  cat <<'EOF'
HKCU\Software\Wine\Fonts\Replacements|ＭＳ Ｐゴシック|IPAPGothic
HKCU\Software\Wine\Fonts\Replacements|ＭＳ ゴシック|IPAGothic
HKCU\Software\Wine\X11 Driver|Managed|N
EOF
}

wine_env_make_prefix() {
  local recipe
  recipe=$(wine_env_prefix_recipe)
  [ -f "$wine_env_stamp" ] && [ "$(cat "$wine_env_stamp")" = "$recipe" ] && return 0

  echo "wine-env: creating the Wine prefix $WINEPREFIX (about 20 s, once)" >&2
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wine wineboot --init >>"$wine_env_log" 2>&1
  local key name value
  while IFS='|' read -r key name value; do
    wine reg add "$key" /v "$name" /d "$value" /f >>"$wine_env_log" 2>&1
  done <<<"$recipe"
  # Debian's Wine does not look in fonts-wine's folder; without these the caption buttons show letters.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
  echo "$recipe" >"$wine_env_stamp"
}

# Changes to the prefix for one run, for a test of another set-up; wine_env_stop undoes them.
# A run killed meanwhile leaves no stamp, so the next run makes the prefix anew.
wine_env_undo=()
wine_env_change_for_this_run() {  # wine_env_change_for_this_run "reg ARGS..." "reg ARGS to undo"
  rm -f "$wine_env_stamp"
  wine_env_undo+=("$2")
  eval "wine reg $1" >>"$wine_env_log" 2>&1
}

# The program's own fallback face: "ＭＳ Ｐゴシック" maps to nothing.
wine_env_unmap_face() {
  wine_env_change_for_this_run \
    "delete 'HKCU\\Software\\Wine\\Fonts\\Replacements' /v 'ＭＳ Ｐゴシック' /f" \
    "add 'HKCU\\Software\\Wine\\Fonts\\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f"
}

# A screen of another resolution: wine_env_set_dpi 120.
wine_env_set_dpi() {
  wine_env_change_for_this_run \
    "add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $1 /f" \
    "delete 'HKCU\\Control Panel\\Desktop' /v LogPixels /f"
}

# Starts Xvfb on a display it picks itself (no clash with other servers) and exports DISPLAY.
wine_env_start_xvfb() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >>"$wine_env_log" 2>&1 &
  wine_env_xvfb_pid=$!
  local display
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "wine-env: Xvfb did not start (see $wine_env_log)" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

wine_env_stop() {
  if ((${#wine_env_undo[@]})); then
    local undo
    for undo in "${wine_env_undo[@]}"; do eval "wine reg $undo" >>"$wine_env_log" 2>&1; done
    wine_env_undo=()
    wine_env_prefix_recipe >"$wine_env_stamp"
  fi
  wineserver -k 2>/dev/null || true  # saves the registry
  if [ -n "$wine_env_xvfb_pid" ]; then
    kill "$wine_env_xvfb_pid" 2>/dev/null || true
    wait "$wine_env_xvfb_pid" 2>/dev/null || true
    wine_env_xvfb_pid=
  fi
}

wine_env_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One prefix serves one wineserver at a time: runs that share it wait for their turn.
  exec {wine_env_lock}>"$WINEPREFIX.lock"
  if ! flock -w 300 "$wine_env_lock"; then
    echo "wine-env: another run has held $WINEPREFIX for 5 minutes" >&2
    return 1
  fi
  : >"$wine_env_log"
  trap wine_env_stop EXIT
  if [ "${1:-}" = --keep-display ] && [ -n "${DISPLAY:-}" ]; then
    echo "wine-env: using the display $DISPLAY" >&2
  else
    wine_env_start_xvfb
  fi
  # A wineserver left over from a run that was killed would hold on to the old processes.
  wineserver -k >/dev/null 2>&1 || true
  wine_env_make_prefix
  # Wine's background services start with the first process and outlive it; started here with
  # their output in the log, they keep no test's output pipe open.
  wineserver -p >>"$wine_env_log" 2>&1
  wine cmd /c exit >>"$wine_env_log" 2>&1
}
