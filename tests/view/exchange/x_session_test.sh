#!/usr/bin/env bash
# Pages between programs as a person moves them, on an X display of its own (Xvfb with a
# window manager): xclip reads what Copy put on the clipboard and puts text and page data
# there for Paste; two running programs, each with its own settings, runtime folder and
# pages file, hand a page from one to the other; a browser-like program drags a link with
# its title onto the empty list's hint card, file-manager-like ones (one as Qt programs
# drag) drag shortcut files, and a program that never answers for a link's title drags a
# link. Screen pictures of each step go to SHOTS.
# Arguments: pagewarden, pagewarden-cli, the drag source, the screen picture helper, SHOTS.
# Exits 77 (skipped) when a tool is missing or no X display with a window manager can be had
# (the logs say why).
set -uo pipefail
app=$(realpath "$1")
cli=$(realpath "$2")
drag_source=$(realpath "$3")
screenshot=$(realpath "$4")
shots=$5
mkdir -p "$shots"
shots=$(realpath "$shots")

for tool in Xvfb openbox xdotool xclip; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
# Everything this script starts (the cli, the window manager) has a home of its own too,
# so no page history or settings of the user's are read or written.
mkdir -p "$work/shell/home" "$work/shell/config" "$work/shell/data"
export HOME="$work/shell/home" XDG_CONFIG_HOME="$work/shell/config" XDG_DATA_HOME="$work/shell/data"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_equal() {  # WHAT EXPECTED ACTUAL
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
# Runs COMMAND... until it succeeds, for at most SECONDS.
wait_until() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# An X display of its own: Xvfb picks a free number and writes it once it takes
# connections, so no other run can share it and nothing talks to a server that is still
# starting (or that failed to start).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
started+=("$xvfb_pid")
display=
for _ in $(seq 300); do
  if [ "$(tail -c 1 "$work/display")" = "" ] && [ -s "$work/display" ]; then
    display=":$(tr -d ' \n' <"$work/display")"
    break
  fi
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "skipped: Xvfb did not start: $(cat "$work/xvfb.log")"
  exit 77
fi
export DISPLAY=$display
# Without it no window has a frame, and nothing closes them as a person would.
openbox_pid=
for _ in 1 2 3; do
  openbox >"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  wait_until 10 xdotool getactivewindow || sleep 1
  kill -0 "$openbox_pid" 2>/dev/null && break
  wait "$openbox_pid" 2>/dev/null
  openbox_pid=
done
# Like a missing tool, an X session that cannot be had here says nothing of the programs: the
# test is skipped, with the logs that tell why.
if [ -z "$openbox_pid" ]; then
  kill -0 "$xvfb_pid" 2>/dev/null || echo "skipped: Xvfb ended while starting"
  echo "skipped: the window manager did not start on $display: $(cat "$work/openbox.log")"
  echo "Xvfb: $(cat "$work/xvfb.log")"
  exit 77
fi
started+=("$openbox_pid")

shot() {  # NAME [X Y WIDTH HEIGHT]
  "$screenshot" "$shots/$1.png" "${@:2}" || fail "screen picture $1"
}
# B's window with its frame, and what opens over it.
b_area=(16 396 610 364)

# The pages file of one page record: framing, then the record's eleven fields.
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
str() { printf "\\x$(printf %02x ${#1})"; printf '%s' "$1"; }
record() {  # URL DESCRIPTION SIGNATURE
  str "$1"; str "$2"; str $'HTTP/1.0 200 OK\r\n'
  le32 1700000000; le32 1700003600; le32 1700001000; le32 1700002000
  le32 1; str "$3"; le32 3; le32 1
}
record "http://127.0.0.1:9/watched" "Watched page" "CRC = 0x0badf00d" >"$work/record-a.bin"
record "http://127.0.0.1:9/from-xclip" "From xclip" "CRC = 0x00c0ffee" >"$work/record-x.bin"
{ printf '\x01\x00\xff\xff\x04\x00\x04\x00CUrl'; cat "$work/record-a.bin"; } >"$work/a.vgl"
printf '\x00\x00' >"$work/b.vgl"

# One program: a home, settings, runtime and working folder of its own, its list in
# Details mode.
start_program() {  # NAME PAGES_FILE
  local root="$work/$1"
  mkdir -p "$root/home" "$root/config/Morvane Corp" "$root/data" "$root/cwd"
  mkdir -m 0700 "$root/runtime"
  printf '[Vigilon]\nDetailView=1\n' >"$root/config/Morvane Corp/Lumenfair.conf"
  (cd "$root/cwd" && exec env HOME="$root/home" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" "$app" "$2") \
    >"$root/log" 2>&1 &
  local pid=$!
  started+=("$pid")
  eval "pid_$1=$pid"
  local window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { fail "$1 shows no window"; cat "$root/log" >&2; return 1; }
  eval "window_$1=$window"
}
activate() {  # WINDOW
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"
  sleep 0.3
}
# The window of a modal dialog over WINDOW's program, once it shows.
dialog_of() {  # PID
  local dialog=
  for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | tail -n 1)
    [ -n "$dialog" ] && [ "$dialog" != "$2" ] && { echo "$dialog"; return 0; }
    sleep 0.1
  done
  return 1
}
# Clicks the first row of a list in Details mode, as a person picks a page.
click_first_row() {  # WINDOW
  xdotool mousemove --window "$1" 80 47 click 1
  sleep 0.3
}
stop_program() {  # NAME
  local pid window
  eval "pid=\$pid_$1 window=\$window_$1"
  activate "$window"
  xdotool key --clearmodifiers alt+F4
  wait_until 20 bash -c "! kill -0 $pid" || fail "$1 did not close"
}

start_program a "$work/a.vgl"
start_program b "$work/b.vgl"
xdotool windowmove "$window_a" 20 20 windowsize "$window_a" 600 300
xdotool windowmove "$window_b" 20 420 windowsize "$window_b" 600 330
sleep 0.5
shot 1-two-programs

# Drags what the drag source offers (its arguments) from its window onto WINDOW's hint
# card, near the top right corner of an empty list, and holds it there; drop_here ends it.
drag_over() {  # WINDOW SHOT SOURCE_ARGUMENT...
  local window=$1 picture=$2
  shift 2
  "$drag_source" "$@" >"$work/drag.log" 2>&1 &
  drag_pid=$!
  started+=("$drag_pid")
  wait_until 10 grep -q ready "$work/drag.log" || fail "the drag source did not start"
  local source_window
  source_window=$(xdotool search --sync --name "Drag source" | head -n 1)
  xdotool windowmove --sync "$source_window" 800 100
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove 900 140 mousedown 1 mousemove 850 300 sleep 0.2 \
    mousemove --window "$window" $((WIDTH - 100)) 70 sleep 0.2 \
    mousemove --window "$window" $((WIDTH - 120)) 80
  sleep 0.5
  shot "$picture"
}
# Releases the button; the drop is to be taken.
drop_here() {
  xdotool mouseup 1
}
drag_finished() {
  wait_until 10 bash -c "! kill -0 $drag_pid" || fail "the drag did not finish"
  grep -q "finished accepted=1" "$work/drag.log" || fail "the drop was not taken: $(cat "$work/drag.log")"
}
drag_onto() {  # WINDOW SHOT SOURCE_ARGUMENT...
  drag_over "$@"
  drop_here
  drag_finished
}

# A link dragged from a browser-like program onto the hint card of B's empty list: added
# at once, described by the link's title.
drag_onto "$window_b" 2-drag-over-hint-card "http://127.0.0.1:9/dragged" "A dragged title"
sleep 0.3
shot 3-dragged-link-added

# Copy in A: xclip, as another program, sees the page's data first and its URL as text.
activate "$window_a"
click_first_row "$window_a"
xdotool key ctrl+c
sleep 0.5
targets=$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | head -n 2 | tr '\n' ' ')
expect_equal "formats offered by Copy" "Vigilon.URL text/plain " "$targets"
expect_equal "text of Copy" "http://127.0.0.1:9/watched" "$(xclip -selection clipboard -o)"
xclip -selection clipboard -o -t Vigilon.URL >"$work/copied.bin"
cmp -s "$work/copied.bin" "$work/record-a.bin" || fail "the copied page data is not the record's bytes"

