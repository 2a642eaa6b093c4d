/*
 * Checks the trace logger from the configuration file to the bytes of each record it submits. The
 * fixture points a temporary registry at a fake engine, which hands out records, keeps those
 * submitted and counts those that were unavailable. Tests set up the fake's control, make the
 * logger, trace through the free functions and then read the control back. Tests that make several
 * loggers reset the control first and then set the configuration folder again.
 */
#include "traceengine/MyTraceLogger.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/traceengine/fake/FakeEngineHandle.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"

namespace vx::traceengine {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineControl;
using testing::FakeEngineHandle;
using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;

// Hexadecimal without leading zeros, for whichever thread calls it, so it has to run on the thread
// whose line is being checked.
std::string ThreadIdHex() {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(gettid()));
  return text;
}

// The text of a submitted record without its terminator.
std::string LineOf(const FakeEngineControl::Submitted& record) {
  // A record without a terminator is returned whole, because find then gives npos and substr takes
  // everything.
  return record.bytes.substr(0, record.bytes.find('\0'));
}

// A logger connected to the recording fake, whose configuration folder is a temporary one.
class LoggerTest : public ::testing::Test {
 protected:
  // The registry has to exist before a logger is made, so it is built here and the logger later in
  // MakeLogger. Its entries lead to the temporary shared folder and to the fake's folder.
  LoggerTest() {
    RegistryContent content;
    content["Common\\Installer"] = {{"VXSHAREDDIR64", temp_.MakeFolder("shared").string()}};
    content["TraceEngine"] = {{"installDir", fake_.Folder().string()}};
    registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
    Control().configuration_directory = config_.string();
  }

  FakeEngineControl& Control() { return fake_.Control(); }

  // Makes the logger, after writing libwebhost.cfg when `configuration` is given.
  void MakeLogger(const std::optional<std::string>& configuration, bool configure = false) {
    // The file must be in place before the constructor runs. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    if (configuration) testing::WriteFile(config_ / "libwebhost.cfg", *configuration);
    logger_ = std::make_unique<MyTraceLogger>("libwebhost", configure);
    ASSERT_TRUE(logger_->IsReady());
  }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const FakeEngineControl::Submitted& record : Control().submitted) {
      lines.push_back(LineOf(record));
    }
    return lines;
  }

  // The order of these members matters. config_ is made inside temp_, so temp_ comes first, and
  // destruction runs backwards: the logger goes while the registry, the folders and the fake still
  // exist.
  FakeEngineHandle fake_{"recording"};
  TempFolder temp_;
  fs::path config_ = temp_.MakeFolder("config");
  std::unique_ptr<ScopedRegistry> registry_;
  std::unique_ptr<MyTraceLogger> logger_;
};

TEST_F(LoggerTest, LinesHaveTheirFormatWithAndWithoutTagNames) {
  const std::string t = "t=" + ThreadIdHex();
  for (const bool tags : {false, true}) {
    Control().Reset();
    Control().configuration_directory = config_.string();
    Control().include_tag_names = tags;
    MakeLogger("Entry : 6 : yes\nResult : 5 : yes\n");
    EXPECT_EQ(logger_->IncludesTagNames(), tags);

    TraceMessage(logger_.get(), 6, "DefaultCertCreator::DefaultCertCreator", "In");
    TraceMessage(logger_.get(), 5, "DefaultCertCreator::createDefaultCert",
                 "Creation %s for default certificate", "succeeded");
    TraceErrorMessage(logger_.get(), "DefaultCertCreator::saveKeyToFile", "null pKey parameter");

    // With tag names a normal line carries the configured name of its level, such as Entry for 6,
    // after the component. Error lines are the same either way, with ERROR ahead of the component.
    const std::vector<std::string> expected =
        tags ? std::vector<std::string>{t + " | libwebhost | Entry | "
                                            "DefaultCertCreator::DefaultCertCreator | In",
                                        t + " | libwebhost | Result | "
                                            "DefaultCertCreator::createDefaultCert | "
                                            "Creation succeeded for default certificate",
                                        t + " | ERROR | libwebhost | "
                                            "DefaultCertCreator::saveKeyToFile | null pKey "
                                            "parameter"}
             : std::vector<std::string>{
                   t + " | libwebhost | DefaultCertCreator::DefaultCertCreator | In",
                   t + " | libwebhost | DefaultCertCreator::createDefaultCert | Creation "
                       "succeeded for default certificate",
                   t + " | ERROR | libwebhost | DefaultCertCreator::saveKeyToFile | null pKey "
                       "parameter"};
    EXPECT_EQ(Lines(), expected);
    for (const FakeEngineControl::Submitted& record : Control().submitted) {
      // The whole line went in, with its terminator.
      EXPECT_EQ(record.used, static_cast<std::int32_t>(LineOf(record).size() + 1));
      EXPECT_EQ(record.bytes.back(), '\0');
    }
  }
}

