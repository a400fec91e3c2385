#!/usr/bin/env bash
# Builds the clean JSON fuzz target with clang-16 (libFuzzer and AddressSanitizer) in build-fuzz
# and runs it.
#
#   scripts/fuzz.sh [seconds]     run time, default 60
#
# The seed corpus is rellumrt/data/serializers/cleanjson/fuzz_corpus; inputs the fuzzer finds go
# to build-fuzz/cleanjson_corpus, crashing inputs to build-fuzz/cleanjson-crash-*.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
dir=$ZT_ROOT/build-fuzz
seeds=$ZT_ROOT/rellumrt/data/serializers/cleanjson/fuzz_corpus

# GCC has no libFuzzer; clang-14 cannot compile libstdc++ 12's <expected>, clang-16 can (see below).
ZT_PACKAGES+=(clang-16 libclang-rt-16-dev)
zt_install_deps

export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zeltorsvc-ccache}
mkdir -p "$CCACHE_DIR"
flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
# libstdc++ 12 offers <expected> only when __cpp_concepts >= 202002L. clang-16 implements what that
# level stands for here (conditionally trivial special members) but still reports 201907L.
cxx_flags="$flags -U__cpp_concepts -D__cpp_concepts=202002L"
zt_log "configuring $dir"
CC=clang-16 CXX=clang++-16 cmake -S "$ZT_ROOT" -B "$dir" -G Ninja \
  -DZT_FUZZ=ON -DBUILD_TESTING=OFF -DZT_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$cxx_flags" >/dev/null
zt_log "building cleanjson_fuzz"
cmake --build "$dir" --target cleanjson_fuzz -j "${ZT_FUZZ_JOBS:-4}"

mkdir -p "$dir/cleanjson_corpus"
zt_log "fuzzing for ${seconds}s"
"$dir/rellumrt/data/serializers/cleanjson/cleanjson_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/cleanjson-crash-" \
  "$dir/cleanjson_corpus" "$seeds"
