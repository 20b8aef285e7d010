#!/usr/bin/env bash
# Checks the bash completion of harvester as bash-completion runs it: the options, exactly those
# that --help of the program names, the values of --export, --encoding and --run, folders after
# -C, file names after --batch and "last" there with --export.
#
#   tests/package/completion_test.sh BASH_COMPLETION_SCRIPT COMPLETION_FILE HARVESTER_PROGRAM
# Not -u: bash-completion itself reads variables it may not have set.
set -o pipefail

if (($# != 3)); then
  echo "usage: tests/package/completion_test.sh BASH_COMPLETION_SCRIPT COMPLETION_FILE" \
    "HARVESTER_PROGRAM" >&2
  exit 2
fi
# The options --help names: each long one, and the short ones before a comma ("-C, --folder").
help_options=$("$3" --help | grep -oE -- '(^|[ ,])--?[A-Za-z][a-z-]*' | tr -d ' ,' | sort |
  uniq | paste -sd ' ') || {
  echo "completion_test: $3 --help gave no options" >&2
  exit 1
}
# shellcheck disable=SC1090
source "$1"
# shellcheck disable=SC1090
source "$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir catalogue cache
touch categories.txt catalogue.csv

failures=0

# candidates LINE: what completing the end of LINE offers, sorted, on one line.
candidates() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _harvester harvester "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed 's:/$::' | sort | paste -sd ' '
}

expect() {
  local line=$1 expected=$2 got
  got=$(candidates "$line")
  if [[ "$got" != "$expected" ]]; then
    echo "completion_test: \"$line\" offers \"$got\", expected \"$expected\"" >&2
    failures=$((failures + 1))
  fi
}

expect "harvester --ex" "--export --export-files"
expect "harvester --e" "--encoding --export --export-files"
# Every option of --help, and no other.
expect "harvester -" "$help_options"
expect "harvester --max-" "--max-pages --max-size --max-time"
expect "harvester --export " "csv jsonl"
expect "harvester --export csv --encoding " "utf-8 utf-8-bom windows-1251"
expect "harvester --export csv --run " "last"
expect "harvester --export csv --batch " "last"
expect "harvester --export-files --batch " "last"
expect "harvester --export-files --run " "last"
expect "harvester --changes --format " "csv jsonl text"
expect "harvester --changes --batch " "last"
expect "harvester --changes --since " ""
expect "harvester --ref" "--refresh"
expect "harvester --batch " "cache catalogue catalogue.csv categories.txt"
expect "harvester --batch cat" "catalogue catalogue.csv categories.txt"
expect "harvester -C " "cache catalogue"
expect "harvester --folder ca" "cache catalogue"
expect "harvester --export csv --output catalogue." "catalogue.csv"
expect "harvester --connections " ""
expect "harvester --max-pages " ""
expect "harvester --max-size " ""
expect "harvester --max-time " ""
expect "harvester --wait " ""
expect "harvester --limit-rate " ""
expect "harvester --user-agent " ""

if ((failures)); then
  echo "completion_test: $failures case(s) failed" >&2
  exit 1
fi
echo "completion_test: every case offers what it should"
