// The trace logger against the real vx_traceengine.so: where the engine is found, and what
// arrives in its output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/traceengine/fake/FakeEngineHandle.h"
#include "tests/traceengine/support/TraceTestEnvironment.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::traceengine {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineHandle;
using testing::ReadLines;
using testing::RegistryContent;
using testing::ScopedRegistry;
using testing::TempFolder;
using testing::WriteFile;

// The tests prepare a temporary registry and the folders it points to, send lines through a
// MyTraceLogger and then look at the engine's output file or at what the recording fake noted. The
// registry content decides which engine is loaded: the one in installDir, else the one in the
// shared folder, else the fake on the library search path. Engine copy, settings and registry have
// to be in place before a logger is created, and the loggers have to be gone before the output is
// read. Expected lines begin with the id of the test's own thread in upper-case hex.
std::string ThreadIdHex() {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(gettid()));
  return text;
}

// This test program's library search path holds the recording fake (see CMakeLists.txt), so
// the platform's search order finds an engine too.
class TraceLoggingTest : public ::testing::Test {
 protected:
  // An empty install_dir leaves the "TraceEngine" key out altogether, which is different from
  // naming a folder without an engine. Later calls rewrite the existing registry instead of
  // building a second one, so a test can move from one install folder to the next.
  void UseRegistry(const std::string& install_dir) {
    RegistryContent content;
    content["Common\\Installer"] = {{"VXSHAREDDIR64", shared_.string()}};
    if (!install_dir.empty()) content["TraceEngine"] = {{"installDir", install_dir}};
    if (registry_) {
      registry_->Rewrite(content);
    } else {
      registry_ = std::make_unique<ScopedRegistry>(temp_.Path(), content);
    }
  }

  // A copy of the real engine in `folder`, with the given settings and libwebhost.cfg.
  static void InstallEngine(const fs::path& folder, const std::string& settings,
                            const std::string& configuration) {
    testing::InstallEngineCopy(TRACE_ENGINE_MODULE, folder);
    WriteFile(folder / "vx_traceengine.cfg", settings);
    WriteFile(folder / "libwebhost.cfg", configuration);
  }

  // Writes one level-6 line through a new logger and deletes it, which drains the engine.
  static void WriteOneLine() {
    auto logger = std::make_unique<MyTraceLogger>("libwebhost", false);
    TraceMessage(logger.get(), 6, "Probe::run", "probe");
  }

  FakeEngineHandle search_path_engine_{"recording"};
  // The order of these members matters: shared_ is made inside temp_, and registry_, which was
  // given the path of temp_, is declared last and so destroyed before the folder.
  TempFolder temp_;
  fs::path shared_ = temp_.MakeFolder("shared");
  std::unique_ptr<ScopedRegistry> registry_;
};

TEST_F(TraceLoggingTest, InstallDirWinsOverThePlatformSearch) {
  const fs::path install = temp_.Path() / "install";
  InstallEngine(install, "", "Entry : 6 : yes\n");
  UseRegistry(install.string());
  WriteOneLine();
  const std::vector<std::string> texts = testing::EngineTexts(install / "trace.log");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "t=" + ThreadIdHex() + " | libwebhost | Entry | Probe::run | probe");
  // No interface was requested from the fake, so the search stopped before it reached the library
  // search path.
  EXPECT_TRUE(search_path_engine_.Control().requested_ids.empty());
}

TEST_F(TraceLoggingTest, WithoutInstallDirTheSharedFolderComesFirst) {
  const fs::path engine_folder = shared_ / "TraceEngine";
  InstallEngine(engine_folder, "", "Entry : 6 : yes\n");
  UseRegistry("");
  WriteOneLine();
  EXPECT_EQ(testing::EngineTexts(engine_folder / "trace.log").size(), 1u);
  EXPECT_TRUE(search_path_engine_.Control().requested_ids.empty());
}

TEST_F(TraceLoggingTest, ThePlatformSearchIsTheLastResort) {
  // Both earlier places fail here: installDir names a folder that doesn't exist, and the shared
  // folder has no TraceEngine subfolder.
  UseRegistry((temp_.Path() / "no engine here").string());
  // With the fake there is no install folder to read from, so libwebhost.cfg is put into the
  // directory the fake is told to use for configuration.
  search_path_engine_.Control().configuration_directory = temp_.Path().string();
  WriteFile(temp_.Path() / "libwebhost.cfg", "Entry : 6 : yes\n");
  WriteOneLine();
  EXPECT_EQ(search_path_engine_.Control().requested_ids,
            std::vector<std::uint32_t>{kTraceEngine2InterfaceId});
  EXPECT_EQ(search_path_engine_.Control().submitted.size(), 1u);
}

