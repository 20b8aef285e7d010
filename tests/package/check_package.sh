#!/usr/bin/env bash
# Checks a built Debian package of harvester: that it holds the program, the man page, the
# desktop entry and the icon, that the desktop entry starts the window in its own working
# folder, and that Depends names the packages of the shared libraries the program links.
#
#   tests/package/check_package.sh PATH.deb
set -euo pipefail

if (($# != 1)); then
  echo "usage: tests/package/check_package.sh PATH.deb" >&2
  exit 2
fi
deb=$1
if [[ ! -f "$deb" ]]; then
  echo "check_package: no package file $deb" >&2
  exit 1
fi

failures=0
fail() {
  echo "check_package: $deb: $*" >&2
  failures=$((failures + 1))
}

# The package's files, one per line: mode and path ("./usr/bin/harvester").
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }')
echo "Files of $deb:"
echo "$listing" | sed 's/^/  /'

# has_file PATH [MODE]: true when the package holds PATH as a regular file whose mode matches
# the extended regular expression MODE (default: any).
has_file() {
  echo "$listing" | awk -v path="./$1" -v mode="^-${2:-}" '
    $2 == path && $1 ~ mode { found = 1 } END { exit !found }'
}

if ! has_file usr/bin/harvester; then
  fail "the program usr/bin/harvester is missing"
elif ! has_file usr/bin/harvester '..x..x..x'; then
  fail "usr/bin/harvester is not executable for everyone"
fi
has_file usr/share/man/man1/harvester.1.gz || has_file usr/share/man/man1/harvester.1 ||
  fail "the man page usr/share/man/man1/harvester.1(.gz) is missing"
has_file usr/share/applications/harvester.desktop ||
  fail "the desktop entry usr/share/applications/harvester.desktop is missing"
has_file usr/share/icons/hicolor/scalable/apps/harvester.svg ||
  fail "the icon usr/share/icons/hicolor/scalable/apps/harvester.svg is missing"

# file_text PATH: the content of one file of the package.
file_text() {
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$1"
}

if has_file usr/share/man/man1/harvester.1.gz &&
   ! file_text usr/share/man/man1/harvester.1.gz | gzip -t 2>/dev/null; then
  fail "usr/share/man/man1/harvester.1.gz is not a valid gzip file"
fi
if has_file usr/share/applications/harvester.desktop; then
  exec_line=$(file_text usr/share/applications/harvester.desktop | grep '^Exec=' || true)
  [[ "$exec_line" == "Exec=harvester --desktop" ]] ||
    fail "the desktop entry's Exec line is \"$exec_line\", expected \"Exec=harvester --desktop\""
fi

# The control fields.
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Package: $package"
echo "Version: $version"
echo "Depends: $depends"

[[ "$package" == harvester ]] || fail "the Package field is \"$package\", expected \"harvester\""
[[ -n "$version" ]] || fail "the Version field is empty"

# The package names of Depends, alternatives included, without their versions.
depended=$(echo "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:[a-z0-9]+$//; s/^[[:space:]]+//; s/[[:space:]]+$//')
for library_package in libcurl4 libsqlite3-0 libqt6widgets6 libc6; do
  echo "$depended" | grep -qxF "$library_package" ||
    fail "Depends does not name $library_package: \"$depends\""
done

if ((failures)); then
  echo "check_package: $deb: $failures check(s) failed" >&2
  exit 1
fi
echo "check_package: $deb holds the program, the man page, the desktop entry and the icon, and depends on the libraries' packages"
