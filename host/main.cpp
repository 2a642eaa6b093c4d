// webhost: hosts web servers from Appweb configuration files through libwebhost.so.
//
//   webhost examples/application-server.conf
//
// The program is an ordinary host of the library: it loads libwebhost.so with dlopen, makes
// sure the default certificate exists, starts one IWebServer per file, publishes the servers
// at the Service Locator, and then waits for signals: SIGHUP restarts the servers from their
// files, SIGINT and SIGTERM withdraw, stop and release them.
#include <cstdlib>
#include <iostream>

#include "host/ConfigurationSummary.h"
#include "host/HostEnvironment.h"
#include "host/Options.h"
#include "host/ServerSet.h"
#include "host/SignalWaiter.h"
#include "host/WebhostLibrary.h"

namespace {

// Exit codes, as a service manager or script sees them.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // a configuration or a server could not start
constexpr int kExitUsage = 2;      // the command line is wrong
constexpr int kExitNoLibrary = 3;  // libwebhost.so cannot be loaded

// A check provisions the default certificate first, as a start would: configurations whose
// HTTPS endpoints use it are then checked against what a start will find.
int CheckConfigurations(const webhost::Options& options) {
  if (options.provisionCertificate) {
    std::string error;
    const auto library =
        webhost::WebhostLibrary::Load(webhost::LibraryCandidates(options.library), &error);
    if (library) library->ProvisionDefaultCertificate();
  }
  bool allGood = true;
  for (const auto& config : options.configs) {
    const auto summary =
        webhost::InspectConfiguration(config, webhost::ServerHome(options.home, config));
    if (summary) {
      std::cout << "webhost: " << config << ": configuration of \"" << summary->name
                << "\" is good\n";
    } else {
      std::cerr << "webhost: " << config << ": configuration has errors (see above)\n";
      allGood = false;
    }
  }
  return allGood ? kExitOk : kExitFailure;
}

int Serve(const webhost::Options& options) {
  std::string error;
  const auto library =
      webhost::WebhostLibrary::Load(webhost::LibraryCandidates(options.library), &error);
  if (!library) {
    std::cerr << "webhost: cannot load libwebhost.so:" << error
              << "\nwebhost: build the project (scripts/test builds it), install it, or name the "
                 "library with --library PATH\n";
    return kExitNoLibrary;
  }
  if (options.provisionCertificate) {
    library->ProvisionDefaultCertificate();
    webhost::ReportDefaultCertificate(std::cout);
  }

  webhost::ServerSet servers(*library, options);
  if (!servers.StartAll(std::cerr)) return kExitFailure;
  servers.PrintStatus(std::cout);

  webhost::SignalWaiter& signals = webhost::HostSignals();
  while (signals.Wait() == webhost::HostSignal::kRestart) {
    std::cout << "webhost: SIGHUP: restarting the servers from their files\n";
    if (!servers.RestartAll(std::cerr)) return kExitFailure;
    servers.PrintStatus(std::cout);
  }
  std::cout << "webhost: stopping\n";
  servers.StopAll();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread of the library inherits the blocked mask.
  webhost::HostSignals();

  const auto parsed = webhost::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* usage = std::get_if<webhost::UsageError>(&parsed)) {
    std::cerr << "webhost: " << usage->message << "\nTry 'webhost --help'.\n";
    return kExitUsage;
  }
  const auto& options = std::get<webhost::Options>(parsed);
  if (options.help) {
    std::cout << webhost::UsageText();
    return kExitOk;
  }
  if (options.version) {
    std::cout << "webhost " << WEBHOST_VERSION << "\n";
    return kExitOk;
  }
  if (!webhost::PrepareHostEnvironment(std::cout, std::cerr)) return kExitFailure;
  if (options.checkOnly) return CheckConfigurations(options);
  return Serve(options);
}
