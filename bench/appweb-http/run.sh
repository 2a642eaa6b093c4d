#!/usr/bin/env bash
# Loads the engine's bench server, nginx and h2o on loopback with wrk, h2load and openssl s_time:
# the same files, the same certificate (RSA 2048) and the same number of workers, servers and load
# pinned to disjoint cores, runs alternating between the servers. Prints requests/s, latency
# percentiles and server CPU time per request for each server, and libwebhost's ratios to the
# best peer.
#
#   bench/appweb-http/run.sh [BUILD_DIR]    (BUILD_DIR configured with -DWEBHOST_BUILD_BENCH=ON)
#
# The compression cases (css: the identity file, cssgz: its precompressed sibling, cssfly:
# compressed on the fly, each a 50 KiB style sheet asked for with Accept-Encoding: gzip) compare
# with nginx's gzip_static and gzip on and h2o's file.send-compressed and compress.
#
# Environment: WORKERS (per server, default 2), SERVER_CPUS (cores of every server, default
# 12,13), LOAD_CPUS (cores of wrk, default 9-11), THREADS (wrk threads, default 3), CONNECTIONS
# (default 48), HANDSHAKE_CPUS (cores of the load in the cases made of new connections, plain
# and TLS, which cost the client about what they cost the server: at least twice the server's
# cores; default 4-11),
# CLIENT_GROUPS (key exchange groups the load offers, default X25519, as browsers do: this
# machine's OpenSSL configuration would offer P-384 first, whose arithmetic then dominates every
# handshake), CLIENT_SUITES (the TLS 1.3 suites the load offers, default
# TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256, in the order
# browsers offer them: OpenSSL's own tools would offer AES-256 first; each server's negotiated
# suite is printed), H2LOAD_REQUESTS (requests of an h2load run, default 40000), S_TIME_PER_CPU
# (openssl s_time processes per load core, default 4), DURATION (seconds per
# run, default 10), RUNS (runs per case and server, the median by requests/s is shown; default
# 3), CASES (default: 1k close tls1k tlsclose h2close tlsresume tlsfull 1m; tlsclose, h2close and
# tlsresume are new connections with resumed sessions (wrk, h2load, s_time -reuse), tlsfull full
# handshakes (s_time -new); tls1m the 1 MiB file over TLS keep-alive connections (wrk); h2 and h2m10 are HTTP/2 over TLS with 1 and 10 streams in flight per
# connection (h2load), h2big 100 streams of a 1 MiB file in flight on one HTTP/2 connection
# (h2load -c 1 -m 100, H2BIG_REQUESTS requests, default 2000; it also prints each server's peak
# memory during a run)),
# SERVERS (default: libwebhost nginx h2o), IDLE (connections for each idle-memory probe: HTTP/1.1
# plain and over TLS, HTTP/2 over TLS; default 2000; 0 skips them), BASELINE (another build's
# bench_appweb_http_server, run as the server
# "baseline" beside the others: before and after a change in one alternating run).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
WORKERS="${WORKERS:-2}"
SERVER_CPUS="${SERVER_CPUS:-12,13}"
LOAD_CPUS="${LOAD_CPUS:-9-11}"
THREADS="${THREADS:-3}"
CONNECTIONS="${CONNECTIONS:-48}"
HANDSHAKE_CPUS="${HANDSHAKE_CPUS:-4-11}"
CLIENT_GROUPS="${CLIENT_GROUPS:-X25519}"
CLIENT_SUITES="${CLIENT_SUITES:-TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256}"
H2LOAD_REQUESTS="${H2LOAD_REQUESTS:-40000}"
H2BIG_REQUESTS="${H2BIG_REQUESTS:-2000}"
S_TIME_PER_CPU="${S_TIME_PER_CPU:-4}"
DURATION="${DURATION:-10}"
RUNS="${RUNS:-3}"
CASES="${CASES:-1k close tls1k tlsclose h2close tlsresume tlsfull 1m css cssgz cssfly}"
SERVERS="${SERVERS:-libwebhost nginx h2o}"
BASELINE="${BASELINE:-}"
[ -n "$BASELINE" ] && [[ " $SERVERS " != *" baseline "* ]] && SERVERS="$SERVERS baseline"
IDLE="${IDLE:-2000}"
ENGINE="$BUILD/bench/appweb-http/bench_appweb_http_server"

