#!/bin/bash
# Fetches the test files of the Tcl installed here (Debian's source package
# tcl8.6, the installed version) into CACHE_DIR and prints the directory
# that holds them.  A second call finds them there and fetches nothing.
#
# apt-get runs on a source list and package lists of its own under
# CACHE_DIR, so that the machine's own lists stay as they are.  The source
# list names the Debian mirrors the machine already uses, for its release.
#
# Usage: bash fetch.sh CACHE_DIR
set -euo pipefail

cache=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' tcl8.6)
testsDir="$cache/tcl8.6_$version/tests"

if [ -f "$testsDir/.complete" ]; then
    echo "$testsDir"
    exit 0
fi

# The Debian suites of this release among the entries of a sources file
# (one-line or deb822 format), as deb-src lines.  Entries of other
# repositories have suites of their own names and are left out.
debianSourceLines() {
    local codename=$1 file=$2
    case "$file" in
        *.list)
            awk -v release="$codename" '
                $1 == "deb" {
                    i = 2; options = ""
                    if ($2 ~ /^\[/) {
                        while (i <= NF && $i !~ /\]$/) { options = options " " $i; i++ }
                        options = options " " $i; i++
                    }
                    uri = $i; suite = $(i + 1); components = ""
                    for (j = i + 2; j <= NF && $j !~ /^#/; j++) components = components " " $j
                    if (suite == release || index(suite, release "-") == 1) {
                        sub(/^ /, "", options)
                        print "deb-src " (options == "" ? "" : options " ") uri " " suite components
                    }
                }' "$file"
            ;;
        *.sources)
            awk -v release="$codename" '
                function flush(    n, m, i, j, suites, uris, options) {
                    if (types ~ /(^| )deb( |$)/ && enabled != "no") {
                        options = signedBy == "" ? "" : "[signed-by=" signedBy "] "
                        n = split(uriList, uris, " "); m = split(suiteList, suites, " ")
                        for (i = 1; i <= n; i++)
                            for (j = 1; j <= m; j++)
                                if (suites[j] == release || index(suites[j], release "-") == 1)
                                    print "deb-src " options uris[i] " " suites[j] " " components
                    }
                    types = uriList = suiteList = components = signedBy = enabled = ""
                }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { flush(); next }
                {
                    field = tolower($1); value = $0
                    sub(/^[^:]*:[ \t]*/, "", value)
                    if (field == "types:") types = value
                    else if (field == "uris:") uriList = value
                    else if (field == "suites:") suiteList = value
                    else if (field == "components:") components = value
                    else if (field == "signed-by:" && value ~ /^\//) signedBy = value
                    else if (field == "enabled:") enabled = tolower(value)
                }
                END { flush() }' "$file"
            ;;
    esac
}

writeSourceList() {
    local list=$1 codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "fetch.sh: no VERSION_CODENAME in /etc/os-release" >&2
        exit 1
    fi
    : >"$list"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && debianSourceLines "$codename" "$file" >>"$list"
    done
    if [ ! -s "$list" ]; then
        echo "deb-src http://deb.debian.org/debian $codename main" >"$list"
        echo "deb-src http://deb.debian.org/debian-security $codename-security main" >>"$list"
    fi
}

apt=$cache/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
writeSourceList "$apt/sources.list"
# apt downloads as its own user when run as root: it writes there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$apt/download"
fi
aptOptions=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")

echo "fetching the tests of tcl8.6 $version from:" >&2
sed 's/^/    /' "$apt/sources.list" >&2
apt-get -qq "${aptOptions[@]}" update >&2
# Only the upstream tarball is needed, and unpacking it needs no dpkg-dev;
# Debian's patches of this package leave the tests alone.
(cd "$apt/download" && apt-get -qq "${aptOptions[@]}" source --download-only "tcl8.6=$version" >&2)

tarball=$(ls "$apt/download"/tcl8.6_*.orig.tar.* | head -n 1)
unpacked=$cache/unpack
rm -rf "$unpacked" "$testsDir"
mkdir -p "$unpacked" "$(dirname "$testsDir")"
tar -xf "$tarball" -C "$unpacked" --wildcards '*/tests/*'
mv "$unpacked"/*/tests "$testsDir"
# The package lists served this fetch only: the tests are cached.
rm -rf "$unpacked" "$apt"
touch "$testsDir/.complete"
echo "$testsDir"
