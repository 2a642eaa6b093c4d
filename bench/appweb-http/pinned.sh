#!/usr/bin/env bash
# Compares two builds of the engine's bench server (for example before and after a change) and
# nginx on plain HTTP, with the servers and wrk pinned to disjoint cores, runs alternating:
# keep-alive and new-connection requests for a 1 KiB file (requests/s, p99, server CPU per
# request), and the memory of IDLE idle keep-alive connections (RSS growth per connection).
#
#   bench/appweb-http/pinned.sh BEFORE_SERVER AFTER_SERVER
#
# Environment: SERVER_CPUS (default 2-3), LOAD_CPUS (default 4-6), WORKERS (default 2),
# THREADS (default 3), CONNECTIONS (default 48), DURATION (default 5), RUNS (default 3),
# IDLE (default 10000).
set -euo pipefail

BEFORE="$1"
AFTER="$2"
SERVER_CPUS="${SERVER_CPUS:-2-3}"
LOAD_CPUS="${LOAD_CPUS:-4-6}"
WORKERS="${WORKERS:-2}"
THREADS="${THREADS:-3}"
CONNECTIONS="${CONNECTIONS:-48}"
DURATION="${DURATION:-5}"
RUNS="${RUNS:-3}"
IDLE="${IDLE:-10000}"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
ulimit -n "$(ulimit -Hn)"

WORK="$(mktemp -d /tmp/appweb_pinned_XXXXXX)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/docs" "$WORK/nginx/logs"
chmod 755 "$WORK" "$WORK/docs"
head -c 1024 /dev/urandom >"$WORK/docs/1k.bin"
chmod 644 "$WORK/docs/1k.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
B_PORT=$(free_port)
A_PORT=$(free_port)
N_PORT=$(free_port)

cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes $WORKERS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log crit;
worker_rlimit_nofile 20000;
events { worker_connections 20000; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:$N_PORT; root $WORK/docs; }
}
CONF

taskset -c "$SERVER_CPUS" "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" \
  -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)
NGINX_PID=$!
taskset -c "$SERVER_CPUS" "$BEFORE" --docs "$WORK/docs" --port "$B_PORT" --workers "$WORKERS" \
  >"$WORK/before.out" &
PIDS+=($!)
BEFORE_PID=$!
taskset -c "$SERVER_CPUS" "$AFTER" --docs "$WORK/docs" --port "$A_PORT" --workers "$WORKERS" \
  >"$WORK/after.out" &
PIDS+=($!)
AFTER_PID=$!
for _ in $(seq 50); do
  grep -q ready "$WORK/before.out" 2>/dev/null && grep -q ready "$WORK/after.out" 2>/dev/null &&
    curl -s -o /dev/null "http://127.0.0.1:$N_PORT/1k.bin" && break
  sleep 0.1
done
NGINX_PIDS="$(pgrep -P "$NGINX_PID" | tr '\n' ' ') $NGINX_PID"

rss_kib() { local t=0; for p in $1; do t=$((t + $(awk '/VmRSS/ {print $2}' "/proc/$p/status"))); done; echo "$t"; }
cpu_ticks() { local t=0; for p in $1; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
HZ=$(getconf CLK_TCK)

# RSS growth per connection while IDLE connections that each served one request stay open.
idle_bytes() {
  local port="$1" pids="$2" before after helper
  before=$(rss_kib "$pids")
  taskset -c "$LOAD_CPUS" python3 - "$port" "$IDLE" "$WORK/idle.$port" <<'PY' &
import os, socket, sys, time
port, n, flag = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    socks.append(s)
for s in socks:
    got = b""
    while len(got) < 1024:
        got += s.recv(4096)
open(flag, "w").close()
time.sleep(4)
PY
  helper=$!
  for _ in $(seq 300); do [ -e "$WORK/idle.$port" ] && break; sleep 0.1; done
  sleep 1
  after=$(rss_kib "$pids")
  wait "$helper" || true
  echo $(((after - before) * 1024 / IDLE))
}

# "req/s p99-ms cpu-us-per-request" for one wrk run.
load() {
  local pids="$1" url="$2" before after
  shift 2
  before=$(cpu_ticks "$pids")
  taskset -c "$LOAD_CPUS" wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$@" \
    "$url" 2>/dev/null >"$WORK/wrk.out"
  after=$(cpu_ticks "$pids")
  awk -v ticks=$((after - before)) -v hz="$HZ" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /requests in/ { total = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.0f %.3f %.1f\n", rps, p99, (total > 0 ? ticks * 1000000 / hz / total : 0) }' "$WORK/wrk.out"
}

printf "idle keep-alive connection (bytes each, %s open): before %s after %s nginx %s\n" "$IDLE" \
  "$(idle_bytes "$B_PORT" "$BEFORE_PID")" "$(idle_bytes "$A_PORT" "$AFTER_PID")" \
  "$(idle_bytes "$N_PORT" "$NGINX_PIDS")"

printf "servers on cpus %s (%s workers), wrk on cpus %s (%s threads, %s connections), %ss x %s runs\n" \
  "$SERVER_CPUS" "$WORKERS" "$LOAD_CPUS" "$THREADS" "$CONNECTIONS" "$DURATION" "$RUNS"
printf "%-10s %-7s %10s %8s %10s\n" case server req/s p99ms cpu-us/req
for c in keepalive close; do
  extra=()
  [ "$c" = close ] && extra=(-H "Connection: close")
  for name in before after nginx; do : >"$WORK/$name.runs"; done
  for _ in $(seq "$RUNS"); do
    load "$BEFORE_PID" "http://127.0.0.1:$B_PORT/1k.bin" "${extra[@]}" >>"$WORK/before.runs"
    load "$AFTER_PID" "http://127.0.0.1:$A_PORT/1k.bin" "${extra[@]}" >>"$WORK/after.runs"
    load "$NGINX_PIDS" "http://127.0.0.1:$N_PORT/1k.bin" "${extra[@]}" >>"$WORK/nginx.runs"
  done
  for name in before after nginx; do
    read -r rps p99 cpu < <(sort -n -k1,1 "$WORK/$name.runs" |
      awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }')
    printf "%-10s %-7s %10s %8s %10s\n" "$c" "$name" "$rps" "$p99" "$cpu"
  done
done
