// Many writers at once against one engine core: every line is written whole or counted as
// dropped, never lost or torn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/traceengine/TraceEngine.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"

namespace vx::traceengine::engine {
namespace {

using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;

TEST(TraceEngineThreadingTest, ConcurrentWritersLoseNothingUncounted) {
  TempFolder temp;
  const std::filesystem::path config = temp.MakeFolder("config");
  RegistryContent content;
  content["TraceEngine"] = {{"configDir", config.string()}};
  const ScopedRegistry registry(temp.Path(), content);

  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 2000;
  {
    // The inner scope ends the engine before trace.log is read, so that whatever its writer still
    // holds is in the file by then.
    TraceEngine engine;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&engine, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          // An empty pool gives null, and the thread reports the loss and goes on with its next
          // line, which keeps the final sum exact.
          TraceRecord* record = engine.AcquireRecord();
          if (record == nullptr) {
            engine.RecordUnavailable();
            continue;
          }
          const int length =
              std::snprintf(record->text, sizeof record->text, "writer %d line %d %s", t, i,
                            std::string(80, 'x').c_str());
          record->used = length + 1;
          engine.SubmitRecord(record);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  std::map<int, int> last_line_of_writer;
  long written = 0;
  long dropped = 0;
  for (const std::string& text : testing::EngineTexts(config / "trace.log")) {
    int writer = 0;
    int number = 0;
    int end = 0;
    long count = 0;
    // sscanf does not count %n in its result, hence 2 for the two numbers. It stores where the
    // filler starts, and comparing all 80 x's finds a cut or mixed line.
    if (std::sscanf(text.c_str(), "writer %d line %d %n", &writer, &number, &end) == 2 &&
        text.substr(static_cast<std::size_t>(end)) == std::string(80, 'x')) {
      // Each writer's lines keep their order.
      auto [it, inserted] = last_line_of_writer.emplace(writer, number);
      // Gaps are allowed, since dropped lines leave their numbers out; a repeated or smaller
      // number is not.
      if (!inserted) {
        EXPECT_LT(it->second, number) << text;
        it->second = number;
      }
      ++written;
    } else if (std::sscanf(text.c_str(),
                           "vx_traceengine: %ld trace line(s) dropped: no free record%n", &count,
                           &end) == 1 &&
               static_cast<std::size_t>(end) == text.size()) {
      dropped += count;
    } else {
      ADD_FAILURE() << "torn or foreign line: " << text;
    }
  }
  // 8 writers with 2000 lines each must account for 16000 lines.
  EXPECT_EQ(written + dropped, static_cast<long>(kThreads) * kLinesPerThread);
  // Without this, a run that dropped everything would pass.
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace vx::traceengine::engine
