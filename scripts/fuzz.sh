#!/usr/bin/env bash
# Builds a libFuzzer target with clang-16 (libFuzzer and AddressSanitizer) in build-fuzz and
# runs it.
#
#   scripts/fuzz.sh [target] [seconds]    target: cleanjson (default), xmltokenizer or xmldecoder;
#                                         run time, default 60
#   scripts/fuzz.sh 60                    the same as scripts/fuzz.sh cleanjson 60
#
# The seed corpus of each target lives beside its code (fuzz_corpus); inputs the fuzzer finds go
# to build-fuzz/<target>_corpus, crashing inputs to build-fuzz/<target>-crash-*.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

target=cleanjson
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
  target=$1
  shift
fi
seconds=${1:-60}
dir=$ZT_ROOT/build-fuzz

case $target in
  cleanjson)
    pkg=rellumrt/data/serializers/cleanjson
    exe=cleanjson_fuzz
    ;;
  xmltokenizer)
    pkg=trelkit/trel25/xml
    exe=xmltokenizer_fuzz
    ;;
  xmldecoder)
    pkg=trelkit/trel25/xml
    exe=xmldecoder_fuzz
    ;;
  *)
    echo "unknown fuzz target '$target' (known: cleanjson, xmltokenizer, xmldecoder)" >&2
    exit 2
    ;;
esac
seeds=$ZT_ROOT/$pkg/fuzz_corpus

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
zt_log "building $exe"
cmake --build "$dir" --target "$exe" -j "${ZT_FUZZ_JOBS:-4}"

mkdir -p "$dir/${target}_corpus"
zt_log "fuzzing $target for ${seconds}s"
"$dir/$pkg/$exe" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/${target}-crash-" \
  "$dir/${target}_corpus" "$seeds"
