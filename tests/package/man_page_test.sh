#!/usr/bin/env bash
# Checks that the man page renders without a troff warning in a UTF-8 locale, with its Russian
# texts in Cyrillic, and in the C locale, with them transliterated; and that it names every
# option that --help names.
#
#   tests/package/man_page_test.sh MAN_PAGE HARVESTER_PROGRAM
set -euo pipefail

if (($# != 2)); then
  echo "usage: tests/package/man_page_test.sh MAN_PAGE HARVESTER_PROGRAM" >&2
  exit 2
fi
page=$1
program=$2
failures=0
fail() {
  echo "man_page_test: $*" >&2
  failures=$((failures + 1))
}

for locale in C.UTF-8 C; do
  warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z "$warnings" ]] || fail "in the locale $locale it renders with warnings: $warnings"
done
utf8_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
c_text=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)
grep -qF 'Слить раздел' <<<"$utf8_text" || fail "in UTF-8 it does not show \"Слить раздел\""
grep -qF "Slit' razdel" <<<"$c_text" || fail "in the C locale it does not show \"Slit' razdel\""
if LC_ALL=C grep -qP '[^\x00-\x7F]' <<<"$c_text"; then
  fail "in the C locale it shows bytes outside ASCII"
fi

# Every long option of --help, and -h and -V, stand in the page.
options=$("$program" --help | grep -oE -- '(^|[ ,])--[a-z-]+' | tr -d ' ,' | sort -u)
for option in $options -h -V; do
  grep -qF -- "$option" <<<"$utf8_text" || fail "it does not name $option"
done

if ((failures)); then
  echo "man_page_test: $failures check(s) failed" >&2
  exit 1
fi
echo "man_page_test: the page renders in both locales and names every option"
