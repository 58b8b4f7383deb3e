#!/bin/bash
# Fetches the test files of the Tcl installed here (Debian's source package
# PACKAGE, tcl8.6 by default, of the installed version) into CACHE_DIR and
# prints the directory that holds them.  A second call finds them there and
# fetches nothing.
#
# apt-get runs on a source list and package lists of its own under
# CACHE_DIR, so that the machine's own lists stay as they are.  The source
# list names the Debian mirrors the machine already uses, for its release.
#
# Usage: bash fetch.sh CACHE_DIR ?PACKAGE?
set -euo pipefail

cache=$(mkdir -p "$1" && cd "$1" && pwd)
package=${2:-tcl8.6}
version=$(dpkg-query -W -f='${Version}' "$package")
testsDir="$cache/${package}_$version/tests"

if [ -f "$testsDir/.complete" ]; then
    echo "$testsDir"
    exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../debsources.sh"
# Debian's patches of this package leave the tests alone.
tarball=$(downloadOrigTarball "$cache" "" "$package=$version")
unpacked=$cache/unpack
rm -rf "$unpacked" "$testsDir"
mkdir -p "$unpacked" "$(dirname "$testsDir")"
tar -xf "$tarball" -C "$unpacked" --wildcards '*/tests/*'
mv "$unpacked"/*/tests "$testsDir"
# The download served this fetch only: the tests are cached.
rm -rf "$unpacked" "$cache/download"
touch "$testsDir/.complete"
echo "$testsDir"