need() {
  if ! command -v "$1" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$1" ]; then
    echo "installing $2" >&2
    sudo apt-get install -y --no-install-recommends "$2" >/dev/null ||
      apt-get install -y --no-install-recommends "$2" >/dev/null
  fi
}
need wrk wrk
need h2load nghttp2-client
need nginx nginx
need h2o h2o
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

if [ ! -x "$ENGINE" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEBHOST_BUILD_BENCH=ON \
    -DWEBHOST_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_appweb_http_server >/dev/null
fi

WORK="$(mktemp -d /tmp/appweb_bench_XXXXXX)"
LAUNCHED=()
cleanup() {
  for pid in "${LAUNCHED[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/docs" "$WORK/nginx/logs" "$WORK/h2o"
# nginx and h2o workers run as an unprivileged user: they must be able to read the files.
chmod 755 "$WORK" "$WORK/docs"
head -c 1024 /dev/urandom >"$WORK/docs/1k.bin"
head -c $((1024 * 1024)) /dev/urandom >"$WORK/docs/1m.bin"
# A 50 KiB style sheet as a site has it: the same in three folders, with a gzip sibling (as
# gzip -9 makes it, newer than the file) in static/.
mkdir -p "$WORK/docs/plain" "$WORK/docs/static" "$WORK/docs/fly"
python3 -c '
import random, sys
random.seed(7)
out = []
while sum(map(len, out)) < 50 * 1024:
    n = random.randrange(10000)
    out.append(".c%d { margin: %dpx %dpx; color: #%06x; }\n" % (n, n % 17, n % 5, n * 2654435761 % 16777216))
sys.stdout.write("".join(out)[:50 * 1024])' >"$WORK/docs/plain/app.css"
cp "$WORK/docs/plain/app.css" "$WORK/docs/static/app.css"
cp "$WORK/docs/plain/app.css" "$WORK/docs/fly/app.css"
gzip -9 -k "$WORK/docs/static/app.css"
chmod 755 "$WORK/docs/plain" "$WORK/docs/static" "$WORK/docs/fly"
chmod 644 "$WORK/docs/"*.bin "$WORK/docs/"*/*
# One RSA 2048 key and self-signed certificate for every server (PKCS #1 key, as the library
# provisions it).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key8.pem" -out "$WORK/cert.pem" \
  -days 2 -subj "/CN=localhost" 2>/dev/null
openssl rsa -in "$WORK/key8.pem" -out "$WORK/key.pem" -traditional 2>/dev/null

# The load's own OpenSSL configuration: only the groups and TLS 1.3 suites it offers (the
# servers keep the machine's).
cat >"$WORK/client.cnf" <<CONF
openssl_conf = client_init
[client_init]
ssl_conf = client_ssl
[client_ssl]
system_default = client_tls
[client_tls]
Groups = $CLIENT_GROUPS
Ciphersuites = $CLIENT_SUITES
CONF
client() { OPENSSL_CONF="$WORK/client.cnf" "$@"; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
declare -A HTTP_PORT TLS_PORT PIDS_OF
for s in $SERVERS; do HTTP_PORT[$s]=$(free_port); TLS_PORT[$s]=$(free_port); done

# Our bench server as server $1, from the binary $2.
start_engine() {
  taskset -c "$SERVER_CPUS" "$2" --docs "$WORK/docs" --port "${HTTP_PORT[$1]}" \
    --workers "$WORKERS" --tls-port "${TLS_PORT[$1]}" --cert "$WORK/cert.pem" \
    --key "$WORK/key.pem" >"$WORK/$1.out" &
  LAUNCHED+=($!)
  PIDS_OF[$1]=$!
}
start_libwebhost() { start_engine libwebhost "$ENGINE"; }
# Another build of it (BASELINE=path of its bench_appweb_http_server), to compare before/after.
start_baseline() { start_engine baseline "$BASELINE"; }

start_nginx() {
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
  types { application/octet-stream bin; text/css css; }
  server {
    location /static/ { gzip_static on; }
    location /fly/ { gzip on; gzip_types text/css; gzip_comp_level 6; gzip_min_length 256; }
    listen 127.0.0.1:${HTTP_PORT[nginx]};
    listen 127.0.0.1:${TLS_PORT[nginx]} ssl http2;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/docs;
  }
}
CONF
  taskset -c "$SERVER_CPUS" "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" \
    -c "$WORK/nginx/nginx.conf" &
  LAUNCHED+=($!)
  PIDS_OF[nginx]=$!
}

start_h2o() {
  cat >"$WORK/h2o/h2o.conf" <<CONF
num-threads: $WORKERS
user: nobody
error-log: $WORK/h2o/error.log
max-connections: 20000
http1-request-timeout: 60
listen:
  host: 127.0.0.1
  port: ${HTTP_PORT[h2o]}
listen:
  host: 127.0.0.1
  port: ${TLS_PORT[h2o]}
  ssl:
    certificate-file: $WORK/cert.pem
    key-file: $WORK/key.pem
    minimum-version: TLSv1.2
    ocsp-update-interval: 0
file.mime.addtypes:
  application/octet-stream: .bin
hosts:
  default:
    paths:
      /static:
        file.dir: $WORK/docs/static
        file.send-compressed: ON
      /fly:
        file.dir: $WORK/docs/fly
        compress: [gzip]
      /:
        file.dir: $WORK/docs
CONF
  taskset -c "$SERVER_CPUS" h2o -c "$WORK/h2o/h2o.conf" >"$WORK/h2o/out.log" 2>&1 &
  LAUNCHED+=($!)
  PIDS_OF[h2o]=$!
}

wait_ready() {
  for s in $SERVERS; do
    for _ in $(seq 100); do
      curl -s -o /dev/null "http://127.0.0.1:${HTTP_PORT[$s]}/1k.bin" && break
      sleep 0.1
    done
  done
}
for s in $SERVERS; do "start_$s"; done
wait_ready
# Stops every server and starts it again, so that a measure of memory sees none of what the
# servers freed after the one before (the heap they keep would hide what the next one costs).
restart_servers() {
  for s in $SERVERS; do
    kill "${PIDS_OF[$s]}" 2>/dev/null || true
    wait "${PIDS_OF[$s]}" 2>/dev/null || true
  done
  for s in $SERVERS; do "start_$s"; done
  wait_ready
}
# nginx serves from worker processes: count the master and every child.
server_pids() { echo "${PIDS_OF[$1]} $(pgrep -P "${PIDS_OF[$1]}" | tr '\n' ' ')"; }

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
  client taskset -c "$cpus" wrk -t "$threads" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$@" \
    "$url" 2>/dev/null >"$WORK/wrk.out"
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

# New TLS 1.3 connections with openssl s_time, S_TIME_PER_CPU per load core (default 4: each
# makes one connection after another, so fewer leave the servers idle): -new makes full handshakes (an RSA 2048 signature each), -reuse resumes one
# session. Prints the same fields as load (no latencies: 0).
cpu_list() {
  local part parts
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
handshakes() {
  local pids="$1" port="$2" mode="$3" before after cpu n clients=()
  before=$(cpu_ticks "$pids")
  for cpu in $(cpu_list "$HANDSHAKE_CPUS"); do
    for n in $(seq "$S_TIME_PER_CPU"); do
      client taskset -c "$cpu" openssl s_time -connect "127.0.0.1:$port" "$mode" -tls1_3 \
        -time "$DURATION" -www /1k.bin >"$WORK/s_time.$cpu.$n" 2>&1 &
      clients+=($!)
    done
  done
  wait "${clients[@]}" || true
  after=$(cpu_ticks "$pids")
  cat "$WORK"/s_time.* | awk -v ticks=$((after - before)) -v hz="$CLK_TCK" '
    /connections in .* real seconds/ { total += $1; rps += $1 / $4 }
    /ERROR|error/ { errors++ }
    END { printf "%.0f 0 0 0 %d %.1f\n", rps, errors, (total > 0 ? ticks * 1000000 / hz / total : 0) }'
  rm -f "$WORK"/s_time.*
}

# h2load against the server's processes $1 at $2 with the options that follow (the protocol,
# the streams per connection, extra fields): CONNECTIONS connections, H2LOAD_REQUESTS requests in
# all, one thread per load core. Prints the same fields as load (h2load gives no percentiles: 0).
# H2LOAD_CONNECTIONS and H2LOAD_THREADS (default one per load core), when set, override those.
h2load_run() {
  local pids="$1" url="$2" before after threads
  shift 2
  threads=${H2LOAD_THREADS:-$(cpu_list "$HANDSHAKE_CPUS" | wc -l)}
  before=$(cpu_ticks "$pids")
  client taskset -c "$HANDSHAKE_CPUS" h2load -t "$threads" -c "${H2LOAD_CONNECTIONS:-$CONNECTIONS}" \
    -n "$H2LOAD_REQUESTS" "$@" "$url" >"$WORK/h2load.out" 2>&1 || true
  after=$(cpu_ticks "$pids")
  awk -v ticks=$((after - before)) -v hz="$CLK_TCK" '
    /^finished in/ { rps = $4 + 0 }
    /^requests:/ { done = $8 + 0; errors += $10 + $12 + $14 }
    /^status codes:/ { errors += $7 + $9 }
    END { printf "%.0f 0 0 0 %d %.1f\n", rps, errors, (done > 0 ? ticks * 1000000 / hz / done : 0) }' \
    "$WORK/h2load.out"
}

# Memory per idle connection, each kind measured on servers started afresh before any load: RSS
# growth with IDLE keep-alive connections open (each has served one request), over plain HTTP or
# ($3 = tls) over TLS, or ($3 = h2) HTTP/2 connections over TLS that have exchanged SETTINGS and
# opened no stream. nginx allocates its connection slots (worker_connections) at start, so its growth
# shows only what an idle connection adds.
idle_rss() {
  local port="$1" pids="$2" before after ready="$WORK/idle.ready"
  before=0; for p in $pids; do before=$((before + $(rss_kib "$p"))); done
  rm -f "$ready"
  python3 - "$port" "$IDLE" "${3:-plain}" "$ready" <<'PY' &
import socket, ssl, struct, sys, time
port, n, mode, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
if mode == "h2":
    context.set_alpn_protocols(["h2"])
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
EMPTY_SETTINGS = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
SETTINGS_ACK = b"\x00\x00\x00\x04\x01\x00\x00\x00\x00"

# An HTTP/2 connection as a browser leaves it between page loads: the preface, our (empty)
# SETTINGS, the server's SETTINGS read and acknowledged, no stream.
def settle_h2(s):
    got = b""
    while True:
        while len(got) < 9 or len(got) < 9 + struct.unpack(">I", b"\0" + got[:3])[0]:
            chunk = s.recv(4096)
            if not chunk:
                raise SystemExit("the server closed an HTTP/2 connection")
            got += chunk
        length = struct.unpack(">I", b"\0" + got[:3])[0]
        kind, flags = got[3], got[4]
        got = got[9 + length:]
        if kind == 4 and not flags & 1:
            s.sendall(SETTINGS_ACK)
            return

socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    if mode != "plain":
        s = context.wrap_socket(s)
    if mode == "h2":
        if s.selected_alpn_protocol() != "h2":
            raise SystemExit("the server did not choose h2")
        # At once, as a client does: the server's SETTINGS read and acknowledged before the
        # next connection opens.
        s.sendall(PREFACE + EMPTY_SETTINGS)
        settle_h2(s)
    else:
        s.sendall(b"GET /1k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    socks.append(s)
for s in socks:
    if mode != "h2":
        s.recv(4096)
open(ready, "w").close()
time.sleep(60)
PY
  local helper=$!
  # Measured once every connection is open and has had its answer (TLS handshakes one after
  # another can take longer than any fixed wait), with a second for the servers to settle.
  for _ in $(seq 1200); do [ -e "$ready" ] && break; sleep 0.1; done
  sleep 1
  after=0; for p in $pids; do after=$((after + $(rss_kib "$p"))); done
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  echo $(( (after - before) * 1024 / IDLE ))
}
if [ "$IDLE" -gt 0 ]; then
  for mode in plain tls h2; do
    case "$mode" in
      plain) printf "idle keep-alive connection memory (bytes each, %s connections):" "$IDLE" ;;
      tls) printf "idle TLS keep-alive connection memory (bytes each, %s connections):" "$IDLE" ;;
      h2) printf "idle HTTP/2 connection memory (TLS, bytes each, %s connections):" "$IDLE" ;;
    esac
    [ "$mode" = plain ] || restart_servers
    for s in $SERVERS; do
      port="${TLS_PORT[$s]}"
      [ "$mode" = plain ] && port="${HTTP_PORT[$s]}"
      printf " %s %s" "$s" "$(idle_rss "$port" "$(server_pids "$s")" "$mode")"
    done
    printf "\n"
  done
fi

printf "cores=%s load average=%s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "servers: %s workers on cores %s; wrk: %s threads, %s connections on cores %s\n" \
  "$WORKERS" "$SERVER_CPUS" "$THREADS" "$CONNECTIONS" "$LOAD_CPUS"
printf "TLS handshake cases: load on cores %s; the load offers the groups %s and the suites %s\n" \
  "$HANDSHAKE_CPUS" "$CLIENT_GROUPS" "$CLIENT_SUITES"
if [ "$(cpu_list "$HANDSHAKE_CPUS" | wc -l)" -lt $((2 * $(cpu_list "$SERVER_CPUS" | wc -l))) ]; then
  echo "warning: HANDSHAKE_CPUS has fewer than twice the servers' cores: the load may not keep up" >&2
fi
for s in $SERVERS; do
  printf "%s negotiates %s\n" "$s" "$(client openssl s_client -connect "127.0.0.1:${TLS_PORT[$s]}" \
    </dev/null 2>/dev/null | awk '/^New, / { print $2, $NF }')"
done
printf "duration=%ss runs=%s alternating (median by req/s)\n" "$DURATION" "$RUNS"
printf "%-9s %-10s %9s %8s %8s %8s %6s %10s\n" case server req/s p50ms p90ms p99ms errors cpu-us/req
median() { sort -n -k1,1 "$1" | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
# One run of the current case ($c, $scheme, $path, $extra) against server $1.
url_of() {
  if [ "$scheme" = https ]; then echo "https://127.0.0.1:${TLS_PORT[$1]}$path"
  else echo "http://127.0.0.1:${HTTP_PORT[$1]}$path"; fi
}
# Peak memory: the kernel's high-water mark of each process is reset to its current RSS before
# a run, so that after it the sum of the marks is the most memory the server held at once during
# the run (KiB), and that less the RSS before is what the run added at its peak.
reset_peaks() { for p in $1; do echo 5 >"/proc/$p/clear_refs" 2>/dev/null || true; done; }
peak_kib() { local t=0; for p in $1; do t=$((t + $(awk '/VmHWM/ {print $2}' "/proc/$p/status"))); done; echo "$t"; }
rss_sum_kib() { local t=0; for p in $1; do t=$((t + $(rss_kib "$p"))); done; echo "$t"; }
# 100 streams of the 1 MiB file in flight on one connection; "peak growth" goes to $1.peak.
big_streams() {
  local pids rss peak
  pids=$(server_pids "$1")
  rss=$(rss_sum_kib "$pids")
  reset_peaks "$pids"
  H2LOAD_CONNECTIONS=1 H2LOAD_THREADS=1 H2LOAD_REQUESTS="$H2BIG_REQUESTS" \
    h2load_run "$pids" "$(url_of "$1")" -m 100
  peak=$(peak_kib "$pids")
  echo "$peak $((peak - rss))" >>"$WORK/$1.peak"
}
measure() {
  case "$c" in
    tlsfull) handshakes "$(server_pids "$1")" "${TLS_PORT[$1]}" -new ;;
    tlsresume) handshakes "$(server_pids "$1")" "${TLS_PORT[$1]}" -reuse ;;
    # HTTP/1.1, a new connection for every request (h2load resumes its TLS session on each).
    h2close) h2load_run "$(server_pids "$1")" "$(url_of "$1")" --h1 -H "Connection: close" ;;
    # HTTP/2 (ALPN h2) on keep-alive connections, 1 and 10 streams in flight on each.
    h2) h2load_run "$(server_pids "$1")" "$(url_of "$1")" -m 1 ;;
    h2m10) h2load_run "$(server_pids "$1")" "$(url_of "$1")" -m 10 ;;
    h2big) big_streams "$1" ;;
    *) load "$(server_pids "$1")" "$(url_of "$1")" "${extra[@]}" ;;
  esac
}
for c in $CASES; do
  # wrk's cores and threads; the new-connection cases get more, so that the load keeps up.
  cpus="$LOAD_CPUS"; threads="$THREADS"
  rm -f "$WORK"/*.peak
  case "$c" in
    1k) path=/1k.bin; scheme=http; extra=() ;;
    1m) path=/1m.bin; scheme=http; extra=() ;;
    # A new connection costs the client's kernel about what it costs the server's: with wrk
    # on LOAD_CPUS alone, every server finishes what wrk can open.
    close) path=/1k.bin; scheme=http; extra=(-H "Connection: close")
      cpus="$HANDSHAKE_CPUS"; threads=$(cpu_list "$HANDSHAKE_CPUS" | wc -l) ;;
    tls1k) path=/1k.bin; scheme=https; extra=() ;;
    tls1m) path=/1m.bin; scheme=https; extra=() ;;
    tlsclose) path=/1k.bin; scheme=https; extra=(-H "Connection: close")
      cpus="$HANDSHAKE_CPUS"; threads=$(cpu_list "$HANDSHAKE_CPUS" | wc -l) ;;
    h2close|tlsresume|tlsfull|h2|h2m10) path=/1k.bin; scheme=https; extra=() ;;
    h2big) path=/1m.bin; scheme=https; extra=() ;;
    css) path=/plain/app.css; scheme=http; extra=() ;;
    cssgz) path=/static/app.css; scheme=http; extra=(-H "Accept-Encoding: gzip") ;;
    cssfly) path=/fly/app.css; scheme=http; extra=(-H "Accept-Encoding: gzip") ;;
    *) echo "unknown case $c" >&2; continue ;;
  esac
  # Warm every server up, then alternate runs so that machine noise hits all alike.
  for s in $SERVERS; do
    measure "$s" >/dev/null
    : >"$WORK/$s.runs"
  done
  for _ in $(seq "$RUNS"); do
    for s in $SERVERS; do measure "$s" >>"$WORK/$s.runs"; done
  done
  : >"$WORK/medians"
  for s in $SERVERS; do
    read -r r p50 p90 p99 e cpu < <(median "$WORK/$s.runs")
    printf "%-9s %-10s %9s %8s %8s %8s %6s %10s\n" "$c" "$s" "$r" "$p50" "$p90" "$p99" "$e" "$cpu"
    if [ -s "$WORK/$s.peak" ]; then
      read -r peak growth < <(sort -n "$WORK/$s.peak" | tail -1)
      printf "%-9s %-10s %s MiB/s; peak RSS %s KiB, %s KiB over the RSS before the run (the run that peaked most)\n" \
        "$c" "$s" "$r" "$peak" "$growth"
    fi
    echo "$s $r $p99 $cpu" >>"$WORK/medians"
  done
  # Ours against the best peer on each measure: most req/s, lowest p99, least CPU per request.
  awk -v c="$c" '
    $1 == "libwebhost" { r = $2; p = $3; u = $4; next }
    $1 == "baseline" { rb = $2; pb = $3; ub = $4; next }
    { if ($2 > br) { br = $2; bn = $1 } if (bp == "" || $3 < bp) { bp = $3; pn = $1 }
      if (bu == "" || $4 < bu) { bu = $4; un = $1 } }
    END { if (br > 0 && r != "")
      printf "%-9s ratio      req/s %.2f (%s)   p99 %s (%s)   cpu/req %.2f (%s)\n", c,
             r / br, bn, (bp > 0 ? sprintf("%.2f", p / bp) : "-"), pn, (bu > 0 ? u / bu : 0), un
      if (rb > 0 && r != "")
      printf "%-9s vs baseline req/s %.2f   p99 %s   cpu/req %.2f\n", c, r / rb,
             (pb > 0 ? sprintf("%.2f", p / pb) : "-"), (ub > 0 ? u / ub : 0) }' "$WORK/medians"
done
