# tools/kvr.bash: bash completion for kvr, installed as share/bash-completion/completions/kvr.
# Completes the command, each command's options, the values some options take, and file names.

_kvr_options() {
  local common="-h --help --version"
  case $1 in
    info) echo "-r --rate -s --samples -D --duration -e --encoding -c --channels -b --bits --json --raw-rate --channel $common" ;;
    convert)
      echo "-r --rate -g --gain --start --end --channel --mulaw --alaw -e --encoding -t --type" \
        "-o --output --raw-rate -q --quiet -f --force $common" ;;
    play) echo "-g --gain -d --device --channel --raw-rate $common" ;;
    devices) echo "--json $common" ;;
    embed) echo "-o --output -m --map -C --directory -n --name --lang --no-includes $common" ;;
  esac
}

_kvr() {
  local cur prev command i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "convert devices embed info play --help --version" -- "$cur"))
    return 0
  fi
  # The value of the option before the word.
  case $command:$prev in
    convert:-t | convert:--type)
      COMPREPLY=($(compgen -W "wav raw ul al" -- "$cur"))
      return 0 ;;
    convert:-e | convert:--encoding)
      COMPREPLY=($(compgen -W "u-law a-law signed-integer" -- "$cur"))
      return 0 ;;
    embed:--lang)
      COMPREPLY=($(compgen -W "c c++" -- "$cur"))
      return 0 ;;
    embed:-C | embed:--directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    convert:-o | convert:--output | embed:-o | embed:--output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0 ;;
    play:-d | play:--device)
      local devices
      devices=$("${COMP_WORDS[0]}" devices 2>/dev/null | awk '{ print $1 }')
      COMPREPLY=($(compgen -W "$devices" -- "$cur"))
      return 0 ;;
    *:-r | *:--rate | *:--raw-rate | *:-g | *:--gain | *:--start | *:--end | *:--channel | \
      embed:-m | embed:--map | embed:-n | embed:--name)
      return 0 ;;  # a number or a name of the user's
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_kvr_options "$command")" -- "$cur"))
  elif [ "$command" != devices ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}
complete -o filenames -F _kvr kvr
