// Trace lines from several threads at once through one logger into the real engine's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::traceengine {
namespace {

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
    SetTraceLogger(nullptr);
  }

  const std::regex kLine(
      R"(^\S+ t=([0-9A-F]+) \| libwebhost \| Entry \| Worker::run \| (In|Out|writer (\d+) line (\d+))$)");
  const std::regex kDropped(
      R"(^\S+ vx_traceengine: (\d+) trace line\(s\) dropped: no free record$)");
  std::map<int, std::set<std::string>> thread_ids_of_writer;
  long lines = 0;
  long dropped = 0;
  for (const std::string& line : testing::ReadLines(install / "trace.log")) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      ++lines;
      if (match[3].matched) thread_ids_of_writer[std::stoi(match[3])].insert(match[1]);
    } else if (std::regex_match(line, match, kDropped)) {
      dropped += std::stol(match[1]);
    } else {
      ADD_FAILURE() << "torn line: " << line;
    }
  }
  // "In", the message and "Out" for every iteration.
  EXPECT_EQ(lines + dropped, 3L * kThreads * kLinesPerThread);
  EXPECT_GT(lines, 0);
  std::set<std::string> all_ids;
  for (const auto& [writer, ids] : thread_ids_of_writer) {
    EXPECT_EQ(ids.size(), 1u) << "writer " << writer << " under several thread ids";
    all_ids.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all_ids.size(), thread_ids_of_writer.size());
}

}  // namespace
}  // namespace vx::traceengine
