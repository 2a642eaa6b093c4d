#include "host/ServerSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace webhost {
namespace {

// Start failures are reported by the engine on standard error just before this line; the
// hint lists what usually causes them.
constexpr const char* kStartHint =
    "see the error above: a port in use (stop the other program, or pass --port), a "
    "configuration error (check with --check), or a file it names that cannot be read";

std::string PortList(const ServerSummary& summary, bool secure) {
  std::string list;
  for (const auto& endpoint : summary.endpoints) {
    if (endpoint.secure != secure) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(endpoint.port);
  }
  return list.empty() ? "-" : list;
}

// The library opens log files without creating them.
bool EnsureFileExists(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string ServerHome(const std::optional<std::string>& home, const std::string& config) {
  if (home) return std::filesystem::absolute(*home).lexically_normal().string();
  const auto dir = std::filesystem::absolute(config).parent_path();
  return dir.lexically_normal().string();
}

ServerSet::ServerSet(const WebhostLibrary& library, const Options& options)
    : library_(library), options_(options) {}

ServerSet::~ServerSet() {
  StopAll();
}

bool ServerSet::StartAll(std::ostream& err) {
  for (const auto& config : options_.configs) {
    Hosted hosted;
    hosted.config = std::filesystem::absolute(config).lexically_normal().string();
    hosted.home = ServerHome(options_.home, config);
    servers_.push_back(std::move(hosted));
  }
  for (size_t i = 0; i < servers_.size(); ++i) {
    if (!StartOne(servers_[i], i == 0, err)) {
      StopAll();
      return false;
    }
  }
  return true;
}

bool ServerSet::StartOne(Hosted& hosted, bool first, std::ostream& err) {
  hosted.server.reset(library_.NewServer());
  if (!StartServer(hosted, first, err)) return false;
  if (options_.registerServers) hosted.server->RegisterWithServiceLocator();
  return true;
}

bool ServerSet::StartServer(Hosted& hosted, bool first, std::ostream& err) {
  if (hosted.server->Start(hosted.home.c_str(), hosted.config.c_str(), 0) != 0) {
    err << "webhost: could not start the server of " << hosted.config << ": " << kStartHint << "\n";
    return false;
  }
  if (first && !ApplyOverrides(hosted, err)) return false;
  // The start read the file; what it made of it comes from the running server (after --port).
  auto summary = DescribeServer(*hosted.server);
  if (!summary) {
    err << "webhost: " << library_.path() << " cannot describe the server of " << hosted.config
        << "\n";
    return false;
  }
  hosted.summary = std::move(*summary);
  return true;
}

void ServerSet::Withdraw(IWebServer& server) const {
  if (options_.registerServers && server.IsRunning()) server.UnregisterFromServiceLocator();
  server.Stop();
}

bool ServerSet::ReloadOne(Hosted& hosted, bool first, std::ostream& err) {
  // The whole file is read as a start reads it (TLS contexts and addresses included) before
  // the running server is touched.
  Hosted replacement{hosted.config, hosted.home, {}, ServerHandle(library_.NewServer())};
  IConfigurationReader* reader = ReaderOf(*replacement.server);
  if (!reader || !InspectConfiguration(*reader, hosted.config, hosted.home)) {
    err << "webhost: " << hosted.config
        << ": not reloaded, the file has errors (see above); its server keeps running as it was\n";
    return false;
  }
  // A start of the file a server runs replaces that server: the new one takes the listening
  // sockets of the old one's addresses over while the old one still listens, so no connection
  // is refused; the old one then stops with the usual wait for its requests in flight.
  if (!StartServer(replacement, first, err)) {
    err << "webhost: " << hosted.config << ": not reloaded; its server keeps running as it was\n";
    replacement.server->Stop();
    return false;
  }
  // Both servers carry the same name at the Service Locator: the old entries go first.
  if (hosted.server && options_.registerServers && hosted.server->IsRunning()) {
    hosted.server->UnregisterFromServiceLocator();
  }
  if (options_.registerServers) replacement.server->RegisterWithServiceLocator();
  if (hosted.server) hosted.server->Stop();
  // The replacement is held before the old server is released: the last release would end the
  // library's runtime.
  std::swap(hosted, replacement);
  return true;
}

bool ServerSet::ApplyOverrides(Hosted& hosted, std::ostream& err) {
  IWebServer& server = *hosted.server;
  if (options_.logFile) {
    std::string error;
    if (!EnsureFileExists(*options_.logFile, &error) ||
        server.SetLogFile(options_.logFile->c_str()) != 0) {
      err << "webhost: cannot log to " << *options_.logFile << ": "
          << (error.empty() ? "the file cannot be opened for appending" : error) << "\n";
      return false;
    }
  }
  if (options_.docs) {
    const auto docs = std::filesystem::absolute(*options_.docs).lexically_normal().string();
    std::error_code ec;
    if (!std::filesystem::is_directory(docs, ec)) {
      err << "webhost: --docs " << *options_.docs << " is not a folder\n";
      return false;
    }
    if (server.SetDocumentRoot(docs.c_str()) != 0) {
      err << "webhost: the server of " << hosted.config << " has no route to serve " << docs
          << " from\n";
      return false;
    }
  }
  if (options_.port) {
    const int result = server.SetPort(*options_.port);
    if (result != 0) {
      err << "webhost: cannot listen on port " << *options_.port << " (error " << result
          << "): the port is in use or not allowed; choose another with --port\n";
      return false;
    }
  }
  return true;
}

size_t ServerSet::ReloadAll(std::ostream& err) {
  size_t reloaded = 0;
  for (size_t i = 0; i < servers_.size(); ++i) {
    if (ReloadOne(servers_[i], i == 0, err)) ++reloaded;
  }
  return reloaded;
}

bool ServerSet::ReopenLogs(std::ostream& err) {
  if (servers_.empty() || !servers_.front().server) return true;
  IWebServer& server = *servers_.front().server;
  char path[4096] = "";
  // Empty when logging is off: nothing to reopen then.
  if (server.GetLogFile(path, sizeof path, nullptr) != 0) {
    err << "webhost: SIGUSR1: cannot tell which log file is open\n";
    return false;
  }
  const std::string current = path;
  if (current.empty()) return true;
  // Naming the current log reopens the access logs too, also when the log is a standard stream
  // (which itself needs no reopening).
  const bool standardStream = current == "stdout" || current == "stderr";
  std::string error;
  if ((!standardStream && !EnsureFileExists(current, &error)) ||
      server.SetLogFile(current.c_str()) != 0) {
    err << "webhost: SIGUSR1: cannot reopen the log " << current << ": "
        << (error.empty() ? "the file cannot be opened for appending" : error) << "\n";
    return false;
  }
  return true;
}

void ServerSet::StopAll() {
  // Released in reverse order; the last release also ends the library's runtime.
  while (!servers_.empty()) {
    Hosted& hosted = servers_.back();
    if (hosted.server) Withdraw(*hosted.server);
    servers_.pop_back();
  }
}

void ServerSet::PrintStatus(std::ostream& out) const {
  for (const auto& hosted : servers_) {
    if (!hosted.server->IsRunning()) {
      out << "webhost: \"" << hosted.summary.name << "\" from " << hosted.config
          << ": not running\n";
      continue;
    }
    char docs[4096] = "";
    if (hosted.server->GetDocumentRoot(docs, sizeof docs) != 0) docs[0] = '\0';
    out << "webhost: \"" << hosted.summary.name << "\" from " << hosted.config << ": http "
        << PortList(hosted.summary, false) << ", https " << PortList(hosted.summary, true)
        << ", documents " << (docs[0] ? docs : "-") << "\n";
  }
  out.flush();
}

}  // namespace webhost
