#!/usr/bin/env bash
# The desktop program registers its file type for its user at start unless it is installed
# for every user: started from an installed tree whose share folder is in XDG_DATA_DIRS, it
# writes nothing under XDG_DATA_HOME; started the same way without it, it writes its
# menu entry there (which shows the first check can fail).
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
  local data_dirs=$1 name=$2
  mkdir "$work/$name" "$work/$name/data" "$work/$name/config"
  local deadline=$((SECONDS + 60)) pid status=0
  (cd "$work/$name" && XDG_DATA_DIRS="$data_dirs" XDG_DATA_HOME="$work/$name/data" \
    XDG_CONFIG_HOME="$work/$name/config" \
    QT_QPA_PLATFORM=offscreen exec "$work/stage/usr/bin/pagewarden") 2>"$work/$name.log" &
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

run_program "$work/stage/usr/share" installed
expect_equal "files written for the user when installed" "" \
  "$(cd "$work/installed/data" && find . -mindepth 1 | sort)"

run_program "$work/no-data" not-installed
[ -f "$work/not-installed/data/applications/org.example.pagewarden.desktop" ] ||
  expect_equal "menu entry written for the user when not installed" written missing

exit $((failures > 0))
