#!/usr/bin/env bash
# Starts the program against devservice on localhost (with its demo account)
# and stops what it started when the program ends.
#   run.sh PORT BINARY [ARGUMENT...]   run it; the arguments go to the program
#   run.sh --check-session             only check that there is a display
# A devservice already answering on PORT is used as it is, so a second start
# (`make run ARGS=qv://…` while one runs) hands its link to the running window.
set -euo pipefail
cd "$(dirname "$0")/.."

check_session() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "make run: no graphical session (DISPLAY and WAYLAND_DISPLAY are unset); the window and the browser sign-in need one: run it in a desktop session" >&2
    exit 1
  fi
}

started=()
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}

bus_answers() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# The program finds its running instance on the session bus. Without one
# (a plain xvfb-run, a bare console) every start would open its own window,
# so every run.sh shares one bus at a fixed place instead.
use_session_bus() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && return
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    return
  fi
  local dir="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/quorvane-$(id -u)}"
  mkdir -p -m 700 "$dir"
  if [ ! -O "$dir" ]; then
    echo "run: $dir belongs to another user; not starting a session bus there" >&2
    return
  fi
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/quorvane-session-bus"
  bus_answers && return
  rm -f "$dir/quorvane-session-bus"
  started+=("$(dbus-daemon --session --fork --nopidfile --print-pid --address="$DBUS_SESSION_BUS_ADDRESS")")
}

service_answers() {
  curl -fsS "http://localhost:$1/api/health" >/dev/null 2>&1
}

use_devservice() {
  local port=$1
  service_answers "$port" && return
  mkdir -p .devservice-data
  node devservice/src/main.ts --port "$port" --data .devservice-data &
  started+=("$!")
  for _ in $(seq 100); do
    service_answers "$port" && return
    sleep 0.1
  done
  echo "run: devservice did not answer on port $port" >&2
  exit 1
}

if [ "${1:-}" = --check-session ]; then
  check_session
  exit 0
fi
port=$1
binary=$2
shift 2
check_session
trap stop_started EXIT
use_session_bus
use_devservice "$port"
bash desktop/packaging/install-desktop-entry.sh "$binary"
"$binary" "$@"
