/*
 * Checks a table from file name extensions to media types, filled from a built-in list, from Add
 * and from files in the mime.types format. ForPath finds the extension in a path and returns the
 * caller's fallback when it is unknown, while Find takes a bare extension and returns an empty
 * string. Letter case matters to neither.
 */
#include "appweb/http/internal/handlers/MimeTypes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace appweb::http {
namespace {

class MimeTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  void TearDown() override {
    // The file goes first, since rmdir refuses a directory that is not empty. When no file was
    // written, remove merely fails.
    std::remove(path().c_str());
    rmdir(dir_);
  }
  std::string path() const { return std::string(dir_) + "/mime.types"; }

  // Writable, because mkdtemp puts the real name over the X characters.
  char dir_[64] = "/tmp/mimetypes_test_XXXXXX";
};

TEST_F(MimeTypesTest, BuiltInAdditionsAndFilesCombine) {
  MimeTypes types;
  EXPECT_EQ(types.ForPath("/a/index.HTML", "x"), "text/html");
  EXPECT_EQ(types.ForPath("/a/noext", "application/octet-stream"), "application/octet-stream");
  EXPECT_EQ(types.ForPath("/a.d/file", "fallback"), "fallback");
  EXPECT_EQ(types.ForPath("/.profile", "fallback"), "fallback");
  EXPECT_EQ(types.Find("unknownext"), "");

  // The leading dot, the comma and the capitals are not part of what is stored: ".cust, CST" gives
  // cust and cst.
  types.Add("application/x-custom", ".cust, CST");
  EXPECT_EQ(types.Find("cust"), "application/x-custom");
  EXPECT_EQ(types.Find("cst"), "application/x-custom");

  // The text covers a comment line, an empty line, a trailing comment and a type with no
  // extension. The temporary stream is closed at the end of the statement, before LoadFile reads.
  std::ofstream(path()) << "# comment\n\ntext/x-one  one uno # trailing\napplication/x-none\n"
                           "text/html html\n";
  ASSERT_TRUE(types.LoadFile(path()));
  EXPECT_EQ(types.Find("one"), "text/x-one");
  EXPECT_EQ(types.Find("UNO"), "text/x-one");
  EXPECT_FALSE(types.LoadFile(path() + ".missing"));
}

// The extension is what follows the last dot of the last segment, unless that dot starts the
// name.
TEST(MimeTypesPathTest, TheExtensionIsTheLastSegmentsAfterItsLastDot) {
  const MimeTypes types;
  // "/..css" has a type because its last dot is the second character of the name; in "/.css" the
  // only dot starts the name, so the fallback applies.
  const std::pair<const char*, const char*> cases[] = {
      {"page.html", "text/html"},  {"/a/b.txt.css", "text/css"},
      {"/a..css", "text/css"},     {"/..css", "text/css"},
      {"/.css", "fallback"},       {".css", "fallback"},
      {"/d.css/file", "fallback"}, {"/d.css/.css", "fallback"},
      {"/a.", "fallback"},         {"", "fallback"},
      {"/", "fallback"},           {"x.CSS", "text/css"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(types.ForPath(path, "fallback"), expected) << path;
  }
}

// The system's file decides every extension it names; the built-in list answers the rest, and
// everything when there is no file.
TEST_F(MimeTypesTest, TheSystemFileWinsOverTheBuiltInList) {
  std::ofstream(path()) << "text/javascript js mjs\nimage/vnd.microsoft.icon ico\n"
                           "application/x-only-here zzq\n";
  const MimeTypes withFile = MimeTypes::WithSystemFile(path());
  const MimeTypes withoutFile = MimeTypes::WithSystemFile(path() + ".missing");
  const MimeTypes builtIn;
  struct Case {
    const char* extension;
    const char* withFile;
    const char* withoutFile;
  };
  // js, MJS and ico are in both sources with different types and show which one wins. zzq is in
  // the file alone, while map and html are answered by the built-in list.
  const Case cases[] = {
      {"js", "text/javascript", "application/javascript"},
      {"MJS", "text/javascript", "application/javascript"},
      {"ico", "image/vnd.microsoft.icon", "image/x-icon"},
      {"zzq", "application/x-only-here", ""},
      {"map", "application/json", "application/json"},
      {"html", "text/html", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withFile.Find(c.extension), c.withFile) << c.extension;
    EXPECT_EQ(withoutFile.Find(c.extension), c.withoutFile) << c.extension;
    // Shares the column of the missing file: failing to load one must leave exactly the built-in
    // answers.
    EXPECT_EQ(builtIn.Find(c.extension), c.withoutFile) << c.extension;
  }
}

}  // namespace
}  // namespace appweb::http
