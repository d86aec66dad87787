#!/usr/bin/env bash
# Alternates the C++ AMF benchmark and the npm codec's script on the same bytes, ROUNDS rounds (1), and
# prints MB/s of each and ours / theirs. Usage: run_amf_bench.sh <build dir with -DVESK_BENCHMARKS=ON>
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load: $(uptime)"
for round in $(seq 1 "${ROUNDS:-1}"); do
  AMF_BENCH_OUT=$out "$build/legacy/amf/legacy_amf_bench" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null \
    | awk -F, '/BM_Amf3/ { gsub(/"/, "", $1); printf "%s %.2f\n", $1, $6 / 1e6 }' > "$out/ours.txt"
  node "$here/amf_npm_bench.js" "$root/build/npm/node_modules" "$out" > "$out/theirs.txt"
  while read -r name decode encode _; do
    arg=$([ "$name" = objects ] && echo 0 || echo 1)
    ours_read=$(awk -v a="BM_Amf3Read/objects0_tree1:$arg" '$1 == a { print $2 }' "$out/ours.txt")
    ours_write=$(awk -v a="BM_Amf3Write/objects0_tree1:$arg" '$1 == a { print $2 }' "$out/ours.txt")
    awk -v r="$round" -v n="$name" -v or="$ours_read" -v ow="$ours_write" -v tr="$decode" -v tw="$encode" \
      'BEGIN { printf "round %s %-7s read %8.1f MB/s vs %8.4f (x%.1f)  write %8.1f MB/s vs %8.4f (x%.0f)\n", r, n, or, tr, or / tr, ow, tw, ow / tw }'
  done < "$out/theirs.txt"
done