# Paste in B: the page comes over whole.
activate "$window_b"
xdotool key ctrl+v
sleep 0.5
shot 4-page-pasted-in-b

# Text from xclip: Paste offers its first line in the Add New Page dialog.
printf 'HTTP://127.0.0.1:9/typed\nsecond line' | xclip -selection clipboard -i
sleep 0.3
activate "$window_b"
xdotool key ctrl+v
if dialog=$(dialog_of "$pid_b" "$window_b"); then
  sleep 0.5
  shot 5-add-new-page-from-text
  shot exchange-paste-text "${b_area[@]}"
  activate "$dialog"
  xdotool key Return
else
  fail "Paste of text opened no dialog"
fi
sleep 0.5

# Text with blanks before it and no scheme: Add New Page offers it completed.
printf '  \t127.0.0.1:9/without-scheme  \nsecond line' | xclip -selection clipboard -i
sleep 0.3
activate "$window_b"
xdotool key ctrl+v
if dialog=$(dialog_of "$pid_b" "$window_b"); then
  sleep 0.5
  shot 5b-add-new-page-from-text-without-scheme
  activate "$dialog"
  xdotool key Return
else
  fail "Paste of text without a scheme opened no dialog"
fi
sleep 0.5

# Text of another scheme: a message says why nothing is added.
printf 'ftp://127.0.0.1:9/file' | xclip -selection clipboard -i
sleep 0.3
activate "$window_b"
xdotool key ctrl+v
if dialog=$(dialog_of "$pid_b" "$window_b"); then
  sleep 0.5
  shot 5c-other-scheme-refused
  activate "$dialog"
  xdotool key Return
