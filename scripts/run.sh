#!/usr/bin/env bash
# Builds the back end and runs it; arguments go to the executable.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF
exec "$here/build/release/app/OmbrelClient" "$@"
