#include "certificates/DefaultCertCreator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/certificates/support/ProvisioningFixture.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::certificates {
namespace {

class ProvisioningThreadsTest : public testing::ProvisioningFixture {};

// Runs share the process-wide logger slot, so overlapping calls must take turns: exactly one
// makes the pair and every other one finds it.
TEST_F(ProvisioningThreadsTest, OverlappingCallsTakeTurns) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([] { createDefaultSelfSignedCertificateIfNeeded(); });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(vx::traceengine::GetTraceLogger(), nullptr);
  int created = 0;
  int found = 0;
  int constructors = 0;
  for (const std::string& line : LinesOf("DefaultCertCreator::DefaultCertCreator")) {
    created += line == "Creation succeeded for default certificate";
    found += line == "Default certificate already existed";
    constructors += line == "In";
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(found, kThreads - 1);
  EXPECT_EQ(constructors, kThreads);
  EXPECT_NE(testing::ReadCertificate(CertificateFile()), nullptr);
  EXPECT_NE(testing::ReadPrivateKey(KeyFile()), nullptr);
}

}  // namespace
}  // namespace vx::certificates
