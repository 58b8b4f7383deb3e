#!/bin/bash
# CI on Debian 13: runs the suite and Tcl's own tests with the package
# loaded in a Debian 13 (trixie) tree made with debootstrap, against the
# release's Tcl 8.6 and Tcl 9.0, and the benchmarks on both.
#
# The tree is kept between runs in EKVAR_CI_CACHE (default
# /var/cache/ekvar-ci) where that directory can be made, and made afresh in
# a temporary directory otherwise.  A tree is ready only once debootstrap
# and the first installs have finished (the file .ekvar-ci-ready); anything
# else found there (an interrupted debootstrap, say) is removed and made
# again.  The clone is bind-mounted into the tree at its own path, with
# /proc, /dev and /dev/pts; everything is unmounted when the script ends.
#
# Usage: bash .ci/debian13.sh   (as root, from the clone)
set -euo pipefail
cd "$(dirname "$0")/.."
clone=$(pwd)
suite=trixie
cacheDir=${EKVAR_CI_CACHE:-/var/cache/ekvar-ci}

# The mirror the machine uses for Debian, from its deb822 or one-line lists.
debianMirror() {
    local uri
    uri=$(awk 'tolower($1) == "uris:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 !~ /security/ { print $2; exit }' \
                               /etc/apt/sources.list 2>/dev/null || true)
    echo "${uri:-http://deb.debian.org/debian}"
}

# Unmounts everything mounted at DIR or below it, deepest first.
unmountUnder() {
    local dir=$1 mountpoint
    awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r mountpoint; do
            umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint"
        done
}

if mkdir -p "$cacheDir" 2>/dev/null && [ -w "$cacheDir" ]; then
    tree=$cacheDir/$suite
    keep=1
else
    tree=$(mktemp -d "${TMPDIR:-/tmp}/ekvar-ci-$suite.XXXXXX")
    keep=0
    echo "debian13: $cacheDir cannot be made; a tree of this run only in $tree"
fi

# One run at a time uses a kept tree.
exec 9>"$tree.lock"
flock 9

cleanup() {
    unmountUnder "$tree"
    if [ "$keep" -eq 0 ]; then
        rm -rf --one-file-system "$tree" "$tree.lock" "$tree.debootstrap.log"
    fi
}
trap cleanup EXIT

# A kept tree from an earlier run that ended while it was mounted is first
# unmounted; one that was not finished, or no longer runs, is made anew.
unmountUnder "$tree"
ready=0
if [ -f "$tree/.ekvar-ci-ready" ] && chroot "$tree" /bin/true 2>/dev/null; then
    echo "debian13: reusing the tree in $tree"
    ready=1
else
    if [ -e "$tree" ] && [ "$(ls -A "$tree" 2>/dev/null)" ]; then
        echo "debian13: $tree is not a finished tree: making it again"
    fi
    rm -rf --one-file-system "$tree"
    mkdir -p "$tree"
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    mirror=$(debianMirror)
    echo "debian13: debootstrap $suite from $mirror into $tree"
    debootstrap --variant=minbase "$suite" "$tree" "$mirror" >"$tree.debootstrap.log" 2>&1 ||
        { tail -n 20 "$tree.debootstrap.log" >&2; exit 1; }
fi

mount --bind /proc "$tree/proc"
mount --bind /dev "$tree/dev"
mount --bind /dev/pts "$tree/dev/pts"
mkdir -p "$tree$clone"
mount --bind "$clone" "$tree$clone"

# What the README expects of a fresh machine: git and make.
if [ "$ready" -eq 0 ]; then
    chroot "$tree" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive chroot "$tree" apt-get install -y -qq --no-install-recommends git make >/dev/null
    touch "$tree/.ekvar-ci-ready"
fi

# Runs a command line in the tree, in the clone, without the host's
# environment and without stdin.
inTree() {
    chroot "$tree" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG="${LANG:-C.UTF-8}" CI=true DEBIAN_FRONTEND=noninteractive ${JOBS:+JOBS=$JOBS} \
        bash -c "cd '$clone' && $1" </dev/null
}

echo "debian13: Tcl 8.6"
inTree "bash .ci/deps.sh && make test BUILD=build-$suite && make test-tcl BUILD=build-$suite"
echo "debian13: Tcl 9.0"
inTree "make test TCL=9.0 BUILD=build-$suite-9.0 && make test-tcl TCL=9.0 BUILD=build-$suite-9.0"
# The benchmarks of both releases: not judged by their figures, but each
# scenario and program checks that what it measures does what it claims.
echo "debian13: benchmarks"
inTree "make bench BUILD=build-$suite && make bench TCL=9.0 BUILD=build-$suite-9.0"
