#!/bin/bash
# Builds the XML parser command's fuzz target with clang in its own build
# directory and runs it for a bounded time (XML_FUZZ_SECONDS, default 30)
# from seeds made of small XML files of the machine and a few documents in
# other encodings.  Exits non-zero when libFuzzer finds a crash, a leak, a
# timeout or an input whose events differ between whole and piecewise
# parsing; the input is then in $BUILD/artifacts/ and belongs, once fixed,
# in xml/fuzz/regressions/ (read on every run).
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${XML_FUZZ_BUILD:-build-fuzz-xml}
RUN_SECONDS=${XML_FUZZ_SECONDS:-30}

cmake -S xml/fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

corpus=$BUILD/corpus
artifacts=$BUILD/artifacts
mkdir -p "$corpus" "$artifacts"
# A seed is one flags byte (see xml_fuzz.cpp) followed by the document.
seed() {
    local name=$1 flags=$2 file=$3
    { printf "\\x$flags"; cat "$file"; } > "$corpus/$name"
}
n=0
for file in $(find /usr/share/mime /usr/share/xml -name '*.xml' -size -3k 2>/dev/null | sort | head -40); do
    seed "machine-$n" "$(printf %02x $((n % 128)))" "$file"
    n=$((n + 1))
done
tmp=$(mktemp)
printf '<?xml version="1.0" encoding="windows-1252"?><a t="\x80\x9f">caf\xe9 \x81</a>' > "$tmp"; seed cp1252 00 "$tmp"
printf '<?xml version="1.0" encoding="KOI8-R"?><a>\xd4\xc5</a>' > "$tmp"; seed koi8 02 "$tmp"
printf '\xff\xfe<\x00a\x00>\x00=\xd8\x00\xde<\x00/\x00a\x00>\x00' > "$tmp"; seed utf16 04 "$tmp"
printf '<!DOCTYPE a [<!ENTITY e "x&#38;#60;y"><!NOTATION n SYSTEM "s"><!ENTITY u SYSTEM "u" NDATA n><!ENTITY x SYSTEM "x">]><a>&e;&x;<?p d?><![CDATA[c]]></a>' > "$tmp"; seed dtd 19 "$tmp"
printf '<a>\xf0\x9f\x98\x80\xc0\x80\xed\xa0\x80</a>' > "$tmp"; seed utf8 01 "$tmp"
rm -f "$tmp"

"$BUILD/xml_fuzz" -max_total_time="$RUN_SECONDS" -max_len=8192 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" xml/fuzz/regressions
