// webhost: hosts web servers from Appweb configuration files through libwebhost.so.
//
//   webhost examples/application-server.conf
//
// The program is an ordinary host of the library: it loads libwebhost.so with dlopen, makes
// sure the default certificate exists, starts one IWebServer per file, publishes the servers
// at the Service Locator, and then waits for signals: SIGHUP reloads the servers from their
// files, SIGUSR1 reopens the log, SIGINT and SIGTERM withdraw, stop and release them. Under
// systemd (Type=notify) it reports readiness, reloads and the stop.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "host/ConfigurationSummary.h"
#include "host/HostEnvironment.h"
#include "host/Options.h"
#include "host/PidFile.h"
#include "host/ScratchCertificate.h"
#include "host/ServerSet.h"
#include "host/ServiceNotifier.h"
#include "host/SignalWaiter.h"
#include "host/WebhostLibrary.h"

namespace {

// Exit codes, as a service manager or script sees them.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // a configuration or a server could not start
constexpr int kExitUsage = 2;      // the command line is wrong
constexpr int kExitNoLibrary = 3;  // libwebhost.so cannot be loaded

std::optional<webhost::WebhostLibrary> LoadLibrary(const webhost::Options& options) {
  std::string error;
  auto library = webhost::WebhostLibrary::Load(webhost::LibraryCandidates(options.library), &error);
  if (!library) {
    std::cerr << "webhost: cannot load libwebhost.so:" << error
              << "\nwebhost: build the project (scripts/test builds it), install it, or name the "
                 "library with --library PATH\n";
  }
  return library;
}

// A check writes nothing. Configurations whose HTTPS endpoints use the default pair before it
// exists are checked against a throwaway pair of the same kind, so that their TLS contexts are
// built as a start will build them. Every file is read by the library's engine, through one
// server object that never starts: one runtime for all of them, and no worker thread.
int CheckConfigurations(const webhost::Options& options) {
  const auto library = LoadLibrary(options);
  if (!library) return kExitNoLibrary;
  const std::unique_ptr<webhost::IWebServer, webhost::ReleaseServer> reading(library->NewServer());
  webhost::IConfigurationReader* reader = webhost::ReaderOf(*reading);
  if (reader == nullptr) {
    std::cerr << "webhost: " << library->path() << " cannot read configuration files\n";
    return kExitNoLibrary;
  }
  std::optional<webhost::ScratchCertificate> scratch;
  if (options.provisionCertificate && !webhost::DefaultCertificateExists(std::cout)) {
    std::string error;
    scratch = webhost::ScratchCertificate::Make(&error);
    if (!scratch) {
      std::cerr << "webhost: " << error << "\n";
      return kExitFailure;
    }
    setenv(webhost::kCertificatesVariable, scratch->folder().c_str(), 1);
  }
  bool allGood = true;
  std::vector<webhost::ServerSummary> good;
  for (const auto& config : options.configs) {
    const auto summary =
        webhost::InspectConfiguration(*reader, config, webhost::ServerHome(options.home, config));
    if (!summary) {
      std::cerr << "webhost: " << config << ": configuration has errors (see above)\n";
      allGood = false;
    } else if (const auto shared = webhost::SharedAddress(*summary, good)) {
      std::cerr << "webhost: " << config << ": listens on " << *shared
                << ": a start would fail with the address in use\n";
      allGood = false;
    } else {
      std::cout << "webhost: " << config << ": configuration of \"" << summary->name
                << "\" is good\n";
      good.push_back(*summary);
    }
  }
  return allGood ? kExitOk : kExitFailure;
}

// Answers signals until SIGINT or SIGTERM.
void HandleSignals(webhost::ServerSet& servers) {
  webhost::SignalWaiter& signals = webhost::HostSignals();
  for (auto signal = signals.Wait(); signal != webhost::HostSignal::kStop;
       signal = signals.Wait()) {
    if (signal == webhost::HostSignal::kReopenLogs) {
      if (servers.ReopenLogs(std::cerr)) std::cout << "webhost: SIGUSR1: log file reopened\n";
      std::cout.flush();
      continue;
    }
    webhost::NotifyServiceManager(webhost::ServiceState::kReloading);
    std::cout << "webhost: SIGHUP: reloading the servers from their files" << std::endl;
    servers.ReloadAll(std::cerr);
    servers.PrintStatus(std::cout);
    webhost::NotifyServiceManager(webhost::ServiceState::kReady);
  }
}

int Serve(const webhost::Options& options) {
  const auto library = LoadLibrary(options);
  if (!library) return kExitNoLibrary;
  if (options.provisionCertificate) {
    library->ProvisionDefaultCertificate();
    webhost::ReportDefaultCertificate(std::cout);
  }

  webhost::ServerSet servers(*library, options);
  if (!servers.StartAll(std::cerr)) return kExitFailure;
  // Written once every server listens, so whoever reads it may signal at once; a process that
  // cannot be found by it would leave its logs unrotated, so it does not run at all.
  std::string error;
  const auto pidFile =
      options.pidFile ? webhost::PidFile::Write(*options.pidFile, &error) : std::nullopt;
  if (options.pidFile && !pidFile) {
    std::cerr << "webhost: cannot write the pid file: " << error << "\n";
    servers.StopAll();
    return kExitFailure;
  }
  servers.PrintStatus(std::cout);
  webhost::NotifyServiceManager(webhost::ServiceState::kReady);

  HandleSignals(servers);
  webhost::NotifyServiceManager(webhost::ServiceState::kStopping);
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
  const auto registryMode =
      options.checkOnly ? webhost::RegistryMode::kReadOnly : webhost::RegistryMode::kMayWrite;
  if (!webhost::PrepareHostEnvironment(std::cout, std::cerr, registryMode)) return kExitFailure;
  if (options.checkOnly) return CheckConfigurations(options);
  webhost::RaiseDescriptorLimit();
  return Serve(options);
}
