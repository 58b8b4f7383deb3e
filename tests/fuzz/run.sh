#!/bin/bash
# Builds the sanitized tree for the script fuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer, Debug, as for `make test-asan`, but in a
# directory of its own so that it does not race a test-asan build) and runs
# the driver with the arguments given, e.g.
#   bash tests/fuzz/run.sh -seconds 300 -workers 12
#   bash tests/fuzz/run.sh -replay build-fuzz-asan/fuzz-crashes/crashes/X/minimal.tcl
# SCRIPT_FUZZ_BUILD names the build directory (default build-fuzz-asan).
# Exits non-zero when a crash was found.  See tests/fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${SCRIPT_FUZZ_BUILD:-build-fuzz-asan}

# The script tests are not needed here: the fuzzer only loads the library.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DEKVAR_SANITIZE=ON -DEKVAR_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

# tclsh itself is not instrumented: the driver preloads these into it.
PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
exec tclsh tests/fuzz/fuzz.tcl -build "$BUILD" -preload "$PRELOAD" "$@"
