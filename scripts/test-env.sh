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
  # A socket's path holds at most 107 bytes; a CI runner's temp folder can be
  # too deep for it, and the sound server then has a short folder of its own.
  pulse="$work/pulse"
  if (( ${#pulse} > 80 )); then
    pulse=$(mktemp -d /tmp/glimara-pulse.XXXXXX)
    extra_dirs+=("$pulse")
  fi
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
