#!/usr/bin/env bash
# Loopback benchmark of the local API server against reference servers serving the same body:
#   1. HTTP/1.1 (plain): authenticated GET /veskclient/app-port vs nginx (one worker, static file),
#      1 and 8 keep-alive connections.
#   2. HTTP/2 over TLS: the same GET vs nghttpd (static file, its own self-signed certificate),
#      1 and 8 connections, one stream each.
# Every run sends a fixed number of requests with h2load (--h1 for HTTP/1.1); p99 comes from its
# per-request log. Prints requests/s, p99 and the ratio ours/reference.
#
# Usage: http_bench.sh [path/to/OmbrelClient]   (default: build/release/app/OmbrelClient)
# Environment: BENCH_REQUESTS (requests per run, default 10000), BENCH_WARMUP (default 1000).
# Not run by CI. Installs missing tools with apt-get only.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$here/build/release/app/OmbrelClient}
requests=${BENCH_REQUESTS:-10000}
warmup=${BENCH_WARMUP:-1000}
token=bench-token-$$
credentials=$(printf 'vesk:%s' "$token" | base64 -w0)

if [ ! -x "$exe" ]; then
  echo "executable not found: $exe" >&2
  exit 1
fi

# Tool -> Debian package.
missing=()
command -v h2load >/dev/null || missing+=(nghttp2-client)
command -v nghttpd >/dev/null || missing+=(nghttp2-server)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
command -v openssl >/dev/null || missing+=(openssl)
command -v curl >/dev/null || missing+=(curl)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/http_bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port that is free on 127.0.0.1 right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for_port() {  # port
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# Starts our server from a copy in its own folder; plain HTTP when $2 = http.
# Sets port_<name> from the lockfile "name:pid:port:password:protocol".
start_ours() {  # name protocol
  local dir=$work/$1
  mkdir -p "$dir/data"
  cp "$exe" "$dir/OmbrelClient"
  if [ "$2" = http ]; then
    # "--use-http" is honoured in developer mode only; "system.yaml" turns plain HTTP on otherwise.
    printf 'use_http: true\n' >"$dir/system.yaml"
  fi
  (cd "$dir" && HOME=$dir XDG_DATA_HOME=$dir/data exec ./OmbrelClient --headless \
      "--remoting-auth-token=$token" --app-port=0 --use-http >"$dir/out.log" 2>&1) &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$dir/lockfile" ] && break
    sleep 0.05
  done
  if [ ! -s "$dir/lockfile" ]; then
    echo "$1: no lockfile; log:" >&2
    tail -20 "$dir/out.log" >&2
    exit 1
  fi
  local lock protocol port
  lock=$(cat "$dir/lockfile")
  port=$(cut -d: -f3 <<<"$lock")
  protocol=$(cut -d: -f5 <<<"$lock")
  if [ "$protocol" != "$2" ]; then
    echo "$1: lockfile says protocol '$protocol', expected '$2'" >&2
    exit 1
  fi
  wait_for_port "$port"
  printf -v "port_$1" '%s' "$port"
}

# h2load run; prints "<req/s> <p99 ms>" and fails unless every request succeeded.
measure() {  # label h2load-args...
  local label=$1; shift
  local log=$work/h2load.$label.log out
  h2load -n "$warmup" "$@" >/dev/null 2>&1 || true
  out=$(h2load -n "$requests" --log-file="$log" "$@" 2>&1)
  if ! grep -q "requests: $requests total, $requests started, $requests done, $requests succeeded" <<<"$out"; then
    echo "$label: not every request succeeded:" >&2
    echo "$out" >&2
    exit 1
  fi
  local rps p99
  rps=$(sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")
  # Log lines: start time (us), status, duration (us).
  p99=$(awk '{print $3}' "$log" | sort -n | awk '{a[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", a[i]/1000}')
  echo "$rps $p99"
}

report() {  # title ours reference
  local ours_rps ours_p99 ref_rps ref_p99
  read -r ours_rps ours_p99 <<<"$2"
  read -r ref_rps ref_p99 <<<"$3"
  awk -v t="$1" -v a="$ours_rps" -v b="$ours_p99" -v c="$ref_rps" -v d="$ref_p99" 'BEGIN {
    printf "%-40s ours %9.0f req/s p99 %7.3f ms | ref %9.0f req/s p99 %7.3f ms | ratio req/s %.2f p99 %.2f\n",
           t, a, b, c, d, a / c, b / d }'
}

# --- servers -----------------------------------------------------------------------------------
start_ours plain http
start_ours tls https

auth=(-H "Authorization: Basic $credentials")
body=$(curl -sf -m 5 "${auth[@]}" "http://127.0.0.1:$port_plain/veskclient/app-port")
body_tls=$(curl -sfk -m 5 --http2 "${auth[@]}" "https://127.0.0.1:$port_tls/veskclient/app-port")
echo "plain HTTP port $port_plain body '$body'; TLS port $port_tls body '$body_tls'"

# Static copies of the same bodies (same size) for the reference servers.
mkdir -p "$work/www/veskclient" "$work/www2/veskclient" "$work/nginx"
printf '%s' "$body" >"$work/www/veskclient/app-port"
printf '%s' "$body_tls" >"$work/www2/veskclient/app-port"
chmod -R a+rX "$work"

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
  default_type application/json;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for_port "$nginx_port"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
nghttpd_port=$(free_port)
nghttpd -a 127.0.0.1 -n 1 -d "$work/www2" "$nghttpd_port" "$work/key.pem" "$work/cert.pem" >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$nghttpd_port"

curl -sf -m 5 "http://127.0.0.1:$nginx_port/veskclient/app-port" >/dev/null
curl -sfk -m 5 --http2 "https://127.0.0.1:$nghttpd_port/veskclient/app-port" >/dev/null

# --- runs --------------------------------------------------------------------------------------
echo "requests per run: $requests (after $warmup warm-up)"
for c in 1 8; do
  ours=$(measure "h1-ours-c$c" --h1 -c "$c" -t 1 "${auth[@]}" "http://127.0.0.1:$port_plain/veskclient/app-port")
  ref=$(measure "h1-nginx-c$c" --h1 -c "$c" -t 1 "${auth[@]}" "http://127.0.0.1:$nginx_port/veskclient/app-port")
  report "HTTP/1.1 keep-alive, $c conn (nginx)" "$ours" "$ref"
done
for c in 1 8; do
  ours=$(measure "h2-ours-c$c" -c "$c" -m 1 -t 1 "${auth[@]}" "https://127.0.0.1:$port_tls/veskclient/app-port")
  ref=$(measure "h2-nghttpd-c$c" -c "$c" -m 1 -t 1 "${auth[@]}" "https://127.0.0.1:$nghttpd_port/veskclient/app-port")
  report "HTTP/2 TLS, $c conn x 1 stream (nghttpd)" "$ours" "$ref"
done