else
  fail "Paste of an ftp:// address said nothing"
fi
sleep 0.5

# Page data from xclip under the format name, then the same data cut short.
xclip -selection clipboard -t Vigilon.URL -i "$work/record-x.bin"
sleep 0.3
activate "$window_b"
xdotool key ctrl+v
sleep 0.5
head -c 20 "$work/record-x.bin" | xclip -selection clipboard -t Vigilon.URL -i
sleep 0.3
activate "$window_b"
xdotool key ctrl+v
if dialog=$(dialog_of "$pid_b" "$window_b"); then
  sleep 0.5
  shot 6-damaged-page-data
  activate "$dialog"
  xdotool key Return
else
  fail "damaged page data was not reported"
fi
sleep 0.3

# A list of five URLs dragged onto B: added at once, no dialog for each; the one that B
# holds already is left out.
five="http://127.0.0.1:9/one"$'\r\n'"http://127.0.0.1:9/two"$'\r\n'"http://127.0.0.1:9/watched"
five+=$'\r\n'"https://127.0.0.1:9/three/"$'\r\n'"http://127.0.0.1:9/four"
drag_onto "$window_b" 6b-five-urls-over-b "$five" "" text/uri-list
sleep 0.5
dialog_of "$pid_b" "$window_b" >/dev/null && fail "the drop of five URLs opened a dialog"
shot 7-b-after-pastes
shot exchange-pasted-and-dropped "${b_area[@]}"

# Cut in A, its row still selected from the Copy (a click on it now would start a rename):
# the page leaves A for the clipboard.
activate "$window_a"
xdotool key ctrl+x
sleep 0.5
shot 8-a-after-cut
expect_equal "text after Cut" "http://127.0.0.1:9/watched" "$(xclip -selection clipboard -o)"

# Two shortcut files dragged from a file manager onto A's list, empty again: both added,
# under the file's name and the link's Name.
printf '[InternetShortcut]\r\nURL=http://127.0.0.1:9/shortcut\r\n' >"$work/My shortcut.url"
printf '[Desktop Entry]\nType=Link\nName=Desktop link\nURL=http://127.0.0.1:9/link\n' \
  >"$work/link.desktop"
# With a shortcut that is not there among them, none is added, and a message names it.
drag_onto "$window_a" 9a-files-with-a-missing-one-over-a \
  "file://$work/link.desktop"$'\r\n'"file://$work/Gone.url" "" text/uri-list
