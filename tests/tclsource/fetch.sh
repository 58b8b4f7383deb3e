#!/bin/bash
# Fetches Tcl's C sources (generic/ and unix/) of Debian's source package
# PACKAGE in release RELEASE into CACHE_DIR and prints the directory that
# holds them.  A second call finds them there and fetches nothing.  The
# mirrors are those the machine uses for its own release (tests/debsources.sh).
#
# Usage: bash fetch.sh CACHE_DIR RELEASE PACKAGE
set -euo pipefail

cache=$(mkdir -p "$1" && cd "$1" && pwd)
release=$2
package=$3
sourceDir=$cache/${package}_$release

if [ -f "$sourceDir/.complete" ]; then
    echo "$sourceDir"
    exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../debsources.sh"
work=$cache/work-${package}_$release
tarball=$(downloadOrigTarball "$work" "$release" "$package/$release")
rm -rf "$sourceDir" "$work/unpack"
mkdir -p "$work/unpack"
tar -xf "$tarball" -C "$work/unpack" --wildcards '*/generic/*' '*/unix/*'
mkdir -p "$sourceDir"
mv "$work/unpack"/*/generic "$work/unpack"/*/unix "$sourceDir"
basename "$tarball" >"$sourceDir/.tarball"
rm -rf "$work"
touch "$sourceDir/.complete"
echo "$sourceDir"
