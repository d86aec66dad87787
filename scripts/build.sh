#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh <build dir> [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
bash "$here/scripts/setup.sh"

# Warnings are errors here and in CI alike: the same flags give the same compiler-cache entries, so
# CI reuses what local builds compiled (and a cached success never hides a warning).
args=(-G Ninja -S "$here" -B "$dir" -DVESK_WERROR=ON)
cmake "${args[@]}" "$@" >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL, when set, chooses the number of jobs (as it does for cmake --build).
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
