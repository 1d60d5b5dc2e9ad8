# How the README's shell commands say their usage, one way for them all; each sources this file
# and names its usage once:
#   usage="[--held-out SEED_FILE ...]"
#   help_or_refuse "$@"   for -h or --help alone: the usage on standard output, status 0; it
#                         returns otherwise
#   refuse                the usage on standard error, status 2
help_or_refuse() {
  if [[ $# -eq 1 && ( $1 == --help || $1 == -h ) ]]; then
    echo "usage: $0 $usage"
    exit 0
  fi
}
refuse() {
  echo "usage: $0 $usage" >&2
  exit 2
}
# For a command that takes no arguments: its usage said, or refused, where it is given any.
no_arguments() {
  help_or_refuse "$@"
  if [[ $# -gt 0 ]]; then refuse; fi
}
