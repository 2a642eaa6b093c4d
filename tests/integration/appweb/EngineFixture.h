#pragma once

#include <gtest/gtest.h>

#include <string>

#include "appweb/appweb.h"

namespace appweb::testing {

// A runtime with one Appweb instance and a scratch folder, made for each test and destroyed
// after it. The test thread is the runtime's main thread.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `text` to `relative` below the scratch folder (creating folders) and returns the path.
  std::string WriteFile(const std::string& relative, const std::string& text);
  // Configures a new server from `config` (written to a file) and starts it: the results of
  // maConfigureServer and maStartServer must be `configureRc` and `startRc`.
  MaServer* StartServer(const std::string& config, int startRc = 0, int configureRc = 0);
  static HttpEndpoint* Endpoint(MaServer* server, int index = 0);
  static int Port(MaServer* server, int index = 0) { return Endpoint(server, index)->port; }
  // Everything logged since the fixture started.
  std::string Log() const;

  std::string dir_;
  std::string docs_;
  MaAppweb* appweb_ = nullptr;
  int servers_ = 0;
};

// Entries of a /proc folder such as /proc/self/fd (descriptors) or /proc/self/task (threads).
int CountEntries(const char* folder);

}  // namespace appweb::testing
