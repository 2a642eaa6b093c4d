/*
 * Checks the settings from single lines up to whole folders. ApplySettingsLine changes a settings
 * object only when it recognises the line, ReadSettings applies an open file to an existing
 * object, and LoadSettings starts from the defaults and looks in a folder. ResolveOutputPath then
 * turns the output name into a path.
 */
#include "peers/traceengine/EngineSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vx::traceengine::engine {
namespace {

// The last two fields are the settings expected after the line has been applied to the starting
// values set in the test body.
struct SettingsCase {
  const char* line;
  const char* output_file;
  bool include_tag_names;
};

class SettingsLineTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsLineTest, AppliesRecognisedLinesOnly) {
  const SettingsCase& c = GetParam();
  EngineSettings settings;
  // Neither setting starts empty, so an ignored line is seen to leave both alone. As the flag
  // starts true, only an accepted "no" can change it here.
  settings.output_file = "before.log";
  settings.include_tag_names = true;
  ApplySettingsLine(c.line, settings);
  EXPECT_EQ(settings.output_file, c.output_file) << c.line;
  EXPECT_EQ(settings.include_tag_names, c.include_tag_names) << c.line;
}

// White space must follow the setting name, though the colons around the number may touch it:
// "Output_File\t:1:\t/var/x/y.log" is taken and "Output_File:1:glued.log" is not. Outer white
// space is trimmed from the value and inner spaces are kept. The yes or no value must match
// exactly, in lower case, with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLineTest,
    ::testing::Values(SettingsCase{"Output_File : 1 : out.log", "out.log", true},
                      SettingsCase{"Output_File : 1 : my trace.log \r\n", "my trace.log", true},
                      SettingsCase{"  Output_File\t:1:\t/var/x/y.log", "/var/x/y.log", true},
                      SettingsCase{"Output_File:1:glued.log", "before.log", true},
                      SettingsCase{"Output_File : 1 :   ", "before.log", true},
                      SettingsCase{"Output_File : one : x.log", "before.log", true},
                      SettingsCase{"Output_File : 1 x.log", "before.log", true},
                      SettingsCase{"IncludeTagNames : 1 : no", "before.log", false},
                      SettingsCase{"IncludeTagNames : 1 : yes", "before.log", true},
                      SettingsCase{"IncludeTagNames : 1 : No", "before.log", true},
                      SettingsCase{"IncludeTagNames : 1 : no thanks", "before.log", true},
                      SettingsCase{"Other : 1 : no", "before.log", true},
                      SettingsCase{"", "before.log", true},
                      SettingsCase{"# Output_File : 1 : commented.log", "before.log", true}));

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(SettingsFileTest, LastLineWinsAndOverlongLinesAreIgnored) {
  std::string text = "Output_File : 1 : first.log\n";
  text += "IncludeTagNames : 1 : no\n";
  // The overlong line must neither become the output name nor stop the line after it from being
  // read.
  text += "Output_File : 1 : " + std::string(5000, 'x') + "\n";
  text += "Output_File : 1 : last.log";  // no line end at the end of the file
  // The stream reads straight from text's buffer, so text is declared first and outlives it.
  std::unique_ptr<std::FILE, FileCloser> file(fmemopen(text.data(), text.size(), "r"));
  ASSERT_TRUE(file);
  EngineSettings settings;
  ReadSettings(file.get(), settings);
  EXPECT_EQ(settings.output_file, "last.log");
  EXPECT_FALSE(settings.include_tag_names);
}

TEST(SettingsFileTest, OutputPathIsRelativeToTheConfigurationFolder) {
  EngineSettings settings;
  EXPECT_EQ(settings.output_file, "trace.log");
  EXPECT_TRUE(settings.include_tag_names);
  EXPECT_EQ(ResolveOutputPath("/etc/te", settings), "/etc/te/trace.log");
  // A trailing slash on the folder is not doubled, and below an absolute output name replaces the
  // folder altogether.
  EXPECT_EQ(ResolveOutputPath("/etc/te/", settings), "/etc/te/trace.log");
  settings.output_file = "/abs/out.log";
  EXPECT_EQ(ResolveOutputPath("/etc/te", settings), "/abs/out.log");
}

TEST(SettingsFileTest, AMissingFileGivesTheDefaults) {
  const EngineSettings settings = LoadSettings("/nonexistent-vx-folder");
  EXPECT_EQ(settings.output_file, "trace.log");
  EXPECT_TRUE(settings.include_tag_names);
}

TEST(SettingsFileTest, TheSampleSettingsAreTheDefaults) {
  const EngineSettings settings = LoadSettings(EXAMPLES_DIR);
  EXPECT_EQ(settings.output_file, kDefaultOutputFile);
  EXPECT_TRUE(settings.include_tag_names);
  // Loading into defaults would also pass with an empty or missing sample file. Starting from
  // other values proves that the file sets both settings itself.
  EngineSettings changed;
  changed.include_tag_names = false;
  changed.output_file = "other.log";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(EXAMPLES_DIR "/vx_traceengine.cfg", "r"));
  ASSERT_TRUE(file);
  ReadSettings(file.get(), changed);
  EXPECT_EQ(changed.output_file, "trace.log");
  EXPECT_TRUE(changed.include_tag_names);
}

}  // namespace
}  // namespace vx::traceengine::engine
