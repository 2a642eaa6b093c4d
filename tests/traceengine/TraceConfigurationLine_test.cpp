/*
 * Checks how trace configuration text becomes level definitions, first line by line and then as
 * whole files. The table-driven cases pass one string to ParseTraceConfigurationLine and compare
 * the optional result field by field. The later tests send text through ReadText, which opens it
 * as an in-memory stream and returns the table that ReadTraceConfigurationLines filled. That table
 * is indexed by level, so a test asks for a slot and sees either an empty entry or the tag defined
 * last.
 */
#include "traceengine/internal/TraceConfigurationLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vx::traceengine {
namespace {

// When defines is false the test returns before reading name, level and enabled, so rejected rows
// just carry "", 0 and false there.
struct LineCase {
  const char* line;
  bool defines;
  const char* name;
  std::uint32_t level;
  bool enabled;
};

class ParseLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLineTest, DefinesWhatTheLineSays) {
  const LineCase& c = GetParam();
  const std::optional<TraceTagDefinition> definition = ParseTraceConfigurationLine(c.line);
  // This has to be an ASSERT: with an EXPECT, a line that is wrongly rejected would go on to
  // dereference an empty optional.
  ASSERT_EQ(definition.has_value(), c.defines) << c.line;
  if (!c.defines) return;
  EXPECT_EQ(definition->name, c.name);
  EXPECT_EQ(definition->level, c.level);
  EXPECT_EQ(definition->enabled, c.enabled);
}

// The rows fix two kinds of failure. A level that is missing or outside 0 to 255 rejects the whole
// line, while a bad third field only leaves the tag disabled. "6x" lies between them: level 6 is
// kept, but the "yes" behind the x no longer counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLineTest,
    ::testing::Values(
        LineCase{"Cert : 5 : yes", true, "Cert", 5, true},
        // Without a blank after the name, the colons belong to the name.
        LineCase{"Cert:5:yes", false, "", 0, false}, LineCase{"Cert :5:yes", true, "Cert", 5, true},
        LineCase{"  Cert\t:\t5\t:\tyes\r\n", true, "Cert", 5, true},
        LineCase{"Entry : 6", true, "Entry", 6, false},
        LineCase{"Entry : 6 :", true, "Entry", 6, false},
        LineCase{"Entry : 6 : no", true, "Entry", 6, false},
        LineCase{"Entry : 6 : Yes", true, "Entry", 6, false},
        LineCase{"Entry : 6 : yes!", true, "Entry", 6, false},
        LineCase{"Entry : 6 : yes please", true, "Entry", 6, true},
        LineCase{"Entry : 6x : yes", true, "Entry", 6, false},
        LineCase{"Entry : +7 : yes", true, "Entry", 7, true},
        LineCase{"Entry : 007 : yes", true, "Entry", 7, true},
        LineCase{"Entry : -0 : yes", true, "Entry", 0, true},
        LineCase{"Low : 0 : yes", true, "Low", 0, true},
        LineCase{"High : 255 : yes", true, "High", 255, true},
        LineCase{"Output_File : 1 : trace.log", false, "", 0, false},
        LineCase{"Output_File : 1", false, "", 0, false},
        LineCase{"Big : 256 : yes", false, "", 0, false},
        LineCase{"Big : 300 : yes", false, "", 0, false},
        LineCase{"Neg : -1 : yes", false, "", 0, false},
        // Would wrap around to 5 in 32 bits.
        LineCase{"Wrap : 4294967301 : yes", false, "", 0, false},
        LineCase{"Huge : 99999999999999999999999 : yes", false, "", 0, false},
        LineCase{"NoLevel : : yes", false, "", 0, false},
        LineCase{"Sign : - : yes", false, "", 0, false}, LineCase{"Cert", false, "", 0, false},
        LineCase{"Cert :", false, "", 0, false}, LineCase{"", false, "", 0, false},
        LineCase{"   \n", false, "", 0, false}, LineCase{"# a comment", false, "", 0, false},
        LineCase{": 5 : yes", false, "", 0, false}));

TEST(ParseLineTest, StopsAtAZeroByte) {
  // The explicit length of 15 covers 8 characters, the zero byte and the 6 characters of " : yes".
  // Without it the string would already end at the zero, and the parser would never be given the
  // bytes it has to ignore.
  const std::string line("Cert : 5\0 : yes", 15);
  const std::optional<TraceTagDefinition> definition = ParseTraceConfigurationLine(line);
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->level, 5u);
  EXPECT_FALSE(definition->enabled);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads `text` as a configuration file.
TraceLevelTable ReadText(std::string text) {
  // The text is taken by value because fmemopen needs a writable buffer, and as a parameter it
  // outlives the stream that reads from it.
  TraceLevelTable table;
  std::unique_ptr<std::FILE, FileCloser> file(fmemopen(text.data(), text.size(), "r"));
  // An ASSERT cannot be used in a function that returns a value, hence the separate null check on
  // the next line.
  EXPECT_TRUE(file);
  if (file) ReadTraceConfigurationLines(file.get(), table);
  return table;
}

