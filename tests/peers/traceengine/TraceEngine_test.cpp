/*
 * Drives a real TraceEngine against a temporary configuration folder and checks what ends up in
 * its output. A record goes from AcquireRecord through Fill to SubmitRecord; the engine's writer
 * then puts it in the file and gives the record back to the pool. The engine lives in an inner
 * scope, because its destruction completes the output that the test reads afterwards. Settings
 * come from a file in the same folder, read at construction and again on Refresh.
 */
#include "peers/traceengine/TraceEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/traceengine/support/TraceTestEnvironment.h"

namespace vx::traceengine::engine {
namespace {

namespace fs = std::filesystem;
using testing::ReadLines;
using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;
using testing::WriteFile;

// The field used counts the terminator as well, so a text of 5 characters gives 6. The caller must
// pass text that fits the record with its terminator.
void Fill(TraceRecord* record, const std::string& text) {
  std::memcpy(record->text, text.c_str(), text.size() + 1);
  record->used = static_cast<std::int32_t>(text.size() + 1);
}

// An engine core whose configuration folder is a temporary one (registry "configDir").
class TraceEngineTest : public ::testing::Test {
 protected:
  TraceEngineTest() {
    RegistryContent content;
    content["TraceEngine"] = {{"configDir", config_.string()}};
    // The registry content names config_, so it is built in the body, after the folders exist.
    registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
  }

  void WriteSettings(const std::string& text) { WriteFile(config_ / kSettingsFileName, text); }

