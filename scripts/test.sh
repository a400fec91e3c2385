#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL and runs every test.
#   scripts/test.sh [--sanitize] [--all] [-- extra ctest args]
#   --sanitize  build with ASan+UBSan into build-asan/
#   --all       also run the tests labelled slow
set -euo pipefail
source "$(dirname "$0")/common.sh"
# The tests link with lld (cmake/link.cmake).
ZT_PACKAGES+=(lld)

# Tests build without optimisation (about half the compile time of the daemon's optimised build in
# build/, which scripts/run.sh uses) and with assertions on.
build_dir=$ZT_ROOT/build-test
cmake_args=(-DCMAKE_BUILD_TYPE=Debug)
ctest_args=(-LE slow)
while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) build_dir=$ZT_ROOT/build-asan; cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=ON) ;;
    --all) ctest_args=() ;;
    --) shift; ctest_args+=("$@"); break ;;
    *) echo "usage: $0 [--sanitize] [--all] [-- ctest args]" >&2; exit 2 ;;
  esac
  shift
done

zt_install_deps
zt_build "$build_dir" "${cmake_args[@]}"

pgdir=$(mktemp -d /tmp/zt-pg-test.XXXXXX)
cleanup() { zt_pg_stop "$pgdir/data"; rm -rf "$pgdir"; }
trap cleanup EXIT
chmod 755 "$pgdir"
zt_pg_start "$pgdir/data"

export ZT_TEST_TMP=$pgdir
cd "$build_dir"
zt_log "running tests"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_args[@]}"