TEST_F(LoggerTest, ThreadIdIsUpperCaseHexadecimalOfTheCallingThread) {
  MakeLogger("Entry : 6 : yes\n");
  std::string id_of_thread;
  std::thread([&] {
    // Taken inside the new thread, since the id there differs from that of the test's thread. The
    // join makes it safe to read the string afterwards.
    id_of_thread = ThreadIdHex();
    TraceMessage(logger_.get(), 6, "F", "x");
  }).join();
  ASSERT_EQ(Control().submitted.size(), 1u);
  const std::string line = LineOf(Control().submitted[0]);
  // Skips the leading "t=" and stops at the first space. For "t=1A2B | ..." the space is at 6, so
  // four characters are taken.
  const std::string id = line.substr(2, line.find(' ') - 2);
  EXPECT_EQ(id, id_of_thread);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
  EXPECT_NE(id[0], '0');
}

TEST_F(LoggerTest, LongMessagesAndLinesAreCutTo511Characters) {
  MakeLogger("Entry : 6 : yes\n");
  const std::string prefix = "t=" + ThreadIdHex() + " | libwebhost | Entry | F | ";
  const std::string long_text(600, 'a');
  TraceMessage(logger_.get(), 6, "F", "%s", long_text.c_str());
  // Here the function name alone is longer than a line, which shows that the cut applies to the
  // finished line and not just to the message.
  TraceErrorMessage(logger_.get(), std::string(700, 'f').c_str(), "m");

  ASSERT_EQ(Control().submitted.size(), 2u);
  for (const FakeEngineControl::Submitted& record : Control().submitted) {
    // 511 characters and the terminator fill the 512 bytes of a record.
    EXPECT_EQ(record.used, 512);
    EXPECT_EQ(LineOf(record).size(), 511u);
  }
  EXPECT_EQ(LineOf(Control().submitted[0]), (prefix + long_text).substr(0, 511));
}

TEST_F(LoggerTest, ARecordWithTextInItGetsWhatStillFits) {
  // The fake hands out a record that already claims initial_used bytes. The logger appends after
  // them: from 100 there is room for 512 - 100 = 412 bytes, from 500 for 12 and from 512 for none.
  struct Case {
    std::int32_t initial_used;
    std::int32_t final_used;
    std::size_t bytes_written;
  };
  // Used values outside 0..512 would put the text outside the record: nothing is written.
  for (const Case c : {Case{100, 512, 412}, Case{500, 512, 12}, Case{512, 512, 0}, Case{-8, -8, 0},
                       Case{600, 600, 0}}) {
    Control().Reset();
    Control().configuration_directory = config_.string();
    Control().initial_used = c.initial_used;
    MakeLogger("Entry : 6 : yes\n");
    // With its prefix this line is longer than the largest gap of 412 bytes, so it is cut in each
    // case that has room.
    TraceMessage(logger_.get(), 6, "F", "%s", std::string(450, 'q').c_str());
    ASSERT_EQ(Control().submitted.size(), 1u) << c.initial_used;
    const FakeEngineControl::Submitted& record = Control().submitted[0];
    EXPECT_EQ(record.used, c.final_used);
    // A negative or too large value is no position in the text, and substr would throw for it.
    if (c.initial_used < 0 || c.initial_used > 512) continue;
    const std::string head = record.bytes.substr(0, static_cast<std::size_t>(c.initial_used));
    EXPECT_EQ(head, std::string(head.size(), '\x5A')) << "bytes before `used` changed";
    const std::string written = record.bytes.substr(static_cast<std::size_t>(c.initial_used));
    EXPECT_EQ(written.size(), c.bytes_written);
    // Exactly the first bytes of the line, without a terminator.
    EXPECT_EQ(written.find('\0'), std::string::npos);
    EXPECT_EQ(written,
              ("t=" + ThreadIdHex() + " | libwebhost | Entry | F | " + std::string(450, 'q'))
                  .substr(0, c.bytes_written));
  }
}

TEST_F(LoggerTest, RecordsCarryTheCurrentTime) {
  MakeLogger("Entry : 6 : yes\n");
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  TraceMessage(logger_.get(), 6, "F", "x");
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &after);
  ASSERT_EQ(Control().submitted.size(), 1u);
  // Record times run ahead of Unix time by this fixed number of seconds. The clock is read before
  // and after the call, and both bounds are inclusive because whole seconds are compared.
  const std::int64_t unix_seconds = Control().submitted[0].time_seconds - 2082844800;
  EXPECT_GE(unix_seconds, before.tv_sec);
  EXPECT_LE(unix_seconds, after.tv_sec);
}

