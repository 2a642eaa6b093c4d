#include "webserver/internal/KDAppwebInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "tests/webserver/support/WebServerTestSupport.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::webserver::testing::TempDir;
using vx::webserver::testing::WriteFile;

constexpr int kThreads = 6;
constexpr int kRounds = 60;
constexpr int kRoundsBetweenMeetings = 3;

// Each thread makes objects, starts them (bare or from its own configuration), queries and
// changes them, stops and releases them. Every few rounds all threads meet once their objects
// are gone: the last Release must have ended the runtime, and the next Start brings it back.
// Between the meetings the last Release races with the other threads' new objects.
TEST(KDAppwebInterfaceStress, ConcurrentLifecyclesNeverDeadlockOrLoseState) {
  TempDir dir;
  std::atomic<int> started{0};
  std::atomic<int> failures{0};
  std::atomic<int> meetings{0};
  std::barrier meet(kThreads, [&]() noexcept {
    meetings++;
    if (CurrentInstanceCount() != 0 || HasRuntimeThread()) failures++;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string config = dir / ("server" + std::to_string(t) + ".conf");
      // One object's life; false at the first wrong answer.
      auto lifecycle = [&](int round) {
        // Port 0: the kernel picks a free port when the server listens, so no other thread or
        // process can take it between choosing and binding.
        WriteFile(config, "Listen 127.0.0.1:0\nDocuments \"" + dir.path() + "\"\n");
        bool bare = (round + t) % 3 == 0;
        auto* server = new KDAppwebInterface();
        bool ok = server->Start(dir.path().c_str(), bare ? "" : config.c_str(), 0) == 0;
        if (ok) started++;
        const uint16_t port = ok ? server->GetPort() : 0;
        ok = ok && server->IsRunning() && (bare ? port == 65535 : port != 0 && port != 65535);
        if (ok && !bare) {
          char root[512];
          ok = server->SetEndpointLimit(1000 + round) == 0 &&
               server->GetEndpointLimit() == 1000 + round &&
               server->GetDocumentRoot(root, sizeof root) == 0 && dir.path() == root;
        }
        bool enabled = false;
        ok = ok && server->GetLogFile(nullptr, 0, &enabled) == 0 && enabled;
        if (ok && round % 2 == 0) {
          server->Stop();
          ok = !server->IsRunning() && server->GetPort() == 0;
        }
        server->Release();
        return ok;
      };
      for (int round = 0; round < kRounds; ++round) {
        if (!lifecycle(round)) failures++;
        if (round % kRoundsBetweenMeetings == 0) meet.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(started, kThreads * kRounds);
  EXPECT_EQ(meetings, (kRounds + kRoundsBetweenMeetings - 1) / kRoundsBetweenMeetings);
  EXPECT_EQ(CurrentInstanceCount(), 0);
  EXPECT_FALSE(HasRuntimeThread());
}

}  // namespace
}  // namespace vx::webserver::internal
