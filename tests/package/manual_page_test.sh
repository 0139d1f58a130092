#!/usr/bin/env bash
# The manual page describes every command and long option that the program's help lists.
# Arguments: the program, the manual page's source.
set -euo pipefail
CLI=$(realpath "$1")
page=$(realpath "$2")
source "$(dirname "$0")/cli_help.sh"
make_test_home

commands=$(cli_commands)
for command in $commands; do
  # Each command is an entry of COMMANDS: ".BI list" or ".BI "scan --all"".
  grep -Eq "^\.BI \"?$command[ \"]" "$page" || {
    echo "$page: no entry for the command $command" >&2
    failures=$((failures + 1))
  }
  for option in $(cli_options "$command"); do
    grep -Fq -- "${option//-/\\-}" "$page" || {
      echo "$page: the option $option of $command is missing" >&2
      failures=$((failures + 1))
    }
  done
done
exit $((failures > 0))
