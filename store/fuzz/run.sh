#!/bin/bash
# Builds the storage engine's fuzz target with clang in its own build
# directory and runs it for a bounded time (FUZZ_SECONDS, default 60) from
# a generated seed corpus and the kept regression inputs.  Exits non-zero
# when libFuzzer finds a crash, a leak, a timeout or an out-of-memory input;
# the input is then in $BUILD/artifacts/ and belongs, once fixed, in
# tests/store/fuzz-regressions/.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${FUZZ_BUILD:-build-fuzz}
RUN_SECONDS=${FUZZ_SECONDS:-60}

cmake -S store/fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

corpus=$BUILD/corpus
artifacts=$BUILD/artifacts
mkdir -p "$corpus" "$artifacts"
"$BUILD/sdbm_fuzz_seeds" "$corpus"

# -close_fd_mask=2 keeps the engine's split-failure message (written to
# descriptor 2) out of the log; libFuzzer and the sanitizers still report.
"$BUILD/sdbm_fuzz" -max_total_time="$RUN_SECONDS" -max_len=16384 -timeout=20 \
    -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" tests/store/fuzz-regressions
