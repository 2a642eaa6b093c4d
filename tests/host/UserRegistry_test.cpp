/*
 * Runs the choice of a registry file inside a private folder tree and checks both the returned
 * setup and what is on disk. The order under test is the path from the environment, then an
 * existing machine file, then a per-user file that the first run makes and later runs keep or
 * refresh. Read-only mode has to give its answer without touching the disk. The functions that
 * produce the registry text are also called directly, with strings instead of files.
 */
#include "host/UserRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace webhost {
namespace {

namespace fs = std::filesystem;

// The folder name combines process id and test name, so tests running in parallel stay apart.
// `env_` stands in for the real environment variables, which keeps the developer's own registry
// out of reach.
class UserRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("webhost-registry-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, and a registry left behind by an aborted run would look like an
    // existing file to ChooseRegistry.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // These are names only: neither "home" nor "etc" is created here, so a test can tell from
    // their absence that nothing was written.
    env_.home = (root_ / "home").string();
    env_.machineRegistry = (root_ / "etc" / "registry.reg").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  RegistryEnvironment env_;
  std::string error_;
};

TEST_F(UserRegistryTest, EnvironmentWinsOverEverything) {
  env_.vxRegistry = "/some/where.reg";
  const auto setup = ChooseRegistry(env_, "", &error_);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->source, RegistrySource::kEnvironment);
  EXPECT_EQ(setup->path, "/some/where.reg");
  // A path from the environment is returned as given, and no per-user folders are made beside it.
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(UserRegistryTest, MachineFileIsUsedWhenPresent) {
  fs::create_directories(root_ / "etc");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // ChooseRegistry looks for it.
  std::ofstream(env_.machineRegistry) << "Windows Registry Editor Version 5.00\r\n";
  const auto setup = ChooseRegistry(env_, "", &error_);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->source, RegistrySource::kMachine);
  EXPECT_EQ(setup->path, env_.machineRegistry);
}