  TempFolder temp_;
  // Its initializer uses temp_, so it must stay declared below it.
  fs::path config_ = temp_.MakeFolder("config");
  std::unique_ptr<ScopedRegistry> registry_;
};

TEST_F(TraceEngineTest, WritesEachRecordAsOneTimestampedLine) {
  {
    TraceEngine engine;
    EXPECT_EQ(engine.ConfigurationDirectory(), config_.string());
    EXPECT_TRUE(engine.IncludeTagNames());

    TraceRecord* plain = engine.AcquireRecord();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->used, 0);
    Fill(plain, "t=1F | libwebhost | F | hello");
    engine.SubmitRecord(plain);

    TraceRecord* broken = engine.AcquireRecord();
    // Each CR and LF becomes one space, which keeps a record on one line; the CR LF pair therefore
    // leaves two spaces before "third".
    Fill(broken, "first\nsecond\r\nthird");
    engine.SubmitRecord(broken);

    // A full record without a terminator, as the logger leaves it when it cuts a line.
    TraceRecord* full = engine.AcquireRecord();
    std::memset(full->text, 'f', sizeof full->text);
    // All 512 characters are text here, and the last one must not be taken for a terminator and
    // lost.
    full->used = kTraceRecordTextSize;
    engine.SubmitRecord(full);
  }
  EXPECT_EQ(testing::EngineTexts(config_ / "trace.log"),
            (std::vector<std::string>{"t=1F | libwebhost | F | hello", "first second  third",
                                      std::string(512, 'f')}));
}

TEST_F(TraceEngineTest, PoolRunsDryAndTheDroppedLinesAreCounted) {
  {
    TraceEngine engine;
    std::vector<TraceRecord*> records;
    for (std::uint32_t i = 0; i < kRecordPoolSize; ++i) {
      records.push_back(engine.AcquireRecord());
      ASSERT_NE(records.back(), nullptr) << i;
    }
    // A set drops duplicates, so an equal size proves that no record was handed out twice.
    EXPECT_EQ(std::set<TraceRecord*>(records.begin(), records.end()).size(), kRecordPoolSize);
    EXPECT_EQ(engine.AcquireRecord(), nullptr);
    // The engine counts what callers report: the failed AcquireRecord above adds nothing, so the
    // note says 3.
    for (int i = 0; i < 3; ++i) engine.RecordUnavailable();
    for (std::size_t i = 0; i < records.size(); ++i) {
      Fill(records[i], "line " + std::to_string(i));
      engine.SubmitRecord(records[i]);
    }
  }
  std::vector<std::string> texts = testing::EngineTexts(config_ / "trace.log");
  ASSERT_EQ(texts.size(), kRecordPoolSize + 1);
  // The count follows the first batch that gave records back, wherever the writer cut it.
  const auto note = std::find(texts.begin(), texts.end(),
                              "vx_traceengine: 3 trace line(s) dropped: no free record");
  ASSERT_NE(note, texts.end());
  EXPECT_NE(note, texts.begin());
  // With the note taken out, the rest must be in the order of submission.
  texts.erase(note);
  for (std::uint32_t i = 0; i < kRecordPoolSize; ++i) {
    EXPECT_EQ(texts[i], "line " + std::to_string(i));
  }
}

TEST_F(TraceEngineTest, RecordsComeBackAfterTheWriterHasThem) {
  {
    TraceEngine engine;
    // Far more lines than the pool holds, one at a time: each record is reused.
    int written = 0;
    for (int i = 0; i < 3 * static_cast<int>(kRecordPoolSize); ++i) {
      TraceRecord* record = nullptr;
      while ((record = engine.AcquireRecord()) == nullptr) std::this_thread::yield();
      Fill(record, "n");
      engine.SubmitRecord(record);
      ++written;
    }
    EXPECT_EQ(written, 3 * static_cast<int>(kRecordPoolSize));
  }
  EXPECT_EQ(ReadLines(config_ / "trace.log").size(), 3 * kRecordPoolSize);
}

TEST_F(TraceEngineTest, IgnoresRecordsItDidNotHandOut) {
  {
    TraceEngine engine;
    // A record on the stack is not from the pool, so submitting it must do nothing, just like
    // null.
    TraceRecord foreign{};
    Fill(&foreign, "foreign");
    engine.SubmitRecord(&foreign);
    engine.SubmitRecord(nullptr);
    TraceRecord* record = engine.AcquireRecord();
    Fill(record, "once");
    engine.SubmitRecord(record);
    // The caller no longer holds the record at the second call, which must not write the line
    // again.
    engine.SubmitRecord(record);
  }
  EXPECT_EQ(testing::EngineTexts(config_ / "trace.log"), std::vector<std::string>{"once"});
}

TEST_F(TraceEngineTest, SettingsChooseTheOutputAndRefreshRereadsThem) {
  temp_.MakeFolder("config/sub dir");
  // A relative Output_File is looked up from the configuration folder, and spaces inside the path
  // are kept.
  WriteSettings("IncludeTagNames : 1 : no\nOutput_File : 1 : sub dir/first.log\n");
  const fs::path first = config_ / "sub dir" / "first.log";
  const fs::path second = temp_.Path() / "second.log";
  {
    TraceEngine engine;
    EXPECT_FALSE(engine.IncludeTagNames());
    TraceRecord* record = engine.AcquireRecord();
    Fill(record, "to the first file");
    engine.SubmitRecord(record);
    // The writer must have it before the output changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling stops after ten seconds, so a writer that never delivers cannot hang the test here.
    while (ReadLines(first).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteSettings("IncludeTagNames : 1 : yes\nOutput_File : 1 : " + second.string() + "\n");
    engine.Refresh();
    EXPECT_TRUE(engine.IncludeTagNames());
    record = engine.AcquireRecord();
    Fill(record, "to the second file");
    engine.SubmitRecord(record);
  }
  EXPECT_EQ(testing::EngineTexts(first), std::vector<std::string>{"to the first file"});
  EXPECT_EQ(testing::EngineTexts(second), std::vector<std::string>{"to the second file"});
}

TEST_F(TraceEngineTest, AnUnwritableOutputCostsOneLineOnStandardError) {
  WriteSettings("Output_File : 1 : missing folder/trace.log\n");
  ::testing::internal::CaptureStderr();
  {
    TraceEngine engine;
    // Twice the pool's size forces records to be reused, so the loop ends only if they come back
    // even when no output can be opened.
    for (int i = 0; i < 2 * static_cast<int>(kRecordPoolSize); ++i) {
      TraceRecord* record = nullptr;
      while ((record = engine.AcquireRecord()) == nullptr) std::this_thread::yield();
      Fill(record, "lost");
      engine.SubmitRecord(record);
    }
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Each newline is one report, so all the lost lines together must cost a single message.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("cannot open trace output"), std::string::npos) << errors;
  EXPECT_NE(errors.find("missing folder/trace.log"), std::string::npos) << errors;
  // The engine leaves a missing folder missing, which is why the settings test makes its own.
  EXPECT_FALSE(fs::exists(config_ / "missing folder"));
}

TEST_F(TraceEngineTest, AFifoWithoutReaderDoesNotHoldTheCallerUp) {
  const fs::path fifo = config_ / "fifo";
  // A blocking open for writing on a FIFO waits until a reader opens it. With no reader here, such
  // an open would leave the test hanging instead of giving the error expected below.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteSettings("Output_File : 1 : fifo\n");
  ::testing::internal::CaptureStderr();
  {
    TraceEngine engine;
    TraceRecord* record = engine.AcquireRecord();
    ASSERT_NE(record, nullptr);
    Fill(record, "nobody reads this");
    engine.SubmitRecord(record);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("cannot open trace output"), std::string::npos) << errors;
}

}  // namespace
}  // namespace vx::traceengine::engine
