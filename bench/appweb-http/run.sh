#!/usr/bin/env bash
# Loads the engine's bench server and nginx with wrk on loopback, the same files and the same
# number of workers, and prints requests/s, latency percentiles and the engine/nginx ratio.
#
#   bench/appweb-http/run.sh [BUILD_DIR]    (BUILD_DIR configured with -DWEBHOST_BUILD_BENCH=ON)
#
# Environment: WORKERS (default 4), THREADS (wrk threads, default 4), CONNECTIONS (default 64),
# DURATION (seconds per run, default 10), RUNS (runs per case and server, alternating, the
# median by requests/s is shown; default 3), CASES (default: 1k 1m close tls1k tlsclose).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
WORKERS="${WORKERS:-4}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
DURATION="${DURATION:-10}"
RUNS="${RUNS:-3}"
CASES="${CASES:-1k 1m close tls1k tlsclose}"
SERVER="$BUILD/bench/appweb-http/bench_appweb_http_server"

need() {
  if ! command -v "$1" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$1" ]; then
    echo "installing $2" >&2
    sudo apt-get install -y "$2" >/dev/null || apt-get install -y "$2" >/dev/null
  fi
}
need wrk wrk
need nginx nginx
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEBHOST_BUILD_BENCH=ON \
    -DWEBHOST_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_appweb_http_server >/dev/null
fi

WORK="$(mktemp -d /tmp/appweb_bench_XXXXXX)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/docs" "$WORK/nginx/logs"
# nginx workers run as an unprivileged user: they must be able to read the files.
chmod 755 "$WORK" "$WORK/docs"
head -c 1024 /dev/urandom >"$WORK/docs/1k.bin"
head -c $((1024 * 1024)) /dev/urandom >"$WORK/docs/1m.bin"
chmod 644 "$WORK/docs/"*
# The same RSA 2048 key and self-signed certificate for both servers (PKCS #1 key, as the
# library provisions it).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key8.pem" -out "$WORK/cert.pem" \
  -days 2 -subj "/CN=localhost" 2>/dev/null
openssl rsa -in "$WORK/key8.pem" -out "$WORK/key.pem" -traditional 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
A_HTTP=$(free_port); A_TLS=$(free_port); N_HTTP=$(free_port); N_TLS=$(free_port)

cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes $WORKERS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log crit;
events { worker_connections 20000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$N_HTTP;
    listen 127.0.0.1:$N_TLS ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/docs;
  }
}
CONF

"$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)
"$SERVER" --docs "$WORK/docs" --port "$A_HTTP" --workers "$WORKERS" --tls-port "$A_TLS" \
  --cert "$WORK/cert.pem" --key "$WORK/key.pem" >"$WORK/server.out" &
PIDS+=($!)
for _ in $(seq 50); do
  grep -q ready "$WORK/server.out" 2>/dev/null && curl -s -o /dev/null "http://127.0.0.1:$N_HTTP/1k.bin" && break
  sleep 0.1
done

APID=${PIDS[1]}
NPIDS="$(pgrep -P "${PIDS[0]}" | tr '\n' ' ') ${PIDS[0]}"
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

CLK_TCK=$(getconf CLK_TCK)
cpu_ticks() { local t=0; for p in $1; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }

# Runs wrk against the server whose processes are PIDS and prints
# "rps p50 p90 p99 errors cpu-us-per-request" (latencies in ms; errors = non-2xx responses and
# socket errors, which make a run worthless; CPU time of the server per request, which machine
# noise disturbs far less than requests/s).
load() {
  local pids="$1" url="$2"; shift 2
  local before after
  before=$(cpu_ticks "$pids")
  wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$@" "$url" 2>/dev/null >"$WORK/wrk.out"
  after=$(cpu_ticks "$pids")
  awk -v ticks=$((after - before)) -v hz="$CLK_TCK" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /requests in/ { total = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) } /^ +90%/ { p90 = ms($2) } /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { errors += $NF }
    /Socket errors/ { gsub(/[^0-9 ]/, " "); errors += $1 + $2 + $3 + $4 }
    END { printf "%.0f %.3f %.3f %.3f %d %.1f\n", rps, p50, p90, p99, errors, (total > 0 ? ticks * 1000000 / hz / total : 0) }' "$WORK/wrk.out"
}

