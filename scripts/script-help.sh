# Sourced by the scripts: `script_help "$@"` prints the calling script's opening comment (its
# description and usage) and exits when the first argument is -h or --help.
script_help() {
  case ${1:-} in
    -h|--help)
      awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
      exit 0 ;;
  esac
}