if dialog=$(dialog_of "$pid_a" "$window_a"); then
  sleep 0.5
  shot 9b-missing-shortcut-refused
  activate "$dialog"
  xdotool key Return
else
  fail "the drop with a missing shortcut said nothing"
fi
sleep 0.3
drag_onto "$window_a" 9-files-over-a \
  "file://${work// /%20}/My%20shortcut.url"$'\r\n'"file://$work/link.desktop" "" text/uri-list
sleep 0.3
shot 10-files-dropped-on-a

# The same from a file manager that drags as Qt programs do: it refuses the link formats
# that the list asks of it directly, and drops only where the window has already said yes.
# Both are added at once, after the first two.
printf '[InternetShortcut]\r\nURL=http://127.0.0.1:9/qt-shortcut\r\n' >"$work/Qt shortcut.url"
printf '[Desktop Entry]\nType=Link\nName=Qt link\nURL=http://127.0.0.1:9/qt-link\n' \
  >"$work/qt-link.desktop"
drag_onto "$window_a" 11-qt-files-over-a --like-qt \
  "file://${work// /%20}/Qt%20shortcut.url"$'\r\n'"file://$work/qt-link.desktop" "" text/uri-list
sleep 0.3
shot 12-qt-files-dropped-on-a

# A link from a program that never answers for the link's title: the list goes on with the
# URL that Qt has, and the drop, made before the wait is over, opens Add New Page once it is.
drag_over "$window_b" 13-unanswered-drag-over-b --never-answer text/x-moz-url \
  "http://127.0.0.1:9/unanswered" "Never sent"
drop_here
if dialog=$(dialog_of "$pid_b" "$window_b"); then
  sleep 0.5
  shot 14-unanswered-drop-asks
  activate "$dialog"
  xdotool key Return
else
  fail "the drop from a program that never answers opened no dialog"
fi
drag_finished
sleep 0.3
shot 15-b-after-unanswered-drop

stop_program a
stop_program b
expect_equal "A after Cut and the files' drops" "$(printf '%s\n' $'1\t\tMy shortcut\thttp://127.0.0.1:9/shortcut' \
  $'2\t\tDesktop link\thttp://127.0.0.1:9/link' $'3\t\tQt shortcut\thttp://127.0.0.1:9/qt-shortcut' \
  $'4\t\tQt link\thttp://127.0.0.1:9/qt-link')" \
  "$("$cli" list "$work/a.vgl" | awk -F'\t' 'BEGIN{OFS="\t"} {$2=""; print}')"
expected_b=$(printf '%s\n' \
  $'1\t\tA dragged title\thttp://127.0.0.1:9/dragged' \
  $'2\tChanged!\tWatched page\thttp://127.0.0.1:9/watched' \
  $'3\t\t\tHTTP://127.0.0.1:9/typed' \
  $'4\t\t\thttp://127.0.0.1:9/without-scheme' \
  $'5\tChanged!\tFrom xclip\thttp://127.0.0.1:9/from-xclip' \
  $'6\t\t127.0.0.1:9/one\thttp://127.0.0.1:9/one' \
  $'7\t\t127.0.0.1:9/two\thttp://127.0.0.1:9/two' \
  $'8\t\t127.0.0.1:9/three\thttps://127.0.0.1:9/three/' \
  $'9\t\t127.0.0.1:9/four\thttp://127.0.0.1:9/four' \
  $'10\t\t\thttp://127.0.0.1:9/unanswered')
# The states of pages that were scanned meanwhile do not matter here.
actual_b=$("$cli" list "$work/b.vgl" | awk -F'\t' 'BEGIN{OFS="\t"} {if ($2 != "Changed!") $2=""; print}')
expect_equal "B's pages" "$expected_b" "$actual_b"
"$cli" dump "$work/b.vgl" | grep -q '"signature": *"CRC = 0x0badf00d"' ||
  fail "the pasted page lost its history: $("$cli" dump "$work/b.vgl")"

if [ $failures -ne 0 ]; then
  echo "program logs:" >&2
  cat "$work/a/log" "$work/b/log" >&2
  exit 1
fi
echo "passed; screen pictures in $shots"
