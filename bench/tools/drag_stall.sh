#!/usr/bin/env bash
# How long the window keeps input waiting while a link is dragged over it from a program
# that never answers for the link's title: on an X display of its own (Xvfb with openbox),
# the program's window is sent _NET_WM_PING every 20 ms by PROBE while the drag crosses it
# for a second and is dropped before the wait for the title is over; prints the longest
# round trip, from the press of the button to the Add New Page dialog that the drop opens
# once that wait has ended.
#   drag_stall.sh PAGEWARDEN DRAG_SOURCE PROBE [DISPLAY_NUMBER]
# PROBE is the ping probe (ping_probe.py). Xvfb takes DISPLAY_NUMBER, or picks a free one.
# Exits 77 when a tool is missing or no display can be had.
set -uo pipefail
app=$(realpath "$1")
drag_source=$(realpath "$2")
probe=$(realpath "$3")

for tool in Xvfb openbox xdotool python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
wait_until() {  # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

if [ -n "${4:-}" ]; then
  Xvfb ":$4" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  started+=($!)
  export DISPLAY=":$4"
  wait_until 30 xdotool getmouselocation || { echo "skipped: Xvfb did not start"; exit 77; }
else
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  started+=($!)
  wait_until 30 grep -q . "$work/display" || { echo "skipped: Xvfb did not start"; exit 77; }
  sleep 0.2  # the number's last digit and the line's end
  export DISPLAY=":$(tr -d ' \n' <"$work/display")"
fi
openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
started+=("$openbox_pid")
sleep 1
kill -0 "$openbox_pid" 2>/dev/null || { echo "skipped: openbox did not start"; exit 77; }

mkdir -p "$work/home" "$work/config" "$work/cwd"
mkdir -m 0700 "$work/runtime"
printf '\x00\x00' >"$work/pages.vgl"
(cd "$work/cwd" && exec env HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$app" \
  "$work/pages.vgl") >"$work/app.log" 2>&1 &
app_pid=$!
started+=("$app_pid")
wait_until 20 xdotool search --onlyvisible --pid "$app_pid" || { echo "no window"; exit 1; }
window=$(xdotool search --onlyvisible --pid "$app_pid" | head -n 1)
xdotool windowmove "$window" 20 20 windowsize "$window" 600 400
"$drag_source" --never-answer text/x-moz-url "http://127.0.0.1:9/unanswered" "Never sent" \
  >"$work/drag.log" 2>&1 &
started+=($!)
wait_until 10 grep -q ready "$work/drag.log" || { echo "the drag source did not start"; exit 1; }
xdotool windowmove --sync "$(xdotool search --sync --name "Drag source" | head -n 1)" 800 100
sleep 1

python3 "$probe" --window "$window" --out "$work/pings" &
probe_pid=$!
started+=("$probe_pid")
sleep 0.5
xdotool mousemove 900 140 mousedown 1 mousemove 850 300
# Across the list for a second, a step every 50 ms.
for step in $(seq 20); do
  xdotool mousemove --window "$window" $((100 + (step % 20) * 20)) $((100 + step * 3))
  sleep 0.05
done
xdotool mouseup 1
wait_until 10 bash -c "[ \$(xdotool search --onlyvisible --pid $app_pid | wc -l) -gt 1 ]" ||
  echo "the drop opened no dialog"
sleep 0.2
stopped=$(python3 -c 'import time; print(time.monotonic_ns())')
kill "$probe_pid"
wait "$probe_pid" 2>/dev/null
xdotool key Escape

# Lines "SEQ SENT RECEIVED" (ns); an unanswered ping waited until the probe was stopped.
awk -v end="$stopped" '
  NF == 3 && $1 ~ /^[0-9]+$/ {
    wait = ($3 == -1 ? (end > $2 ? end - $2 : 0) : $3 - $2) / 1e6
    if (wait > longest) longest = wait
    pings++
  }
  END { printf "Longest wait of the window during a drag from a program that never answers: %.1f ms (%d pings)\n", longest, pings }
' "$work/pings"
