#include "webserver/internal/KDAppwebInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/webserver/support/WebServerTestSupport.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::webserver::testing::TempDir;
using vx::webserver::testing::UnusedPort;
using vx::webserver::testing::WriteFile;

constexpr int kThreads = 6;
constexpr int kRounds = 60;

// Each thread makes objects, starts them (bare or from its own configuration), queries and
// changes them, stops and releases them. Whenever all threads happen to be between objects the
// runtime ends and the next Start brings it back.
TEST(KDAppwebInterfaceStress, ConcurrentLifecyclesNeverDeadlockOrLoseState) {
  TempDir dir;
  std::atomic<int> started{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string config = dir / ("server" + std::to_string(t) + ".conf");
      for (int round = 0; round < kRounds; ++round) {
        // A fresh port each round: a port just closed may still be held for a moment.
        uint16_t port = UnusedPort();
        WriteFile(config, "Listen 127.0.0.1:" + std::to_string(port) + "\nDocuments \"" +
                              dir.path() + "\"\n");
        auto* server = new KDAppwebInterface();
        bool bare = (round + t) % 3 == 0;
        if (server->Start(dir.path().c_str(), bare ? "" : config.c_str(), 0) != 0) {
          failures++;
          server->Release();
          continue;
        }
        started++;
        if (!server->IsRunning()) failures++;
        if (server->GetPort() != (bare ? 65535 : port)) failures++;
        if (!bare) {
          if (server->SetEndpointLimit(1000 + round) != 0) failures++;
          if (server->GetEndpointLimit() != 1000 + round) failures++;
          char root[512];
          if (server->GetDocumentRoot(root, sizeof root) != 0 || dir.path() != root) failures++;
        }
        bool enabled = false;
        if (server->GetLogFile(nullptr, 0, &enabled) != 0) failures++;
        if (round % 2 == 0) {
          server->Stop();
          if (server->IsRunning() || server->GetPort() != 0) failures++;
        }
        server->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(started, kThreads * kRounds);
  EXPECT_EQ(CurrentInstanceCount(), 0);
  EXPECT_FALSE(HasRuntimeThread());
}

}  // namespace
}  // namespace vx::webserver::internal
