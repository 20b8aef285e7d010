#!/usr/bin/env bash
# Checks the two built Debian packages: harvester-cli, the command line, holds the program, the
# man page (rendered without a warning) and the bash completion, links no Qt and depends on no
# Qt package; harvester, the window, holds the window program, the desktop entry (starting the
# window in its own working folder) and the icon, and depends on harvester-cli, Qt and the
# buttons' font. Each has its copyright and changelog in /usr/share/doc, and lintian finds no
# error and no warning in either. The programs of the unpacked packages are run: alone, the
# command line says where the window is; beside the window program it hands --version on.
#
#   tests/package/check_package.sh HARVESTER-CLI.deb HARVESTER.deb
set -euo pipefail

if (($# != 2)); then
  echo "usage: tests/package/check_package.sh HARVESTER-CLI.deb HARVESTER.deb" >&2
  exit 2
fi
cli=$1
window=$2
for deb in "$cli" "$window"; do
  if [[ ! -f "$deb" ]]; then
    echo "check_package: no package file $deb" >&2
    exit 1
  fi
done

failures=0
deb=""
fail() {
  echo "check_package: $deb: $*" >&2
  failures=$((failures + 1))
}

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT

# listing: the package's files, one per line: mode and path ("./usr/bin/harvester").
listing() {
  dpkg-deb -c "$deb" | awk '{ print $1, $6 }'
}

# has_file PATH [MODE]: true when the package holds PATH as a regular file whose mode matches
# the extended regular expression MODE (default: any).
has_file() {
  listing | awk -v path="./$1" -v mode="^-${2:-}" '
    $2 == path && $1 ~ mode { found = 1 } END { exit !found }'
}

# file_text PATH: the content of one file of the package.
file_text() {
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$1"
}

# depended: the package names of Depends, alternatives included, without their versions.
depended() {
  dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' |
    sed -E 's/\(.*\)//; s/:[a-z0-9]+$//; s/^[[:space:]]+//; s/[[:space:]]+$//'
}

check_program() {
  local path=$1
  if ! has_file "$path"; then
    fail "the program $path is missing"
  elif ! has_file "$path" '..x..x..x'; then
    fail "$path is not executable for everyone"
  fi
}

check_gzip() {
  has_file "$1" || { fail "$1 is missing"; return; }
  file_text "$1" | gzip -t 2>/dev/null || fail "$1 is not a valid gzip file"
}

# What every package of the two holds: its name and version, its copyright and changelog.
check_common() {
  local name=$1
  local package version
  package=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  echo "Files of $deb:"
  listing | sed 's/^/  /'
  echo "Package: $package"
  echo "Version: $version"
  echo "Depends: $(dpkg-deb -f "$deb" Depends)"
  echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
  echo "Suggests: $(dpkg-deb -f "$deb" Suggests)"
  echo "Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
  [[ "$package" == "$name" ]] || fail "the Package field is \"$package\", expected \"$name\""
  [[ "$version" == *-* ]] || fail "the Version \"$version\" has no package revision"
  [[ -z "$(dpkg-deb -f "$deb" Recommends)" ]] ||
    fail "it recommends \"$(dpkg-deb -f "$deb" Recommends)\", which nothing needs"

  local doc=usr/share/doc/$name
  if has_file "$doc/copyright"; then
    # sed reads to the end: a head that stops early would fail the pipe with SIGPIPE.
    file_text "$doc/copyright" | sed -n 1p |
      grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$doc/copyright is not in the machine-readable format"
  else
    fail "$doc/copyright is missing"
  fi
  check_gzip "$doc/changelog.Debian.gz"
  if has_file "$doc/changelog.Debian.gz"; then
    file_text "$doc/changelog.Debian.gz" | gunzip | sed -n 1p | grep -qF "($version)" ||
      fail "the changelog's first entry is not of version $version"
  fi
  dpkg-deb -x "$deb" "$unpacked"
}

# harvester-cli.
deb=$cli
check_common harvester-cli
check_program usr/bin/harvester
check_gzip usr/share/man/man1/harvester.1.gz
has_file usr/share/bash-completion/completions/harvester ||
  fail "the completion usr/share/bash-completion/completions/harvester is missing"
for library_package in libcurl4 libsqlite3-0 libpq5 libstdc++6 libc6; do
  depended | grep -qxF "$library_package" ||
    fail "Depends does not name $library_package: \"$(dpkg-deb -f "$deb" Depends)\""
done
if depended | grep -qiE '^(lib)?qt'; then
  fail "Depends names Qt: \"$(dpkg-deb -f "$deb" Depends)\""
fi
dpkg-deb -f "$deb" Suggests | tr ',' '\n' | sed -E 's/^[[:space:]]+//' | grep -qx sqlite3 ||
  fail "Suggests does not name sqlite3"
needed=$(readelf -d "$unpacked/usr/bin/harvester" | awk '/\(NEEDED\)/ { print $NF }' | tr -d '[]')
echo "NEEDED of usr/bin/harvester: $(echo "$needed" | paste -sd ' ')"
if echo "$needed" | grep -qi qt; then
  fail "usr/bin/harvester links Qt: $(echo "$needed" | grep -i qt | paste -sd ' ')"
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$unpacked/usr/share/man/man1/harvester.1.gz" 2>&1 >/dev/null || true)
[[ -z "$warnings" ]] || fail "the man page renders with warnings: $warnings"
# Alone, the command line harvests and says where the window is.
version_text=$("$unpacked/usr/bin/harvester" --version || true)
echo "$version_text" | grep -qE '^libcurl [0-9]' && echo "$version_text" | grep -qE '^SQLite 3' ||
  fail "usr/bin/harvester --version names no libcurl and SQLite: \"$version_text\""
missing_rc=0
missing=$(HOME="$unpacked" "$unpacked/usr/bin/harvester" 2>&1) || missing_rc=$?
[[ $missing_rc == 1 && "$missing" == "harvester: the window is in the package harvester; this one harvests from the command line: harvester --help" ]] ||
  fail "usr/bin/harvester without the window exits with $missing_rc and says \"$missing\""

# harvester, unpacked beside harvester-cli.
deb=$window
check_common harvester
check_program usr/lib/harvester/harvester-window
has_file usr/bin/harvester && fail "it holds usr/bin/harvester, which is harvester-cli's"
has_file usr/share/applications/harvester.desktop ||
  fail "the desktop entry usr/share/applications/harvester.desktop is missing"
has_file usr/share/icons/hicolor/scalable/apps/harvester.svg ||
  fail "the icon usr/share/icons/hicolor/scalable/apps/harvester.svg is missing"
if has_file usr/share/applications/harvester.desktop; then
  entry=$(file_text usr/share/applications/harvester.desktop)
  exec_line=$(echo "$entry" | grep '^Exec=' || true)
  [[ "$exec_line" == "Exec=harvester --desktop" ]] ||
    fail "the desktop entry's Exec line is \"$exec_line\", expected \"Exec=harvester --desktop\""
  for key in 'Name' 'Name\[ru\]' 'Comment' 'Comment\[ru\]'; do
    echo "$entry" | grep -qE "^$key=." || fail "the desktop entry has no $key"
  done
fi
for library_package in harvester-cli libqt6widgets6 fonts-liberation2 libc6; do
  depended | grep -qxF "$library_package" ||
    fail "Depends does not name $library_package: \"$(dpkg-deb -f "$deb" Depends)\""
done
dpkg-deb -f "$deb" Depends | grep -qF "harvester-cli (= $(dpkg-deb -f "$deb" Version))" ||
  fail "Depends does not name harvester-cli of its own version"
version_text=$("$unpacked/usr/bin/harvester" --version || true)
echo "$version_text" | grep -qE '^Qt 6' ||
  fail "usr/bin/harvester --version beside the window names no Qt: \"$version_text\""

# lintian, on both: its errors and warnings fail the check; what it says besides is shown.
deb="$cli $window"
lintian_rc=0
lintian_text=$(lintian --fail-on error,warning --display-info "$cli" "$window" 2>&1) ||
  lintian_rc=$?
echo "lintian:"
echo "$lintian_text" | grep -v 'running with root privileges' | sed 's/^/  /'
((lintian_rc == 0)) || fail "lintian finds errors or warnings (exit status $lintian_rc)"

if ((failures)); then
  echo "check_package: $failures check(s) failed" >&2
  exit 1
fi
echo "check_package: harvester-cli and harvester hold their files, depend on what their programs link and need, and pass lintian"
