#!/bin/sh
# Starts the application as built and asks the X server for its window: titled
# "Tarnu", role "main" (the window label), 1280x720. Runs in a private network
# namespace: the portal is unreachable there, the window opens all the same.
set -eu
app=$1
out=$(mktemp)
"$app" >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

id=
for _ in $(seq 300); do
  id=$(xwininfo -root -tree | awk '/"Tarnu": \(/ { print $1; exit }')
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the application exited early:"; cat "$out"; exit 1; }
  sleep 0.1
done
[ -n "$id" ] || { echo "no window titled Tarnu appeared"; cat "$out"; exit 1; }

role=$(xprop -id "$id" WM_WINDOW_ROLE)
case $role in *'"main"'*) ;; *) echo "window role: $role"; exit 1 ;; esac
geometry=$(xwininfo -id "$id")
echo "$geometry" | grep -q 'Width: 1280' || { echo "$geometry"; exit 1; }
echo "$geometry" | grep -q 'Height: 720' || { echo "$geometry"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
echo "window main titled Tarnu: ok"
