#!/bin/bash
# Checks every manual page with groff's warnings and, when mandoc is
# installed, with its linter; any message fails.  Usage: lint.sh DOC_DIR
set -u
dir=${1:-$(dirname "$0")}
status=0
shopt -s nullglob
for page in "$dir"/*.n "$dir"/*.3; do
    out=$(groff -ww -z -man "$page" 2>&1)
    if [ -n "$out" ]; then
        echo "$out"
        status=1
    fi
    if command -v mandoc >/dev/null; then
        out=$(mandoc -T lint "$page" 2>&1)
        if [ -n "$out" ]; then
            echo "$out"
            status=1
        fi
    fi
done
command -v mandoc >/dev/null || echo "mandoc is not installed: checked with groff only"
exit $status
