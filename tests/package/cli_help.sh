# What pagewarden-cli's own help says it takes, for the tests that hold the completion and
# the manual page to it. Sourced; CLI is the program.

# The commands, one a line, from the general help's "Commands:" list.
cli_commands() {
  local commands
  commands=$("$CLI" --help | sed -n '/^Commands:$/,/^$/{s/^  \([a-z]\+\) .*/\1/p}')
  if [ -z "$commands" ]; then
    echo "no commands in the help of $CLI" >&2
    exit 1
  fi
  echo "$commands"
}

# The long options of one command, one a line, from its help's "Options:" list.
cli_options() {
  "$CLI" "$1" --help | sed -n '/^Options:$/,/^$/p' | grep -o -- '--[a-z-]\+' | sort -u
}

# A fresh folder for the test, removed at exit, with a home, XDG folders and a working
# folder of its own.
make_test_home() {
  work=$(mktemp -d)
  # A program's detached helpers (the desktop's database updates) may still be writing.
  trap 'rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true' EXIT
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  mkdir "$work/cwd"
  cd "$work/cwd"
}

failures=0
expect_equal() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf '%s:\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
