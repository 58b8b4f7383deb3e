# Source lists of Debian's mirrors, for fetching source packages with
# apt-get on lists of one's own.  Sourced by the fetch scripts.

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

# Writes to LIST the deb-src lines of release TARGET (default: the running
# one) on the mirrors the machine uses for its own release.
writeSourceList() {
    local list=$1 target=${2:-} codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "fetch: no VERSION_CODENAME in /etc/os-release" >&2
        exit 1
    fi
    [ -n "$target" ] || target=$codename
    : >"$list"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && debianSourceLines "$codename" "$file" |
            sed "s/ $codename\( \|-\)/ $target\1/" >>"$list"
    done
    if [ ! -s "$list" ]; then
        echo "deb-src http://deb.debian.org/debian $target main" >"$list"
        echo "deb-src http://deb.debian.org/debian-security $target-security main" >>"$list"
    fi
}

# Downloads the upstream tarball of source package PACKAGE (PACKAGE=VERSION
# or PACKAGE/RELEASE) into DIR/download, on lists of its own under DIR/apt,
# and prints the tarball's path.  Usage: downloadOrigTarball DIR RELEASE PACKAGE
downloadOrigTarball() {
    local dir=$1 release=$2 package=$3 apt=$1/apt
    rm -rf "$apt" "$dir/download"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/download"
    writeSourceList "$apt/sources.list" "$release"
    # apt downloads as its own user when run as root: it writes there.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$dir/download"
    fi
    local aptOptions=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    echo "fetching the source of $package from:" >&2
    sed 's/^/    /' "$apt/sources.list" >&2
    apt-get -qq "${aptOptions[@]}" update >&2
    # Only the upstream tarball is needed, and unpacking it needs no dpkg-dev.
    (cd "$dir/download" && apt-get -qq "${aptOptions[@]}" source --download-only "$package" >&2)
    rm -rf "$apt"
    ls "$dir/download"/*.orig.tar.* | head -n 1
}


