#!/usr/bin/env bash
# Runs a command with an X server and a PulseAudio server available.
#   scripts/test-env.sh ctest --test-dir build
# Reuses a reachable $DISPLAY and PulseAudio server; otherwise starts Xvfb
# (1920x1080, 24-bit) and a PulseAudio daemon with a null sink as default,
# and stops what it started when the command ends.
set -uo pipefail

# The tests show and read text in Chinese as well as English, as a desktop
# session in a UTF-8 locale does: a caller without one (a bare CI shell) gets
# C.UTF-8.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *UTF-8* | *utf8* | *UTF8* | *utf-8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/glimara-env.XXXXXX")
chmod 700 "$work"
started=()
extra_dirs=()

cleanup() {
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work" "${extra_dirs[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The tests run on no particular desktop: the developer's own (which desktop
# it is, and its settings store) neither steers what a test finds nor is
# changed by a program a test starts. Tests that need a desktop make their own.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export GSETTINGS_BACKEND=memory

# What the program keeps in its folders (settings, the last look, where
# earlier takes settled, Qt's own dialog memory) stays with this run: the
# user's does not steer a test (a look left by an earlier run once did, for
# a test whose editor read it at start), and tests do not fill the user's.
# A test that clears an XDG variable falls back to the home folder: that
# is the run's own too.
for kind in home cache config data state; do mkdir -p "$work/$kind"; done
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"

# What xdg-open opens is this run's own: folders, pictures, movies and web
# links go to an opener that opens nothing and notes each one in
# $GLIMARA_TEST_OPENED, and so does $BROWSER. A browser or file manager the
# machine has installed (one that claims folders) then opens no window for a
# test or a benchmark. The defaults are the desktop's (in XDG_CONFIG_DIRS),
# so a program or benchmark with a configuration folder of its own still
# finds them, and the user's own list stays the program's.
mkdir -p "$work/bin" "$work/xdg" "$work/share/applications"
export GLIMARA_TEST_OPENED="$work/opened.txt"
cat >"$work/bin/glimara-test-opener" <<'OPENER'
#!/bin/sh
# Notes what the test's desktop was asked to open, one a line.
printf '%s\n' "$*" >> "$(dirname "$0")/../opened.txt"
OPENER
chmod 700 "$work/bin/glimara-test-opener"
printf '[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %%U\nNoDisplay=true\n' \
  "$work/bin/glimara-test-opener" >"$work/share/applications/glimara-test-opener.desktop"
{
  echo "[Default Applications]"
  for type in inode/directory text/html text/plain application/pdf application/zip image/png \
    image/jpeg image/webp image/gif image/avif video/mp4 video/webm video/x-matroska \
    x-scheme-handler/http x-scheme-handler/https x-scheme-handler/file; do
    echo "$type=glimara-test-opener.desktop"
  done
} >"$work/xdg/mimeapps.list"
export BROWSER="$work/bin/glimara-test-opener"
export XDG_CONFIG_DIRS="$work/xdg:${XDG_CONFIG_DIRS:-/etc/xdg}"
export XDG_DATA_DIRS="$work/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

if ! { [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; }; then
  exec 3<> "$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR \
       >"$work/xvfb.log" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.05
  done
  num=$(head -n1 "$work/display" | tr -dc 0-9)
  exec 3>&-
  if [[ -z "$num" ]]; then
    echo "test-env: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$num"
fi

if ! pactl info >/dev/null 2>&1; then
  # The socket is never under TMPDIR, which a CI runner can make deep: a
  # socket's address holds at most 107 bytes.
  pulse=$(mktemp -d /tmp/glimara-pulse.XXXXXX)
  extra_dirs+=("$pulse")
  mkdir -p "$pulse"
  chmod 700 "$pulse"
  export PULSE_RUNTIME_PATH="$pulse" PULSE_STATE_PATH="$pulse"
  # No session bus for the sound server: with dbus-x11 installed, libdbus would
  # autolaunch one for the display, and servers that tests start themselves
  # would then clash over the bus name.
  # norewinds: a null sink otherwise renders up to two seconds ahead, which
  # delays a recording's first audio block and hides timing faults.
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/glimara-no-bus \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=glimara_null sink_properties=device.description=Null norewinds=1" \
    -L "module-null-sink sink_name=glimara_mic sink_properties=device.description=Mic norewinds=1" \
    >"$work/pulse.log" 2>&1 &
  started+=($!)
  export PULSE_SERVER="unix:$pulse/native"
  ok=
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then ok=1; break; fi
    sleep 0.05
  done
  if [[ -z "$ok" ]]; then
    echo "test-env: PulseAudio did not start:" >&2
    cat "$work/pulse.log" >&2
    exit 1
  fi
  pactl set-default-sink glimara_null >/dev/null
  # The microphone reads the default source: the monitor of a second null
  # sink, so tests can play a known signal into it.
  pactl set-default-source glimara_mic.monitor >/dev/null
fi

"$@"
