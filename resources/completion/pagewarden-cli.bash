# bash completion for pagewarden-cli: its commands, their options, pages files for FILE and
# bookmarks files for import. Page numbers are not offered: reading the list would record
# it as the last document in the user's settings.

_pagewarden_cli_files() {
  local extensions=$1
  if declare -F _filedir >/dev/null; then
    _filedir "$extensions"
    return
  fi
  compopt -o filenames 2>/dev/null
  local IFS=$'\n' extglob
  extglob=$(shopt -p extglob)
  shopt -s extglob
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X "!*.@($extensions)" -- "$cur"))
  eval "$extglob"
}

_pagewarden_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    # A URL's colon must not split the words that are counted below.
    _init_completion -n := || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="list dump scan add import remove seen open history changes filter preview"
  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local command=${words[1]}
  [[ " $commands " == *" $command "* ]] || return
  if [[ $cur == -* ]]; then
    local options="--help"
    [[ $command == scan ]] && options+=" --all --report"
    [[ $command == scan || $command == changes ]] && options+=" --color"
    [[ $command == changes ]] && options+=" --version"
    [[ " list dump history changes filter preview " != *" $command "* ]] && options+=" --wait"
    [[ $command == filter ]] && options+=" --css --xpath --ignore --only --min-words --clear"
    [[ " scan add import " == *" $command "* ]] && options+=" --connections --per-site"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # --wait takes a number of seconds, --version a version's, and filter's --css, --xpath,
  # --ignore and --min-words a selector, a pattern or a number, the connection limits a
  # count: offered as nothing.
  local valued="--wait --version --color --css --xpath --ignore --min-words --only"
  valued+=" --connections --per-site"
  if [[ $prev == --color ]]; then
    COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
    return
  fi
  if [[ $prev == --only ]]; then
    COMPREPLY=($(compgen -W "added removed either" -- "$cur"))
    return
  fi
  [[ " $valued " == *" $prev "* ]] && return

  # Which argument is being typed: options and their values do not count.
  local i position=0
  for ((i = 2; i < cword; i++)); do
    [[ ${words[i]} == -* || " $valued " == *" ${words[i - 1]} "* ]] || ((position++))
  done
  if ((position == 0)); then
    _pagewarden_cli_files 'vgl|VGL'
  elif ((position == 1)) && [[ $command == import ]]; then
    _pagewarden_cli_files 'html|htm|HTML|HTM'
  fi
}

complete -F _pagewarden_cli pagewarden-cli
