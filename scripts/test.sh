#!/usr/bin/env bash
# Builds everything with its tests and runs them with ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build/test"
bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Check -DVESK_TESTS=ON "$@"
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
