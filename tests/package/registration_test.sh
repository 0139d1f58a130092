#!/usr/bin/env bash
# The desktop program registers its file type for its user at start unless it is installed:
# started from an installed tree whose share folder is in XDG_DATA_DIRS, it writes nothing
# under XDG_DATA_HOME but its page history; installed for its user alone (--prefix ~/.local), it finds its files
# as it would write them and writes nothing either; started from the installed tree with
# neither, it writes its menu entry (which shows the checks can fail).
# Arguments: the build folder.
set -euo pipefail
build=$(realpath "$1")
source "$(dirname "$0")/cli_help.sh"
make_test_home

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log"
mkdir "$work/no-data"

# Starts the installed program with the given XDG_DATA_DIRS in a fresh working folder,
# settings folder and data folder, waits until it has opened its first pages file (which it does after the
# registration), and closes it as the session's end does.
run_program() {
  local program=$1 data_dirs=$2 data_home=$3 name=$4
  mkdir -p "$work/$name" "$work/$name/config" "$data_home"
  local deadline=$((SECONDS + 60)) pid status=0
  (cd "$work/$name" && XDG_DATA_DIRS="$data_dirs" XDG_DATA_HOME="$data_home" \
    XDG_CONFIG_HOME="$work/$name/config" QT_QPA_PLATFORM=offscreen exec "$program") \
    2>"$work/$name.log" &
  pid=$!
  until [ -s "$work/$name/Pages.VGL" ]; do
    if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "$name: the program did not open its pages file" >&2
      cat "$work/$name.log" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
  kill -TERM "$pid"
  wait "$pid" || status=$?
  expect_equal "$name: exit status after SIGTERM" 0 "$status"
}

# Every file below a folder with its size and time of change, but the page history's
# folder: the history is the user's data, kept there whether installed or not.
snapshot() {
  (cd "$1" && find . -mindepth 1 -path ./pagewarden -prune -o -printf '%p %s %T@\n' | sort)
}

program="$work/stage/usr/bin/pagewarden"
run_program "$program" "$work/stage/usr/share" "$work/installed/data" installed
expect_equal "files written for the user when installed" "" "$(snapshot "$work/installed/data")"

cmake --install "$build" --prefix "$HOME/.local" >"$work/install-user.log"
before=$(snapshot "$HOME/.local/share")
run_program "$HOME/.local/bin/pagewarden" "$work/no-data" "$HOME/.local/share" for-user
expect_equal "files written when installed for the user" "$before" "$(snapshot "$HOME/.local/share")"

run_program "$program" "$work/no-data" "$work/not-installed/data" not-installed
[ -f "$work/not-installed/data/applications/org.example.pagewarden.desktop" ] ||
  expect_equal "menu entry written for the user when not installed" written missing

exit $((failures > 0))