TEST_F(LoggerTest, EveryLostLineIsReportedOnce) {
  MakeLogger("Entry : 6 : yes\n");
  // With 0 the fake has no records to give; -1 further down lifts the limit. The two level 6 lines
  // and the error line make three losses, while level 5 is not configured and never asks for a
  // record.
  Control().records_left = 0;
  TraceMessage(logger_.get(), 6, "F", "one");
  TraceMessage(logger_.get(), 6, "F", "two");
  TraceMessage(logger_.get(), 5, "F", "disabled: neither written nor lost");
  TraceErrorMessage(logger_.get(), "F", "three");
  EXPECT_EQ(Control().records_unavailable, 3);
  EXPECT_TRUE(Control().submitted.empty());

  Control().records_left = -1;
  TraceMessage(logger_.get(), 6, "F", "four");
  EXPECT_EQ(Control().records_unavailable, 3);
  EXPECT_EQ(Control().submitted.size(), 1u);
}

TEST_F(LoggerTest, OnlyEnabledLevelsAreWrittenErrorsAlways) {
  // The Result entry lacks the "yes" and so leaves level 5 disabled.
  MakeLogger("Entry : 6 : yes\nResult : 5\n");
  struct Case {
    const MyTraceLogger* logger;
    std::uint32_t level;
    bool enabled;
  };
  // Level 7 is not configured, and 256 and 4294967295 lie beyond the levels 0 to 255. These and a
  // null logger count as disabled, so the level 6 row alone adds a record.
  for (const Case c : {Case{logger_.get(), 6, true}, Case{logger_.get(), 5, false},
                       Case{logger_.get(), 7, false}, Case{logger_.get(), 256, false},
                       Case{logger_.get(), 4294967295u, false}, Case{nullptr, 6, false}}) {
    EXPECT_EQ(IsTraceLevelEnabled(c.logger, c.level), c.enabled) << c.level;
    const std::size_t before = Control().submitted.size();
    TraceMessage(c.logger, c.level, "F", "level %u", c.level);
    EXPECT_EQ(Control().submitted.size(), before + (c.enabled ? 1 : 0)) << c.level;
  }
  TraceErrorMessage(nullptr, "F", "nothing");
  EXPECT_EQ(Control().submitted.size(), 1u);
  TraceErrorMessage(logger_.get(), "F", "error");
  EXPECT_EQ(Control().submitted.size(), 2u);
}

TEST_F(LoggerTest, WithoutAConfigurationFileOnlyErrorLinesAreWritten) {
  // No file is written, so all levels from 0 to 255 stay off. Error lines do not depend on the
  // configuration.
  MakeLogger(std::nullopt);
  for (std::uint32_t level = 0; level < 256; ++level) {
    EXPECT_FALSE(IsTraceLevelEnabled(logger_.get(), level)) << level;
    TraceMessage(logger_.get(), level, "F", "x");
  }
  TraceErrorMessage(logger_.get(), "F", "still written");
  ASSERT_EQ(Control().submitted.size(), 1u);
  EXPECT_NE(LineOf(Control().submitted[0]).find(" | ERROR | "), std::string::npos);
}

TEST_F(LoggerTest, FunctionScopeWritesInAndOutThroughTheSlot) {
  MakeLogger("Entry : 6 : yes\n");
  const std::string t = "t=" + ThreadIdHex();
  // The scope writes "In" when it is constructed and "Out" when it is destroyed, so leaving by an
  // exception still gives both lines.
  auto traced = [](bool fail) {
    TraceFunctionScope scope("Certs::make", kFunctionScopeLevel);
    if (fail) throw std::runtime_error("leaving by an exception");
  };

  traced(false);  // empty slot: nothing
  SetTraceLogger(logger_.get());
  traced(false);
  EXPECT_THROW(traced(true), std::runtime_error);
  { TraceFunctionScope disabled("Certs::quiet", 5); }
  { TraceFunctionScope unnamed(nullptr, kFunctionScopeLevel); }
  // The slot holds a plain pointer to a logger that the fixture owns, so it is emptied before the
  // fixture destroys that logger.
  SetTraceLogger(nullptr);

  const std::string in = t + " | libwebhost | Entry | Certs::make | In";
  const std::string out = t + " | libwebhost | Entry | Certs::make | Out";
  // The unnamed scope writes "In" with an empty function name and no "Out".
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{in, out, in, out, t + " | libwebhost | Entry |  | In"}));
  EXPECT_EQ(GetTraceLogger(), nullptr);
}

TEST_F(LoggerTest, DestructionReleasesTheEngineAndConfigureRefreshesIt) {
  MakeLogger("Entry : 6 : yes\n", true);
  // Passing true for configure leads to exactly one refresh of the engine.
  EXPECT_EQ(Control().refreshes, 1);
  EXPECT_EQ(Control().objects_alive, 1);
  logger_.reset();
  EXPECT_EQ(Control().objects_alive, 0);
  // Two objects were created over the logger's life, but one was alive after construction and none
  // is left now, so each was released.
  EXPECT_EQ(Control().objects_created, 2);
}

}  // namespace
}  // namespace vx::traceengine
