#!/usr/bin/env bash
# Runs a command inside a private desktop: a virtual X screen, a session bus, the accessibility
# bus with its registry, and a window manager, so focus, activation, the clipboard and screen
# readers behave as on a user's desktop. Everything started here is stopped afterwards, by
# process id; the command's exit status is this script's.
#   tests/window/desktop.sh [--size WIDTHxHEIGHT] [--no-wm] command [args...]
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Exit status 77: a needed program is missing.
set -euo pipefail

size=1280x800
wm=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --no-wm) wm=0; shift ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] [--no-wm] command [args...]" >&2; exit 2; }

needed=(Xvfb xdpyinfo xprop dbus-daemon gdbus /usr/libexec/at-spi-bus-launcher)
[[ $wm == 1 ]] && needed+=(openbox)
for program in "${needed[@]}"; do
  command -v "$program" >/dev/null 2>&1 || { echo "desktop.sh: $program is missing" >&2; exit 77; }
done

run=$(mktemp -d)
chmod 700 "$run"
pids=()

alive() { [[ -e "/proc/$1" ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
stop() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 40); do alive "$pid" || break; sleep 0.05; done
    if alive "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$run"
}
trap stop EXIT
trap "exit 143" TERM INT HUP

wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [[ $SECONDS -lt $end ]] || { echo "desktop.sh: timed out: $*" >&2; return 1; }
    sleep 0.05
  done
}

# Xvfb picks a free display number and writes it to descriptor 5.
Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp 5>"$run/display" >"$run/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$run/display"
export DISPLAY=":$(cat "$run/display")"
export XDG_RUNTIME_DIR=$run
wait_for 10 xdpyinfo

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$run/bus.addr" 4>"$run/bus.pid"
pids+=($(cat "$run/bus.pid"))
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$run/bus.addr")

# The launcher owns org.a11y.Bus and runs a second bus; the registry starts on it by activation.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$run/a11y.log" 2>&1 &
pids+=($!)
wait_for 10 gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress
a11y=$(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress |
  sed "s/^('//; s/',)\$//")
bus() {
  gdbus call --address "$a11y" -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m "org.freedesktop.DBus.$1" "${@:2}"
}
pid_of() { bus GetConnectionUnixProcessID "$1" | sed 's/.*uint32 \([0-9]*\).*/\1/'; }
pids+=($(pid_of org.freedesktop.DBus))
# The launcher may be starting the registry itself: its name can be owned a moment after the
# start request returns.
bus StartServiceByName org.a11y.atspi.Registry 0 >/dev/null || true
wait_for 10 bus GetConnectionUnixProcessID org.a11y.atspi.Registry
pids+=($(pid_of org.a11y.atspi.Registry))

if [[ $wm == 1 ]]; then
  openbox --sm-disable >"$run/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM
status=0
"$@" || status=$?
exit "$status"
