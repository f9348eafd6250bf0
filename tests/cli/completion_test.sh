#!/usr/bin/env bash
# rbm2bmp's bash completion, loaded as bash-completion loads it: option values, options, and
# the files it converts (RBM files in any letter case, and folders) rather than any file.
#   completion_test.sh COMPLETION_FILE
# Not -e or -u: bash-completion's own functions are not written for them.
set -o pipefail
source /usr/share/bash-completion/bash_completion
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.rbm B.RBM notes.txt
mkdir shots

failures=0
# completes EXPECTED WORD...: what completing the last word offers, sorted, one line.
completes() {
  local expected=$1
  shift
  COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE} COMPREPLY=()
  _rbm2bmp
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$actual" != "$expected" ]; then
    printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$*" "$expected" "$actual" >&2
    failures=$((failures + 1))
  fi
}

completes "bmp png" rbm2bmp -f ''
completes "png" rbm2bmp --format p
completes "--format" rbm2bmp --for
completes "--max-pixels" rbm2bmp --max
completes "B.RBM a.rbm shots" rbm2bmp -q ''
completes "shots" rbm2bmp -o ''
completes "" rbm2bmp -j ''
[ "$failures" = 0 ] || exit 1
echo "completion_test: options, values and files complete"