TEST_F(TraceLoggingTest, ConfigurationAndEngineSettingsShapeTheOutput) {
  const std::string t = "t=" + ThreadIdHex();
  struct Case {
    const char* settings;
    std::vector<std::string> expected;
  };
  // The first case keeps the default output trace.log and prints the tag column; the second drops
  // the column and renames the output. The error line carries no tag in either case.
  const Case cases[] = {
      {"IncludeTagNames : 1 : yes\n",
       {t + " | libwebhost | Cert | Certs::store | stored server_0.cer",
        t + " | libwebhost | Other | Certs::make | Out",
        t + " | ERROR | libwebhost | Certs::make | Could not create dir at '/x'"}},
      {"IncludeTagNames : 1 : no\nOutput_File : 1 : lines.log\n",
       {t + " | libwebhost | Certs::store | stored server_0.cer",
        t + " | libwebhost | Certs::make | Out",
        t + " | ERROR | libwebhost | Certs::make | Could not create dir at '/x'"}},
  };
  // Of all these lines only levels 5 and 6 take effect. "Cert:4:yes", without the spaces, leaves
  // level 4 off; 300 and -1 lie outside the levels 0 to 255 tested below. Level 6 appears under
  // the tag "Other" and not "Entry", so with two "yes" lines for one level the later one names it.
  const std::string configuration =
      "# levels of libwebhost\n"
      "Output_File : 1 : ignored-by-the-logger.log\n"
      "Cert : 5 : yes\n"
      "Cert:4:yes\n"
      "Entry : 6\n"
      "Entry : 6 : yes\n"
      "Other : 6 : no\n"
      "Other : 6 : yes\n"
      "Big : 300 : yes\n"
      "Neg : -1 : yes\n";
  int round = 0;
  for (const Case& c : cases) {
    // Each round has its own folder, install0 and then install1, so the output of one case can't
    // mix with that of the other.
    const fs::path install = temp_.Path() / ("install" + std::to_string(round++));
    InstallEngine(install, c.settings, configuration);
    UseRegistry(install.string());
    {
      auto logger = std::make_unique<MyTraceLogger>("libwebhost", false);
      ASSERT_TRUE(logger->IsReady());
      for (std::uint32_t level = 0; level < 256; ++level) {
        EXPECT_EQ(IsTraceLevelEnabled(logger.get(), level), level == 5 || level == 6) << level;
      }
      TraceMessage(logger.get(), 4, "Certs::store", "not enabled");
      TraceMessage(logger.get(), 5, "Certs::store", "stored %s", "server_0.cer");
      TraceMessage(logger.get(), 6, "Certs::make", "Out");
      // Error messages take no level, and the expected texts show this one arriving although the
      // configuration has no line for errors.
      TraceErrorMessage(logger.get(), "Certs::make", "Could not create dir at '%s'", "/x");
    }
    const std::string output =
        std::string(c.settings).find("lines.log") != std::string::npos ? "lines.log" : "trace.log";
    EXPECT_EQ(testing::EngineTexts(install / output), c.expected) << c.settings;
  }
}

TEST_F(TraceLoggingTest, TheConfigurationFlagHasTheEngineRereadItsSettings) {
  const fs::path install = temp_.Path() / "install";
  InstallEngine(install, "Output_File : 1 : before.log\n", "Entry : 6 : yes\n");
  UseRegistry(install.string());
  auto keeper = std::make_unique<MyTraceLogger>("libwebhost", false);
  // The engine core lives on while `keeper` holds it; only Refresh makes it see new settings,
  // and lines submitted before the Refresh still go to the old output.
  WriteFile(install / "vx_traceengine.cfg", "Output_File : 1 : after.log\n");
  WriteOneLine();
  auto configured = std::make_unique<MyTraceLogger>("libwebhost", true);
  TraceMessage(configured.get(), 6, "Probe::run", "after refresh");
  // Both loggers have to go before the files are read, since keeper alone would keep the engine
  // core, and possibly queued lines, alive.
  configured.reset();
  keeper.reset();
  // The single line here was written after the settings file already named after.log, which shows
  // that a new logger without the flag doesn't make the engine read them again.
  EXPECT_EQ(testing::EngineTexts(install / "before.log").size(), 1u);
  const std::vector<std::string> after = testing::EngineTexts(install / "after.log");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("after refresh"), std::string::npos);
}

}  // namespace
}  // namespace vx::traceengine
