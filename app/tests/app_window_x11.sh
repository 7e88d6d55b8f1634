#!/bin/sh
# Starts the application as built and asks the X server for its window: titled
# "Tarnu", role "main" (the window label), 1280x720 on the first start. Ended as a
# session ends it (SIGTERM), it saves the window's state; a second start with the same
# config directory restores a saved size and position. Runs in a private network
# namespace: the portal is unreachable there, the window opens all the same.
set -eu
app=$1
out=$(mktemp)
config=$(mktemp -d)
export XDG_CONFIG_HOME=$config
state=$config/com.quorvale.tarnu/window-state.json
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$out" "$config"' EXIT

# Starts the application and sets $id to its window.
start() {
  "$app" >"$out" 2>&1 &
  pid=$!
  id=
  for _ in $(seq 300); do
    # Other tests may show windows titled Tarnu on the same display: take ours, by its pid.
    for candidate in $(xwininfo -root -tree | awk '/"Tarnu": \(/ { print $1 }'); do
      case $(xprop -id "$candidate" _NET_WM_PID 2>/dev/null) in *" = $pid") id=$candidate; break ;; esac
    done
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the application exited early:"; cat "$out"; exit 1; }
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window titled Tarnu appeared"; cat "$out"; exit 1; }
  sleep 0.5  # placed and drawn
}

stop() {
  kill -TERM "$pid"
  wait "$pid" || { echo "the application did not end cleanly:"; cat "$out"; exit 1; }
  pid=
}

expect_geometry() {
  geometry=$(xwininfo -id "$id")
  for line in "$@"; do
    echo "$geometry" | grep -q "$line\$" || { echo "expected '$line' in:"; echo "$geometry"; exit 1; }
  done
}

start
role=$(xprop -id "$id" WM_WINDOW_ROLE)
case $role in *'"main"'*) ;; *) echo "window role: $role"; exit 1 ;; esac
# No window manager here: centred on the 1920x1080 screen by the application itself.
expect_geometry 'Width: 1280' 'Height: 720' 'Absolute upper-left X:  320' 'Absolute upper-left Y:  180'
stop
grep -q '"width": 1280' "$state" || { echo "no state saved at exit:"; cat "$state" 2>&1; exit 1; }

# A size and position of the user's from an earlier session.
cat >"$state" <<'JSON'
{"main": {"width": 900, "height": 650, "x": 100, "y": 80, "maximized": false, "fullscreen": false,
          "visible": true, "decorated": true}}
JSON
start
expect_geometry 'Width: 900' 'Height: 650' 'Absolute upper-left X:  100' 'Absolute upper-left Y:  80'
stop
echo "window main titled Tarnu, state saved and restored: ok"
