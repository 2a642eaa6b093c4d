#include "host/ConfigurationSummary.h"

#include <filesystem>

namespace webhost {
namespace {

// Collects what the reader tells into a summary.
class SummarySink final : public vx::webserver::IServerDescriptionSink {
 public:
  void Name(const char* name) override { summary_.name = name; }
  void Endpoint(const char* address, int32_t port, bool secure) override {
    summary_.endpoints.push_back({address, port, secure});
  }
  ServerSummary& summary() { return summary_; }

 private:
  ServerSummary summary_;
};

bool EveryAddress(const std::string& address) {
  return address.empty() || address == "*" || address == "0.0.0.0" || address == "::";
}

bool Overlap(const EndpointSummary& a, const EndpointSummary& b) {
  if (a.port == 0 || a.port != b.port) return false;
  return a.address == b.address || EveryAddress(a.address) || EveryAddress(b.address);
}

std::string AddressText(const EndpointSummary& endpoint) {
  const bool v6 = endpoint.address.find(':') != std::string::npos;
  const std::string host = endpoint.address.empty() ? "*" : endpoint.address;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port);
}

}  // namespace

IConfigurationReader* ReaderOf(IWebServer& server) {
  return dynamic_cast<IConfigurationReader*>(&server);
}

std::optional<ServerSummary> InspectConfiguration(IConfigurationReader& reader,
                                                  const std::string& configFile,
                                                  const std::string& home) {
  // Absolute, as a start is given it: messages then name the same paths a start names.
  const std::string configPath = std::filesystem::absolute(configFile).lexically_normal().string();
  SummarySink sink;
  if (reader.Check(home.c_str(), configPath.c_str(), &sink) != 0) return std::nullopt;
  return std::move(sink.summary());
}

std::optional<ServerSummary> DescribeServer(IWebServer& server) {
  IConfigurationReader* reader = ReaderOf(server);
  SummarySink sink;
  if (reader == nullptr || reader->Describe(&sink) != 0) return std::nullopt;
  return std::move(sink.summary());
}

std::optional<std::string> SharedAddress(const ServerSummary& server,
                                         const std::vector<ServerSummary>& earlier) {
  for (const auto& mine : server.endpoints) {
    for (const auto& other : earlier) {
      for (const auto& theirs : other.endpoints) {
        if (Overlap(mine, theirs)) {
          return AddressText(mine) + " (\"" + other.name + "\" listens on " + AddressText(theirs) +
                 ")";
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace webhost