TEST(ReadLinesTest, LaterLinesReplaceTheLevelsTag) {
  struct Step {
    const char* added_line;
    const char* name;
    bool enabled;
  };
  const Step steps[] = {
      {"Entry : 6\n", "Entry", false},
      {"Entry : 6 : yes\n", "Entry", true},
      {"Other : 6 : no\n", "Other", false},
  };
  std::string text = "Output_File : 1 : trace.log\n";
  // The text grows with each step and is read again from its start into a new table. In the third
  // round all three lines name level 6, and the last one must win with both its name and its
  // switch.
  for (const Step& step : steps) {
    text += step.added_line;
    const TraceLevelTable table = ReadText(text);
    ASSERT_TRUE(table[6]) << text;
    EXPECT_STREQ(table[6]->GetName(), step.name);
    EXPECT_EQ(table[6]->GetLevel(), 6u);
    EXPECT_EQ(table[6]->IsEnabled(), step.enabled);
    EXPECT_FALSE(table[1]) << "Output_File must not define a level";
  }
}

TEST(ReadLinesTest, LongNamesGiveEmptyTagNamesThatStillCount) {
  const std::string name127(127, 'n');
  const std::string name128(128, 'm');
  // A name of 127 characters is the longest that is kept. At 128 and 129 the name becomes empty,
  // yet the level and the switch are still taken from the line.
  const TraceLevelTable table =
      ReadText(name127 + " : 3 : yes\n" + name128 + " : 4 : yes\n" + name128 + "x : 5\n");
  ASSERT_TRUE(table[3] && table[4] && table[5]);
  EXPECT_EQ(table[3]->GetName(), name127);
  EXPECT_STREQ(table[4]->GetName(), "");
  EXPECT_TRUE(table[4]->IsEnabled());
  EXPECT_STREQ(table[5]->GetName(), "");
  EXPECT_FALSE(table[5]->IsEnabled());
}

TEST(ReadLinesTest, LongLinesAreReadInPiecesOf1022Characters) {
  // The first piece is 1022 blanks and ends inside the padding; the second piece is a line of
  // its own and defines level 9. The third line is a normal one after the long line.
  const std::string padding(1022, ' ');
  const std::string oversized_name(3000, 'z');
  // The last line has no newline, so this also checks that the end of the file completes a line.
  const TraceLevelTable table =
      ReadText(padding + "Tag : 9 : yes\n" + oversized_name + " : 8 : yes\n" + "Last : 7 : yes");
  ASSERT_TRUE(table[9]);
  EXPECT_STREQ(table[9]->GetName(), "Tag");
  EXPECT_TRUE(table[9]->IsEnabled());
  // The 3000-character name is cut into pieces; none of them has the form of a definition
  // except the last, whose name is what is left of the run of z's (3000 - 2 * 1022 = 956).
  ASSERT_TRUE(table[8]);
  // 956 characters are far above the 127 that a name can hold, so level 8 is defined with an empty
  // name.
  EXPECT_EQ(std::string(table[8]->GetName()), "");
  ASSERT_TRUE(table[7]);
  EXPECT_STREQ(table[7]->GetName(), "Last");
  for (std::uint32_t level = 0; level < kTraceLevelCount; ++level) {
    if (level != 7 && level != 8 && level != 9) {
      EXPECT_FALSE(table[level]) << level;
    }
  }
}

TEST(ReadLinesTest, JunkDefinesNothing) {
  std::string junk = "\x01\x02\xff\xfe : : :\n::::\n\t\t\n";
  junk += std::string(5000, ':');
  // No newline follows the colons, so "After" shares their line and lies behind the zero byte,
  // which keeps level 2 undefined.
  junk.push_back('\0');
  junk += "After : 2 : yes\n";
  const TraceLevelTable table = ReadText(junk);
  for (std::uint32_t level = 0; level < kTraceLevelCount; ++level) {
    EXPECT_FALSE(table[level]) << level;
  }
}

TEST(ReadLinesTest, TheSampleConfigurationSwitchesOnResultsOnly) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(EXAMPLES_DIR "/libwebhost.cfg", "r"));
  ASSERT_TRUE(file);
  TraceLevelTable table;
  ReadTraceConfigurationLines(file.get(), table);
  ASSERT_TRUE(table[5] && table[6]);
  EXPECT_STREQ(table[5]->GetName(), "Result");
  EXPECT_TRUE(table[5]->IsEnabled());
  EXPECT_STREQ(table[6]->GetName(), "Entry");
  EXPECT_FALSE(table[6]->IsEnabled());
}

}  // namespace
}  // namespace vx::traceengine
