# bash completion for qd3250, quadpeek, 3250 and qdtrace: their options, the values of the
# options that take a choice, and file names where an option takes a file.

_qd3250_tools() {
  local program=${COMP_WORDS[0]##*/}
  local cur=${COMP_WORDS[COMP_CWORD]} option="" prefix=""
  # bash splits "--card=s" into "--card", "=", "s" where "=" breaks words (the default).
  if [[ $cur == = && $COMP_CWORD -ge 1 ]]; then
    option=${COMP_WORDS[COMP_CWORD - 1]} cur=""
  elif [[ $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
  fi

  local card="--card= --devport-path= --trace= --sim-address= --sim-cpr= --sim-rpm=
    --sim-bad-byte= --sim-motion= --help --version"
  local options
  case $program in
    qd3250) options="$card --display= --scale= --screenshot= --colors= --glyphs= --log= --fb=" ;;
    qdtrace) options="--base= --summary --help --version" ;;
    *) options=$card ;;
  esac

  local values=""
  case $option in
    "") ;;
    --card) values="sim ioport devport" ;;
    --display) values="auto terminal window none sixel console" ;;
    --colors) values="16 256 truecolor" ;;
    --glyphs) values="braille blocks" ;;
    --scale) values="1 2 3 4 5 6 7 8" ;;
    --sim-motion)
      case $cur in
        [1-4]:*) values="${cur%%:*}:ramp: ${cur%%:*}:step: ${cur%%:*}:sine: ${cur%%:*}:stop-go:" ;;
        *) values="1: 2: 3: 4:" ;;
      esac
      compopt -o nospace 2>/dev/null ;;
    --trace | --log | --screenshot | --devport-path | --fb)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
      return ;;
    *) return ;;
  esac
  if [[ -n $option ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
  elif [[ $program == qdtrace ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _qd3250_tools qd3250 quadpeek 3250 qdtrace
