#!/usr/bin/env bash
# Loopback benchmark of the local API server against reference servers serving the same body:
#   1. HTTP/1.1 (plain): authenticated GET /veskclient/app-port vs nginx (one worker, static file),
#      1 and 8 keep-alive connections.
#   2. HTTP/2 over TLS: the same GET vs nghttpd (static file, its own self-signed certificate),
#      1 and 8 connections, one stream each.
# Every run sends a fixed number of requests with h2load (--h1 for HTTP/1.1); p99 comes from its
# per-request log. Runs of ours and of the reference alternate, BENCH_ROUNDS times each, because
# the machine may be shared: prints the median requests/s and p99 with the spread (min..max of the
# per-round ratios) and the load (`uptime`) before and after.
# Then counts system calls per request of our server (strace -f over a bounded run of
# BENCH_STRACE_REQUESTS requests, one connection): all threads, and the "Remoting" thread alone;
# and again with perf's system-call counter when perf is present, which does not slow the threads
# down as strace does.
#
# Usage: http_bench.sh [path/to/OmbrelClient]   (default: build/release/app/OmbrelClient)
# Environment: BENCH_REQUESTS (requests per run, default 10000), BENCH_WARMUP (default 1000),
# BENCH_ROUNDS (default 3), BENCH_STRACE_REQUESTS (default 2000; 0 skips the count).
# Not run by CI. Installs missing tools with apt-get only.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$here/build/release/app/OmbrelClient}
requests=${BENCH_REQUESTS:-10000}
warmup=${BENCH_WARMUP:-1000}
rounds=${BENCH_ROUNDS:-3}
strace_requests=${BENCH_STRACE_REQUESTS:-2000}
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
[ "$strace_requests" = 0 ] || command -v strace >/dev/null || missing+=(strace)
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
  # The development install of scripts/run.sh: install settings and an empty plug-in manifest.
  cp "$here/app/install/system.yaml" "$dir/system.yaml"
  mkdir -p "$dir/Plugins"
  cp "$here/app/install/Plugins/plugin-manifest.json" "$dir/Plugins/"
  if [ "$2" = http ]; then
    # "--use-http" is honoured in developer mode only; "system.yaml" turns plain HTTP on otherwise.
    printf 'use_http: true\n' >>"$dir/system.yaml"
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
  printf -v "pid_$1" '%s' "$(cut -d: -f2 <<<"$lock")"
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

# Median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

# Alternates ours and the reference `rounds` times; prints one line with the medians and spread.
compare() {  # title ours-label ref-label ours-url ref-url h2load-args...
  local title=$1 ours_label=$2 ref_label=$3 ours_url=$4 ref_url=$5
  shift 5
  local ours_rps=() ours_p99=() ref_rps=() ref_p99=() ratios=() p99_ratios=()
  local a b c d
  for r in $(seq "$rounds"); do
    read -r a b <<<"$(measure "$ours_label-$r" "$@" "$ours_url")"
    read -r c d <<<"$(measure "$ref_label-$r" "$@" "$ref_url")"
    ours_rps+=("$a"); ours_p99+=("$b"); ref_rps+=("$c"); ref_p99+=("$d")
    ratios+=("$(awk -v x="$a" -v y="$c" 'BEGIN {printf "%.3f", x / y}')")
    p99_ratios+=("$(awk -v x="$b" -v y="$d" 'BEGIN {printf "%.3f", x / y}')")
  done
  local low high p99low p99high
  low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
  high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
  p99low=$(printf '%s\n' "${p99_ratios[@]}" | sort -g | head -1)
  p99high=$(printf '%s\n' "${p99_ratios[@]}" | sort -g | tail -1)
  awk -v t="$title" -v a="$(median "${ours_rps[@]}")" -v b="$(median "${ours_p99[@]}")" \
      -v c="$(median "${ref_rps[@]}")" -v d="$(median "${ref_p99[@]}")" -v r="$(median "${ratios[@]}")" \
      -v lo="$low" -v hi="$high" -v pr="$(median "${p99_ratios[@]}")" -v plo="$p99low" -v phi="$p99high" 'BEGIN {
    printf "%-38s ours %7.0f req/s p99 %6.3f ms | ref %7.0f req/s p99 %6.3f ms | ours/ref req/s %.2f (%.2f..%.2f) p99 %.2f (%.2f..%.2f)\n",
           t, a, b, c, d, r, lo, hi, pr, plo, phi }'
}

