/*
 * Looks up MIME types by path and by extension, from the built-in table, from added extensions and
 * from a loaded file. One MimeTypes object is shared by all steps, so later lookups see earlier
 * additions.
 */
#include "appweb/http/internal/MimeTypes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace appweb::http {
namespace {

TEST(MimeTypesTest, BuiltInAdditionsAndFilesCombine) {
  MimeTypes types;
  EXPECT_EQ(types.ForPath("/a/index.HTML", "x"), "text/html");
  EXPECT_EQ(types.ForPath("/a/noext", "application/octet-stream"), "application/octet-stream");
  EXPECT_EQ(types.ForPath("/a.d/file", "fallback"), "fallback");
  EXPECT_EQ(types.ForPath("/.profile", "fallback"), "fallback");
  EXPECT_EQ(types.Find("unknownext"), "");

  types.Add("application/x-custom", ".cust, CST");
  EXPECT_EQ(types.Find("cust"), "application/x-custom");
  EXPECT_EQ(types.Find("cst"), "application/x-custom");

  char dir[] = "/tmp/mimetypes_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/mime.types";
  // The temporary stream closes at the end of the statement, so the text is written out before
  // LoadFile opens it.
  std::ofstream(path) << "# comment\n\ntext/x-one  one uno # trailing\napplication/x-none\n"
                         "text/html html\n";
  ASSERT_TRUE(types.LoadFile(path));
  EXPECT_EQ(types.Find("one"), "text/x-one");
  EXPECT_EQ(types.Find("UNO"), "text/x-one");
  EXPECT_FALSE(types.LoadFile(path + ".missing"));
  // rmdir removes only an empty folder, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace appweb::http
