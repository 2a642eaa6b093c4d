// Trace lines from several threads at once through one logger into the real engine's file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::traceengine {
namespace {

// Eight threads share one logger and run 500 rounds each, and each round yields an "In" line, a
// message and an "Out" line. The logger is destroyed at the end of the inner block, before the
// output file is read, so the engine has finished its lines by then. The reading loop sorts each
// text into a whole trace line or the engine's own report of dropped lines, and fails on anything
// else. Written and dropped lines together must come to 3 * 8 * 500 = 12000.
TEST(TraceLoggingThreadsTest, EveryLineArrivesWholeOrIsCountedAsDropped) {
  testing::TempFolder temp;
  const std::filesystem::path install = temp.Path() / "install";
  testing::InstallEngineCopy(TRACE_ENGINE_MODULE, install);
  testing::WriteFile(install / "libwebhost.cfg", "Entry : 6 : yes\n");
  testing::RegistryContent content;
  content["Common\\Installer"] = {{"VXSHAREDDIR64", temp.MakeFolder("shared").string()}};
  content["TraceEngine"] = {{"installDir", install.string()}};
  const testing::ScopedRegistry registry(temp.Path(), content);

  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 500;
  {
    auto logger = std::make_unique<MyTraceLogger>("libwebhost", false);
    ASSERT_TRUE(logger->IsReady());
    SetTraceLogger(logger.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          TraceFunctionScope scope("Worker::run", kFunctionScopeLevel);
          TraceMessage(GetTraceLogger(), 6, "Worker::run", "writer %d line %d", t, i);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // The global pointer is cleared after the join and before the logger dies at the end of the
    // block, so GetTraceLogger can't hand out a deleted object.
    SetTraceLogger(nullptr);
  }

  std::map<int, std::set<std::string>> thread_ids_of_writer;
  long lines = 0;
  long dropped = 0;
  const std::string fixed = " | libwebhost | Entry | Worker::run | ";
  for (const std::string& text : testing::EngineTexts(install / "trace.log")) {
    long count = 0;
    int end = 0;
    const std::size_t bar = text.find(fixed);
    if (text.rfind("t=", 0) == 0 && bar != std::string::npos) {
      // The id lies between "t=" and the separator, hence the length bar - 2: "t=1A2F |
      // libwebhost" has bar at 6 and gives the four characters "1A2F".
      const std::string id = text.substr(2, bar - 2);
      const std::string message = text.substr(bar + fixed.size());
      int writer = 0;
      int number = 0;
      EXPECT_FALSE(id.empty());
      EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
      if (std::sscanf(message.c_str(), "writer %d line %d%n", &writer, &number, &end) == 2 &&
          static_cast<std::size_t>(end) == message.size()) {
        thread_ids_of_writer[writer].insert(id);
      } else {
        EXPECT_TRUE(message == "In" || message == "Out") << text;
      }
      ++lines;
    } else if (std::sscanf(text.c_str(),
                           "vx_traceengine: %ld trace line(s) dropped: no free record%n", &count,
                           &end) == 1 &&
               static_cast<std::size_t>(end) == text.size()) {
      dropped += count;
    } else {
      ADD_FAILURE() << "torn line: " << text;
    }
  }
  // "In", the message and "Out" for every iteration.
  EXPECT_EQ(lines + dropped, 3L * kThreads * kLinesPerThread);
  // If every line were dropped the sum above would still hold, so at least one has to arrive.
  EXPECT_GT(lines, 0);
  std::set<std::string> all_ids;
  for (const auto& [writer, ids] : thread_ids_of_writer) {
    EXPECT_EQ(ids.size(), 1u) << "writer " << writer << " under several thread ids";
    all_ids.insert(ids.begin(), ids.end());
  }
  // Two writers under one id would make the union smaller than the number of writers. A writer
  // whose messages were all dropped is missing from both sides.
  EXPECT_EQ(all_ids.size(), thread_ids_of_writer.size());
}

}  // namespace
}  // namespace vx::traceengine