TEST_F(UserRegistryTest, FirstRunMakesPerUserFileUnderXdgFolders) {
  // Both XDG folders differ from the defaults under home, so a file in the wrong place would be
  // noticed.
  env_.xdgConfigHome = (root_ / "cfg").string();
  env_.xdgStateHome = (root_ / "state").string();
  const auto setup = ChooseRegistry(env_, "/opt/te", &error_);
  ASSERT_TRUE(setup) << error_;
  EXPECT_EQ(setup->source, RegistrySource::kPerUser);
  EXPECT_TRUE(setup->created);
  EXPECT_EQ(setup->path, (root_ / "cfg" / "webhost" / "registry.reg").string());
  EXPECT_TRUE(fs::is_directory(root_ / "state" / "webhost"));
  const std::string text = Read(setup->path);
  // Key line and value are searched as one string, which proves that the value stands directly
  // under that key and not merely somewhere in the file.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n"
                      "\"VXPUBAPPDATADIR\"=\"" +
                      (root_ / "state" / "webhost" / "Vextron").string() + "\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"installDir\"=\"/opt/te\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"configDir\"=\"" + (root_ / "state" / "webhost" / "trace").string() + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(Read(root_ / "state/webhost/trace/libwebhost.cfg").find("Result : 5 : yes"),
            std::string::npos);
  EXPECT_NE(
      Read(root_ / "state/webhost/trace/vx_traceengine.cfg").find("Output_File : 1 : trace.log"),
      std::string::npos);

  // A second run keeps the user's file as it is.
  std::ofstream(setup->path, std::ios::app) << "; edited\r\n";
  // The appended comment would vanish if the file were generated again, so finding it below shows
  // that the existing file was reused.
  const auto again = ChooseRegistry(env_, "/opt/te", &error_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_NE(Read(again->path).find("; edited"), std::string::npos);
}

TEST_F(UserRegistryTest, FallsBackToHomeFolders) {
  const auto setup = ChooseRegistry(env_, "", &error_);
  ASSERT_TRUE(setup) << error_;
  // With neither XDG variable set, ".config" and ".local/state" under home take their place.
  EXPECT_EQ(setup->path, (root_ / "home" / ".config" / "webhost" / "registry.reg").string());
  EXPECT_TRUE(fs::is_directory(root_ / "home" / ".local" / "state" / "webhost"));
  // An empty engine folder leaves the entry out altogether instead of writing an empty value.
  EXPECT_EQ(Read(setup->path).find("installDir"), std::string::npos);
}

TEST_F(UserRegistryTest, EscapesQuotesAndBackslashesInValues) {
  // Without the C++ escapes the input is /a\b"c and the registry text must hold /a\\b\"c; a bare
  // quote would end the value early.
  const std::string text = PerUserRegistryText("/a\\b\"c", "", "/t");
  EXPECT_NE(text.find("\"VXPUBAPPDATADIR\"=\"/a\\\\b\\\"c\""), std::string::npos) << text;
}

TEST_F(UserRegistryTest, ReportsAFolderThatCannotBeMade) {
  // A regular file in the place of a parent folder makes creation fail even for root, whom
  // permission bits would not stop.
  std::ofstream(root_ / "blocker") << "a file, not a folder";
  env_.xdgConfigHome = (root_ / "blocker").string();
  EXPECT_FALSE(ChooseRegistry(env_, "", &error_));
  EXPECT_NE(error_.find("cannot create"), std::string::npos) << error_;
}

TEST_F(UserRegistryTest, NeedsSomeHome) {
  // The XDG folders are unset as well, so no place is left for a per-user file and the message has
  // to name the variable that helps.
  env_.home.reset();
  EXPECT_FALSE(ChooseRegistry(env_, "", &error_));
  EXPECT_NE(error_.find("set VX_REGISTRY"), std::string::npos);
}

TEST_F(UserRegistryTest, RefreshBringsOnlyWebhostsOwnEntriesUpToDate) {
  // The folder must really exist: the case whose configDir names the missing "/gone" expects it to
  // be replaced.
  fs::create_directories(root_ / "trace");
  const std::string trace = (root_ / "trace").string();
  // The header ends inside the TraceEngine key, so the value lines each case appends belong to
  // that key.
  const std::string header =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n"
      "\"VXPUBAPPDATADIR\"=\"/mine\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]\r\n";
  // The user's own value and comment must come through a refresh unchanged and in place; missing
  // entries are added after them.
  const std::string userLines = "\"userValue\"=\"kept\"\r\n; a comment of mine\r\n";
  // What the refresh should arrive at. A case that already says this expects nullopt, which tells
  // the caller that no write is needed.
  const std::string current =
      "\"installDir\"=\"/this/build\"\r\n\"configDir\"=\"" + trace + "\"\r\n";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> expected;  // nullopt: nothing to change
  } cases[] = {
      {"up to date", header + current + userLines, std::nullopt},
      {"another build's engine",
       header + "\"installDir\"=\"/other/checkout\"\r\n\"configDir\"=\"" + trace + "\"\r\n" +
           userLines,
       header + current + userLines},
      {"trace folder gone",
       header + "\"installDir\"=\"/this/build\"\r\n\"configDir\"=\"/gone\"\r\n" + userLines,
       header + current + userLines},
      {"entries missing", header + userLines, header + userLines + current},
      {"key missing", "Windows Registry Editor Version 5.00\r\n",
       "Windows Registry Editor Version 5.00\r\n\r\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]\r\n" +
           current},
      {"names in another case",
       header + "\"INSTALLDIR\"=\"/this/build\"\r\n\"ConfigDir\"=\"" + trace + "\"\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefreshPerUserRegistryText(c.text, "/this/build", trace), c.expected) << c.name;
  }
  // Without a known engine folder of its own, webhost leaves installDir alone.
  EXPECT_EQ(
      RefreshPerUserRegistryText(
          header + "\"installDir\"=\"/other\"\r\n\"configDir\"=\"" + trace + "\"\r\n", "", trace),
      std::nullopt);
}

TEST_F(UserRegistryTest, AStaleFileIsUpdatedOnDiskButNotWhenReadOnly) {
  const fs::path file = root_ / "home/.config/webhost/registry.reg";
  fs::create_directories(file.parent_path());
  // The engine folder is outdated and configDir is missing altogether, so the refresh has to
  // replace one entry and add another.
  const std::string stale =
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]\r\n\"installDir\"=\"/old\"\r\n"
      "\"mine\"=\"stays\"\r\n";
  std::ofstream(file, std::ios::binary) << stale;

  // The read-only call has to come first: after the writing call the file would no longer be stale
  // and the state folder would exist.
  const auto readOnly = ChooseRegistry(env_, "/new/engine", &error_, RegistryMode::kReadOnly);
  ASSERT_TRUE(readOnly) << error_;
  EXPECT_FALSE(readOnly->updated);
  EXPECT_EQ(Read(file), stale);
  EXPECT_FALSE(fs::exists(root_ / "home/.local"));

  const auto setup = ChooseRegistry(env_, "/new/engine", &error_);
  ASSERT_TRUE(setup) << error_;
  EXPECT_TRUE(setup->updated);
  const std::string text = Read(file);
  EXPECT_NE(text.find("\"installDir\"=\"/new/engine\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"mine\"=\"stays\""), std::string::npos) << text;
  // The old path must be gone, so the entry was replaced and not merely followed by a second one.
  EXPECT_EQ(text.find("/old"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_directory(root_ / "home/.local/state/webhost/trace"));
  // The refreshed file counts as up to date, so repeated runs do not keep rewriting it.
  EXPECT_FALSE(ChooseRegistry(env_, "/new/engine", &error_)->updated);
}

TEST_F(UserRegistryTest, ReadOnlyChoiceOfAMissingFileMakesNothing) {
  const auto setup = ChooseRegistry(env_, "/opt/te", &error_, RegistryMode::kReadOnly);
  ASSERT_TRUE(setup) << error_;
  EXPECT_EQ(setup->source, RegistrySource::kPerUser);
  // The setup still names the per-user file as the source, and `exists` tells the caller that
  // there is nothing to read there yet.
  EXPECT_FALSE(setup->exists);
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

}  // namespace
}  // namespace webhost