# System calls per request of our server: strace -f attached over a bounded h2load run.
count_syscalls() {  # title pid h2load-args...
  local title=$1 pid=$2
  shift 2
  local out=$work/strace.$pid.out remoting_tid
  remoting_tid=$(grep -lx Remoting /proc/"$pid"/task/*/comm 2>/dev/null | head -1 | cut -d/ -f5)
  h2load -n 200 "$@" >/dev/null 2>&1 || true
  strace -f -qq -o "$out" -p "$pid" &
  local tracer=$!
  sleep 1
  h2load -n "$strace_requests" "$@" >/dev/null 2>&1 || true
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  # Lines "<tid> <call>(...)"; unfinished/resumed pairs count once.
  awk -v n="$strace_requests" -v loop="$remoting_tid" '
    /resumed>/ {next}
    { total++; if ($1 == loop) { mine++; split($2, c, "("); calls[c[1]]++ } }
    END {
      printf "%-38s %5.1f system calls per request (all threads), %4.1f on the Remoting thread:", t, total / n, mine / n
      for (k in calls) if (calls[k] / n >= 0.05) printf " %s %.2f", k, calls[k] / n
      printf "\n"
    }' t="$title" "$out"
  rm -f "$out"
  # strace stops the process at every call, which slows each thread enough to change how often
  # the threads sleep and wake; perf's counters do not, so they show the undisturbed figure.
  if command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
    local counts=$work/perf.$pid.out
    perf stat --per-thread -e raw_syscalls:sys_enter -x, -o "$counts" -p "$pid" &
    local counter=$!
    sleep 0.5
    h2load -n "$strace_requests" "$@" >/dev/null 2>&1 || true
    kill -INT "$counter" 2>/dev/null || true
    wait "$counter" 2>/dev/null || true
    # Lines "<comm>-<tid>,<count>,...".
    awk -F, -v n="$strace_requests" -v t="$title" '
      /^#/ || NF < 2 {next}
      { total += $2; if ($1 ~ /^Remoting-/) mine += $2 }
      END { printf "%-38s %5.1f system calls per request (all threads), %4.1f on the Remoting thread (perf, untraced)\n", t, total / n, mine / n }' "$counts"
    rm -f "$counts"
  fi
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
echo "requests per run: $requests (after $warmup warm-up), $rounds alternated rounds; median (min..max)"
echo "load before: $(uptime)"
for c in 1 8; do
  compare "HTTP/1.1 keep-alive, $c conn (nginx)" "h1-ours-c$c" "h1-nginx-c$c" \
    "http://127.0.0.1:$port_plain/veskclient/app-port" "http://127.0.0.1:$nginx_port/veskclient/app-port" \
    --h1 -c "$c" -t 1 "${auth[@]}"
done
for c in 1 8; do
  compare "HTTP/2 TLS, $c conn x 1 stream (nghttpd)" "h2-ours-c$c" "h2-nghttpd-c$c" \
    "https://127.0.0.1:$port_tls/veskclient/app-port" "https://127.0.0.1:$nghttpd_port/veskclient/app-port" \
    -c "$c" -m 1 -t 1 "${auth[@]}"
done
echo "load after: $(uptime)"
if [ "$strace_requests" != 0 ]; then
  count_syscalls "HTTP/1.1, 1 conn" "$pid_plain" --h1 -c 1 -t 1 "${auth[@]}" \
    "http://127.0.0.1:$port_plain/veskclient/app-port"
  count_syscalls "HTTP/2 TLS, 1 conn" "$pid_tls" -c 1 -m 1 -t 1 "${auth[@]}" \
    "https://127.0.0.1:$port_tls/veskclient/app-port"
fi
