#!/usr/bin/env bash
# Loopback benchmark of plug-in asset serving: GET of a 16 KB asset over the local API (HTTP/2 over
# TLS, 8 connections, one stream each, h2load) against nginx serving the same file over TLS with
# HTTP/2 and its own ETag. Runs of ours and nginx alternate BENCH_ROUNDS times; prints requests/s,
# p99 and the ratio ours/nginx (median and spread), and the load before and after.
#
# Usage: plugin_asset_bench.sh [path/to/OmbrelClient]   (default: build/release/app/OmbrelClient)
# Environment: BENCH_REQUESTS (default 20000), BENCH_WARMUP (default 2000), BENCH_ROUNDS (default 3).
# Not run by CI. Installs missing tools with apt-get only.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$here/build/release/app/OmbrelClient}
requests=${BENCH_REQUESTS:-20000}
warmup=${BENCH_WARMUP:-2000}
rounds=${BENCH_ROUNDS:-3}
token=bench-token-$$
credentials=$(printf 'vesk:%s' "$token" | base64 -w0)

[ -x "$exe" ] || { echo "executable not found: $exe" >&2; exit 1; }
missing=()
command -v h2load >/dev/null || missing+=(nghttp2-client)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
command -v openssl >/dev/null || missing+=(openssl)
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/asset_bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on 127.0.0.1:$1" >&2; return 1
}

# The asset: 16 KB of random bytes, served by both.
asset_path=bench/asset.bin
ours=$work/ours
mkdir -p "$ours/data" "$ours/Plugins/vqx-be-qzv-l10n/global/default/bench" "$work/www/qzv-l10n/assets/bench"
head -c 16384 /dev/urandom >"$ours/Plugins/vqx-be-qzv-l10n/global/default/$asset_path"
cp "$ours/Plugins/vqx-be-qzv-l10n/global/default/$asset_path" "$work/www/qzv-l10n/assets/$asset_path"
chmod -R a+rX "$work"

cp "$exe" "$ours/OmbrelClient"
cp "$here/app/install/system.yaml" "$ours/system.yaml"
printf '{"id": "bench", "preloaded_plugins": [{"name": "vqx-be-qzv-l10n"}], "plugins": []}\n' \
  >"$ours/Plugins/plugin-manifest.json"
(cd "$ours" && HOME=$ours XDG_DATA_HOME=$ours/data exec ./OmbrelClient --headless \
    "--remoting-auth-token=$token" --app-port=0 >"$ours/out.log" 2>&1) &
pids+=($!)
for _ in $(seq 200); do [ -s "$ours/lockfile" ] && break; sleep 0.05; done
[ -s "$ours/lockfile" ] || { tail -20 "$ours/out.log" >&2; exit 1; }
port_ours=$(cut -d: -f3 <"$ours/lockfile")
wait_for_port "$port_ours"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
mkdir -p "$work/nginx"
nginx_port=$(free_port)
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  keepalive_requests 1000000;
  etag on;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for_port "$nginx_port"

auth=(-H "Authorization: Basic $credentials")
url_ours="https://127.0.0.1:$port_ours/qzv-l10n/assets/$asset_path"
url_nginx="https://127.0.0.1:$nginx_port/qzv-l10n/assets/$asset_path"
for url in "$url_ours" "$url_nginx"; do
  curl -sfk -m 5 --http2 -D "$work/head" "${auth[@]}" -o "$work/body" "$url"
  cmp -s "$work/body" "$ours/Plugins/vqx-be-qzv-l10n/global/default/$asset_path" || { echo "wrong body from $url" >&2; exit 1; }
  grep -qi '^etag:' "$work/head" || { echo "no ETag from $url" >&2; exit 1; }
done

measure() {  # label url
  local log=$work/h2load.$1.log out
  h2load -n "$warmup" -c 8 -m 1 -t 1 "${auth[@]}" "$2" >/dev/null 2>&1 || true
  out=$(h2load -n "$requests" -c 8 -m 1 -t 1 --log-file="$log" "${auth[@]}" "$2" 2>&1)
  grep -q "requests: $requests total, $requests started, $requests done, $requests succeeded" <<<"$out" ||
    { echo "$1: not every request succeeded:" >&2; echo "$out" >&2; exit 1; }
  local rps p99
  rps=$(sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')
  echo "$rps $p99"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "asset $asset_path (16384 bytes); requests per run: $requests (after $warmup warm-up), $rounds alternated rounds"
echo "load before: $(uptime)"
ratios=(); ours_rps=(); ref_rps=(); ours_p99=(); ref_p99=()
for r in $(seq "$rounds"); do
  read -r a b <<<"$(measure "ours-$r" "$url_ours")"
  read -r c d <<<"$(measure "nginx-$r" "$url_nginx")"
  ours_rps+=("$a"); ours_p99+=("$b"); ref_rps+=("$c"); ref_p99+=("$d")
  ratios+=("$(awk -v x="$a" -v y="$c" 'BEGIN {printf "%.3f", x / y}')")
  echo "round $r: ours $a req/s (p99 $b ms), nginx $c req/s (p99 $d ms), ratio ${ratios[-1]}"
done
echo "load after: $(uptime)"
low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
printf 'asset GET, HTTP/2 TLS, 8 conn: ours %.0f req/s p99 %s ms | nginx %.0f req/s p99 %s ms | ours/nginx %s (%s..%s)\n' \
  "$(median "${ours_rps[@]}")" "$(median "${ours_p99[@]}")" "$(median "${ref_rps[@]}")" "$(median "${ref_p99[@]}")" \
  "$(median "${ratios[@]}")" "$low" "$high"
