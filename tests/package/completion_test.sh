#!/usr/bin/env bash
# The bash completion offers what the program takes: every command of its help and nothing
# else, each command's long options, pages files for FILE and bookmarks files for import's
# second argument. Arguments: the program, the completion file.
set -euo pipefail
CLI=$(realpath "$1")
completion=$(realpath "$2")
source "$(dirname "$0")/cli_help.sh"
make_test_home

mkdir "pages dir"
touch a.vgl B.VGL notes.txt marks.html
if [ -f /usr/share/bash-completion/bash_completion ]; then
  source /usr/share/bash-completion/bash_completion
fi
source "$completion"

# The sorted candidates for the command line given as words, the last one being typed.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _pagewarden_cli pagewarden-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

commands=$(cli_commands | sort | paste -sd ' ')
expect_equal "commands" "$commands" "$(complete_words pagewarden-cli '')"
expect_equal "options before a command" "--help --version" "$(complete_words pagewarden-cli --)"
expect_equal "no command" "" "$(complete_words pagewarden-cli nosuch '')"

pages_files="B.VGL a.vgl pages dir"
all_commands=$(cli_commands)
for command in $all_commands; do
  expect_equal "$command options" "$(cli_options "$command" | paste -sd ' ')" \
    "$(complete_words pagewarden-cli "$command" a.vgl --)"
  expect_equal "$command FILE" "$pages_files" "$(complete_words pagewarden-cli "$command" '')"
  expect_equal "$command FILE after an option" "$pages_files" \
    "$(complete_words pagewarden-cli "$command" --help '')"
done
expect_equal "import BOOKMARKS" "marks.html pages dir" \
  "$(complete_words pagewarden-cli import a.vgl '')"
# --wait takes seconds, not a file; the file comes after them.
expect_equal "value of --wait" "" "$(complete_words pagewarden-cli scan --wait '')"
expect_equal "FILE after --wait" "$pages_files" "$(complete_words pagewarden-cli scan --wait 5 '')"
# The connection limits take counts, not files.
expect_equal "value of --per-site" "" "$(complete_words pagewarden-cli scan --per-site '')"
expect_equal "FILE after --connections" "$pages_files" \
  "$(complete_words pagewarden-cli import --connections 32 '')"
expect_equal "BOOKMARKS after --per-site" "marks.html pages dir" \
  "$(complete_words pagewarden-cli import --per-site 1 a.vgl '')"
# A URL's colon is no word of its own: after add's URL comes no file.
expect_equal "add DESCRIPTION" "" \
  "$(complete_words pagewarden-cli add a.vgl https : //example.org/ '')"

exit $((failures > 0))
