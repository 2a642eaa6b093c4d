#!/usr/bin/env bash
# Starts 100 servers with webhost and with nginx, and checks 100 files with `webhost --check`
# and `nginx -t`: the same number of HTTP servers on loopback, each program pinned to the same
# cores, runs alternating between the programs. Prints the median time of each and
# libwebhost's ratios to nginx.
#
#   bench/webhost-start/run.sh [BUILD_DIR]    (default: build-test, as scripts/test builds it)
#
# A start is timed from exec until every server's port accepts a connection (probed from
# outside the pinned cores), for both programs alike. Environment:
# SERVERS (default 100), CPUS (cores of both programs, default 0-1), RUNS (per case and program,
# default 11), FIRST_PORT (default 20100, below the ephemeral range; SERVERS ports from there must
# be free).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-test}"
SERVERS="${SERVERS:-100}"
CPUS="${CPUS:-0-1}"
RUNS="${RUNS:-11}"
FIRST_PORT="${FIRST_PORT:-20100}"
WEBHOST="$BUILD/host/webhost"

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  echo "installing nginx" >&2
  sudo apt-get install -y --no-install-recommends nginx >/dev/null ||
    apt-get install -y --no-install-recommends nginx >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$WEBHOST" ] || cmake --build "$BUILD" --target webhost >/dev/null

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/docs" "$WORK/webhost" "$WORK/nginx/servers" "$WORK/nginx/logs"
echo hello >"$WORK/docs/index.html"
# webhost keeps its per-user registry and state here, not in the caller's home.
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"

# One file per server for each program.
for ((i = 0; i < SERVERS; i++)); do
  port=$((FIRST_PORT + i))
  cat >"$WORK/webhost/server$i.conf" <<CONF
VX.ServerName "bench $i"
Listen 127.0.0.1:$port
Documents "$WORK/docs"
DirectoryIndex index.html
CONF
  cat >"$WORK/nginx/servers/server$i.conf" <<CONF
server {
  listen 127.0.0.1:$port;
  server_name bench$i;
  root $WORK/docs;
  index index.html;
}
CONF
done
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/logs;
  include $WORK/nginx/servers/*.conf;
}
CONF

export WORK SERVERS CPUS RUNS WEBHOST NGINX FIRST_PORT
python3 - <<'PY'
import glob, os, signal, socket, statistics, subprocess, time

work, cpus, runs = os.environ["WORK"], os.environ["CPUS"], int(os.environ["RUNS"])
servers, first_port = int(os.environ["SERVERS"]), int(os.environ["FIRST_PORT"])
webhost, nginx = os.environ["WEBHOST"], os.environ["NGINX"]
files = sorted(glob.glob(f"{work}/webhost/*.conf"))
nginx_conf = f"{work}/nginx/nginx.conf"
pinned = ["taskset", "-c", cpus]

def timed(command):
    start = time.perf_counter()
    subprocess.run(pinned + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def all_ports_accept(process):
    for port in range(first_port, first_port + servers):
        while True:
            if process.poll() is not None:
                raise SystemExit(f"{process.args[3]} ended before port {port} listened")
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.0002)

def start(command, stop_signal):
    begin = time.perf_counter()
    process = subprocess.Popen(pinned + command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    all_ports_accept(process)
    elapsed = time.perf_counter() - begin
    process.send_signal(stop_signal)
    process.wait()
    return elapsed

def webhost_start():
    return start([webhost, "--no-register", "--no-certificate"] + files, signal.SIGTERM)

def nginx_start():
    return start([nginx, "-c", nginx_conf, "-g", "daemon off;"], signal.SIGQUIT)

cases = {
    "start": {"libwebhost": webhost_start, "nginx": nginx_start},
    "check": {"libwebhost": lambda: timed([webhost, "--check", "--no-certificate"] + files),
              "nginx": lambda: timed([nginx, "-t", "-c", nginx_conf])},
}
print(f"{servers} servers, cores {cpus}, median of {runs} alternating runs")
for case, programs in cases.items():
    times = {name: [] for name in programs}
    for _ in range(runs):
        for name, run in programs.items():
            times[name].append(run())
    medians = {name: statistics.median(values) * 1000 for name, values in times.items()}
    ratio = medians["libwebhost"] / medians["nginx"]
    print(f"{case:6} libwebhost {medians['libwebhost']:7.1f} ms   nginx {medians['nginx']:7.1f} ms"
          f"   ratio x{ratio:.2f}")
PY
