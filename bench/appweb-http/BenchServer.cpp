// Serves a folder through the engine's public API, the way a host embeds it, until SIGINT or
// SIGTERM. run.sh starts it next to nginx and loads both with wrk.
//
//   bench_appweb_http_server --docs DIR --port N --workers N [--tls-port N --cert F --key F]
//
// Prints "ready <http port> [<https port>]" on stdout once listening.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "appweb/appweb.h"

namespace {

struct Options {
  std::string docs;
  int port = 8080;
  int workers = 4;
  int tlsPort = 0;
  std::string cert;
  std::string key;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--docs") {
      options.docs = value;
    } else if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--workers") {
      options.workers = std::atoi(value.c_str());
    } else if (flag == "--tls-port") {
      options.tlsPort = std::atoi(value.c_str());
    } else if (flag == "--cert") {
      options.cert = value;
    } else if (flag == "--key") {
      options.key = value;
    } else {
      return false;
    }
  }
  return !options.docs.empty();
}

// The configuration a host would write: one plain endpoint, optionally one secure endpoint,
// generous limits so that the load generator, not a limit, decides the numbers.
std::string Config(const Options& o) {
  std::string text = "Listen 127.0.0.1:" + std::to_string(o.port) + "\n";
  text += "Documents \"" + o.docs + "\"\n";
  text += "LimitWorkers " + std::to_string(o.workers) + "\n";
  text += "LimitKeepAlive unlimited\nLimitConnections 20000\nLimitClients 20000\n";
  // Content codings only where the compression cases ask for them: the other cases pay nothing.
  text += "<Route /static/>\n  Map compressed\n</Route>\n";
  text += "<Route /fly/>\n  Compress gzip 6\n</Route>\n";
  if (o.tlsPort > 0) {
    text += "ListenSecure 127.0.0.1:" + std::to_string(o.tlsPort) + "\n";
    text += "SSLCertificateFile \"" + o.cert + "\"\nSSLCertificateKeyFile \"" + o.key + "\"\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --docs DIR [--port N] [--workers N] [--tls-port N --cert F --key F]\n",
                 argv[0]);
    return 2;
  }
  // Signals go to a watcher thread, which asks the runtime to stop; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (mprCreate(argc, argv, MPR_USER_EVENTS_THREAD) == nullptr || mprStart() < 0) return 1;
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  char configPath[] = "/tmp/bench_appweb_XXXXXX";
  int fd = mkstemp(configPath);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(configPath) << Config(options);
  MaServer* server = maCreateServer(appweb, "bench");
  int rc = maConfigureServer(server, configPath, options.docs.c_str(), nullptr, nullptr, 0);
  unlink(configPath);
  if (rc < 0 || maStartServer(server) < 0) {
    mprDestroy(MPR_EXIT_NORMAL);
    return 1;
  }
  std::printf("ready %d", options.port);
  if (options.tlsPort > 0) std::printf(" %d", options.tlsPort);
  std::printf("\n");
  std::fflush(stdout);

  std::thread watcher([signals] {
    int received = 0;
    sigwait(&signals, &received);
    mprTerminate(MPR_EXIT_NORMAL, 0);
  });
  mprServiceEvents(-1, 0);
  watcher.join();
  mprDestroy(MPR_EXIT_NORMAL);
  return 0;
}
