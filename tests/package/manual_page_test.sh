#!/usr/bin/env bash
# A manual page describes every command and long option that its program's help lists.
# Arguments: the program, the manual page's source, and "cli" for pagewarden-cli (commands,
# each with its options) or "desktop" for pagewarden (options only).
set -euo pipefail
CLI=$(realpath "$1")
page=$(realpath "$2")
kind=$3
source "$(dirname "$0")/cli_help.sh"
make_test_home

missing() {
  echo "$page: $*" >&2
  failures=$((failures + 1))
}
# The page writes each option with escaped hyphens: \-\-all.
expect_option() {  # OPTION WHOSE
  grep -Fq -- "${1//-/\\-}" "$page" || missing "the option $1 of $2 is missing"
}

if [ "$kind" = desktop ]; then
  options=$(QT_QPA_PLATFORM=offscreen "$CLI" --help | sed -n '/^Options:$/,/^$/p' |
    grep -o -- '--[a-z-]\+' | sort -u)
  [ -n "$options" ] || { echo "no options in the help of $CLI" >&2; exit 1; }
  for option in $options; do
    expect_option "$option" pagewarden
  done
  exit $((failures > 0))
fi

commands=$(cli_commands)
for command in $commands; do
  # Each command is an entry of COMMANDS: ".BI list" or ".BI "scan --all"".
  grep -Eq "^\.BI \"?$command[ \"]" "$page" || missing "no entry for the command $command"
  for option in $(cli_options "$command"); do
    expect_option "$option" "$command"
  done
done
exit $((failures > 0))
