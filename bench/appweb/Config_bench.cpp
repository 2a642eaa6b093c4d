// Parsing a configuration of 1,000 lines into a fresh server.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appweb/appweb.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"

namespace {

namespace fs = std::filesystem;

// 1,000 lines: server settings, limits, 40 routes of 20 lines each, virtual hosts.
std::string thousandLines() {
  std::string text =
      "# generated\nDocuments web\nDirectoryIndex index.html default.html\nListen 127.0.0.1:0\n"
      "LimitRequestBody 10MB\nLimitRequestHeader 32K\nLimitUri 8K\nRequestTimeout 2mins\n"
      "InactivityTimeout 30secs\nAddType text/x-custom .cst\n";
  // Counts the newlines written so far; the ten settings above are ten lines.
  int lines = 10;
  // The bound leaves at least six lines for what follows the routes. Each pass adds 20, so the
  // last one starts at 970 (r = 48) and leaves the count at 990.
  for (int r = 0; lines + 20 <= 1000 - 6; ++r) {
    std::string n = std::to_string(r);
    text += "<Route /area" + n + "/>\n";
    text += "  Documents area" + n + "\n  Prefix /area" + n + "\n  Methods GET HEAD POST\n";
    text += "  SetHandler fileHandler\n  AddHandler dirHandler .dir\n  DirectoryIndex main.html\n";
    text += "  Header set X-Area \"" + n + "\"\n  Header remove X-Powered-By\n";
    text += "  ErrorDocument 404 /errors/404.html\n  Redirect 301 /area" + n + "/old /area" + n +
            "/new\n";
    text +=
        "  Alias /area" + n + "/icons/ icons\n  AddType application/x-area" + n + " .a" + n + "\n";
    text += "  LimitRequestBody 1MB\n  RequestTimeout 30secs\n  # comment line\n";
    text += "  <If sslModule>\n    DirectoryIndex secure.html\n  </If>\n";
    text += "</Route>\n";
    lines += 20;
  }
  text += "<VirtualHost *:0>\n  ServerName www.example.com\n  Documents vhost\n</VirtualHost>\n";
  lines += 4;
  while (lines++ < 1000) text += "# padding\n";
  return text;
}

void BM_ParseThousandLines(benchmark::State& state) {
  fs::path path =
      fs::temp_directory_path() / ("appweb-bench-" + std::to_string(::getpid()) + ".conf");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is parsed.
  std::ofstream(path) << thousandLines();
  mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD);
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  std::string dir = path.parent_path().string();
  for (auto _ : state) {
    // Creating the server is timed along with the parse.
    MaServer* server = maCreateServer(appweb, "bench");
    if (maConfigureServer(server, path.c_str(), dir.c_str(), nullptr, nullptr, 0) != 0) {
      state.SkipWithError("configuration failed");
      break;
    }
    // Teardown is left out of the measured time, yet runs every iteration so that servers do not
    // pile up.
    state.PauseTiming();
    mprRemoveItem(appweb->servers, server);
    // Takes the first item anew each time; the loop ends only because detaching an endpoint
    // removes it from this list.
    while (auto* endpoint = static_cast<HttpEndpoint*>(mprGetFirstItem(server->endpoints))) {
      appweb::DetachEndpoint(endpoint);
    }
    appweb::ReclaimServers(appweb);
    state.ResumeTiming();
  }
  mprDestroy(0);
  fs::remove(path);
  // Counts lines as items, so the reported rate is lines per second while the time is per whole
  // file.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseThousandLines)->Unit(benchmark::kMicrosecond);

}  // namespace
