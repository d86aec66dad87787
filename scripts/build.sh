#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh <build dir> [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
bash "$here/scripts/setup.sh"

args=(-G Ninja -S "$here" -B "$dir")
if [ "${CI:-}" = "true" ]; then
  args+=(-DVESK_WERROR=ON)
fi
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