# Memory per idle connection, measured on fresh servers before any load: RSS growth with IDLE
# keep-alive connections open (each has served one request). nginx allocates its connection
# slots (worker_connections) at start, so its growth shows only what an idle connection adds.
IDLE="${IDLE:-2000}"
idle_rss() {
  local port="$1" pids="$2" before after
  before=0; for p in $pids; do before=$((before + $(rss_kib "$p"))); done
  python3 - "$port" "$IDLE" <<'PY' &
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    socks.append(s)
for s in socks:
    s.recv(4096)
time.sleep(3)
PY
  local helper=$!
  sleep 2
  after=0; for p in $pids; do after=$((after + $(rss_kib "$p"))); done
  wait "$helper" || true
  echo $(( (after - before) * 1024 / IDLE ))
}
ab=$(idle_rss "$A_HTTP" "$APID")
nb=$(idle_rss "$N_HTTP" "$NPIDS")
printf "idle keep-alive connection memory (bytes each, %s connections): libwebhost %s nginx %s\n" \
  "$IDLE" "$ab" "$nb"

printf "cores=%s workers=%s wrk threads=%s connections=%s duration=%ss runs=%s (median)\n" \
  "$(nproc)" "$WORKERS" "$THREADS" "$CONNECTIONS" "$DURATION" "$RUNS"
printf "%-10s %-10s %10s %9s %9s %9s %7s %8s\n" case server req/s p50ms p90ms p99ms errors cpu-us/req
for c in $CASES; do
  case "$c" in
    1k) path=/1k.bin; scheme=http; extra=() ;;
    1m) path=/1m.bin; scheme=http; extra=() ;;
    close) path=/1k.bin; scheme=http; extra=(-H "Connection: close") ;;
    tls1k) path=/1k.bin; scheme=https; extra=() ;;
    tlsclose) path=/1k.bin; scheme=https; extra=(-H "Connection: close") ;;
    *) echo "unknown case $c" >&2; continue ;;
  esac
  if [ "$scheme" = https ]; then ap=$A_TLS; np=$N_TLS; else ap=$A_HTTP; np=$N_HTTP; fi
  # Warm both servers up, then alternate runs so that machine noise hits both alike.
  load "$APID" "$scheme://127.0.0.1:$ap$path" "${extra[@]}" >/dev/null
  load "$NPIDS" "$scheme://127.0.0.1:$np$path" "${extra[@]}" >/dev/null
  : >"$WORK/a.runs"
  : >"$WORK/n.runs"
  for _ in $(seq "$RUNS"); do
    load "$APID" "$scheme://127.0.0.1:$ap$path" "${extra[@]}" >>"$WORK/a.runs"
    load "$NPIDS" "$scheme://127.0.0.1:$np$path" "${extra[@]}" >>"$WORK/n.runs"
  done
  median() { sort -n -k1,1 "$1" | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
  read -r ar a50 a90 a99 ae ac < <(median "$WORK/a.runs")
  read -r nr n50 n90 n99 ne nc < <(median "$WORK/n.runs")
  printf "%-10s %-10s %10s %9s %9s %9s %7s %8s\n" "$c" libwebhost "$ar" "$a50" "$a90" "$a99" "$ae" "$ac"
  printf "%-10s %-10s %10s %9s %9s %9s %7s %8s\n" "$c" nginx "$nr" "$n50" "$n90" "$n99" "$ne" "$nc"
  awk -v a="$ar" -v n="$nr" -v ap="$a99" -v np="$n99" -v ac="$ac" -v nc="$nc" -v c="$c" \
    'BEGIN { printf "%-10s ratio    req/s %.2f   p99 %.2f   cpu/req %.2f\n", c, (n > 0 ? a / n : 0), (np > 0 ? ap / np : 0), (nc > 0 ? ac / nc : 0) }'
done

